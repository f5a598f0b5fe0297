#ifndef QUORV_SHADOW_DISK_H_
#define QUORV_SHADOW_DISK_H_

// The disk a dry run writes to: the host's files, looked at and never
// written, with the run's own acts recorded and met again by every later
// look, whatever name, link or hard link it comes by. So a dry run is the
// real run, and says line for line what the real run would.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "disk.h"

namespace quorv {

class ShadowDisk : public Disk {
 public:
  explicit ShadowDisk(std::unique_ptr<Disk> host)
      : owned_(std::move(host)), host_(owned_.get()) {}
  // Over a disk that outlives it.
  explicit ShadowDisk(Disk& host) : host_(&host) {}

  Listing list_menus(
      const std::string& dir,
      const std::function<bool(std::string_view name)>& wanted) override {
    return host_->list_menus(dir, wanted);
  }
  // A menu that the run's own act wrote or made is read as it left it.
  InputFile open_menu(const std::string& path) override;
  std::optional<FileStamp> stamp(std::FILE* file) override;
  FolderHold hold(const std::string& dir) override {
    FolderHold held = host_->hold(dir);
    dir_ = dir;
    place_ = held.place;
    return held;
  }
  // Shared, whatever is asked: a dry run makes no lock file. A stale label
  // a killed run set aside, which the real run would put back now, is met
  // under its name.
  FolderHold lock(bool shared, bool workers,
                  const std::function<void()>& on_wait) override;
  // The host's look, for reading only, answered from the record where the
  // run's own act made or wrote the file found.
  Inspection inspect_label(const std::string& path, std::string_view contents,
                           const WriteRules& rules, LookFor look) override;
  long long read(Inspection& seen, std::int64_t offset, char* buffer,
                 std::size_t size, std::string* reason) override {
    return host_->read(seen, offset, buffer, size, reason);
  }
  // The acts, recorded: each gives what the host's act would.
  std::optional<WriteStatus> create_label(Inspection& seen,
                                          const std::string& path,
                                          std::string_view contents) override;
  std::optional<WriteStatus> set_times(Inspection& seen) override;
  WriteStatus write_over(Inspection& seen, std::string_view contents) override;
  WriteStatus replace_label(Inspection& seen, const std::string& path,
                            std::string_view contents) override;
  // The labels as the real run finds them, the set-aside ones put back.
  Listing list_labels(
      const std::function<bool(std::string_view name)>& wanted) override;
  InputFile open_label(const std::string& path) override;
  InputFile set_aside(const std::string& path) override {
    return open_label(path);
  }
  bool finish_removal(const std::string&, InputFile& aside, bool,
                      std::string*) override {
    aside.file.reset();
    return true;
  }
  // A file the run made in the folder goes as it came.
  RemovalFacts inspect_removal(const std::string& path,
                               const FileId& id) override;

 private:
  // Where the label `path` lies: under its hidden name, where the real run
  // would have put a set-aside label back.
  std::string lying_at(const std::string& path);

  std::unique_ptr<Disk> owned_;
  Disk* host_;
  // The bytes the run's own acts left in the file `in` opened, if any.
  std::optional<std::string> left_in(const std::string& path,
                                     const InputFile& in);
  // The place of `path`, a name in the label folder, or empty.
  std::string place_of_label(const std::string& path) const;
  // Records a new file of the run's own with `contents`, made for the
  // label `path` at the place `seen` tells.
  void record_made(const Inspection& seen, const std::string& path,
                   std::string_view contents);

  std::string dir_;    // The label folder, as the run spells it,
  std::string place_;  // and how its places begin.
  // Streams it made of recorded bytes, with the stamps they stand for.
  std::map<std::FILE*, FileStamp> streams_;
  std::mutex mutex_;  // The workers record at once.
  // New files of the run's own, by the place they were made at (created,
  // or replacing another user's label), with their bytes; and the names
  // those in the label folder are listed by.
  std::map<std::string, std::string> made_;
  std::map<std::string, std::string> made_names_;
  // Files the run wrote over, by identity, with their bytes.
  std::map<FileId, std::string> written_;
  // Places where the real run would give a set-aside label its name back,
  // with the path it lies at meanwhile; and the same by the label's path.
  std::map<std::string, std::string> set_aside_;
  std::map<std::string, std::string> aside_paths_;
};

}  // namespace quorv

#endif  // QUORV_SHADOW_DISK_H_
