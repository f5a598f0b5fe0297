#include "label_rules.h"

#include <cstdio>

#include "reasons.h"

namespace quorv {

namespace {

Judgement refuse(std::string reason) {
  return {Verdict::kRefuse, std::move(reason)};
}

// Why another user's file is not the running user's to write.
std::string not_yours(const LabelFacts::Foreign& foreign) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", foreign.mode & 07777u);
  return english_reason(kNotYours, {std::to_string(foreign.me),
                                    std::to_string(foreign.owner), mode});
}

}  // namespace

std::string group_lost(const LabelFacts::GroupLoss& loss, unsigned long me) {
  return english_reason(kGroupLost,
                        {std::to_string(loss.group), std::to_string(me),
                         std::to_string(loss.new_group)});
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
      return {Verdict::kUnchangedTimesKept,
              "times not set: " + facts.times_error};
    }
    return {Verdict::kUnchanged, ""};
  }
  if (facts.menu_being_read)
    return refuse(tr_noop("it is the menu file being read"));
  if (facts.read_only) {
    return refuse(facts.foreign ? not_yours(*facts.foreign)
                                : std::string(tr_noop("read-only")));
  }
  // Replaced only once its bytes were read: an unread file may be a menu.
  const bool replace = !facts.writable && facts.foreign && facts.replaceable &&
                       facts.contents != Contents::kUnread;
  if (!facts.writable && !replace) {
    return refuse(facts.foreign ? not_yours(*facts.foreign) : facts.no_write);
  }
  if (facts.foreign_other_names) {
    return refuse(
        tr_host_noop("it has other names and is not the label folder owner's"));
  }
  if (replace && facts.group_loss) {
    return refuse(group_lost(*facts.group_loss, facts.foreign->me));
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
  return {WriteResult::kCantCreate, judgement.reason};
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
