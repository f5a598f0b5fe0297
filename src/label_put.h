#ifndef QUORV_LABEL_PUT_H_
#define QUORV_LABEL_PUT_H_

// Putting one label: what the run presumes of its name and how closely it
// looks, the judge's verdict, and the act, all asked of a Disk.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "disk.h"
#include "label_rules.h"
#include "label_writer.h"
#include "menu.h"

namespace quorv {

// What a run knows of its label folder, from its hold and from the labels
// put so far: which names it may presume free, and which it must look at
// closer. Shared by the workers.
struct LabelFolder {
  std::string dir;  // As the run spells it: "lbl/", or "".
  // Of FolderHold: its labels are reached from it, with no link on the way
  // left to judge; it is on a network or FUSE file system; once its lock
  // is taken, the names in it that are no ordinary file (none known: any).
  bool way_judged = false;
  bool shared_file_system = false;
  // Whether a name may be presumed free at all: not where the disk must
  // see every name to answer for it (a dry run's shadow).
  bool presume = true;
  std::optional<std::set<std::string, std::less<>>> special;
  // Of FolderHold: it may take names in other case for one file, so that
  // labels of names unlike each other may be one file.
  bool folds_names = true;
  // Whether the last label the run looked at was there: a run's labels are
  // mostly all new or all there already, so after a new one the next name
  // is presumed free, and not looked at until making it finds it taken.
  std::atomic<bool> last_existed{false};
  // Of FolderHold: how the places of its names begin.
  std::string place;
  // Files that labels reached through a link were put into: by identity,
  // or by place where the run made them. No label of this run is pruned
  // from under another.
  std::mutex reached_lock;
  std::set<FileId> reached;
  std::set<std::string> reached_places;
  // Labels put so far that are files with other names, or reached through
  // a link: by the file's identity or place, the label and its text.
  std::map<std::string, std::pair<std::string, std::string>> shared_files;
};

// Whether a label of the run was put, through a link, into the file the
// label folder's `name` is, `id` as listed.
bool reached_through_a_link(LabelFolder& folder, const std::string& name,
                            const FileId& id);

// Whether the label `path` may lead where other names lead, or be no
// ordinary file, as far as `folder` knows: the name is no ordinary file or
// none as its folder was seen, or it was not seen at all.
bool may_lead_elsewhere(const LabelFolder& folder, const std::string& path);

// Makes the label `path` hold `contents`: asks `disk` what is there, asks
// judge_label what becomes of it, and asks `disk` to carry that out. What
// `folder` knows decides how closely it looks: after a new label the name
// is presumed free, a name seen as an ordinary file or none is opened by
// its name alone, an existing file's times are presumed settable; an act
// that proves a presumption wrong (a name taken after all, times that
// cannot be set, a new file that cannot be made where a label may be there
// already) has the label looked at and judged again. A dry run is this
// very run over a disk that records the acts instead (shadow_disk.h).
WriteStatus put_label(Disk& disk, LabelFolder& folder, const std::string& path,
                      std::string_view contents, const WriteRules& rules);

// What keeps the labels that several workers put at once in entry order
// (label_pool.h): a label's worker asks it between the look and the act.
class LabelTurn {
 public:
  // Before a new file takes the label's name: every earlier label's file
  // is known, so that of two names a file system takes for one file, the
  // earlier label names it.
  virtual void before_naming() = 0;
  // A look once more (after a name found taken, or before_act's): the
  // label's file is `id`.
  virtual void looked_again(const FileId& id) = 0;
  // Before an act on the file a look found: true when an earlier label
  // is, or was since that look, the same file; then every earlier label
  // is done, and the label is looked at and judged again.
  virtual bool before_act() = 0;

 protected:
  ~LabelTurn() = default;
};

// A label between its look and its act, put in two steps, so that a
// worker looks at a batch of labels before it acts on any.
struct PendingLabel {
  Inspection seen;
  Judgement judgement;
  bool looked = false;    // The name was looked at, not presumed free,
  bool prepared = false;  // and its new file written ahead.
  // The name may lead where other names lead (may_lead_elsewhere).
  bool elsewhere = false;
  // Whether its file is known from the look: one that is there (or none
  // to act on), not one to make, which is known once it is named.
  bool known() const { return looked && judgement.verdict != Verdict::kCreate; }
};

// The first step, of one of several workers (`workers`) or not: the look
// (unless the name is presumed free) and the verdict. For workers in a
// folder that folds names, whose new labels take their names in entry
// order, a new file is written ahead, to be named by the second step, and
// each look tells the file's identity.
void begin_label(Disk& disk, LabelFolder& folder, const std::string& path,
                 std::string_view contents, const WriteRules& rules,
                 PendingLabel& pending, bool workers);
// The second step: the act, in the order `turn` keeps (none: one label
// at a time).
WriteStatus end_label(Disk& disk, LabelFolder& folder, const std::string& path,
                      std::string_view contents, const WriteRules& rules,
                      PendingLabel& pending, LabelTurn* turn);

// Whether the file `seen` holds a menu header line, read to its end, as
// `guard` tells it (none: no), or nullopt with the host's reason when it
// cannot be read.
std::optional<bool> holds_header(Disk& disk, Inspection& seen,
                                 MenuFileGuard* guard, std::string* reason);

}  // namespace quorv

#endif  // QUORV_LABEL_PUT_H_
