#include <gtest/gtest.h>

#include <string>

#include "report.h"

namespace quorv {
namespace {

TEST(EscapeControls, ShowsControlBytesButTabAndLineFeed) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"tab\tand\nline", "tab\tand\nline"},
      {"\x1B[2J", "^[[2J"},
      {std::string("\0\x01\x1F\x7F", 4), "^@^A^_^?"},
      {"cr\r", "cr^M"},
      // Shift JIS and UTF-8 bytes stay: no trail byte is a control byte.
      {"\x95\x5C\x83\x5C", "\x95\x5C\x83\x5C"},
      {"\xE2\x91\xA0\x1B", "\xE2\x91\xA0^["},
      {"\xFF\x80", "\xFF\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape_controls(c.in), c.out);
  }
}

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

}  // namespace
}  // namespace quorv
