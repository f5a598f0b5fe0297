#ifndef QUORV_DISK_H_
#define QUORV_DISK_H_

// What a run asks of the files around it: the seam between the run's rules
// (run.h) and the host, so that the rules can be tested against a disk
// made in memory. HostDisk is the real one.

#include <cstddef>
#include <cstdint>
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

  // The menus: the ordinary files of `dir` that `wanted` accepts
  // (list_files), one opened for reading (open_input), and the stamp of
  // an open one now (stamp_of).
  virtual Listing list_menus(
      const std::string& dir,
      const std::function<bool(std::string_view name)>& wanted) = 0;
  virtual InputFile open_menu(const std::string& path) = 0;
  virtual std::optional<FileStamp> stamp(std::FILE* file) = 0;

  // The label folder held for the run and its lock, as LabelWriter has
  // them.
  virtual FolderHold hold(const std::string& dir) = 0;
  // With `workers` (a run of several), the names of the folder that are
  // hard links of one another count among the hold's `special`.
  virtual FolderHold lock(bool shared, bool workers,
                          const std::function<void()>& on_wait) = 0;
  // A label's facts for the judge, and its file kept for the act
  // (LabelWriter::inspect); bytes of that file; the acts on what the look
  // found.
  virtual Inspection inspect_label(const std::string& path,
                                   std::string_view contents,
                                   const WriteRules& rules, LookFor look) = 0;
  virtual long long read(Inspection& seen, std::int64_t offset, char* buffer,
                         std::size_t size, std::string* reason) = 0;
  virtual std::optional<WriteStatus> create_label(
      Inspection& seen, const std::string& path, std::string_view contents) = 0;
  // Writes the new label's file ahead, for create_label to name later
  // (a disk that cannot leaves it all to create_label).
  virtual void prepare_label(Inspection& /*seen*/, const std::string& /*path*/,
                             std::string_view /*contents*/) {}
  virtual std::optional<WriteStatus> set_times(Inspection& seen) = 0;
  virtual WriteStatus write_over(Inspection& seen,
                                 std::string_view contents) = 0;
  virtual WriteStatus replace_label(Inspection& seen, const std::string& path,
                                    std::string_view contents) = 0;

  // The held folder's labels, one opened for reading, and a stale one set
  // aside for its removal (LabelWriter::set_aside), then removed or put
  // back; for a dry run's judge_removal, what tells whether the removal
  // would succeed, learned without removing it.
  virtual Listing list_labels(
      const std::function<bool(std::string_view name)>& wanted) = 0;
  virtual InputFile open_label(const std::string& path) = 0;
  virtual InputFile set_aside(const std::string& path) = 0;
  virtual bool finish_removal(const std::string& path, InputFile& aside,
                              bool remove, std::string* reason) = 0;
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
  FolderHold hold(const std::string& dir) override { return writer_.hold(dir); }
  FolderHold lock(bool shared, bool workers,
                  const std::function<void()>& on_wait) override {
    return writer_.lock(shared, on_wait, workers);
  }
  Inspection inspect_label(const std::string& path, std::string_view contents,
                           const WriteRules& rules, LookFor look) override {
    return writer_.inspect(path, contents, rules, look);
  }
  long long read(Inspection& seen, std::int64_t offset, char* buffer,
                 std::size_t size, std::string* reason) override {
    return writer_.read(seen.file, offset, buffer, size, reason);
  }
  std::optional<WriteStatus> create_label(Inspection& seen,
                                          const std::string& path,
                                          std::string_view contents) override {
    return writer_.create(seen.file, path, contents);
  }
  void prepare_label(Inspection& seen, const std::string& path,
                     std::string_view contents) override {
    writer_.prepare(seen.file, path, contents);
  }
  std::optional<WriteStatus> set_times(Inspection& seen) override {
    return writer_.set_times(seen.file, seen.facts);
  }
  WriteStatus write_over(Inspection& seen, std::string_view contents) override {
    return writer_.write_over(seen.file, contents);
  }
  WriteStatus replace_label(Inspection& seen, const std::string& path,
                            std::string_view contents) override {
    return writer_.replace(seen.file, path, contents);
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
