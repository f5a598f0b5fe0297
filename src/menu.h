#ifndef QUORV_MENU_H_
#define QUORV_MENU_H_

// The menu format: what a menu file's lines hold, the report line of an
// entry, and the names of its labels. Pure: no file is touched here.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "path.h"

namespace quorv {

// Label texts are cut to this many bytes, never inside a character.
constexpr std::size_t kMaxText = 40;
// The text column of an entry line, counted after CRs are dropped.
constexpr std::size_t kTextOffset = 28;

struct Entry {
  int number = 0;
  int count = 0;
  std::string text;
  long line = 0;  // Where the menu holds it, from its first line (scan_text).
  std::size_t text_length = 0;  // The line's bytes from the text column on.
};

struct EntryScan {
  enum Error {
    kNone,
    kNoNumber,    // The line does not begin with an integer.
    kNoCount,     // The first integer is not followed by a second.
    kOutOfRange,  // An integer does not fit in -32768..32767.
  };
  Error error = kNone;
  Entry entry;  // Meaningful only without error.
  bool ok() const { return error == kNone; }
};

// Reads one line of a menu file, fed in runs of any size, in constant
// memory. After the header line every line should be an entry line: an
// entry number and an entry count (white space before each, an optional
// sign), and the text from byte 28 on.
class LineScanner {
 public:
  // Appends bytes of the current line; the line feed is never fed.
  void feed(std::string_view bytes);
  // Starts the next line.
  void reset();

  // True when the line begins with the menu header, "番号　発言" in
  // Shift JIS.
  bool is_header() const;
  // True when the line begins with the same words in UTF-8, with or
  // without a byte order mark: a menu some editor saved as UTF-8.
  bool is_utf8_header() const;
  // The line's first bytes, up to the text column.
  std::string_view head() const { return head_; }
  // Ends the line and gives the entry read from it; without `text`, only
  // its numbers.
  EntryScan finish(bool text = true);

 private:
  enum class State { kSpace, kSign, kDigits, kDone, kFailed };
  void scan(unsigned char byte);
  void end_integer();

  std::size_t length_ = 0;
  std::string head_;  // The first bytes, as many as a header can have.
  std::string text_;  // Bytes from the text column, one more than kMaxText.
  State state_ = State::kSpace;
  int integers_done_ = 0;
  bool negative_ = false;
  long magnitude_ = 0;  // Capped just past the 16-bit range.
  int values_[2] = {0, 0};
  EntryScan::Error error_ = EntryScan::kNone;
};

// Scans one whole line (without its line feed).
EntryScan scan_entry(std::string_view line);

// The label text for the bytes of a line from the text column on: at most
// kMaxText bytes, cut before the lead byte of a character that would not
// fit whole.
std::string_view cut_text(std::string_view text);

// The report line, "%2d (%5d) : %s\n".
std::string report_line(const Entry& entry);

// The label file name for an entry of the menu file `menu_path`: the label
// directory, the menu's base name, then ".7_" (mode 0) or "._07" (mode 1).
std::string label_name(const Settings& settings, std::string_view menu_path,
                       int entry_number);

// The entry number of a label file name that has exactly the form the
// naming mode `label_mode` gives its base name (MAIN.7_ or MAIN._07), or
// nullopt: MAIN.07_ and MAIN.x_ are no label names.
std::optional<int> label_entry(int label_mode, std::string_view file_name);

// Tells a menu file by its bytes: it holds a line that the menu reader
// would take for the header (its first bytes, once carriage returns are
// dropped, are the header's), or that spells the header in UTF-8 (after a
// byte order mark or not: a menu an editor re-saved), before any
// end-of-file byte 0x1A. Labels must never be written over such a file,
// whatever name leads to it, nor must it be pruned.
class MenuFileGuard {
 public:
  // Forgets what it has seen: the bytes of another file follow.
  void reset();
  // Takes the next run of the file's bytes, from its first byte on; true
  // once these bytes show that the file is a menu file.
  bool feed(std::string_view bytes);
  const char* what() const { return "a menu file"; }

 private:
  // Bytes matched at this line's start: of the header, of a byte order
  // mark, of the header in UTF-8; -1 where that one no longer matches.
  int matched_ = 0;
  int bom_ = 0;
  int utf8_ = 0;
  bool ended_ = false;  // 0x1A seen: the reader reads no further.
  bool found_ = false;
};

// What a look through a file for a menu header line found.
enum class HeaderSeen {
  kNone,      // Read to its end: no header line.
  kHeader,    // A menu file.
  kCantRead,  // A read failed before it could tell.
  kStopped,   // `stop` said so before it could tell.
};

// Feeds `guard` the file's first bytes `head` and then, with `more` (the
// file is longer than `head`), the blocks `read` gives (how many bytes it
// put into the buffer, 0 at the end, below 0 on a failed read), until it
// can tell; `stop` (if given) is asked after each block.
HeaderSeen look_for_header(
    MenuFileGuard& guard, std::string_view head, bool more,
    const std::function<long long(char* buffer, std::size_t size)>& read,
    const std::function<bool()>& stop = {});

}  // namespace quorv

#endif  // QUORV_MENU_H_
