#ifndef QUORV_SHIFT_JIS_H_
#define QUORV_SHIFT_JIS_H_

// A UTF-8 text spelled again in Shift JIS (code page 932), for a menu an
// editor saved as UTF-8. Pure: the same table on every host.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorv {

struct ShiftJisPair {
  std::uint16_t code;   // A code point above U+007F.
  std::uint16_t bytes;  // Its spelling: one byte below 0x100, else two.
};
extern const ShiftJisPair kShiftJisPairs[];
extern const std::size_t kShiftJisPairCount;

struct ShiftJisText {
  enum Failure {
    kNone,
    kNotUtf8,       // Bytes that are no UTF-8 at `line`, `column`.
    kBecomesAscii,  // `code` would read back as an ASCII byte (¥ as '\').
    kUnspellable,   // Code page 932 has no spelling of `code`.
  };
  Failure failure = kNone;
  std::string bytes;  // The whole text in Shift JIS, without a failure.
  long line = 0;      // Where the failure is, from 1; the column counts
  long column = 0;    // characters.
  unsigned long code = 0;
  bool had_bom = false;  // A byte order mark led the text; it is dropped.
  // The characters JIS spells where code page 932 has another (〜 for ～),
  // given that one's bytes: each once, in the order met.
  std::vector<unsigned long> taken_as_cp932;
};

// `utf8` in Shift JIS: every character that code page 932 reads back as
// itself, and the JIS characters that Linux input methods type in the
// forms code page 932 spells (〜 − ‖ ¢ £ ¬ —). Stops at the first
// character it cannot spell so.
ShiftJisText to_shift_jis(std::string_view utf8);

// The character code page 932 spells in place of the JIS one `code`, or 0.
unsigned long cp932_form(unsigned long code);

}  // namespace quorv

#endif  // QUORV_SHIFT_JIS_H_
