#ifndef QUORV_RUN_H_
#define QUORV_RUN_H_

// A run over menu files: the search, reading each menu, writing its labels,
// pruning, and what the run records for its closing words.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "files.h"
#include "menu.h"
#include "report.h"

namespace quorv {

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
  // Why the search's directory could not be searched, or not to its end.
  std::string search_failure;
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
  LabelWriter writer;   // What it learns of the label directory.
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

}  // namespace quorv

#endif  // QUORV_RUN_H_
