#include "label_rules.h"

#include <cstdio>

#include "reasons.h"

namespace quorv {

namespace {

Judgement refuse(std::string reason) {
  return {Verdict::kRefuse, std::move(reason)};
}

// Why another user's file is not the running user's to write, and the
// cause a hint may mend.
Judgement not_yours(const LabelFacts::Foreign& foreign) {
  if (foreign.sticky) {
    return {Verdict::kRefuse,
            english_reason(kStickyNotYours,
                           {foreign.owner_name, foreign.folder_owner_name}),
            kStickyFolder};
  }
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", foreign.mode & 07777u);
  // Its owner may write it, and the group read it but not write it: made
  // with umask 022.
  const bool umask_022 = (foreign.mode & 0200u) != 0 &&
                         (foreign.mode & 040u) != 0 &&
                         (foreign.mode & 020u) == 0;
  return {
      Verdict::kRefuse,
      english_reason(kNotYours, {foreign.me_name, foreign.owner_name, mode}),
      umask_022 ? kMadeWithUmask : kNoCause};
}

}  // namespace

std::string group_lost(const LabelFacts::GroupLoss& loss,
                       const std::string& me) {
  return english_reason(kGroupLost, {loss.group_name, me, loss.new_group_name});
}

Judgement judge_label(const LabelFacts& facts) {
  using Kind = LabelFacts::Kind;
  using Contents = LabelFacts::Contents;
  switch (facts.kind) {
    case Kind::kAbsent:
      return facts.may_create ? Judgement{Verdict::kCreate, ""}
                              : refuse(facts.no_create);
    case Kind::kRefused:
      return refuse(facts.refusal);
    case Kind::kHarmlessDevice:
      return facts.writable ? Judgement{Verdict::kWriteDevice, ""}
                            : refuse(facts.no_write);
    case Kind::kOrdinary:
      break;
  }
  // A menu file always holds more than any of its labels, so a file that
  // holds a label's bytes is none, and nothing about it needs changing.
  if (facts.contents == Contents::kSame) {
    if (facts.times_settable == false) {
      // Another member's current label: its times are its owner's to set,
      // which is as it should be in a folder a group shares.
      if (facts.foreign) {
        return {Verdict::kUnchangedTimesKept,
                english_reason(kTimesOwners, {facts.foreign->owner_name})};
      }
      return {Verdict::kUnchangedTimesKept,
              "times not set: " + facts.times_error};
    }
    return {Verdict::kUnchanged, ""};
  }
  if (facts.menu_being_read)
    return refuse(tr_noop("it is the menu file being read"));
  if (facts.read_only) {
    return {Verdict::kRefuse, tr_noop("read-only"), kReadOnlyLabel};
  }
  // Replaced only once its bytes were read: an unread file may be a menu.
  const bool replace = !facts.writable && facts.foreign && facts.replaceable &&
                       facts.contents != Contents::kUnread;
  if (!facts.writable && !replace) {
    return facts.foreign ? not_yours(*facts.foreign) : refuse(facts.no_write);
  }
  if (facts.foreign_other_names) {
    return refuse(
        tr_host_noop("it has other names and is not the label folder owner's"));
  }
  if (replace && facts.group_loss) {
    return refuse(group_lost(*facts.group_loss, facts.foreign->me_name));
  }
  // Old bytes that could not be read are not written over on a guess.
  if (facts.contents == Contents::kCantRead) return refuse(facts.no_read);
  if (facts.contents == Contents::kDiffers) {
    if (!facts.holds_header) return {Verdict::kAskHeader, ""};
    if (*facts.holds_header) return refuse(tr_noop("a menu file"));
  }
  return {replace ? Verdict::kReplace : Verdict::kWriteOver, ""};
}

void note_header(LabelFacts& facts, std::optional<bool> holds,
                 std::string reason) {
  facts.holds_header = holds;
  if (!holds) {
    facts.contents = LabelFacts::Contents::kCantRead;
    facts.no_read = std::move(reason);
  }
}

WriteStatus would_give(const Judgement& judgement) {
  switch (judgement.verdict) {
    case Verdict::kCreate:
      return {WriteResult::kCreated, ""};
    case Verdict::kUnchanged:
      return {WriteResult::kUnchanged, ""};
    case Verdict::kUnchangedTimesKept:
      return {WriteResult::kUnchanged, judgement.reason};
    case Verdict::kWriteOver:
    case Verdict::kReplace:
    case Verdict::kWriteDevice:
      return {WriteResult::kChanged, ""};
    case Verdict::kAskHeader:
    case Verdict::kRefuse:
      break;
  }
  WriteStatus status{WriteResult::kCantCreate, judgement.reason};
  status.cause = judgement.cause;
  return status;
}

std::optional<std::string> judge_removal(const RemovalFacts& facts) {
  if (!facts.unseen.empty()) return facts.unseen;
  if (facts.replaced) return std::string(kReplaced);
  for (const std::string* why : {&facts.folder, &facts.marked, &facts.sticky}) {
    if (!why->empty()) return *why;
  }
  return std::nullopt;
}

}  // namespace quorv
