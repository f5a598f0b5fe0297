#include "shadow_disk.h"

#include <utility>

namespace quorv {

namespace {

// What a look finds in a new file the run made itself, whole, holding
// `bytes`: the running user's, writable, with no other name.
void meet_own(Inspection& seen, const std::string& bytes,
              std::string_view contents) {
  LabelFacts facts;
  facts.kind = LabelFacts::Kind::kOrdinary;
  facts.contents = bytes == contents ? LabelFacts::Contents::kSame
                                     : LabelFacts::Contents::kDiffers;
  seen.facts = std::move(facts);
  seen.size = static_cast<std::int64_t>(bytes.size());
  seen.recorded = bytes;
}

// What a look finds in a file the run wrote over: its own facts, and
// `bytes`.
void meet_written(Inspection& seen, const std::string& bytes,
                  std::string_view contents) {
  seen.facts.contents = bytes == contents ? LabelFacts::Contents::kSame
                                          : LabelFacts::Contents::kDiffers;
  seen.facts.no_read.clear();
  seen.size = static_cast<std::int64_t>(bytes.size());
  seen.recorded = bytes;
}

}  // namespace

FolderHold ShadowDisk::lock(bool, const std::function<void()>& on_wait) {
  FolderHold held = host_->lock(true, on_wait);
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const FolderHold::SetAside& aside : held.set_aside) {
    set_aside_[aside.place] = aside.path;
  }
  return held;
}

Inspection ShadowDisk::inspect_label(const std::string& path,
                                     std::string_view contents,
                                     const WriteRules& rules, LookFor look) {
  look.act = false;
  Inspection seen = host_->inspect_label(path, contents, rules, look);
  std::unique_lock<std::mutex> lock(mutex_);
  if (!seen.place.empty()) {
    if (const auto made = made_.find(seen.place); made != made_.end()) {
      meet_own(seen, made->second, contents);
      return seen;
    }
    const auto aside = set_aside_.find(seen.place);
    if (aside != set_aside_.end() &&
        seen.facts.kind == LabelFacts::Kind::kAbsent) {
      // The real run has given it its name back by now.
      std::string place = std::move(seen.place);
      const std::string hidden = aside->second;
      lock.unlock();
      seen = host_->inspect_label(hidden, contents, rules, look);
      seen.place = std::move(place);
      lock.lock();
    }
  }
  if (seen.facts.kind == LabelFacts::Kind::kOrdinary &&
      !(seen.id == FileId{})) {
    if (const auto written = written_.find(seen.id);
        written != written_.end()) {
      meet_written(seen, written->second, contents);
    }
  }
  return seen;
}

std::optional<WriteStatus> ShadowDisk::create_label(Inspection& seen,
                                                    const std::string& path,
                                                    std::string_view contents) {
  const std::lock_guard<std::mutex> lock(mutex_);
  made_[seen.place.empty() ? path : seen.place] = std::string(contents);
  return WriteStatus{WriteResult::kCreated, ""};
}

std::optional<WriteStatus> ShadowDisk::set_times(Inspection&) {
  return WriteStatus{WriteResult::kUnchanged, ""};
}

WriteStatus ShadowDisk::write_over(Inspection& seen,
                                   std::string_view contents) {
  // A device keeps nothing of what it is given.
  if (seen.facts.kind == LabelFacts::Kind::kOrdinary) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (seen.recorded && !seen.place.empty() && made_.count(seen.place)) {
      made_[seen.place] = std::string(contents);
    } else if (!(seen.id == FileId{})) {
      written_[seen.id] = std::string(contents);
    }
  }
  return {WriteResult::kChanged, ""};
}

WriteStatus ShadowDisk::replace_label(Inspection& seen, const std::string& path,
                                      std::string_view contents) {
  const std::lock_guard<std::mutex> lock(mutex_);
  made_[seen.place.empty() ? path : seen.place] = std::string(contents);
  return {WriteResult::kChanged, ""};
}

}  // namespace quorv
