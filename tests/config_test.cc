#include "config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorv {
namespace {

TEST(ParseConfigLine, ClassifiesLines) {
  struct Case {
    const char* line;
    ConfigLine::Kind kind;
    const char* value;
  };
  const Case cases[] = {
      // Keys, loosely matched.
      {"ld C:\\LBL", ConfigLine::kLabelDir, "C:\\LBL"},
      {"ldC:\\LBL", ConfigLine::kLabelDir, "C:\\LBL"},
      {"  ld\tlbl", ConfigLine::kLabelDir, "lbl"},
      {"l d C:\\LBL", ConfigLine::kLabelDir, "C:\\LBL"},
      {"ld C:\\LBL   remark", ConfigLine::kLabelDir, "C:\\LBL"},
      {"ld \x95\x5C\x8E\xA6", ConfigLine::kLabelDir, "\x95\x5C\x8E\xA6"},
      {"md 1", ConfigLine::kMode, "1"},
      {"md12abc x", ConfigLine::kMode, "12abc"},
      {"ldkeybind", ConfigLine::kLabelDir, "keybind"},
      // Key lines without a value, and keys in capitals, do nothing.
      {"ld", ConfigLine::kOther, ""},
      {"ld   ", ConfigLine::kOther, ""},
      {"md", ConfigLine::kOther, ""},
      {"LD C:\\LBL", ConfigLine::kOther, ""},
      {"lx C:\\LBL", ConfigLine::kOther, ""},
      // Comments are told by the very first byte.
      {";ld C:\\LBL", ConfigLine::kOther, ""},
      {";keybind", ConfigLine::kOther, ""},
      {" ;ld C:\\LBL", ConfigLine::kOther, ""},
      // The end marker needs nothing after its seven letters.
      {"keybind", ConfigLine::kEnd, ""},
      {"keybind=", ConfigLine::kEnd, ""},
      {"keybindings", ConfigLine::kEnd, ""},
      {" keybind", ConfigLine::kOther, ""},
      {"keybin", ConfigLine::kOther, ""},
      {"", ConfigLine::kOther, ""},
      {"color 7", ConfigLine::kOther, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ConfigLine parsed = parse_config_line(c.line);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.value, c.value);
  }
}

TEST(LabelDirFromValue, ConvertsDosSeparatorsAndClosesWithSlash) {
  struct Case {
    const char* value;
    const char* dir;
  };
  const Case cases[] = {
      {"C:\\LBL", "C:/LBL/"},
      {"C:\\LBL\\", "C:/LBL/"},
      {"A:", "A:/"},
      {"\\LBL", "/LBL/"},
      {"lbl", "lbl/"},
      {".", "./"},
      {"/srv/lbl/", "/srv/lbl/"},
      {"/srv/lbl", "/srv/lbl/"},
      {"a\\b/c", "a/b/c/"},
      // 表 (0x95 0x5C) ends in a trail byte, not in a separator.
      {"\x95\x5C", "\x95\x5C/"},
      {"\x95\x5C\\", "\x95\x5C/"},
      {"\x95\x5C\x8E\xA6\\\x95\x5C", "\x95\x5C\x8E\xA6/\x95\x5C/"},
      // A lone lead byte at the end has no trail to take.
      {"ab\x95", "ab\x95/"},
      {"\x95\\x", "\x95\\x/"},
      // Nor is '/' ever a trail byte: it closes the value.
      {"a\x95/", "a\x95/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(label_dir_from_value(c.value, PathStyle::kPosix), c.dir);
  }
}

TEST(LabelDirFromValue, KeepsDosValuesAndClosesThemWithBackslash) {
  struct Case {
    const char* value;
    const char* dir;
  };
  const Case cases[] = {
      {"C:\\LBL", "C:\\LBL\\"},
      {"C:\\LBL\\", "C:\\LBL\\"},
      {"A:", "A:\\"},
      {"lbl/", "lbl/"},
      {"a/b\\c", "a/b\\c\\"},
      // 表 ends in its trail byte 0x5C, which closes nothing.
      {"C:\\\x95\x5C", "C:\\\x95\x5C\\"},
      {"\x95\x5C\\", "\x95\x5C\\"},
      // 0x95 before '/' has no trail byte: the '/' closes the value.
      {"a\x95/", "a\x95/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(label_dir_from_value(c.value, PathStyle::kDos), c.dir);
  }
}

TEST(LabelDirFromValue, KeepsLongValuesWhole) {
  const std::string value(300, 'd');
  EXPECT_EQ(label_dir_from_value(value, PathStyle::kPosix), value + "/");
}

TEST(LabelModeFromValue, IsOneForAnyNonZeroReading) {
  struct Case {
    const char* value;
    int mode;
  };
  const Case cases[] = {
      {"1", 1},     {"+2", 1},
      {"-1", 1},    {"12abc", 1},
      {"0", 0},     {"00", 0},
      {"abc", 0},   {"-0", 0},
      {"+", 0},     {"--1", 0},
      {"0x1", 0},   {"007", 1},
      {"65536", 1}, {"0000000000000000000001", 1},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(label_mode_from_value(c.value), c.mode);
  }
}

TEST(ApplyConfigLine, LastKeyWinsAndEndMarkerStops) {
  const std::string two = kHostPathStyle == PathStyle::kDos ? "two\\" : "two/";
  Settings settings;
  EXPECT_TRUE(apply_config_line("md 1", &settings));
  EXPECT_TRUE(apply_config_line("ld one", &settings));
  EXPECT_TRUE(apply_config_line("ld two", &settings));
  EXPECT_TRUE(apply_config_line("md 0", &settings));
  EXPECT_TRUE(apply_config_line("ld", &settings));
  EXPECT_EQ(settings.label_dir, two);
  EXPECT_EQ(settings.label_mode, 0);
  EXPECT_FALSE(apply_config_line("keybind", &settings));
  EXPECT_EQ(settings.label_dir, two);
}

// The first kMaxConfigLine bytes of a longer line: only a key line, or
// one that the cut may have kept from showing its key, stops the reading.
TEST(TooLongToUse, OnlyKeyLinesThatMayHaveBeenCut) {
  struct Case {
    std::string head;
    bool too_long;
  };
  const Case cases[] = {
      // Key lines whose value was cut.
      {"ld /srv/" + std::string(100, 'x'), true},
      {"  m d 1" + std::string(100, '0'), true},
      // The key itself may come after the cut.
      {std::string(100, ' '), true},
      {" l" + std::string(100, ' '), true},
      {"l d" + std::string(100, '\t'), true},
      // Read past at any length.
      {";" + std::string(100, 'x'), false},
      {"keybind" + std::string(100, 'x'), false},
      {"lx" + std::string(100, ' '), false},
      {std::string(100, '\0'), false},
      {"# ld lbl" + std::string(100, ' '), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 10));
    EXPECT_EQ(too_long_to_use(c.head), c.too_long);
  }
}

TEST(CeilingDirectories, SplitsAsGitDoes) {
  using List = std::vector<std::string>;
  EXPECT_EQ(ceiling_directories(nullptr, PathStyle::kPosix), List{});
  EXPECT_EQ(ceiling_directories("/srv:/home/a::", PathStyle::kPosix),
            (List{"/srv", "/home/a"}));
  EXPECT_EQ(ceiling_directories("C:\\ULVEX;D:\\", PathStyle::kDos),
            (List{"C:\\ULVEX", "D:\\"}));
}

TEST(DistrustOf, TakesWhatOnlyItsGroupMayWrite) {
  FoundAbove found;
  found.found = true;
  EXPECT_EQ(distrust_of(found), nullptr);
  found.folder_open_to_all = true;
  EXPECT_STREQ(distrust_of(found), "it is in a folder everyone may write");
  found.file_open_to_all = true;
  EXPECT_STREQ(distrust_of(found), "everyone may write it");
}

}  // namespace
}  // namespace quorv
