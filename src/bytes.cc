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
  const auto starts = [&](std::string_view prefix) {
    return letters.size() >= prefix.size() &&
           equal_ignoring_case(
               std::string_view(letters).substr(0, prefix.size()), prefix);
  };
  return starts("iso2022") || starts("csiso2022") || starts("utf7") ||
         equal_ignoring_case(letters, "hz") ||
         equal_ignoring_case(letters, "hzgb2312");
}

}  // namespace quorv
