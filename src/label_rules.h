#ifndef QUORV_LABEL_RULES_H_
#define QUORV_LABEL_RULES_H_

// What becomes of a label, decided once for both hosts and for the real run
// and the dry run alike. Pure: the host gathers the facts about the file a
// label's name leads to and carries out the verdict.

#include <optional>
#include <string>
#include <utility>

namespace quorv {

enum class WriteResult {
  kCreated,     // A new file now holds the bytes.
  kChanged,     // An existing file held other bytes and now holds these.
  kUnchanged,   // An existing file held these bytes already; only its times
                // were set to now.
  kCantCreate,  // Could not be opened for writing or read, or is `keep`.
  kCantWrite,   // Opened, but the bytes, the cut, the times or the close
                // failed.
};

// What a refusal in a folder a group shares comes of, for the hint that
// mends it: each a bit of RunRecord::causes.
enum Cause : unsigned {
  kNoCause = 0,
  kReadOnlyLabel = 1,  // A label without write bits.
  kMadeWithUmask = 2,  // Another member's label the group may not write.
  kStickyFolder = 4,   // Another member's label in a sticky folder.
};

struct WriteStatus {
  WriteResult result = WriteResult::kCantCreate;
  std::string reason;  // Why it failed, in the host's words; empty if not.
  Cause cause = kNoCause;
  // A new file made by its name and written after, which a kill at that
  // moment may leave short (LabelWriter::create).
  bool by_name = false;
  // An earlier label of the run with another text that is this very file
  // (a link or a hard link between them): it ends with this one's text.
  std::string one_file_with = std::string();
};

// What the host learned of a label's name.
struct LabelFacts {
  enum class Kind {
    kAbsent,          // No file of that name.
    kOrdinary,        // An ordinary file (reached directly or by a link
                      // that may be followed).
    kHarmlessDevice,  // /dev/null, /dev/zero, /dev/full, NUL.
    kRefused,         // Something no label may be written into: a FIFO, a
                      // socket, a directory, another device, a link the
                      // link rule does not follow; `refusal` says which.
  };
  // What the first read of an existing file found.
  enum class Contents {
    kSame,      // Exactly the label's bytes.
    kDiffers,   // Other bytes.
    kUnread,    // Not looked at: it may be written but not read.
    kCantRead,  // The read failed; `no_read` says why.
  };
  Kind kind = Kind::kAbsent;
  Contents contents = Contents::kUnread;
  bool may_create = true;        // kAbsent: the folder takes a new file.
  bool menu_being_read = false;  // It is the menu file whose entry this is.
  bool read_only = false;        // No write permission bit, or the attribute.
  bool writable = true;          // The running user may write it.
  // It has other names, and is not the label folder owner's: another user
  // may have linked someone else's file there.
  bool foreign_other_names = false;
  // It has other names (hard links), which other entries may name: not the
  // judge's to weigh, but it orders the writes of a run's workers.
  bool other_names = false;
  // Whose it is, where that is another user than the one running (and not
  // root's run): its owner, the running user and its permission bits,
  // which a refusal names.
  struct Foreign {
    unsigned long owner = 0;
    unsigned long me = 0;
    unsigned int mode = 0;
    // Their names where the host has them ("uid 1001" where not).
    std::string owner_name;
    std::string me_name;
    // In a sticky folder that is not the running user's, whose owner is
    // `folder_owner_name`: only that one or the label's may replace it.
    bool sticky = false;
    std::string folder_owner_name;
  };
  std::optional<Foreign> foreign;
  // Whether another user's label the running user may not write may be
  // replaced by a new file of the running user's: it is an ordinary file
  // of the label folder, reached by its own name, with no other names, in
  // a folder where the user may make and remove files (a sticky one only
  // if it is the user's own). Asked only where it decides.
  bool replaceable = false;
  // For a replaceable label: the group a new file in its place would take,
  // where that is not the label's own and the running user may not give it
  // the label's (is no member of it). The rest of the group would lose the
  // label, so it is refused, both groups named.
  struct GroupLoss {
    unsigned long group = 0;      // The label's.
    unsigned long new_group = 0;  // A new file's.
    std::string group_name;       // Their names, or "gid 100".
    std::string new_group_name;
  };
  std::optional<GroupLoss> group_loss;
  // Its bytes hold a menu header line; asked only once everything else
  // allows a write over it, for it costs a read of the whole file.
  std::optional<bool> holds_header;
  // Whether its times can be set; unknown until tried, in a real run.
  std::optional<bool> times_settable;
  // The host's words for each fact that stands for a failure: a file may be
  // a directory and not writable, and the judge names the one it decides by.
  std::string refusal;      // Of kRefused.
  std::string no_create;    // Of may_create false.
  std::string no_write;     // Of writable false.
  std::string no_read;      // Of kCantRead.
  std::string times_error;  // Of times_settable false.
};

// Makes `facts` those of a name no label may be written into, for `why`.
inline void note_refused(LabelFacts* facts, std::string why) {
  facts->kind = LabelFacts::Kind::kRefused;
  facts->refusal = std::move(why);
}

enum class Verdict {
  kCreate,              // Make a new file with the label's bytes.
  kUnchanged,           // It holds them already: give it new times.
  kUnchangedTimesKept,  // It holds them already; its times cannot be set.
  kWriteOver,           // Write the bytes over the old, in place.
  kReplace,             // Put a new file with the bytes in its place, with
                        // its permission bits (another user's label).
  kWriteDevice,         // Write the bytes to the device.
  kAskHeader,           // Learn holds_header, then ask again.
  kRefuse,              // Leave it as it is; `reason` says why.
};

struct Judgement {
  Verdict verdict = Verdict::kRefuse;
  std::string reason;  // For kRefuse and kUnchangedTimesKept.
  Cause cause = kNoCause;
};

// The verdict on a label, by this precedence: a name that holds nothing is
// created where the folder allows it; what no label may be is refused; a
// file that already holds the label's bytes is unchanged whatever else is
// true of it (read-only, with other names, holding a header line: it is
// left as it is), its times kept when they cannot be set; then, in this
// order, the menu being read, a read-only file, one the user may not write
// (another user's that is replaceable goes on, to be replaced), one with
// another user's other names, one whose old bytes could not be read, and
// one that holds a menu header line are refused; anything else is written
// over. holds_header unknown where it decides gives kAskHeader. A refusal
// of another user's file names its owner, the running user and its mode;
// one whose replacement would lose the label's group names both groups.
Judgement judge_label(const LabelFacts& facts);

// Why a label replaced by a new file of the user `me` would lose its group.
std::string group_lost(const LabelFacts::GroupLoss& loss,
                       const std::string& me);

// What the read of the whole file for its header line found, as a fact:
// whether it holds one, or nullopt, with the host's `reason`, when the file
// could not be read.
void note_header(LabelFacts& facts, std::optional<bool> holds,
                 std::string reason);

// judge_label, and where it asks for the header line, `holds_header` is
// asked (it reads the whole file, and gives what note_header takes) and
// the facts judged again.
template <typename HoldsHeader>
Judgement judge_label(LabelFacts& facts, HoldsHeader&& holds_header) {
  Judgement judgement = judge_label(facts);
  if (judgement.verdict != Verdict::kAskHeader) return judgement;
  std::string reason;
  const std::optional<bool> holds = holds_header(&reason);
  note_header(facts, holds, std::move(reason));
  return judge_label(facts);
}

// What a dry run says of a verdict: what the write would give.
WriteStatus would_give(const Judgement& judgement);

// What the host learned of a stale label before its removal: for each fact
// that forbids it, the host's words; empty where nothing forbids.
struct RemovalFacts {
  std::string unseen;     // It could not be looked at.
  bool replaced = false;  // It is no longer the file that was checked.
  std::string folder;     // The folder keeps its files: its permissions, a
                          // mark on it, a read-only mount.
  std::string marked;     // The file is immutable or append-only (Windows:
                          // read-only).
  std::string sticky;     // A sticky folder keeps it from this user.
};

// Why the stale label may not be removed, by that precedence; nullopt when
// it may go.
std::optional<std::string> judge_removal(const RemovalFacts& facts);

}  // namespace quorv

#endif  // QUORV_LABEL_RULES_H_
