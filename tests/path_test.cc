#include "path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(AbsolutePath, PutsARelativePathAfterTheCurrentDirectory) {
  struct Row {
    const char* cwd;
    const char* path;
    PathStyle style;
    const char* whole;
  };
  const Row rows[] = {
      {"/srv/tree", "menus/", PathStyle::kPosix, "/srv/tree/menus/"},
      {"/srv/tree", "", PathStyle::kPosix, "/srv/tree"},
      {"/srv/tree", "././/lbl/", PathStyle::kPosix, "/srv/tree/lbl/"},
      {"/", "lbl/", PathStyle::kPosix, "/lbl/"},
      {"/srv/tree", "/opt/lbl/", PathStyle::kPosix, "/opt/lbl/"},
      {"", "lbl/", PathStyle::kPosix, "lbl/"},
      {"/srv/tree/menus", "../../lbl/", PathStyle::kPosix, "/srv/lbl/"},
      {"/srv", "../../lbl/", PathStyle::kPosix, "/lbl/"},
      {"/srv/tree", "..", PathStyle::kPosix, "/srv"},
      {"/srv/tree", "lbl/../x/", PathStyle::kPosix, "/srv/tree/lbl/../x/"},
      {"C:\\tree\\menus", "..\\lbl\\", PathStyle::kDos, "C:\\tree\\lbl\\"},
      {"C:\\tree", "../..\\lbl\\", PathStyle::kDos, "C:\\lbl\\"},
      {"C:\\tree", "menus/lbl/", PathStyle::kDos, "C:\\tree\\menus\\lbl\\"},
      {"C:\\", "lbl\\", PathStyle::kDos, "C:\\lbl\\"},
      // The trail byte 0x5C of 表 ends no folder.
      {"C:\\\x95\x5c", ".\\lbl\\", PathStyle::kDos, "C:\\\x95\x5c\\lbl\\"},
      {"C:\\tree", "D:\\lbl\\", PathStyle::kDos, "D:\\lbl\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.cwd) + " " + row.path);
    EXPECT_EQ(absolute_path(row.cwd, row.path, row.style), row.whole);
  }
}

TEST(IsRelative, TellsPathsFromTheCurrentDirectory) {
  struct Row {
    const char* path;
    bool posix;
    bool dos;
    bool drive;  // is_dos_drive_path
  };
  const Row rows[] = {
      {"lbl/", true, true, false},
      {"", false, false, false},
      {"/srv/lbl/", false, false, false},
      {"\\LBL\\", true, false, false},
      {"C:\\ULVEX\\LBL", true, false, true},
      {"c:/ulvex", true, false, true},
      {"C:", true, false, true},
      {"1:", true, true, false},
      {":x", true, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(is_relative(row.path, PathStyle::kPosix), row.posix);
    EXPECT_EQ(is_relative(row.path, PathStyle::kDos), row.dos);
    EXPECT_EQ(is_dos_drive_path(row.path), row.drive);
  }
}

TEST(SameFileKey, SpellsOneFolderAndNameOneWay) {
  struct Case {
    PathStyle style;
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {PathStyle::kPosix, "./A._", "A._", true},
      {PathStyle::kPosix, "menus//./A._", "menus/A._", true},
      {PathStyle::kPosix, ".//A._", "A._", true},
      {PathStyle::kPosix, "/A._", "A._", false},
      {PathStyle::kPosix, "//A._", "/A._", true},
      {PathStyle::kPosix, "MAIN._", "main._", false},
      {PathStyle::kPosix, "a./A._", "A._", false},
      {PathStyle::kPosix, "../A._", "A._", false},
      {PathStyle::kDos, "MAIN._", "main._", true},
      {PathStyle::kDos, ".\\sub/A._", "SUB\\a._", true},
      // 表 (0x95 0x5C) is no separator, and its trail byte keeps its case:
      // ASCII folding never reaches the second byte of a pair.
      {PathStyle::kDos, "\x95\x5C\\._", "\x95\x5C/._", true},
      {PathStyle::kDos, "\x97\x56._", "\x97\x76._", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(same_file_key(c.a, c.style) == same_file_key(c.b, c.style),
              c.same);
  }
}

TEST(SoleOtherSpelling, TakesOneOtherCaseAndNeverGuesses) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(sole_other_spelling({"ULVEX.CFG", "MAIN._"}, "ulvex.cfg"),
            "ULVEX.CFG");
  EXPECT_EQ(sole_other_spelling(Names{"ulvex.cfg"}, "ulvex.cfg"), std::nullopt);
  EXPECT_EQ(sole_other_spelling({"ULVEX.CFG", "Ulvex.cfg"}, "ulvex.cfg"),
            std::nullopt);
  EXPECT_EQ(sole_other_spelling(Names{}, "ulvex.cfg"), std::nullopt);
}

}  // namespace
}  // namespace quorv
