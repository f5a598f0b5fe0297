#include "report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host.h"

namespace quorv {
namespace {

TEST(IsUtf8, TakesWellFormedUtf8Only) {
  struct Case {
    std::string bytes;
    bool utf8;
  };
  const Case cases[] = {
      {"", true},
      {"MAIN._", true},
      {"caf\xC3\xA9._", true},
      {"\xE8\xA1\xA8._", true},     // 表 in UTF-8.
      {"\xF0\x9F\x98\x80", true},   // U+1F600.
      {"\x95\x5C._", false},        // 表 in Shift JIS.
      {"\x83\x5C", false},          // ソ in Shift JIS.
      {"\xC3", false},              // Cut short.
      {"\xC0\xAF", false},          // Overlong '/'.
      {"\xE0\x80\xAF", false},      // Overlong.
      {"\xED\xA0\x80", false},      // A surrogate.
      {"\xF4\x90\x80\x80", false},  // Past U+10FFFF.
      {"\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_utf8(c.bytes), c.utf8);
  }
}

TEST(VisibleUtf8, ShowsEveryControlAndInvisibleCharacter) {
  struct Case {
    std::string in;
    bool is_name;
    std::string out;
  };
  const Case cases[] = {
      {"", false, ""},
      {"plain caf\xC3\xA9 \xE8\xA1\xA8", false,
       "plain caf\xC3\xA9 \xE8\xA1\xA8"},
      {"\x1B[2J\x7F", false, "^[[2J^?"},
      {"\xE2\x91\xA0\x1B", false, "\xE2\x91\xA0^["},
      // A text keeps its tab and line feed; a name shows them.
      {"a\tb\nc", false, "a\tb\nc"},
      {"a\tb\nc", true, "a^Ib^Jc"},
      // C1 controls: CSI, OSC and ST, as UTF-8 names can hold them.
      {"\xC2\x9B"
       "2J",
       true, "<U+009B>2J"},
      {"\xC2\x9D"
       "0;OWNED\xC2\x9C",
       true, "<U+009D>0;OWNED<U+009C>"},
      {"\xC2\x80\xC2\x9F\xC2\xA0", false, "<U+0080><U+009F>\xC2\xA0"},
      // Bidirectional overrides and isolates, zero-width characters, the
      // byte order mark, the soft hyphen, separators and tags.
      {"\xE2\x80\xAE"
       "gpj.exe",
       true, "<U+202E>gpj.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9", false, "<U+2066>x<U+2069>"},
      {"\xE2\x80\x8B\xE2\x80\x8D\xEF\xBB\xBF", false,
       "<U+200B><U+200D><U+FEFF>"},
      {"\xC2\xAD\xE2\x80\xA8\xE2\x80\xA9", false, "<U+00AD><U+2028><U+2029>"},
      {"\xF3\xA0\x80\x81\xF3\xA0\x81\xBF", false, "<U+E0001><U+E007F>"},
      // Default-ignorable characters that are no format characters:
      // variation selectors (U+FE0F, U+E0100), the Hangul fillers U+3164
      // and U+FFA0, U+034F and U+180B. One name can pass for another.
      {"a\xEF\xB8\x8F\xF3\xA0\x84\x80", true, "a<U+FE0F><U+E0100>"},
      {"\xE3\x85\xA4\xEF\xBE\xA0\xCD\x8F\xE1\xA0\x8B", false,
       "<U+3164><U+FFA0><U+034F><U+180B>"},
      // Visible neighbours stay: U+2010, U+206F's neighbour U+2070, U+FFFD.
      {"\xE2\x80\x90\xE2\x81\xB0\xEF\xBF\xBD", false,
       "\xE2\x80\x90\xE2\x81\xB0\xEF\xBF\xBD"},
      // U+FE10 (after the selectors) and U+3165 (after the filler) stay.
      {"\xEF\xB8\x90\xE3\x85\xA5", false, "\xEF\xB8\x90\xE3\x85\xA5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(visible_utf8(c.in, c.is_name), c.out);
  }
}

TEST(VisibleShiftJis, KeepsCharactersAndShowsTheRest) {
  struct Case {
    std::string in;
    bool is_name;
    std::string out;
  };
  const Case cases[] = {
      // 表 and ソ end in the byte of a backslash; 0x9B opens a pair here.
      {"\x95\x5C\x83\x5C\x9B\x40", false, "\x95\x5C\x83\x5C\x9B\x40"},
      {"\xB1\xDF", false, "\xB1\xDF"},  // Half-width katakana.
      {"", false, ""},
      {"plain text", false, "plain text"},
      {"tab\tand\nline", false, "tab\tand\nline"},
      {"\x1B[31m\t\n", false, "^[[31m\t\n"},
      {std::string("\0\x01\x1F\x7F", 4), false, "^@^A^_^?"},
      {"cr\r", false, "cr^M"},
      {"\t\n", true, "^I^J"},
      // Bytes that start no character, a lead byte without its trail.
      {"\x80x\xA0\xFD\xFF", false, "<80>x<A0><FD><FF>"},
      {"\x9B"
       "2J",
       false, "<9B>2J"},
      {"\x95", false, "<95>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(visible_shift_jis(c.in, c.is_name), c.out);
  }
}

TEST(ChooseDisplay, ConvertsForTerminalsAndKeepsBytesElsewhere) {
  // A host that knows these character sets, and no other.
  const auto knows = [](const std::string& charset) {
    return charset == "UTF-8" || charset == "CP932" || charset == "EUC-JP" ||
           charset == "EUC-JP-MS" || charset == "ISO-8859-1" ||
           charset == "ISO-2022-JP" || charset == "utf-7" || charset == "HZ";
  };
  struct Case {
    const char* encoding;
    bool terminal;
    const char* terminal_charset;
    bool shown;  // false: the encoding is refused.
    bool convert;
    bool escape;
    const char* charset;
  };
  const Case cases[] = {
      // The bytes into files and pipes; the terminal's own set on one.
      {"auto", false, "", true, false, false, ""},
      {"AUTO", true, "UTF-8", true, true, true, "UTF-8"},
      // EUC-JP gets its Microsoft form, which holds the NEC rows (①).
      {"auto", true, "EUC-JP", true, true, true, "EUC-JP-MS"},
      {"auto", true, "eucJP", true, true, true, "EUC-JP-MS"},
      // Asked for by name, EUC-JP and Shift JIS get those forms too.
      {"EUC-JP", false, "", true, true, true, "EUC-JP-MS"},
      {"euc_jp", true, "UTF-8", true, true, true, "EUC-JP-MS"},
      {"Shift_JIS", false, "", true, true, true, "CP932"},
      // Strict Shift JIS lacks the NEC and IBM rows: CP932 stands in.
      {"auto", true, "SHIFT_JIS", true, true, true, "CP932"},
      {"auto", true, "", false, false, false, ""},
      {"auto", true, "UTF-16", false, false, false, ""},
      // cp932: the bytes, escaped only on a terminal.
      {"cp932", false, "", true, false, false, ""},
      {"CP932", true, "UTF-8", true, false, true, ""},
      // A named set, wherever the report goes; UTF-8 by any spelling.
      {"utf8", false, "", true, true, true, "UTF-8"},
      {"ISO-8859-1", true, "UTF-8", true, true, true, "ISO-8859-1"},
      {"UTF-16", false, "", false, false, false, ""},
      // Sets that shift state by escapes, even where the host knows them.
      {"ISO-2022-JP", true, "UTF-8", false, false, false, ""},
      {"utf-7", false, "", false, false, false, ""},
      {"HZ", false, "", false, false, false, ""},
      {"", false, "", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.encoding) + (c.terminal ? " on " : " off ") +
                 c.terminal_charset);
    const std::optional<Display> display =
        choose_display(c.encoding, c.terminal, c.terminal_charset, knows);
    ASSERT_EQ(display.has_value(), c.shown);
    if (!display) continue;
    EXPECT_EQ(display->convert, c.convert);
    EXPECT_EQ(display->escape, c.escape);
    EXPECT_EQ(display->charset, c.charset);
    EXPECT_EQ(display->utf8_names, c.convert && !kNamesAreShiftJis);
  }
}

// Standard error is in the reader's character set wherever it goes, and
// escaped even where the report is raw; the C locale converts only on a
// terminal.
TEST(StderrDisplay, ConvertsIntoTheLocalesSetWhereverItGoes) {
  const auto knows = [](const std::string& charset) {
    return charset == "UTF-8" || charset == "CP932" || charset == "EUC-JP-MS" ||
           charset == "ANSI_X3.4-1968";
  };
  struct Case {
    bool terminal;
    const char* charset;
    bool convert;
    const char* converted_to;
  };
  const Case cases[] = {
      {false, "UTF-8", true, "UTF-8"},
      {true, "UTF-8", true, "UTF-8"},
      {false, "EUC-JP", true, "EUC-JP-MS"},
      {false, "SHIFT_JIS", true, "CP932"},
      {false, "ANSI_X3.4-1968", false, ""},
      {true, "ANSI_X3.4-1968", true, "ANSI_X3.4-1968"},
      {false, "", false, ""},
      {false, "KOI8-U", false, ""},  // Unknown here: escaped bytes.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.charset) + (c.terminal ? " on" : " off"));
    const Display err = stderr_display(c.terminal, c.charset, knows);
    EXPECT_TRUE(err.escape);
    EXPECT_EQ(err.convert, c.convert);
    EXPECT_EQ(err.charset, c.converted_to);
  }
  EXPECT_TRUE(spells_japanese("eucJP"));
  EXPECT_TRUE(spells_japanese("console"));
  EXPECT_FALSE(spells_japanese("ISO-8859-1"));
}

}  // namespace
}  // namespace quorv
