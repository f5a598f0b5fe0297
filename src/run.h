#ifndef QUORV_RUN_H_
#define QUORV_RUN_H_

// A run over menu files: the search, reading each menu, writing its labels,
// pruning, and what the run records for its closing words.

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "disk.h"
#include "files.h"
#include "label_pool.h"
#include "label_put.h"
#include "label_writer.h"
#include "menu.h"
#include "report.h"
#include "run_record.h"
#include "search.h"
#include "text_reader.h"

namespace quorv {

// What a run puts on standard output.
enum class Output {
  kReport,  // The report, with the failure lines in it.
  kQuiet,   // Only the failure lines (-q).
  // Only the failure lines and a line for each label that would be made,
  // changed or removed (--check, a dry run).
  kCheck,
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
  // The files it reads and writes: the host's, or a test's.
  std::unique_ptr<Disk> disk = std::make_unique<HostDisk>();
  LabelFolder folder;
  Report* err = nullptr;  // Notices on standard error, where given.
  Output output = Output::kReport;
  Report none{nullptr};  // Takes the report's lines where none is asked for.
  // A label that several entries name is written once, by the last of
  // them. For the menu being read, or the menus of its base name where
  // several share one: by entry number, how many more entries name it
  // after the one read last, and where the last of them stands.
  struct NamedAgain {
    int more = 0;
    std::string menu;
    long line = 0;
  };
  std::map<int, NamedAgain> named_again;
  // Entries passed over for a later one that did not come after all (the
  // menu changed between its two readings): put once its base is read.
  struct PassedOver {
    std::string menu;
    Entry entry;
    FileId id;
  };
  std::map<int, PassedOver> passed_over;
  // The base names that several menus of the run share: their entries are
  // counted before the first of them is read.
  std::set<std::string, std::less<>> shared_bases;
  // How many workers put the labels while the menus are read on; with 1
  // the run puts each label itself, right after its report line.
  int jobs = 1;
  bool told_by_name = false;  // That a label was made by its name.
  // The label folder's lock is still to be taken, before the first label
  // is put or removed; `on_lock_wait` is called while another run holds it.
  bool lock_pending = false;
  bool lock_file_there = false;  // As the hold found the folder.
  std::function<void()> on_lock_wait;
  // The menu files read so far, by identity and base name: one file that
  // the operands name in several ways (a link to its folder, "sub/..") is
  // read once. Under another base name (a link B._ to A._) it makes other
  // labels, and is read again.
  std::set<std::pair<FileId, std::string>> menus_read;
  LabelPipeline* pipeline = nullptr;  // While scan_menus hands labels out.
};

// Makes `run` a dry run: the same run over a shadow of its disk, which
// carries out no act but records it (shadow_disk.h), and looks at every
// name.
void make_dry_run(Run& run);

// Holds the label folder for the run; then, once the run knows how many
// workers it has (the hold tells what file system the folder is on),
// lock_label_folder takes its lock where the folder has its lock file
// already. Where it has none yet, the lock is taken, and the file made,
// only before the first label is put or removed, so that a run that puts
// none leaves the folder as it was.
void hold_label_folder(Run& run);
void lock_label_folder(Run& run, Report& out);

// Takes the lock that hold_label_folder left for later, if it did, and
// says what it found: on run.err, a lock that keeps out no run or only runs
// of this machine, and labels a killed run set aside that stay hidden;
// with -v, on the report, the temporaries of other users' killed runs.
void take_pending_lock(Run& run, Report& out);

// Writes one label file for an entry (a dry run only looks), reporting a
// failure on `out`. The file `menu` (the menu being read) is never
// overwritten. An entry whose label a later entry names again
// (run.named_again) writes nothing, and -v says so: the label is written
// once, with the last one's text. Returns true when the label was (or
// would be) written, or is left to a later entry.
bool make_label(Run& run, std::string_view menu_path, const Entry& entry,
                const FileId& menu, Report& out);

// The header line a menu's text began its entries with, if any.
enum class Header {
  kNone,
  kShiftJis,  // The menu's own: its entries follow.
  kUtf8,      // No header to us: the menu was saved as UTF-8.
};

struct TextScan {
  bool ok = true;  // False when a label could not be written.
  Header header = Header::kNone;
};

// Reads the text of a menu file: skips the lines before the header, prints
// "unmatched" for each line that is no entry and the report line of each
// entry whose count is not 0, and hands that entry to `write_label` right
// after its report line. Stops after an entry, or after any run of bytes
// of a long line, when `should_stop` (if given) says so. `on_unmatched`
// (if given) hears of each unmatched line right after its report line:
// its number among the file's lines (from 1, the lines before the header
// too) and its first bytes. Without `texts`, the entries come without
// their texts (to count them).
TextScan scan_text(TextReader& reader, Report& out,
                   const std::function<bool(const Entry&)>& write_label,
                   const std::function<bool()>& should_stop = {},
                   const std::function<void(long line, std::string_view head)>&
                       on_unmatched = {},
                   bool texts = true);

// Reads one menu file, prints its report on `out` and writes its labels;
// one read already in this run under another name of the same base name
// is passed over without a word. Returns true when the file was read and every
// label written. When pruning, a menu file whose size or times differ after it
// was read from what they were before keeps its base name from being pruned.
bool scan_menu(const std::string& path, Run& run, Report& out);

// Reads every menu file that the operands find (find_menus), in their
// order and each file once (same_file_key), and stops after a whole label
// when the run is interrupted (interruption()). A search that fails prints
// "Can't read directory DIR", and then nothing is pruned (a menu it missed
// may share a base name); the menus found before the failure are read all
// the same. A directory that does not exist is a failure too, but prints
// nothing on `out` (the record says why). Each operand's search is noted
// in the record. Returns true when every search and every menu succeeded.
bool scan_menus(const std::vector<std::string>& operands, Run& run,
                Report& out);

// Removes each ordinary file of the label directory that has the label form
// of a base name this run read whole and that none of its entries named,
// reporting each removal on `out`; a dry run only tells what it would
// remove. Kept: links, the menu files read, any file that holds a menu
// header line, and every label of a base name whose menus changed since
// they were read. Stops before the next removal when the run is
// interrupted (record.prune_interrupted). Returns false when a removal
// failed or the label directory could not be listed ("Can't read
// directory DIR").
bool prune_labels(Run& run, Report& out);

}  // namespace quorv

#endif  // QUORV_RUN_H_
