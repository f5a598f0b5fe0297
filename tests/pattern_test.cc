#include "pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace quorv {
namespace {

TEST(MatchPattern, FollowsDosFieldRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      // The default pattern takes exactly one underscore as extension.
      {"*._", "MAIN._", true},
      {"*._", "menu._", true},
      {"*._", "a.b._", true},
      {"*._", "MAIN.3_", false},
      {"*._", "MAIN._07", false},
      {"*._", "MAIN.__", false},
      {"*._", "MAIN", false},
      {"*._", "MAIN_", false},
      // Every name, with or without extension.
      {"*.*", "MAIN", true},
      {"*.*", "MAIN._", true},
      {"*.*", "A.B.C", true},
      // No dot in the pattern: only names without extension.
      {"*", "MAIN", true},
      {"*", "MAIN._", false},
      {"MAIN", "main", true},
      {"MAIN", "MAIN.", true},
      {"MAIN", "MAIN._", false},
      // '?' is exactly one byte.
      {"M?IN._", "MAIN._", true},
      {"M?IN._", "MIN._", false},
      {"????._", "MAIN._", true},
      {"?._", "\x95\x5C._", false},
      {"??._", "\x95\x5C._", true},
      // '*' inside a field, with backtracking.
      {"M*N._", "MAIN._", true},
      {"M*N._", "MAINX._", false},
      {"*A*A._", "BANANA._", true},
      {"*AB._", "AAAB._", true},
      // Case folds for ASCII letters only.
      {"main.cfg", "MAIN.CFG", true},
      {"\x82\xA0._", "\x82\xC0._", false},
      // Never on the second byte of a Shift JIS character: 遊戯 is 0x97
      // 'V' 0x8B 'Y', 要及 0x97 'v' 0x8B 'y'; a letter after one still folds.
      {"\x97\x56\x8B\x59._", "\x97\x76\x8B\x79._", false},
      {"\x97\x56\x8B\x59._", "\x97\x56\x8B\x59._", true},
      {"\x97\x56"
       "a._",
       "\x97\x56"
       "A._",
       true},
      {"*\x97\x56._", "X\x97\x76._", false},
      {"\xE0._", "\xC0._", false},
      // The empty pattern matches no name.
      {"", "MAIN._", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(match_pattern(c.pattern, c.name), c.match);
  }
}

}  // namespace
}  // namespace quorv
