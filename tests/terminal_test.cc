#include "terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quorv {
namespace {

// The same table on every host: iconv's CP932 on POSIX, the system's code
// page 932 on Windows.
TEST(Cp932ToUtf8, GivesEveryCharacterAndMarksEveryByteThatIsNone) {
  const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"ab~\\", "ab~\\"},            // ASCII, 0x5C and 0x7E as they are
      {"\x7F\x01", "\x7F\x01"},      // controls too: escaping comes later
      {"\xB1", "\xEF\xBD\xB1"},      // half-width katakana ｱ
      {"\x95\x5C", "\xE8\xA1\xA8"},  // 表, whose trail byte is 0x5C
      {"\x83\x5C", "\xE3\x82\xBD"},  // ソ
      {"\x87\x40", "\xE2\x91\xA0"},  // ① of the NEC rows
      {"\x87\x90", "\xE2\x89\x92"},  // ≒ of the NEC rows
      {"\xED\x40", "\xE7\xBA\x8A"},  // 纊, NEC's copy of an IBM character
      {"\xFA\x40", "\xE2\x85\xB0"},  // ⅰ of the IBM rows
      {"\xFA\x5C", "\xE7\xBA\x8A"},  // 纊 of the IBM rows, trail byte 0x5C
      {"\xF0\x40", "\xEE\x80\x80"},  // the user-defined rows: U+E000
      // Single bytes that code page 932 leaves undefined.
      {"\x80", kBad},
      {"\xA0", kBad},
      {"\xFD\xFE\xFF", kBad + kBad + kBad},
      // A lead byte at the end, or before a byte that closes no pair: the
      // byte after it is a character of its own, and nothing is dropped.
      {"a\x82", "a" + kBad},
      {"\x82 b", kBad + " b"},
      {"\x82\xFF", kBad + kBad},
      // A pair that names no character: its second byte, when ASCII, stays.
      {"\x85\x40", kBad + "@"},
      {"\xEB\x40", kBad + "@"},
      {"\x88\x9E", kBad + kBad},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cp932_to_utf8(c.bytes), c.utf8)
        << testing::PrintToString(c.bytes);
  }
}

TEST(KnowsCharset, TakesUtf8AndRefusesWhatSpellsAsciiOtherwise) {
  EXPECT_TRUE(knows_charset("UTF-8"));
  EXPECT_TRUE(knows_charset("utf8"));
  EXPECT_FALSE(knows_charset("UTF-16"));
  EXPECT_FALSE(knows_charset("no-such-charset"));
}

// What write_in_charset leaves in a file.
std::string written_in(const std::string& utf8, const std::string& charset) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "(no temporary file)";
  std::string reason;
  EXPECT_TRUE(write_in_charset(file, utf8, charset, &reason)) << reason;
  std::rewind(file);
  std::string bytes;
  char block[256];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
    bytes.append(block, got);
  }
  std::fclose(file);
  return bytes;
}

// A character the set cannot spell is shown by its code point, never as a
// '?' that loses which one it was; the rest goes out in the set.
TEST(WriteInCharset, ShowsWhatTheSetLacksByItsCodePoint) {
  // ①é😀 and a half-width ｱ: code page 932 spells ① and ｱ.
  const std::string text = "a\xE2\x91\xA0\xC3\xA9\xF0\x9F\x98\x80\xEF\xBD\xB1";
  EXPECT_EQ(written_in(text, "CP932"), "a\x87\x40<U+00E9><U+1F600>\xB1");
#ifndef _WIN32
  EXPECT_EQ(written_in(text, "ISO-8859-1"), "a<U+2460>\xE9<U+1F600><U+FF71>");
  EXPECT_EQ(written_in(text, "EUC-JP-MS").substr(0, 3), "a\xAD\xA1");
#endif
}

}  // namespace
}  // namespace quorv
