#include "shadow_disk.h"

#include <utility>

#include "files.h"
#include "host.h"
#include "path.h"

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

FolderHold ShadowDisk::lock(bool, bool workers,
                            const std::function<void()>& on_wait) {
  FolderHold held = host_->lock(true, workers, on_wait);
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const FolderHold::SetAside& aside : held.set_aside) {
    set_aside_[aside.place] = aside.path;
    aside_paths_[dir_ + aside.name] = aside.path;
  }
  return held;
}

std::string ShadowDisk::lying_at(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto aside = aside_paths_.find(path);
  return aside == aside_paths_.end() ? path : aside->second;
}

std::string ShadowDisk::place_of_label(const std::string& path) const {
  const PathParts parts = split_path(path);
  if (same_file_key(parts.dir) != same_file_key(dir_)) return std::string();
  // Windows follows no link: its places are names as it compares them.
  if (kHostPathStyle == PathStyle::kDos) return same_file_key(path);
  return place_ + parts.name;
}

void ShadowDisk::record_made(const Inspection& seen, const std::string& path,
                             std::string_view contents) {
  const std::string& place = seen.place.empty() ? path : seen.place;
  made_[place] = std::string(contents);
  // Made in the label folder: listed by its name there.
  if (kHostPathStyle == PathStyle::kDos) {
    if (!place_of_label(path).empty()) {
      made_names_[place] = split_path(path).name;
    }
  } else if (place.compare(0, place_.size(), place_) == 0 &&
             place.find('/', place_.size()) == std::string::npos) {
    made_names_[place] = place.substr(place_.size());
  }
}

std::optional<std::string> ShadowDisk::left_in(const std::string& path,
                                               const InputFile& in) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (in.file) {
    const auto written = written_.find(in.id);
    if (written != written_.end()) return written->second;
  } else if (const std::string place = place_of_label(path); !place.empty()) {
    const auto made = made_.find(place);
    if (made != made_.end()) return made->second;
  }
  return std::nullopt;
}

InputFile ShadowDisk::open_menu(const std::string& path) {
  InputFile in = host_->open_menu(path);
  const std::optional<std::string> left = left_in(path, in);
  if (!left) return in;
  InputFile as_left = input_of_bytes(*left);
  if (!as_left.file) return as_left;
  as_left.id = in.id;
  as_left.stamp = in.stamp;
  const std::lock_guard<std::mutex> lock(mutex_);
  streams_[as_left.file.get()] = as_left.stamp;
  return as_left;
}

std::optional<FileStamp> ShadowDisk::stamp(std::FILE* file) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto made = streams_.find(file);
    if (made != streams_.end()) return made->second;
  }
  return host_->stamp(file);
}

Listing ShadowDisk::list_labels(
    const std::function<bool(std::string_view name)>& wanted) {
  Listing listing = host_->list_labels(wanted);
  const auto add = [&](const std::string& name, const FileId& id) {
    for (const FoundFile& found : listing.files) {
      if (found.name == name) return;
    }
    if (wanted(name)) listing.files.push_back({name, id});
  };
  for (const auto& [path, hidden] : aside_paths_) {
    const InputFile in = host_->open_label(hidden);
    if (in.file) add(path.substr(dir_.size()), in.id);
  }
  for (const auto& [place, name] : made_names_) add(name, FileId{});
  return listing;
}

InputFile ShadowDisk::open_label(const std::string& path) {
  InputFile in = host_->open_label(lying_at(path));
  if (in.file) return in;
  const std::optional<std::string> left = left_in(path, in);
  if (!left) return in;
  return input_of_bytes(*left);
}

RemovalFacts ShadowDisk::inspect_removal(const std::string& path,
                                         const FileId& id) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string place = place_of_label(path);
    // Made in a folder that took it, as the user's own.
    if (!place.empty() && made_.count(place) != 0) return RemovalFacts();
  }
  return host_->inspect_removal(lying_at(path), id);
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
      // Reached through a link, it is no name of the folder's own, and so
      // not another user's to replace.
      if (place != place_of_label(path)) seen.facts.replaceable = false;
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
  record_made(seen, path, contents);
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
  record_made(seen, path, contents);
  return {WriteResult::kChanged, ""};
}

}  // namespace quorv
