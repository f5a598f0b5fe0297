#ifndef QUORV_REPORT_H_
#define QUORV_REPORT_H_

#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.h"

namespace quorv {

// How the report is shown where it goes.
struct Display {
  // Names and texts are converted for a reader: texts from Shift JIS (code
  // page 932), names likewise unless `utf8_names` says otherwise.
  bool convert = false;
  // Nothing that could drive a terminal goes out as it is: control bytes
  // are shown as ^X, and (see visible_utf8 and visible_shift_jis) C1
  // controls, invisible characters and bytes that start no character in
  // a visible form.
  bool escape = false;
  // What to convert into: a character set the host knows (see
  // knows_charset), "UTF-8" included.
  std::string charset;
  // A name that is valid UTF-8 is read as UTF-8 (and so shown as it is on
  // a UTF-8 target, escaped as UTF-8 otherwise), not as Shift JIS.
  bool utf8_names = false;
};

// How the report is shown for --encoding=`encoding`, where it goes to a
// terminal or not, whose character set is `terminal_charset`: on a
// terminal in that character set ("auto"), as its Shift JIS bytes
// ("cp932"), or in the character set named. Control bytes are escaped
// whenever the report is converted or goes to a terminal. nullopt for a
// character set `knows` refuses (see knows_charset).
std::optional<Display> choose_display(
    std::string_view encoding, bool terminal,
    const std::string& terminal_charset,
    const std::function<bool(const std::string&)>& knows);

// How standard error (and --help) is shown, in `charset`, the character
// set of the locale (or on Windows the console, or the ANSI code page):
// converted into it wherever it goes, so that a line is in one encoding
// whether it goes to a terminal, a file or a mail. A plain ASCII set (the C
// locale) or none converts only on a `terminal`, as the report would.
// Never raw: a person reads it even in a file.
Display stderr_display(bool terminal, const std::string& charset,
                       const std::function<bool(const std::string&)>& knows);

// True when `charset` spells Japanese: UTF-8, EUC-JP, Shift JIS, or a
// Windows console ("console").
bool spells_japanese(std::string_view charset);

// One part of a message, shown as its kind says (see Report).
struct Piece {
  enum Kind { kWords, kName, kText };
  Kind kind = kWords;
  std::string bytes;
};

// A line of the program's own words with the names and texts it tells of,
// without its line end.
using Message = std::vector<Piece>;

// Messages of one piece: the arguments of a message's form (see format in
// language.h).
inline Message as_words(std::string bytes) {
  return {{Piece::kWords, std::move(bytes)}};
}
inline Message as_name(std::string bytes) {
  return {{Piece::kName, std::move(bytes)}};
}
inline Message as_text(std::string bytes) {
  return {{Piece::kText, std::move(bytes)}};
}
inline Message as_number(long n) { return as_words(std::to_string(n)); }

class Report;

// Where what reports write waits, in order, while words that go before it
// are still to come: those of labels that workers are still putting. The
// run that records plays it back (play) as their words come.
class Tape {
 public:
  struct Item {
    Report* report = nullptr;  // Whose bytes, or none: a mark or a call.
    std::string bytes;
    bool words = false;  // Program's words, converted as the display says.
    long mark = -1;      // Where the words of this label go.
    std::function<void()> call;  // What the run does here, in its turn.
  };
  // Past `limit` bytes held, `full` is called first: it plays the tape.
  Tape(std::size_t limit, std::function<void()> full)
      : limit_(limit), full_(std::move(full)) {}
  bool recording() const { return recording_; }
  void record(bool on) { recording_ = on; }
  // Holds the bytes, unless the tape is not recording.
  bool take(Report* report, std::string_view bytes, bool words);
  void add(Item item);
  bool empty() const { return items_.empty(); }
  Item& front() { return items_.front(); }
  void pop();
  void clear();
  // What a held item of bytes writes, now.
  static void play(Item& item);

 private:
  std::deque<Item> items_;
  std::size_t held_ = 0;
  std::size_t limit_;
  std::function<void()> full_;
  bool recording_ = false;
};

// The report of a run: the program's own words, file names and menu texts,
// each shown as `display` says. Without conversion or escaping every byte
// goes out unchanged.
class Report {
 public:
  // A Report over nullptr writes nothing: a report nobody asked for.
  explicit Report(std::FILE* file, Display display = Display())
      : file_(file), display_(std::move(display)) {}

  // The program's own words: ASCII, or UTF-8 in a language that needs
  // more, converted into the display's set where it converts. Names and
  // texts, once shown (escaped, in UTF-8 where the display converts), go
  // out this way too.
  void put(std::string_view words);
  // A file name, spelled as the host spells it.
  void name(std::string_view bytes);
  // A text of a menu file, in Shift JIS.
  void text(std::string_view bytes);
  // `words`, `name` and a line end: the form of every message.
  void message(std::string_view words, std::string_view path);
  // Each piece of `message` as its kind says, and a line end, written as
  // one: a line of words and names is in one encoding, and lines from two
  // processes do not interleave.
  void line(const Message& message);

  // True once a write has failed (a reader that went away, a full disk);
  // nothing more is written then.
  bool failed() const { return failed_; }
  // The host's reason for that failure.
  const std::string& failure() const { return failure_; }
  // What it writes waits on `tape` while that records.
  void set_tape(Tape* tape) { tape_ = tape; }
  // A report nobody asked for, which writes nothing.
  bool discards() const { return file_ == nullptr; }

 private:
  void show(std::string_view bytes, bool is_name);
  // What `bytes` of `kind` become on the way out: UTF-8 when the display
  // converts.
  std::string shown(std::string_view bytes, Piece::Kind kind) const;
  void write(std::string_view bytes);
  void fail(std::string reason);

  friend class Tape;
  std::FILE* file_;
  Tape* tape_ = nullptr;
  Display display_;
  bool failed_ = false;
  std::string failure_;
};

// Well-formed UTF-8 as a reader may be shown it: C0 controls and DEL as
// ^X (but tab and line feed in a text; a name shows them too, so that it
// cannot make a line of its own), and C1 controls and every character that
// is invisible or moves text (Unicode's Cf, Zl and Zp: bidirectional
// controls, zero-width characters, U+FEFF, U+00AD, tags; and its
// default-ignorable characters: variation selectors, Hangul fillers) as
// <U+XXXX>.
std::string visible_utf8(std::string_view utf8, bool is_name);

// Shift JIS bytes as a Shift JIS terminal may be shown them: the bytes of
// every character stay, C0 controls and DEL become ^X (tab and line feed
// too in a name), and a byte that starts no character becomes <XX>.
std::string visible_shift_jis(std::string_view bytes, bool is_name);

}  // namespace quorv

#endif  // QUORV_REPORT_H_
