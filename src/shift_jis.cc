#include "shift_jis.h"

#include <algorithm>

#include "bytes.h"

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
    const std::size_t length = utf8_character(utf8, at, &code);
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
