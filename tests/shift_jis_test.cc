#include "shift_jis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorv {
namespace {

TEST(ToShiftJis, SpellsWhatCodePage932ReadsBackAndStopsAtTheRest) {
  struct Case {
    const char* what;
    std::string utf8;
    ShiftJisText::Failure failure;
    std::string sjis;  // Without a failure.
    long line = 0, column = 0;
    unsigned long code = 0;
  };
  const Case cases[] = {
      {"ASCII, backslash and tilde", "a\\~\r\n", ShiftJisText::kNone,
       "a\\~\r\n"},
      {"the header and kana", "番号　発言あｱ", ShiftJisText::kNone,
       "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE\x82\xA0\xB1"},
      {"NEC and IBM extensions", "①髙∵", ShiftJisText::kNone,
       "\x87\x40\xFB\xFC\x81\xE6"},
      {"a byte order mark is dropped",
       "\xEF\xBB\xBF"
       "a",
       ShiftJisText::kNone, "a"},
      {"JIS forms take code page 932's", "〜−‖¢£¬—", ShiftJisText::kNone,
       "\x81\x60\x81\x7C\x81\x61\x81\x91\x81\x92\x81\xCA\x81\x5C"},
      {"yen becomes no backslash", "ab\nc¥", ShiftJisText::kBecomesAscii, "", 2,
       2, 0xA5},
      {"nor overline a tilde", "‾", ShiftJisText::kBecomesAscii, "", 1, 1,
       0x203E},
      {"an emoji", "x\n\nあ😀", ShiftJisText::kUnspellable, "", 3, 2, 0x1F600},
      {"accented Latin", "café", ShiftJisText::kUnspellable, "", 1, 4, 0xE9},
      {"a lone continuation byte", "a\x80", ShiftJisText::kNotUtf8, "", 1, 2,
       0x80},
      {"an overlong slash", "\xC0\xAF", ShiftJisText::kNotUtf8, "", 1, 1, 0xC0},
      {"a surrogate", "\xED\xA0\x80", ShiftJisText::kNotUtf8, "", 1, 1, 0xED},
      {"cut short", "\xE3\x81", ShiftJisText::kNotUtf8, "", 1, 1, 0xE3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ShiftJisText text = to_shift_jis(c.utf8);
    EXPECT_EQ(text.failure, c.failure);
    EXPECT_EQ(text.bytes, c.sjis);
    if (c.failure != ShiftJisText::kNone) {
      EXPECT_EQ(text.line, c.line);
      EXPECT_EQ(text.column, c.column);
      EXPECT_EQ(text.code, c.code);
    }
  }
  // What took code page 932's form is said once each, in order.
  const ShiftJisText forms = to_shift_jis("\xEF\xBB\xBF〜−〜");
  EXPECT_TRUE(forms.had_bom);
  EXPECT_EQ(forms.taken_as_cp932, (std::vector<unsigned long>{0x301C, 0x2212}));
}

// The table holds one spelling of each character, in order, each of lead
// and trail bytes code page 932 has.
TEST(ToShiftJis, TableIsSortedAndSpellsInShiftJisRanges) {
  ASSERT_GT(kShiftJisPairCount, 9000u);
  for (std::size_t i = 0; i < kShiftJisPairCount; ++i) {
    const ShiftJisPair& pair = kShiftJisPairs[i];
    if (i > 0) {
      ASSERT_LT(kShiftJisPairs[i - 1].code, pair.code);
    }
    if (pair.bytes < 0x100) {
      EXPECT_TRUE(pair.bytes >= 0xA1 && pair.bytes <= 0xDF) << pair.code;
      continue;
    }
    const unsigned lead = pair.bytes >> 8;
    const unsigned trail = pair.bytes & 0xFF;
    EXPECT_TRUE((lead >= 0x81 && lead <= 0x9F) ||
                (lead >= 0xE0 && lead <= 0xFC))
        << pair.code;
    EXPECT_TRUE(trail >= 0x40 && trail <= 0xFC && trail != 0x7F) << pair.code;
    // As Windows spells them: the IBM rows, never their NEC-selected twins.
    EXPECT_TRUE(lead != 0xED && lead != 0xEE) << pair.code;
  }
}

}  // namespace
}  // namespace quorv
