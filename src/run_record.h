#ifndef QUORV_RUN_RECORD_H_
#define QUORV_RUN_RECORD_H_

// What a run records as it goes: for --prune, and for its closing words.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "report.h"

namespace quorv {

// One menu file as it was read whole.
struct MenuRead {
  std::string path;
  FileId id;
  FileStamp stamp;
};

// The menu files of one base name. Its stale labels may be pruned only
// while every one of them was read whole, header and all, and is still as
// it was then.
struct MenuBase {
  bool prunable = true;
  std::vector<MenuRead> menus;
};

// What one operand's search found, for what is said of it at the end.
struct SearchNote {
  std::string pattern;
  int found = 0;  // Menu files, those an earlier operand found too.
  // Why its directory could not be searched, or not to its end; said for
  // the first operand of that directory alone.
  std::string failure;
  bool listed = true;  // False when its directory's listing failed.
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
  Message prune_skipped;
  // Each operand's search, in their order.
  std::vector<SearchNote> searches;
  // The name of the first failure, or empty, and the host's reason for it.
  std::string first_failure;
  std::string first_reason;
  unsigned causes = 0;  // The Cause bits of the labels refused.
  // Every label name this run's entries gave, written or not, and those
  // not written; with prune.
  std::set<std::string> labels;
  std::set<std::string> unwritten;
  // Each base name of the menu files found, with what pruning its labels
  // must know of them.
  std::map<std::string, MenuBase, std::less<>> bases;
  std::vector<FileId> menus;       // The menu files read; with prune.
  bool prune_interrupted = false;  // Pruning stopped at a request to end.
};

}  // namespace quorv

#endif  // QUORV_RUN_RECORD_H_
