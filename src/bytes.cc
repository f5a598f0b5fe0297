#include "bytes.h"

#include <string>

namespace quorv {

namespace {

// A character set's name without its '-' and '_'.
std::string charset_letters(std::string_view name) {
  std::string letters;
  for (const char c : name) {
    if (c != '-' && c != '_') letters.push_back(c);
  }
  return letters;
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_case(a[i]) != fold_case(b[i])) return false;
  }
  return true;
}

bool is_utf8_charset(std::string_view name) {
  return equal_ignoring_case(charset_letters(name), "utf8");
}

bool is_shift_jis_charset(std::string_view name) {
  const std::string letters = charset_letters(name);
  return equal_ignoring_case(letters, "shiftjis") ||
         equal_ignoring_case(letters, "sjis") ||
         equal_ignoring_case(letters, "windows31j");
}

bool is_euc_jp_charset(std::string_view name) {
  return equal_ignoring_case(charset_letters(name), "eucjp");
}

bool is_stateful_charset(std::string_view name) {
  const std::string letters = charset_letters(name);
  // Prefixes cover whole families: "ISO-2022-JP" becomes "ISO2022JP" and matches "iso2022". The
  // short "hz" is compared whole below, since as a prefix it would claim unrelated names.
  const auto starts = [&](std::string_view prefix) {
    return letters.size() >= prefix.size() &&
           equal_ignoring_case(
               std::string_view(letters).substr(0, prefix.size()), prefix);
  };
  return starts("iso2022") || starts("csiso2022") || starts("utf7") ||
         equal_ignoring_case(letters, "hz") ||
         equal_ignoring_case(letters, "hzgb2312");
}

std::size_t utf8_character(std::string_view text, std::size_t at,
                           unsigned long* code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned long value = 0;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  const unsigned long least = length == 2   ? 0x80
                              : length == 3 ? 0x800
                                            : 0x10000;
  if (value < least || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

bool is_utf8(std::string_view bytes) {
  unsigned long code = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = utf8_character(bytes, i, &code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace quorv
