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
  InputFile open_menu(const std::string& path) override {
    return host_->open_menu(path);
  }
  std::optional<FileStamp> stamp(std::FILE* file) override {
    return host_->stamp(file);
  }
  FolderHold hold(const std::string& dir) override { return host_->hold(dir); }
  // Shared, whatever is asked: a dry run makes no lock file. A stale label
  // a killed run set aside, which the real run would put back now, is met
  // under its name.
  FolderHold lock(bool shared, const std::function<void()>& on_wait) override;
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
  Listing list_labels(
      const std::function<bool(std::string_view name)>& wanted) override {
    return host_->list_labels(wanted);
  }
  InputFile open_label(const std::string& path) override {
    return host_->open_label(path);
  }
  InputFile set_aside(const std::string& path) override {
    return host_->open_label(path);
  }
  bool finish_removal(const std::string&, InputFile& aside, bool,
                      std::string*) override {
    aside.file.reset();
    return true;
  }
  RemovalFacts inspect_removal(const std::string& path,
                               const FileId& id) override {
    return host_->inspect_removal(path, id);
  }

 private:
  std::unique_ptr<Disk> owned_;
  Disk* host_;
  std::mutex mutex_;  // The workers record at once.
  // New files of the run's own, by the place they were made at (created,
  // or replacing another user's label), with their bytes.
  std::map<std::string, std::string> made_;
  // Files the run wrote over, by identity, with their bytes.
  std::map<FileId, std::string> written_;
  // Places where the real run would give a set-aside label its name back,
  // with the path it lies at meanwhile.
  std::map<std::string, std::string> set_aside_;
};

}  // namespace quorv

#endif  // QUORV_SHADOW_DISK_H_
