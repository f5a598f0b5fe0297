#ifndef QUORV_DISK_H_
#define QUORV_DISK_H_

// What a run asks of the files around it: the seam between the run's rules
// (run.h) and the host, so that the rules can be tested against a disk
// made in memory. HostDisk is the real one.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "files.h"
#include "label_writer.h"

namespace quorv {

class Disk {
 public:
  virtual ~Disk() = default;

  // The ordinary files of `dir` that `wanted` accepts (list_files).
  virtual Listing list_menus(
      const std::string& dir,
      const std::function<bool(std::string_view name)>& wanted) = 0;
  // A menu opened for reading (open_input).
  virtual InputFile open_menu(const std::string& path) = 0;
  // The stamp of an open menu now (stamp_of).
  virtual std::optional<FileStamp> stamp(std::FILE* file) = 0;

  // The label folder and its labels, as LabelWriter has them.
  virtual FolderHold hold(const std::string& dir, bool lock,
                          const std::function<void()>& on_wait) = 0;
  virtual WriteStatus write_label(const std::string& path,
                                  std::string_view contents,
                                  const WriteRules& rules) = 0;
  virtual WriteStatus probe_label(const std::string& path,
                                  std::string_view contents,
                                  const WriteRules& rules) = 0;
  virtual Listing list_labels(
      const std::function<bool(std::string_view name)>& wanted) = 0;
  virtual InputFile open_label(const std::string& path) = 0;
  // A stale label set aside for its removal, opened for reading
  // (LabelWriter::set_aside); then removed or put back.
  virtual InputFile set_aside(const std::string& path) = 0;
  virtual bool finish_removal(const std::string& path, InputFile& aside,
                              bool remove, std::string* reason) = 0;
  // Whether the removal would succeed, as far as can be told without
  // removing it (for a dry run).
  virtual bool may_remove_label(const std::string& path, const FileId& id,
                                std::string* reason) = 0;
};

// The host's own files, through files.h and one LabelWriter.
class HostDisk : public Disk {
 public:
  Listing list_menus(
      const std::string& dir,
      const std::function<bool(std::string_view name)>& wanted) override {
    return list_files(dir, wanted);
  }
  InputFile open_menu(const std::string& path) override {
    return open_input(path);
  }
  std::optional<FileStamp> stamp(std::FILE* file) override {
    return stamp_of(file);
  }
  FolderHold hold(const std::string& dir, bool lock,
                  const std::function<void()>& on_wait) override {
    return writer_.hold(dir, lock, on_wait);
  }
  WriteStatus write_label(const std::string& path, std::string_view contents,
                          const WriteRules& rules) override {
    return writer_.replace_file(path, contents, rules);
  }
  WriteStatus probe_label(const std::string& path, std::string_view contents,
                          const WriteRules& rules) override {
    return writer_.probe_file(path, contents, rules);
  }
  Listing list_labels(
      const std::function<bool(std::string_view name)>& wanted) override {
    return writer_.list_labels(wanted);
  }
  InputFile open_label(const std::string& path) override {
    return writer_.open_label(path);
  }
  InputFile set_aside(const std::string& path) override {
    return writer_.set_aside(path);
  }
  bool finish_removal(const std::string& path, InputFile& aside, bool remove,
                      std::string* reason) override {
    return writer_.finish_removal(path, aside, remove, reason);
  }
  bool may_remove_label(const std::string& path, const FileId& id,
                        std::string* reason) override {
    return writer_.may_remove_label(path, id, reason);
  }

 private:
  LabelWriter writer_;
};

}  // namespace quorv

#endif  // QUORV_DISK_H_
