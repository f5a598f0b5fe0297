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
  virtual FolderHold hold(const std::string& dir, bool lock) = 0;
  virtual FolderHold lock(const std::function<void()>& on_wait) = 0;
  // A label's facts for the judge, and its file kept for the act
  // (LabelWriter::inspect); what the judge may ask of it; the acts.
  virtual Inspection inspect_label(const std::string& path,
                                   std::string_view contents,
                                   const WriteRules& rules, Look look) = 0;
  virtual std::optional<bool> holds_header(LabelFile& file,
                                           MenuFileGuard* guard,
                                           std::string* reason) = 0;
  virtual std::optional<WriteStatus> create_label(
      LabelFile& file, const std::string& path, std::string_view contents) = 0;
  virtual std::optional<WriteStatus> set_times(LabelFile& file,
                                               LabelFacts& facts) = 0;
  virtual WriteStatus write_over(LabelFile& file,
                                 std::string_view contents) = 0;
  virtual WriteStatus replace_label(LabelFile& file, const std::string& path,
                                    std::string_view contents) = 0;
  virtual WriteStatus write_device(LabelFile& file,
                                   std::string_view contents) = 0;
  // True when the label this thread put last had to be made by its name
  // (LabelWriter::made_one_by_name); a disk in memory never must.
  virtual bool made_one_by_name() { return false; }
  // Whether the label `path` may lead where other names lead
  // (LabelWriter::may_be_other_name); a disk in memory has no links.
  virtual bool may_be_other_name(const std::string&) { return false; }
  // Whether the held folder is on a network or FUSE file system
  // (LabelWriter::on_shared_file_system).
  virtual bool on_shared_file_system() { return false; }
  virtual Listing list_labels(
      const std::function<bool(std::string_view name)>& wanted) = 0;
  virtual InputFile open_label(const std::string& path) = 0;
  // A stale label set aside for its removal, opened for reading
  // (LabelWriter::set_aside); then removed or put back.
  virtual InputFile set_aside(const std::string& path) = 0;
  virtual bool finish_removal(const std::string& path, InputFile& aside,
                              bool remove, std::string* reason) = 0;
  // What tells whether the removal would succeed, learned without removing
  // it (for a dry run's judge_removal).
  virtual RemovalFacts inspect_removal(const std::string& path,
                                       const FileId& id) = 0;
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
  FolderHold hold(const std::string& dir, bool lock) override {
    return writer_.hold(dir, lock);
  }
  FolderHold lock(const std::function<void()>& on_wait) override {
    return writer_.lock(on_wait);
  }
  Inspection inspect_label(const std::string& path, std::string_view contents,
                           const WriteRules& rules, Look look) override {
    return writer_.inspect(path, contents, rules, look);
  }
  std::optional<bool> holds_header(LabelFile& file, MenuFileGuard* guard,
                                   std::string* reason) override {
    return writer_.holds_header(file, guard, reason);
  }
  std::optional<WriteStatus> create_label(LabelFile& file,
                                          const std::string& path,
                                          std::string_view contents) override {
    return writer_.create(file, path, contents);
  }
  std::optional<WriteStatus> set_times(LabelFile& file,
                                       LabelFacts& facts) override {
    return writer_.set_times(file, facts);
  }
  WriteStatus write_over(LabelFile& file, std::string_view contents) override {
    return writer_.write_over(file, contents);
  }
  WriteStatus replace_label(LabelFile& file, const std::string& path,
                            std::string_view contents) override {
    return writer_.replace(file, path, contents);
  }
  WriteStatus write_device(LabelFile& file,
                           std::string_view contents) override {
    return writer_.write_device(file, contents);
  }
  bool made_one_by_name() override { return writer_.made_one_by_name(); }
  bool may_be_other_name(const std::string& path) override {
    return writer_.may_be_other_name(path);
  }
  bool on_shared_file_system() override {
    return writer_.on_shared_file_system();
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
  RemovalFacts inspect_removal(const std::string& path,
                               const FileId& id) override {
    return writer_.inspect_removal(path, id);
  }

 private:
  LabelWriter writer_;
};

}  // namespace quorv

#endif  // QUORV_DISK_H_
