#ifndef QUORV_LABELS_H_
#define QUORV_LABELS_H_

#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "platform.h"
#include "report.h"

namespace quorv {

// Label texts are cut to this many bytes, never inside a character.
constexpr std::size_t kMaxText = 40;
// The text column of an entry line, counted after CRs are dropped.
constexpr std::size_t kTextOffset = 28;

struct Entry {
  int number = 0;
  int count = 0;
  std::string text;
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
  // Ends the line and gives the entry read from it.
  EntryScan finish();

 private:
  enum class State { kSpace, kSign, kDigits, kDone, kFailed };
  void scan(unsigned char byte);
  void end_integer();

  std::size_t length_ = 0;
  std::string head_;  // The first bytes, as many as the header has.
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
// dropped, are the header's), before any end-of-file byte 0x1A. Labels must
// never be written over such a file, whatever name leads to it.
class MenuFileGuard : public OverwriteGuard {
 public:
  void reset() override;
  bool feed(std::string_view bytes) override;
  const char* what() const override { return "a menu file"; }

 private:
  std::size_t matched_ = 0;  // Header bytes matched at this line's start.
  bool at_start_ = true;     // Still matching this line's first bytes.
  bool ended_ = false;       // 0x1A seen: the reader reads no further.
  bool found_ = false;
};

// What a run has learned by its end: for --prune and the closing summary.
struct RunRecord {
  int labels_failed = 0;
  int menus_failed = 0;
  int removals_failed = 0;
  int directories_failed = 0;  // Searches and listings that failed.
  // What became of the labels (with a dry run: what would), for the tally.
  int labels_created = 0;
  int labels_changed = 0;
  int labels_unchanged = 0;
  int removed = 0;
  // Why --prune removed nothing, when it did not even try.
  std::string prune_skipped;
  int menus_found = 0;  // By the search.
  // Why the search's directory could not be searched (it does not exist).
  std::string search_missing;
  std::string first_failure;  // "NAME: reason" of the first, or empty.
  // Every label name this run's entries gave, written or not; with prune.
  std::set<std::string> labels;
  // The base name of each menu file read, and whether every menu file of
  // that base name was read whole.
  std::map<std::string, bool, std::less<>> bases;
  std::vector<FileId> menus;  // The menu files read; with prune.
};

// One run over menu files: what it was told, and what it learns.
struct Run {
  Settings settings;
  bool dry_run = false;  // Tell what would be written; write nothing.
  bool verbose = false;  // After each report line, what became of its label.
  // Labels no entry names are to be removed at the end: only then does the
  // record keep every label name, which costs memory on big trees.
  bool prune = false;
  RunRecord record;
  MenuFileGuard guard;  // Keeps labels off every menu file.
};

// Writes one label file for an entry (a dry run only looks), reporting a
// failure on `out`. The file `menu` (the menu being read) is never
// overwritten. Returns true when the label was (or would be) written.
bool make_label(Run& run, std::string_view menu_path, const Entry& entry,
                const FileId& menu, Report& out);

// Reads the text of a menu file: skips the lines before the header, prints
// "unmatched" for each line that is no entry and the report line of each
// entry whose count is not 0, and hands that entry to `write_label` right
// after its report line. Stops after an entry when `should_stop` (if
// given) says so. Returns false when `write_label` did.
bool scan_text(TextReader& reader, Report& out,
               const std::function<bool(const Entry&)>& write_label,
               const std::function<bool()>& should_stop = {});

// Reads one menu file, prints its report on `out` and writes its labels.
// Returns true when the file was read and every label written. When
// pruning, a menu file whose size or times differ after it was read from
// what they were before keeps its base name from being pruned.
bool scan_menu(const std::string& path, Run& run, Report& out);

// Reads every menu file that `pattern` finds, in ascending byte order, and
// stops after a whole label when the run is interrupted (interruption()). A
// search that fails prints "Can't read directory DIR", and then nothing is
// pruned (a menu it missed may share a base name); the menus found before
// the failure are read all the same. A directory that does not exist is a
// failure too, but prints nothing on `out` (the record says why). Returns
// true when the search and every menu succeeded.
bool scan_menus(std::string_view pattern, Run& run, Report& out);

// Removes each ordinary file of the label directory that has the label form
// of a base name this run read whole and that none of its entries named
// (never a link, nor one of the menu files), reporting each removal on
// `out`; a dry run only tells what it would remove. Returns false when a
// removal failed or the label directory could not be listed ("Can't read
// directory DIR").
bool prune_labels(Run& run, Report& out);

}  // namespace quorv

#endif  // QUORV_LABELS_H_
