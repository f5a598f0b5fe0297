#include "menu.h"

#include <gtest/gtest.h>

#include <string>

namespace quorv {
namespace {

// 28 bytes that put the text at its column.
const std::string kLead28 = "   3  120 (                 ";

TEST(ScanEntry, ReadsNumberCountAndTextColumn) {
  struct Case {
    std::string line;
    int number;
    int count;
    std::string text;
  };
  const Case cases[] = {
      {kLead28 + "Games", 3, 120, "Games"},
      // The text column is fixed, wherever the integers end.
      {"1 2" + std::string(25, ' ') + "x", 1, 2, "x"},
      {"12345 -32768      abcdefghijKLMN", 12345, -32768, "KLMN"},
      // Signs, a missing blank between the integers, no parenthesis.
      {"+3 -5", 3, -5, ""},
      {"3-5", 3, -5, ""},
      {"3+5", 3, 5, ""},
      {"-32768 32767", -32768, 32767, ""},
      {"000000000000000000000000000007 1x", 7, 1, "07 1x"},
      {"\t\v\f3\t120(", 3, 120, ""},
      // Lines ending at or before the text column give an empty text.
      {std::string("3 1") + std::string(25, ' '), 3, 1, ""},
      {std::string("3 1") + std::string(24, ' '), 3, 1, ""},
      {"3 1", 3, 1, ""},
      // Text bytes are taken as they are, trailing blanks and all.
      {kLead28 + "\x83\x51\x81\x5B\x83\x80  ", 3, 120,
       "\x83\x51\x81\x5B\x83\x80  "},
      {kLead28 + std::string("a\0b\xFF", 4), 3, 120,
       std::string("a\0b\xFF", 4)},
      {kLead28 + "0123456789012345678901234567890123456789", 3, 120,
       "0123456789012345678901234567890123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const EntryScan scan = scan_entry(c.line);
    ASSERT_TRUE(scan.ok()) << scan.error;
    EXPECT_EQ(scan.entry.number, c.number);
    EXPECT_EQ(scan.entry.count, c.count);
    EXPECT_EQ(scan.entry.text, c.text);
  }
}

TEST(ScanEntry, RejectsLinesThatAreNotEntries) {
  struct Case {
    std::string line;
    EntryScan::Error error;
  };
  const Case cases[] = {
      {"", EntryScan::kNoNumber},
      {"    ", EntryScan::kNoNumber},
      {"Games and more", EntryScan::kNoNumber},
      {"+ 3 4", EntryScan::kNoNumber},
      {"(3 4", EntryScan::kNoNumber},
      {std::string("\0"
                   "3 4",
                   4),
       EntryScan::kNoNumber},
      // 0x85 is no white space, even though some code pages say so.
      {"\x85"
       "3 4",
       EntryScan::kNoNumber},
      {"\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE", EntryScan::kNoNumber},
      {"3", EntryScan::kNoCount},
      {"3,120", EntryScan::kNoCount},
      {"3 -", EntryScan::kNoCount},
      {"3 - 5", EntryScan::kNoCount},
      {"3 x120", EntryScan::kNoCount},
      // Beyond 16 bits an entry would land on another's label.
      {"32768 1", EntryScan::kOutOfRange},
      {"-32769 1", EntryScan::kOutOfRange},
      {"3 65539", EntryScan::kOutOfRange},
      {"3 99999999999999999999999999", EntryScan::kOutOfRange},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(scan_entry(c.line).error, c.error);
  }
}

TEST(ScanEntry, CutsLongTextsBeforeAWholeCharacter) {
  const std::string ascii40 = "0123456789012345678901234567890123456789";
  struct Case {
    std::string text;
    std::string label;
  };
  const Case cases[] = {
      {ascii40 + "X", ascii40},
      {ascii40 + std::string(200, 'X'), ascii40},
      // 39 single bytes and a character: the character does not fit.
      {ascii40.substr(0, 39) + "\x8C\xBE", ascii40.substr(0, 39)},
      {ascii40.substr(0, 39) + "\x8C\xBE"
                               "tail",
       ascii40.substr(0, 39)},
      // 38 single bytes and a character: exactly 40.
      {ascii40.substr(0, 38) + "\x8C\xBE"
                               "tail",
       ascii40.substr(0, 38) + "\x8C\xBE"},
      // Twenty characters fill 40 bytes; the 21st is dropped whole.
      {"\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41"
       "\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41"
       "\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41",
       "\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41"
       "\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41"
       "\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41\x83\x41"},
      // One byte shifts every character: 表 (0x95 0x5C) at 39-40 is cut.
      {"a"
       "\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C"
       "\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C"
       "\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C",
       "a"
       "\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C"
       "\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C"
       "\x95\x5C\x95\x5C\x95\x5C\x95\x5C\x95\x5C"},
      // A text of 40 bytes is never cut, even when it ends in a lead byte.
      {ascii40.substr(0, 39) + "\x95", ascii40.substr(0, 39) + "\x95"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const EntryScan scan = scan_entry(kLead28 + c.text);
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(scan.entry.text, c.label);
  }
}

// A long line comes in runs of the reader's block size; no split may change
// what a line means.
TEST(LineScanner, GivesSameResultForEverySplit) {
  const std::string lines[] = {
      kLead28 + "\x83\x51\x81\x5B\x83\x80" + std::string(60, 'Z'),
      "  -12   +345" + std::string(30, ' ') + "text",
      "3 x",
      "32768 1",
      "7",
  };
  for (const std::string& line : lines) {
    const EntryScan whole = scan_entry(line);
    for (std::size_t cut = 0; cut <= line.size(); ++cut) {
      SCOPED_TRACE(line + " cut at " + std::to_string(cut));
      LineScanner scanner;
      scanner.feed(line.substr(0, cut));
      scanner.feed("");
      scanner.feed(line.substr(cut));
      const EntryScan split = scanner.finish();
      EXPECT_EQ(split.error, whole.error);
      EXPECT_EQ(split.entry.number, whole.entry.number);
      EXPECT_EQ(split.entry.count, whole.entry.count);
      EXPECT_EQ(split.entry.text, whole.entry.text);
    }
  }
}

TEST(LineScanner, ReadsIntegersFarIntoAHugeLine) {
  LineScanner scanner;
  for (int i = 0; i < 100000; ++i) scanner.feed("          ");
  scanner.feed("9");
  for (int i = 0; i < 100000; ++i) scanner.feed("0000000000");
  scanner.feed(" 4 rest");
  // 9 followed by a million zeros is far out of range.
  EXPECT_EQ(scanner.finish().error, EntryScan::kOutOfRange);

  scanner.reset();
  for (int i = 0; i < 100000; ++i) scanner.feed("          ");
  scanner.feed("12 ");
  for (int i = 0; i < 100000; ++i) scanner.feed("0000000000");
  scanner.feed("34");
  const EntryScan scan = scanner.finish();
  ASSERT_TRUE(scan.ok());
  EXPECT_EQ(scan.entry.number, 12);
  EXPECT_EQ(scan.entry.count, 34);
  EXPECT_EQ(scan.entry.text, "                                        ");
}

TEST(LineScanner, RecognisesHeaderByItsFirstTenBytes) {
  struct Case {
    std::string line;
    bool header;
    bool utf8_header;
  };
  const std::string header = "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE";
  // 番号　発言 in UTF-8, and the byte order mark.
  const std::string utf8 =
      "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA\xE8\xA8\x80";
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {header, true, false},
      {header + " \x83\x81\x83\x6A\x83\x85\x81\x5B", true, false},
      {header.substr(0, 9), false, false},
      {" " + header, false, false},
      {"\x94\xD4\x8D\x86\x20\x94\xAD\x8C\xBE", false, false},
      {"", false, false},
      // Saved as UTF-8: no header to the menu reader, but told apart.
      {utf8, false, true},
      {bom + utf8 + " menu", false, true},
      {bom + utf8.substr(0, 14), false, false},
      {bom + header, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LineScanner scanner;
    for (char byte : c.line) scanner.feed(std::string_view(&byte, 1));
    EXPECT_EQ(scanner.is_header(), c.header);
    EXPECT_EQ(scanner.is_utf8_header(), c.utf8_header);
  }
}

TEST(MenuFileGuard, FindsAHeaderLineAsTheMenuReaderWould) {
  const std::string header = "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE";
  const std::string utf8 =
      "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA\xE8\xA8\x80";
  struct Case {
    std::string bytes;
    bool menu;
  };
  const Case cases[] = {
      {header + "\r\n", true},
      {"a label text\r\n", false},
      {"", false},
      {"lines before\r\nand more\n" + header, true},
      // Carriage returns are dropped before the line is looked at.
      {header.substr(0, 3) + "\r\r" + header.substr(3), true},
      {" " + header, false},
      {header.substr(0, 9) + "\n" + header.substr(9), false},
      // The reader stops at 0x1A: a header after it is never read.
      {"x\n\x1A\n" + header, false},
      {"x\n" + header + "\x1A", true},
      // 番号　発言 in UTF-8, as an editor re-saved the menu, with or
      // without its byte order mark: still a menu to the guard.
      {utf8 + "\r\n", true},
      {"\xEF\xBB\xBF" + utf8 + "\n", true},
      {"words\n\xEF\xBB\xBF" + utf8, true},
      {"\xEF\xBB" + utf8, false},
      {" " + utf8, false},
      {utf8.substr(0, 8) + "\n" + utf8.substr(8), false},
  };
  MenuFileGuard guard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    guard.reset();
    EXPECT_EQ(guard.feed(c.bytes), c.menu);
    // In runs of one byte the answer is the same.
    guard.reset();
    bool menu = false;
    for (const char byte : c.bytes)
      menu = guard.feed(std::string_view(&byte, 1));
    EXPECT_EQ(menu, c.menu);
  }
}

// The head first, then blocks as the reader gives them, until it can tell.
TEST(LookForHeader, ReadsOnOnlyUntilItCanTell) {
  const std::string header = "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE";
  struct Case {
    const char* what;
    std::string head;
    bool more;
    std::vector<std::string> blocks;  // "!" for a failed read.
    int stop_after;                   // Blocks before `stop` says so; -1 never.
    HeaderSeen seen;
    std::size_t reads;
  };
  const Case cases[] = {
      {"in the head", header + "\r\n", true, {"x"}, -1, HeaderSeen::kHeader, 0},
      {"the whole file in the head",
       "text\r\n",
       false,
       {header},
       -1,
       HeaderSeen::kNone,
       0},
      {"split across a block",
       "lines\n" + header.substr(0, 4),
       true,
       {header.substr(4), "never"},
       -1,
       HeaderSeen::kHeader,
       1},
      {"read to the end", "", true, {"a\n", "b\n"}, -1, HeaderSeen::kNone, 3},
      {"a failed read", "", true, {"a\n", "!"}, -1, HeaderSeen::kCantRead, 2},
      {"stopped", "", true, {"a\n", header}, 1, HeaderSeen::kStopped, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuFileGuard guard;
    std::size_t reads = 0;
    const HeaderSeen seen = look_for_header(
        guard, c.head, c.more,
        [&](char* buffer, std::size_t size) -> long long {
          if (reads >= c.blocks.size()) {
            ++reads;
            return 0;
          }
          const std::string& block = c.blocks[reads++];
          if (block == "!") return -1;
          EXPECT_LE(block.size(), size);
          block.copy(buffer, block.size());
          return static_cast<long long>(block.size());
        },
        [&] {
          return c.stop_after >= 0 &&
                 reads >= static_cast<std::size_t>(c.stop_after);
        });
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(reads, c.reads);
  }
}

TEST(ReportLine, PadsNumberAndCount) {
  struct Case {
    Entry entry;
    const char* line;
  };
  const Case cases[] = {
      {{3, 120, "Games"}, " 3 (  120) : Games\n"},
      {{12, 5, ""}, "12 (    5) : \n"},
      {{-5, -32768, "x"}, "-5 (-32768) : x\n"},
      {{100, 23456, "t"}, "100 (23456) : t\n"},
      {{-1, -7, ""}, "-1 (   -7) : \n"},
      {{-32768, 32767, ""}, "-32768 (32767) : \n"},
      {{0, 1, "\x83\x51\x81\x5B\x83\x80"},
       " 0 (    1) : \x83\x51\x81\x5B\x83\x80\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(report_line(c.entry), c.line);
  }
}

TEST(LabelName, ComposesDirBaseNameAndSuffix) {
  struct Case {
    const char* dir;
    int mode;
    const char* menu;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {"", 0, "MAIN._", 3, "MAIN.3_"},
      {"", 0, "MAIN._", 12, "MAIN.12_"},
      {"", 1, "MAIN._", 7, "MAIN._07"},
      {"", 1, "MAIN._", 12, "MAIN._12"},
      {"", 1, "MAIN._", 0, "MAIN._00"},
      {"C:/LBL/", 0, "MAIN._", 7, "C:/LBL/MAIN.7_"},
      {"lbl/", 1, "MAIN._", 7, "lbl/MAIN._07"},
      // Digits are not limited; negative numbers keep their sign.
      {"", 0, "MAIN._", 100, "MAIN.100_"},
      {"", 1, "MAIN._", 100, "MAIN._100"},
      {"", 0, "MAIN._", -5, "MAIN.-5_"},
      {"", 1, "MAIN._", -5, "MAIN._-5"},
      {"", 1, "MAIN._", -32768, "MAIN._-32768"},
      // The menu's own directory and extension play no part.
      {"lbl/", 0, "menus/MAIN._", 3, "lbl/MAIN.3_"},
      {"", 0, "menus/sub/A.B.C", 3, "A.3_"},
      {"", 0, "MAIN", 3, "MAIN.3_"},
      {"", 0, "\x95\x5C._", 7, "\x95\x5C.7_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.label_dir = c.dir;
    settings.label_mode = c.mode;
    EXPECT_EQ(label_name(settings, c.menu, c.number), c.name);
  }
}

TEST(LabelEntry, TakesOnlyNamesSpelledAsTheProgramSpellsThem) {
  struct Case {
    int mode;
    const char* name;
    int number;  // -99999: not a label name.
  };
  constexpr int kNone = -99999;
  const Case cases[] = {
      // Mode 0: BASE.N_
      {0, "MAIN.7_", 7},
      {0, "MAIN.12_", 12},
      {0, "MAIN.-5_", -5},
      {0, "MAIN.32767_", 32767},
      {0, "MAIN.-32768_", -32768},
      {0, ".7_", 7},
      {0, "\x95\x5C.3_", 3},
      {0, "MAIN.07_", kNone},
      {0, "MAIN.+7_", kNone},
      {0, "MAIN.-0_", kNone},
      {0, "MAIN.32768_", kNone},
      {0, "MAIN.x_", kNone},
      {0, "MAIN._", kNone},
      {0, "MAIN.7", kNone},
      {0, "MAIN.3_.bak", kNone},
      {0, "MAIN._07", kNone},
      {0, "MAIN", kNone},
      // Mode 1: BASE._NN
      {1, "MAIN._07", 7},
      {1, "MAIN._12", 12},
      {1, "MAIN._100", 100},
      {1, "MAIN._-5", -5},
      {1, "MAIN._00", 0},
      {1, "MAIN._7", kNone},
      {1, "MAIN._007", kNone},
      {1, "MAIN._", kNone},
      {1, "MAIN.7_", kNone},
      {1, "MAIN._07.bak", kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.mode));
    EXPECT_EQ(label_entry(c.mode, c.name).value_or(kNone), c.number);
  }
}

}  // namespace
}  // namespace quorv
