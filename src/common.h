#ifndef QUORV_COMMON_H_
#define QUORV_COMMON_H_

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace quorv {

// Where label files go and how they are named; filled once from ulvex.cfg.
struct Settings {
  // Empty (the current directory) or ending in a separator.
  std::string label_dir;
  // 0: NAME.7_, 1: NAME._07.
  int label_mode = 0;
};

struct PathParts {
  std::string dir;   // Up to and including the last separator, or empty.
  std::string name;  // Everything after it.
};

// Splits a path after its last separator. POSIX: the last '/'. DOS: the
// last '\' or '/', or else the last ':'; a Shift JIS character is one
// character, so the trail byte 0x5C of 表 is no backslash.
PathParts split_path(std::string_view path, PathStyle style = kHostPathStyle);

// The bytes of a file name before its first '.', or the whole name.
std::string_view base_name(std::string_view name);

// True for the bytes that open a double-byte Shift JIS character.
constexpr bool is_lead_byte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// True for the bytes that may close a double-byte character. A lead byte
// followed by anything else is a byte of its own.
constexpr bool is_trail_byte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// True when a double-byte character starts at `pos` of `text`.
constexpr bool starts_pair(std::string_view text, std::size_t pos) {
  return pos + 1 < text.size() &&
         is_lead_byte(static_cast<unsigned char>(text[pos])) &&
         is_trail_byte(static_cast<unsigned char>(text[pos + 1]));
}

// The scanning white space: 0x09 to 0x0D and the blank.
constexpr bool is_space(unsigned char byte) {
  return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
}

constexpr bool is_digit(unsigned char byte) {
  return byte >= '0' && byte <= '9';
}

// Compares two byte strings, ASCII letters without regard to case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// True for the names of UTF-8 as people spell them: UTF-8, utf8, UTF_8.
bool is_utf8_charset(std::string_view name);

// True for the names locales give strict Shift JIS: SHIFT_JIS, SJIS,
// WINDOWS-31J, in any case and with '-' or '_' as people spell them.
bool is_shift_jis_charset(std::string_view name);

// Matches a bare file name against a search pattern the way DOS does: both
// are split at their last '.', and the name field and the extension field
// must each match ('*' any run of bytes, '?' one byte, ASCII letters in
// either case). A name without a dot has an empty extension field.
bool match_pattern(std::string_view pattern, std::string_view name);

struct Search {
  std::string dir;                 // The pattern's directory, as spelled.
  std::vector<std::string> paths;  // What it found, in ascending byte order.
  // False when the directory was there but could not be listed to its end;
  // `paths` then holds what was found before the failure.
  bool ok = true;
  bool missing = false;  // The directory does not exist; `ok` stays true.
  std::string reason;    // Why not, in the host's words.
};

// The menu files a search pattern designates: the ordinary, visible files of
// the pattern's directory whose names match, each spelled as the pattern's
// directory followed by the name.
Search find_files(std::string_view pattern);

// Reads a file as DOS text: every 0x0D byte is dropped and a 0x1A byte ends
// the file. Other bytes, NUL and 0xFF included, come through unchanged. The
// reader keeps one fixed block in memory however long the lines are.
class TextReader {
 public:
  explicit TextReader(std::FILE* file) : file_(file) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Hands out the next run of bytes of the current line, without its line
  // feed; a long line comes in several runs. `*ends_line` is set on the run
  // that closes a line (a last line without line feed is closed by an empty
  // run). The run stays valid until the next call. Returns false at the end
  // of the text, and on a read error, which failed() then tells.
  bool next(std::string_view* bytes, bool* ends_line);

  bool failed() const { return failed_; }
  // The host's reason for the failed read, or empty.
  const std::string& reason() const { return reason_; }

 private:
  bool fill();

  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::FILE* file_;
  std::array<char, kBlockSize> block_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
  std::string reason_;
  bool line_open_ = false;
};

// Reads the next whole line into `*line`, without its line feed. Returns
// false when no line is left.
bool read_line(TextReader& reader, std::string* line);

}  // namespace quorv

#endif  // QUORV_COMMON_H_
