#include "shift_jis.h"

#include <algorithm>

namespace quorv {

namespace {

// The JIS characters whose code page 932 spelling is of another code
// point; Linux input methods type the first, Windows the second.
constexpr std::uint16_t kJisToCp932[][2] = {
    {0x00A2, 0xFFE0},  // ¢
    {0x00A3, 0xFFE1},  // £
    {0x00AC, 0xFFE2},  // ¬
    {0x2014, 0x2015},  // —
    {0x2016, 0x2225},  // ‖
    {0x2212, 0xFF0D},  // −
    {0x301C, 0xFF5E},  // 〜
};

// The bytes of `code` in code page 932, or 0 where it has none.
std::uint16_t spelling_of(unsigned long code) {
  const ShiftJisPair* end = kShiftJisPairs + kShiftJisPairCount;
  const ShiftJisPair* found =
      std::lower_bound(kShiftJisPairs, end, code,
                       [](const ShiftJisPair& pair, unsigned long wanted) {
                         return pair.code < wanted;
                       });
  return found != end && found->code == code ? found->bytes : 0;
}

// Reads one character of `text` at `at`: its code point and length, or a
// length of 0 for bytes that are no UTF-8 (overlong forms, surrogates and
// code points past U+10FFFF included).
std::size_t next_code(std::string_view text, std::size_t at,
                      unsigned long* code) {
  const unsigned char lead = text[at];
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
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char byte = text[at + i];
    if ((byte & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte & 0x3F);
  }
  const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF)) {
    return 0;
  }
  *code = value;
  return length;
}

}  // namespace

unsigned long cp932_form(unsigned long code) {
  for (const auto& pair : kJisToCp932) {
    if (pair[0] == code) return pair[1];
  }
  return 0;
}

ShiftJisText to_shift_jis(std::string_view utf8) {
  ShiftJisText text;
  std::size_t at = 0;
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") {
    text.had_bom = true;
    at = 3;
  }
  text.bytes.reserve(utf8.size());
  long line = 1;
  long column = 1;
  const auto fail = [&](ShiftJisText::Failure failure, unsigned long code) {
    text.failure = failure;
    text.line = line;
    text.column = column;
    text.code = code;
    text.bytes.clear();
    return text;
  };
  while (at < utf8.size()) {
    unsigned long code = 0;
    const std::size_t length = next_code(utf8, at, &code);
    if (length == 0) {
      return fail(ShiftJisText::kNotUtf8, static_cast<unsigned char>(utf8[at]));
    }
    at += length;
    if (code < 0x80) {
      text.bytes.push_back(static_cast<char>(code));
    } else {
      std::uint16_t bytes = spelling_of(code);
      if (bytes == 0) {
        if (const unsigned long form = cp932_form(code)) {
          bytes = spelling_of(form);
          if (std::find(text.taken_as_cp932.begin(), text.taken_as_cp932.end(),
                        code) == text.taken_as_cp932.end()) {
            text.taken_as_cp932.push_back(code);
          }
        }
      }
      if (bytes == 0) {
        // ¥ and ‾ would come back as the ASCII '\' and '~', which a path or
        // the menu program reads otherwise.
        const bool ascii = code == 0x00A5 || code == 0x203E;
        return fail(
            ascii ? ShiftJisText::kBecomesAscii : ShiftJisText::kUnspellable,
            code);
      }
      if (bytes > 0xFF) text.bytes.push_back(static_cast<char>(bytes >> 8));
      text.bytes.push_back(static_cast<char>(bytes & 0xFF));
    }
    if (code == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return text;
}

}  // namespace quorv
