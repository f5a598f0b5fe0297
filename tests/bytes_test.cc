/*
 * Pins down how names are compared: case folds for ASCII letters alone, and charset names match as
 * whole spellings, not as prefixes.
 */
#include "bytes.h"

#include <gtest/gtest.h>

namespace quorv {
namespace {

TEST(EqualIgnoringCase, FoldsAsciiOnly) {
  EXPECT_TRUE(equal_ignoring_case("ULVEX.CFG", "ulvex.cfg"));
  EXPECT_TRUE(equal_ignoring_case("Ulvex.Cfg", "ulvex.cfg"));
  EXPECT_FALSE(equal_ignoring_case("ulvex.cf", "ulvex.cfg"));
  // 0xE1 is not 'a' + 0x80 folded, nor 0xC1.
  EXPECT_FALSE(equal_ignoring_case("\xE1", "\xC1"));
  // '[' (0x5B) and '{' (0x7B) differ by 0x20, just as 'A' and 'a' do, so folding by that bit alone
  // would fail here.
  EXPECT_FALSE(equal_ignoring_case("[", "{"));
}

TEST(IsUtf8Charset, TakesTheUsualSpellingsOnly) {
  for (const char* name : {"UTF-8", "utf-8", "utf8", "UTF_8", "Utf8"}) {
    EXPECT_TRUE(is_utf8_charset(name)) << name;
  }
  for (const char* name : {"", "UTF-16", "utf", "EUC-JP", "cp932", "UTF-8x"}) {
    EXPECT_FALSE(is_utf8_charset(name)) << name;
  }
}

TEST(IsShiftJisCharset, TakesTheNamesLocalesGiveIt) {
  for (const char* name : {"SHIFT_JIS", "Shift-JIS", "SJIS", "sjis",
                           "WINDOWS-31J", "windows_31j"}) {
    EXPECT_TRUE(is_shift_jis_charset(name)) << name;
  }
  // "SJIS2004" starts with an accepted name, and "CP932" is not accepted here either.
  for (const char* name : {"CP932", "EUC-JP", "UTF-8", "", "SJIS2004"}) {
    EXPECT_FALSE(is_shift_jis_charset(name)) << name;
  }
}

}  // namespace
}  // namespace quorv
