#include "label_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace quorv {
namespace {

using Kind = LabelFacts::Kind;
using Contents = LabelFacts::Contents;

// Facts of an ordinary file that may be written, with these old bytes.
LabelFacts ordinary(Contents contents) {
  // The header answer is set to false on purpose. Left unset, differing contents would give
  // kAskHeader instead of a final verdict.
  LabelFacts facts;
  facts.kind = Kind::kOrdinary;
  facts.contents = contents;
  facts.holds_header = false;
  return facts;
}

TEST(JudgeLabel, FollowsItsPrecedence) {
  struct Case {
    const char* what;
    LabelFacts facts;
    Verdict verdict;
    std::string reason;
    Cause cause = kNoCause;  // What a closing hint would mend.
  };
  LabelFacts absent;
  LabelFacts no_room;
  no_room.may_create = false;
  no_room.no_create = "Permission denied";
  LabelFacts fifo;
  fifo.kind = Kind::kRefused;
  fifo.refusal = "a FIFO or socket is in its place";
  // A directory the user may not write either: it is refused for what it is.
  LabelFacts directory = fifo;
  directory.refusal = "Is a directory";
  directory.writable = false;
  directory.no_write = "Permission denied";
  LabelFacts null_device;
  null_device.kind = Kind::kHarmlessDevice;
  LabelFacts locked_device = null_device;
  locked_device.writable = false;
  locked_device.no_write = "Permission denied";

  // Whatever else is true of a file that holds the label's bytes.
  LabelFacts same_but_everything = ordinary(Contents::kSame);
  same_but_everything.read_only = true;
  same_but_everything.writable = false;
  same_but_everything.foreign_other_names = true;
  same_but_everything.holds_header = true;
  LabelFacts same_times_kept = ordinary(Contents::kSame);
  same_times_kept.times_settable = false;
  same_times_kept.times_error = "Operation not permitted";
  LabelFacts same_times_unknown = ordinary(Contents::kSame);

  LabelFacts menu = ordinary(Contents::kDiffers);
  menu.menu_being_read = true;
  menu.read_only = true;
  LabelFacts read_only = ordinary(Contents::kDiffers);
  read_only.read_only = true;
  read_only.writable = false;
  read_only.no_write = "Permission denied";
  LabelFacts locked = ordinary(Contents::kDiffers);
  locked.writable = false;
  locked.no_write = "Permission denied";
  locked.foreign_other_names = true;
  LabelFacts linked = ordinary(Contents::kCantRead);
  linked.foreign_other_names = true;
  LabelFacts unreadable = ordinary(Contents::kCantRead);
  unreadable.no_read = "Input/output error";
  LabelFacts header = ordinary(Contents::kDiffers);
  header.holds_header = true;
  LabelFacts header_unknown = ordinary(Contents::kDiffers);
  header_unknown.holds_header.reset();
  // Not read (write-only): written over without a look.
  LabelFacts blind = ordinary(Contents::kUnread);
  blind.holds_header.reset();
  // Another user's label the running user may not write: replaced where
  // the folder lets it be, else refused with its owner named.
  LabelFacts theirs = ordinary(Contents::kDiffers);
  theirs.writable = false;
  theirs.no_write = "Permission denied";
  theirs.foreign =
      LabelFacts::Foreign{2001, 2002, 0644, "alice", "uid 2002", false, ""};
  theirs.replaceable = true;
  LabelFacts theirs_kept = theirs;
  theirs_kept.replaceable = false;
  LabelFacts theirs_marked = theirs;
  theirs_marked.read_only = true;
  theirs_marked.foreign->mode = 0444;
  LabelFacts theirs_a_menu = theirs;
  theirs_a_menu.holds_header = true;
  LabelFacts theirs_unread = theirs;
  theirs_unread.contents = Contents::kCantRead;
  theirs_unread.no_read = "Permission denied";
  LabelFacts theirs_writable = theirs;
  theirs_writable.writable = true;
  LabelFacts theirs_closed = theirs;
  theirs_closed.contents = Contents::kUnread;
  // A new file in its place would lose its group; that matters only where
  // it would be replaced, and before its bytes are read for a header.
  LabelFacts theirs_other_group = theirs;
  theirs_other_group.group_loss =
      LabelFacts::GroupLoss{3000, 2002, "staff", "gid 2002"};
  theirs_other_group.holds_header.reset();
  // Made with a group write bit, or none for the group: not umask 022's.
  LabelFacts theirs_group_writable = theirs_kept;
  theirs_group_writable.foreign->mode = 0664;
  LabelFacts theirs_private = theirs_kept;
  theirs_private.foreign->mode = 0600;
  // In a sticky folder only its owner or the folder's may replace it.
  LabelFacts theirs_sticky = theirs_kept;
  theirs_sticky.foreign->sticky = true;
  theirs_sticky.foreign->folder_owner_name = "root";
  // Current: its times are its owner's to set.
  LabelFacts theirs_current = ordinary(Contents::kSame);
  theirs_current.foreign = theirs.foreign;
  theirs_current.times_settable = false;
  theirs_current.times_error = "Permission denied";
  LabelFacts theirs_writable_other_group = theirs_other_group;
  theirs_writable_other_group.writable = true;
  theirs_writable_other_group.holds_header = false;

  const Case cases[] = {
      // No file yet.
      {"absent", absent, Verdict::kCreate, ""},
      {"absent, folder closed", no_room, Verdict::kRefuse, "Permission denied"},
      // What no label may be, and devices.
      {"a FIFO", fifo, Verdict::kRefuse, "a FIFO or socket is in its place"},
      {"a directory, not writable", directory, Verdict::kRefuse,
       "Is a directory"},
      {"/dev/null", null_device, Verdict::kWriteDevice, ""},
      {"a device not to be written", locked_device, Verdict::kRefuse,
       "Permission denied"},
      // Holding the label's bytes comes first.
      {"same bytes, all else against", same_but_everything, Verdict::kUnchanged,
       ""},
      {"same bytes, times not settable", same_times_kept,
       Verdict::kUnchangedTimesKept, "times not set: Operation not permitted"},
      {"same bytes, times not yet tried", same_times_unknown,
       Verdict::kUnchanged, ""},
      // Then the refusals, in order.
      {"the menu being read", menu, Verdict::kRefuse,
       "it is the menu file being read"},
      {"read-only", read_only, Verdict::kRefuse, "read-only", kReadOnlyLabel},
      {"not writable", locked, Verdict::kRefuse, "Permission denied"},
      {"another user's hard link", linked, Verdict::kRefuse,
       "it has other names and is not the label folder owner's"},
      {"old bytes unreadable", unreadable, Verdict::kRefuse,
       "Input/output error"},
      {"a menu header line", header, Verdict::kRefuse, "a menu file"},
      {"header not yet asked", header_unknown, Verdict::kAskHeader, ""},
      // And what may be written over.
      {"other bytes", ordinary(Contents::kDiffers), Verdict::kWriteOver, ""},
      {"write-only", blind, Verdict::kWriteOver, ""},
      {"another user's, replaceable", theirs, Verdict::kReplace, ""},
      {"another user's, writable", theirs_writable, Verdict::kWriteOver, ""},
      {"another user's, kept by the folder", theirs_kept, Verdict::kRefuse,
       "not writable by uid 2002: owned by alice, mode 0644", kMadeWithUmask},
      {"another user's, group-writable", theirs_group_writable,
       Verdict::kRefuse, "not writable by uid 2002: owned by alice, mode 0664"},
      {"another user's, the owner's alone", theirs_private, Verdict::kRefuse,
       "not writable by uid 2002: owned by alice, mode 0600"},
      {"another user's, in a sticky folder", theirs_sticky, Verdict::kRefuse,
       "owned by alice in a sticky folder: only the label's owner or the "
       "folder's, root, may replace it",
       kStickyFolder},
      {"another user's, read-only", theirs_marked, Verdict::kRefuse,
       "read-only", kReadOnlyLabel},
      {"another user's, current", theirs_current, Verdict::kUnchangedTimesKept,
       "current; its times stay its owner's, alice"},
      {"another user's menu file", theirs_a_menu, Verdict::kRefuse,
       "a menu file"},
      {"another user's, unreadable", theirs_unread, Verdict::kRefuse,
       "Permission denied"},
      {"another user's, not opened", theirs_closed, Verdict::kRefuse,
       "not writable by uid 2002: owned by alice, mode 0644", kMadeWithUmask},
      {"another user's, its group lost", theirs_other_group, Verdict::kRefuse,
       "its group staff is not one of uid 2002's, and a new file in its "
       "place would have the group gid 2002"},
      {"another user's, writable, group not at stake",
       theirs_writable_other_group, Verdict::kWriteOver, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Judgement judgement = judge_label(c.facts);
    EXPECT_EQ(judgement.verdict, c.verdict);
    EXPECT_EQ(judgement.reason, c.reason);
    EXPECT_EQ(judgement.cause, c.cause);
  }
}

// A stale label goes only where nothing forbids it, and a refusal names
// the first fact that forbids, in the order the removal itself meets them.
TEST(JudgeRemoval, NamesTheFirstFactThatForbids) {
  RemovalFacts free;
  // Starts with all five facts forbidding. Each copy below clears just the one that won before, so
  // the next in order shows through; moving or dropping a step would break the chain.
  RemovalFacts everything;
  everything.unseen = "No such file or directory";
  everything.replaced = true;
  everything.folder = "Permission denied";
  everything.marked = "Operation not permitted";
  // Worded differently from `marked`, so that the two refusals can't be mistaken for each other.
  everything.sticky = "Operation not permitted, sticky";
  RemovalFacts replaced = everything;
  replaced.unseen.clear();
  RemovalFacts folder = replaced;
  folder.replaced = false;
  RemovalFacts marked = folder;
  marked.folder.clear();
  RemovalFacts sticky = marked;
  sticky.marked.clear();
  struct Case {
    const char* what;
    RemovalFacts facts;
    // No value means that the removal may go ahead; otherwise this is the text of the first fact
    // that forbids it.
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"nothing forbids", free, std::nullopt},
      {"unseen first", everything, "No such file or directory"},
      {"then replaced", replaced, "it was replaced while it was looked at"},
      {"then the folder", folder, "Permission denied"},
      {"then a mark", marked, "Operation not permitted"},
      {"then a sticky folder", sticky, "Operation not permitted, sticky"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(judge_removal(c.facts), c.refusal);
  }
}

}  // namespace
}  // namespace quorv
