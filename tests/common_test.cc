#include "common.h"

#include <gtest/gtest.h>

#include <string>

namespace quorv {
namespace {

TEST(SplitPath, SplitsAtLastSlashOnly) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  const Case cases[] = {
      {"", "", ""},
      {"MAIN._", "", "MAIN._"},
      {"/", "/", ""},
      {"menus/", "menus/", ""},
      {"menus/MAIN._", "menus/", "MAIN._"},
      {"/usr/local/bin/quorv", "/usr/local/bin/", "quorv"},
      {"a//b", "a//", "b"},
      // Backslash and colon are ordinary bytes of a native name.
      {"C:\\TOOLS\\QUORV.EXE", "", "C:\\TOOLS\\QUORV.EXE"},
      {"A:QUORV.EXE", "", "A:QUORV.EXE"},
      // 表 is 0x95 0x5C: its trail byte is no separator either.
      {"dir/\x95\x5C.\x5f", "dir/", "\x95\x5C._"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = split_path(c.path, PathStyle::kPosix);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
  }
}

TEST(SplitPath, SplitsDosPathsAfterSeparatorOrDrive) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
  };
  const Case cases[] = {
      {"", "", ""},
      {"MAIN._", "", "MAIN._"},
      {"C:\\TOOLS\\QUORV.EXE", "C:\\TOOLS\\", "QUORV.EXE"},
      {"A:QUORV.EXE", "A:", "QUORV.EXE"},
      {"\\QUORV.EXE", "\\", "QUORV.EXE"},
      {"menus/MAIN._", "menus/", "MAIN._"},
      {"C:\\a/b\\c/MAIN._", "C:\\a/b\\c/", "MAIN._"},
      // A backslash wins over a later colon.
      {"C:\\a:b", "C:\\", "a:b"},
      // 表 is 0x95 0x5C: one character, not a backslash.
      {"\x95\x5C._", "", "\x95\x5C._"},
      {"C:\\\x95\x5C\\\x95\x5C._", "C:\\\x95\x5C\\", "\x95\x5C._"},
      // A lead byte without a trail byte after it is a byte of its own.
      {"a\\\x95", "a\\", "\x95"},
      {"a\x95/b", "a\x95/", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const PathParts parts = split_path(c.path, PathStyle::kDos);
    EXPECT_EQ(parts.dir, c.dir);
    EXPECT_EQ(parts.name, c.name);
  }
}

TEST(BaseName, TakesBytesBeforeFirstDot) {
  struct Case {
    const char* name;
    const char* base;
  };
  const Case cases[] = {
      {"MAIN._", "MAIN"},
      {"MAIN", "MAIN"},
      {"A.B.C", "A"},
      {"._", ""},
      {"", ""},
      {"MAIN.", "MAIN"},
      {"LONGNAMEISOK._", "LONGNAMEISOK"},
      {"\x83\x81\x83\x6A\x83\x85\x81\x5B._",
       "\x83\x81\x83\x6A\x83\x85\x81\x5B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base_name(c.name), c.base);
  }
}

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
