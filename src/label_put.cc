#include "label_put.h"

#include <cstdint>
#include <new>
#include <utility>

#include "reasons.h"

namespace quorv {

namespace {

// Carries out `judgement` on the label `seen`; the times are set where the
// judge says unchanged, and where that act says they cannot be, the judge
// is asked again.
WriteStatus act_on(Disk& disk, Inspection& seen, Judgement judgement,
                   const std::string& path, std::string_view contents) {
  if (judgement.verdict == Verdict::kUnchanged) {
    if (std::optional<WriteStatus> done = disk.set_times(seen)) {
      return std::move(*done);
    }
    judgement = judge_label(seen.facts);
  }
  switch (judgement.verdict) {
    case Verdict::kWriteOver:
    case Verdict::kWriteDevice:
      return disk.write_over(seen, contents);
    case Verdict::kReplace:
      return disk.replace_label(seen, path, contents);
    case Verdict::kCreate:
    case Verdict::kUnchanged:
    case Verdict::kUnchangedTimesKept:
    case Verdict::kAskHeader:
    case Verdict::kRefuse:
      break;
  }
  return would_give(judgement);
}

}  // namespace

bool reached_through_a_link(LabelFolder& folder, const std::string& name,
                            const FileId& id) {
  const std::lock_guard<std::mutex> lock(folder.reached_lock);
  return (!(id == FileId{}) && folder.reached.count(id) != 0) ||
         folder.reached_places.count(folder.place + name) != 0;
}

bool may_lead_elsewhere(const LabelFolder& folder, const std::string& path) {
  const std::string& dir = folder.dir;
  const bool in_folder = path.size() > dir.size() &&
                         path.compare(0, dir.size(), dir) == 0 &&
                         path.find('/', dir.size()) == std::string::npos;
  return !in_folder || !folder.special ||
         folder.special->count(std::string_view(path).substr(dir.size())) != 0;
}

std::optional<bool> holds_header(Disk& disk, Inspection& seen,
                                 MenuFileGuard* guard, std::string* reason) {
  if (guard == nullptr) return false;
  if (seen.recorded) {
    guard->reset();
    return guard->feed(*seen.recorded);
  }
  const std::string_view head = seen.file.head();
  std::int64_t offset = static_cast<std::int64_t>(head.size());
  const HeaderSeen found = look_for_header(
      *guard, head, offset < seen.size,
      [&](char* buffer, std::size_t wanted) -> long long {
        const long long got = disk.read(seen, offset, buffer, wanted, reason);
        if (got > 0) offset += got;
        return got;
      });
  if (found == HeaderSeen::kCantRead) return std::nullopt;
  return found == HeaderSeen::kHeader;
}

namespace {

// Whether the label `path` is presumed free, and not looked at before it
// is made. Outside a folder whose way was judged, only after a look has
// seen the way to it: a link there may not be followed.
bool presumed_free(const LabelFolder& folder, const std::string& path) {
  return !folder.last_existed.load(std::memory_order_relaxed) &&
         (folder.way_judged || path.find('/') == std::string::npos);
}

// Notes the file that the label `path` is, once put there with
// `contents`, where it may be another label's too: reached through a link
// (`linked`), which keeps it from pruning, or with other names. Tells in
// `status` of an earlier label of another text that is the same file.
void note_reached(LabelFolder& folder, const Inspection& seen, bool linked,
                  const std::string& path, std::string_view contents,
                  WriteStatus& status) {
  if (status.result != WriteResult::kCreated &&
      status.result != WriteResult::kChanged &&
      status.result != WriteResult::kUnchanged) {
    return;
  }
  if (!linked && !seen.facts.other_names) return;
  // Known by its identity, where the look had it, and by where it lies,
  // where a link led there: an earlier label may have made it by either.
  std::string keys[2];
  if (!(seen.id == FileId{})) {
    keys[0] = "id " + std::to_string(seen.id.device) + ":" +
              std::to_string(seen.id.index);
  }
  if (!seen.place.empty()) keys[1] = "at " + seen.place;
  const std::lock_guard<std::mutex> lock(folder.reached_lock);
  if (linked && !keys[0].empty()) folder.reached.insert(seen.id);
  if (linked && !keys[1].empty()) folder.reached_places.insert(seen.place);
  for (const std::string& key : keys) {
    if (key.empty()) continue;
    const auto earlier = folder.shared_files.find(key);
    if (earlier != folder.shared_files.end() && earlier->second.first != path &&
        earlier->second.second != contents) {
      status.one_file_with = earlier->second.first;
    }
  }
  for (const std::string& key : keys) {
    if (!key.empty()) folder.shared_files[key] = {path, std::string(contents)};
  }
}

// What a real run's look found, for the next label's presumption.
void note_look(LabelFolder& folder, const LabelFacts& facts) {
  if (facts.kind == LabelFacts::Kind::kAbsent) {
    folder.last_existed.store(false, std::memory_order_relaxed);
  } else if (facts.kind != LabelFacts::Kind::kRefused) {
    folder.last_existed.store(true, std::memory_order_relaxed);
  }
}

}  // namespace

namespace {

// Looks at the label `path` and judges what it finds; for one of several
// workers (`workers`), with the file's identity where names may fold.
void look_at(Disk& disk, LabelFolder& folder, const std::string& path,
             std::string_view contents, const WriteRules& rules, bool workers,
             PendingLabel& pending) {
  const LookFor look{true, !pending.elsewhere, workers && folder.folds_names};
  // Made in its place, not moved there: most of a re-run's labels cost
  // little more than this look.
  pending.seen.~Inspection();
  try {
    new (&pending.seen)
        Inspection(disk.inspect_label(path, contents, rules, look));
  } catch (...) {
    new (&pending.seen) Inspection();
    throw;
  }
  pending.looked = true;
  note_look(folder, pending.seen.facts);
  pending.judgement = judge_label(pending.seen.facts, [&](std::string* reason) {
    return holds_header(disk, pending.seen, rules.guard, reason);
  });
}

}  // namespace

void begin_label(Disk& disk, LabelFolder& folder, const std::string& path,
                 std::string_view contents, const WriteRules& rules,
                 PendingLabel& pending, bool workers) {
  pending.prepared = false;
  pending.elsewhere = may_lead_elsewhere(folder, path);
  if (folder.presume && presumed_free(folder, path)) {
    pending.seen = Inspection();
    pending.looked = false;
    pending.judgement = judge_label(pending.seen.facts);
  } else {
    look_at(disk, folder, path, contents, rules, workers, pending);
  }
  if (workers && folder.folds_names &&
      pending.judgement.verdict == Verdict::kCreate) {
    disk.prepare_label(pending.seen, path, contents);
    pending.prepared = true;
  }
}

WriteStatus end_label(Disk& disk, LabelFolder& folder, const std::string& path,
                      std::string_view contents, const WriteRules& rules,
                      PendingLabel& pending, LabelTurn* turn) {
  const bool linked = pending.elsewhere;
  std::optional<WriteStatus> create_failed;
  // A name taken after all is looked at once more, and a target a link
  // leads to may be taken too: then it is as a file that came meanwhile.
  for (int round = 0; round < 3; ++round) {
    // A name presumed free while the batch was looked at, and nothing
    // written for it: what the labels acted on since tell is presumed now.
    if (round == 0 && !pending.looked && !pending.prepared && turn != nullptr &&
        !presumed_free(folder, path)) {
      look_at(disk, folder, path, contents, rules, true, pending);
      turn->looked_again(pending.seen.id);
    }
    if (round > 0) {
      look_at(disk, folder, path, contents, rules, turn != nullptr, pending);
      if (create_failed &&
          pending.seen.facts.kind == LabelFacts::Kind::kAbsent) {
        return std::move(*create_failed);
      }
      if (turn != nullptr) turn->looked_again(pending.seen.id);
    }
    if (pending.judgement.verdict != Verdict::kCreate && turn != nullptr &&
        turn->before_act()) {
      look_at(disk, folder, path, contents, rules, true, pending);
      turn->looked_again(pending.seen.id);
    }
    Inspection& seen = pending.seen;
    if (pending.judgement.verdict != Verdict::kCreate) {
      WriteStatus done = act_on(disk, seen, pending.judgement, path, contents);
      note_reached(folder, seen, linked, path, contents, done);
      return done;
    }
    if (turn != nullptr) turn->before_naming();
    std::optional<WriteStatus> made = disk.create_label(seen, path, contents);
    if (made && made->result == WriteResult::kCreated) {
      note_reached(folder, seen, linked, path, contents, *made);
      return std::move(*made);
    }
    // A new file that cannot be made (a folder the user may not create in,
    // a full disk) says nothing of the label that may be there already.
    if (made) create_failed = std::move(made);
  }
  return {WriteResult::kCantCreate, kReplaced};
}

WriteStatus put_label(Disk& disk, LabelFolder& folder, const std::string& path,
                      std::string_view contents, const WriteRules& rules) {
  PendingLabel pending;
  begin_label(disk, folder, path, contents, rules, pending, false);
  return end_label(disk, folder, path, contents, rules, pending, nullptr);
}

}  // namespace quorv
