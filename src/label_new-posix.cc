// New labels made whole: unnamed files linked into place, else temporaries
// in folders of the run's own given their names, else (the last way left)
// made by their names; and another user's label replaced.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host-posix.h"
#include "label_rules.h"
#include "label_writer-posix.h"
#include "process.h"
#include "reasons.h"
#include "walk-posix.h"

namespace quorv {

namespace {

// This run's part of a temporary's name: its machine, its process and
// random bytes, so that no run on another machine of a share takes it.
std::string temporary_stem() {
  char host[65] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string stem = kTemporary;
  for (const char* c = host; *c != '\0'; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-';
    stem += plain ? *c : '_';
  }
  stem += '-' + std::to_string(::getpid()) + '-';
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::memcpy(random, &now, std::min(sizeof random, sizeof now));
  }
  static const char kDigits[] = "0123456789abcdef";
  for (const unsigned char byte : random) {
    stem += kDigits[byte >> 4];
    stem += kDigits[byte & 15];
  }
  return stem + '-';
}

// Links the unnamed file `fd` into place as `label`; 0, or the errno value
// of the failure (EEXIST: the name is taken).
int link_into_place(LabelWriter::State& host, int fd, const At& label) {
  if (!host.link_by_proc) {
    if (::linkat(fd, "", label.dir, label.name.c_str(), AT_EMPTY_PATH) == 0) {
      return 0;
    }
    // Kernels before 6.10 let only a privileged caller link by descriptor.
    if (errno != ENOENT) return errno;
  }
  if (::linkat(AT_FDCWD, ProcName(fd).c_str(), label.dir, label.name.c_str(),
               AT_SYMLINK_FOLLOW) != 0) {
    return errno;
  }
  host.link_by_proc = true;
  return 0;
}

// An unnamed file in `folder`, open for writing, or -1 with `*error` (0:
// the file system has no unnamed files, which `host` says from now on).
int open_unnamed(LabelWriter::State& host, const At& folder, int* error) {
  const int fd = ::openat(folder.dir, folder.name.c_str(),
                          O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  *error = 0;
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    *error = errno;
  } else {
    host.unnamed_files = false;
  }
  return -1;
}

// Gives the unnamed file `fd` the name `label`: kCreated, nullopt when the
// name is taken, or the failure; `*unlinkable` where no unnamed file can
// be linked here (no /proc, say), which `host` says from now on.
std::optional<WriteStatus> name_unnamed(LabelWriter::State& host, int fd,
                                        const At& label, bool* unlinkable) {
  const int error = link_into_place(host, fd, label);
  *unlinkable = error == ENOENT || error == EPERM;
  if (error == 0) return success(WriteResult::kCreated);
  if (error == EEXIST) return std::nullopt;
  if (*unlinkable) host.unnamed_files = false;
  return failure(WriteResult::kCantCreate, error);
}

// Writes `contents` into a file of its own, without a name, in the label's
// folder, then gives it its name: nobody ever sees the label empty or
// short, a full disk or a kill leaves no trace. nullopt when the name
// exists already, or when the file system has no unnamed files (then
// `host` says so).
std::optional<WriteStatus> create_unnamed(LabelWriter::State& host,
                                          const At& folder, const At& label,
                                          std::string_view contents) {
  int error = 0;
  const int fd = open_unnamed(host, folder, &error);
  if (fd < 0) {
    if (error != 0) return failure(WriteResult::kCantCreate, error);
    return std::nullopt;
  }
  if (!write_at(fd, contents, 0)) {
    error = errno;
    ::close(fd);
    return failure(WriteResult::kCantWrite, error);
  }
  bool unlinkable = false;
  std::optional<WriteStatus> named = name_unnamed(host, fd, label, &unlinkable);
  if (named && named->result == WriteResult::kCreated) {
    return closed(fd, std::move(*named));
  }
  ::close(fd);
  // Made by name from now on.
  if (unlinkable) return std::nullopt;
  return named;
}

// Creates the label exclusively and writes it, the last way left. A file
// whose write fails is removed again, so that no empty or short label
// stays, and Ctrl-C and kill wait until it holds its bytes; only SIGKILL
// may leave it short. nullopt when the name exists already.
std::optional<WriteStatus> create_by_name(const At& label,
                                          std::string_view contents) {
  const DeferredInterruptions deferred;
  const int fd =
      ::openat(label.dir, label.name.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return failure(WriteResult::kCantCreate, errno);
  }
  int error = write_at(fd, contents, 0) ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return success(WriteResult::kCreated);
  // Where even the removal fails, the short file is said as a label not
  // written, which it is.
  ::unlinkat(label.dir, label.name.c_str(), 0);
  return failure(WriteResult::kCantWrite, error);
}

// Gives the whole temporary `temporary` of `folder` the name `label`
// without replacing anything, and removes the temporary name: 0, EEXIST
// when the name is taken, or the errno value of the failure.
int give_name(LabelWriter::State& host, int folder,
              const std::string& temporary, const At& label) {
  const char* from = temporary.c_str();
  const char* to = label.name.c_str();
  if (host.hard_links) {
    if (::linkat(folder, from, label.dir, to, 0) == 0) {
      // The label is whole either way; a temporary name left is removed
      // by the next run of this user's.
      ::unlinkat(folder, from, 0);
      return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS &&
        errno != EMLINK) {
      return errno;
    }
    host.hard_links = false;
  }
  if (host.rename_noreplace) {
    if (::renameat2(folder, from, label.dir, to, RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL) return errno;
    host.rename_noreplace = false;
  }
  // Under the lock, no run of ours takes the name meanwhile; without it, no
  // rename (ENOTSUP: the caller makes the label by name).
  if (!host.locked) return ENOTSUP;
  struct stat info;
  if (::fstatat(label.dir, to, &info, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(folder, from, label.dir, to) == 0 ? 0 : errno;
}

// The folder a worker writes its temporaries in while it holds this: one of
// the run's own in the held folder `dir`, or `dir` itself where the file
// system takes no folder there.
class TemporaryFolder {
 public:
  TemporaryFolder(LabelWriter::State& host, int dir) : host_(host), dir_(dir) {
    if (dir != host.dir.get() || !host.own_folders) return;
    {
      const std::lock_guard<std::mutex> lock(host.spares_lock);
      if (!host.spares.empty()) {
        spare_ = std::move(host.spares.back());
        host.spares.pop_back();
        return;
      }
    }
    std::call_once(host.stem_made, [&] { host.stem = temporary_stem(); });
    std::string name = host.stem + "d" + std::to_string(++host.temporaries);
    if (::mkdirat(dir, name.c_str(), 0700) != 0) {
      host.own_folders = false;
      return;
    }
    spare_.folder.reset(::openat(
        dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    remove_folder_at_end(dir, name.c_str());
    const std::lock_guard<std::mutex> lock(host.spares_lock);
    host.folders_made.push_back(name);
    spare_.name = std::move(name);
  }
  ~TemporaryFolder() {
    if (!spare_.folder) return;
    const std::lock_guard<std::mutex> lock(host_.spares_lock);
    host_.spares.push_back(std::move(spare_));
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  int get() const { return spare_.folder ? spare_.folder.get() : dir_; }

 private:
  LabelWriter::State& host_;
  int dir_;
  LabelWriter::State::Spare spare_;
};

// Gives the new file `fd` the group `group`, where it has another; a user
// who is no member of `group` may not, and the label is refused for it.
WriteStatus give_group(const LabelWriter::State& host, int fd, gid_t group) {
  struct stat made;
  if (::fstat(fd, &made) != 0) return failure(WriteResult::kCantCreate, errno);
  if (made.st_gid == group) return success(WriteResult::kChanged);
  if (::fchown(fd, static_cast<uid_t>(-1), group) == 0) {
    return success(WriteResult::kChanged);
  }
  if (errno != EPERM) return failure(WriteResult::kCantCreate, errno);
  return {
      WriteResult::kCantCreate,
      group_lost(LabelFacts::GroupLoss{group, made.st_gid, group_name(group),
                                       group_name(made.st_gid)},
                 user_name(host.me))};
}

// Writes `contents` into a new hidden temporary of the folder `dir`, whole,
// and closes it; with `like` (another user's label it is to replace), it
// gets that file's group and then its permission bits, past the umask.
// Its name, or nullopt with `*failed` (and no temporary left). The caller
// defers interruptions until the temporary has its name or is gone.
std::optional<std::string> write_temporary(LabelWriter::State& host, int dir,
                                           std::string_view contents,
                                           const struct stat* like,
                                           WriteStatus* failed) {
  std::call_once(host.stem_made, [&] { host.stem = temporary_stem(); });
  std::string temporary = host.stem + std::to_string(++host.temporaries);
  const int fd =
      ::openat(dir, temporary.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    *failed = failure(WriteResult::kCantCreate, errno);
    return std::nullopt;
  }
  WriteStatus status;
  if (like != nullptr) status = give_group(host, fd, like->st_gid);
  // The group first: a change of group may clear the setgid bit.
  if (status.reason.empty() &&
      !(write_at(fd, contents, 0) &&
        (like == nullptr || ::fchmod(fd, like->st_mode & 07777) == 0))) {
    status = failure(WriteResult::kCantWrite, errno);
  }
  // A share reports a failed write at the latest when the file is closed.
  if (::close(fd) != 0 && status.reason.empty()) {
    status = failure(WriteResult::kCantWrite, errno);
  }
  if (status.reason.empty()) return temporary;
  // A temporary just made, of this run's own name: nothing else to do
  // where its removal fails, and the next run removes it.
  ::unlinkat(dir, temporary.c_str(), 0);
  *failed = std::move(status);
  return std::nullopt;
}

// Writes `contents` under a hidden temporary name in `folder`, completely,
// and then gives it the label's name, where the file system has no
// unnamed files: a kill leaves the temporary, which the next run that
// holds the lock removes, never a short label. Without the lock and
// without a way to name it that replaces nothing, the label is made by
// name. nullopt when the name exists already.
std::optional<WriteStatus> create_via_temporary(LabelWriter::State& host,
                                                const At& folder,
                                                const At& label,
                                                std::string_view contents) {
  // Made by its name, the last way left, which the status tells.
  const auto by_name = [&] {
    std::optional<WriteStatus> made = create_by_name(label, contents);
    if (made) made->by_name = true;
    return made;
  };
  if (!host.hard_links && !host.rename_noreplace && !host.locked) {
    return by_name();
  }
  const DeferredInterruptions deferred;
  const TemporaryFolder own(host, folder.dir);
  WriteStatus failed;
  const std::optional<std::string> temporary =
      write_temporary(host, own.get(), contents, nullptr, &failed);
  if (!temporary) return failed;
  const int error = give_name(host, own.get(), *temporary, label);
  if (error == 0) return success(WriteResult::kCreated);
  // Not named, so no label: one left is the next run's to remove.
  ::unlinkat(own.get(), temporary->c_str(), 0);
  if (error == EXDEV && own.get() != folder.dir) {
    // A file system that links and renames only within a folder (AFS):
    // temporaries go beside the labels from now on.
    host.own_folders = false;
    return create_via_temporary(host, folder, label, contents);
  }
  if (error == EEXIST) return std::nullopt;
  if (error == ENOTSUP && !host.locked) return by_name();
  return failure(WriteResult::kCantCreate, error);
}

// A new file `label` in `folder`, whole or not at all, or nullopt when the
// name exists already.
std::optional<WriteStatus> create_whole(LabelWriter::State& host,
                                        const At& folder, const At& label,
                                        std::string_view contents) {
  if (host.unnamed_files) {
    if (auto created = create_unnamed(host, folder, label, contents)) {
      return created;
    }
    if (host.unnamed_files) return std::nullopt;
  }
  return create_via_temporary(host, folder, label, contents);
}

// Names the file `prepared` wrote ahead `label`, the prepared file gone
// either way: its status, nullopt when the name exists already, or (no
// way to name it after all) nothing to say: `*unnamed`.
std::optional<WriteStatus> name_prepared(LabelWriter::State& host,
                                         Prepared& prepared, const At& label,
                                         bool* unnamed) {
  *unnamed = false;
  if (prepared.file) {
    bool unlinkable = false;
    std::optional<WriteStatus> named =
        name_unnamed(host, prepared.file.get(), label, &unlinkable);
    prepared.drop();
    *unnamed =
        named && named->result != WriteResult::kCreated && !host.unnamed_files;
    return named;
  }
  const DeferredInterruptions deferred;
  const int error = give_name(host, prepared.dir, prepared.temporary, label);
  if (error == 0) {
    prepared.temporary.clear();  // The label's now.
    return success(WriteResult::kCreated);
  }
  prepared.drop();
  if (error == EEXIST) return std::nullopt;
  if (error == EXDEV) host.own_folders = false;
  if (error == EXDEV || error == ENOTSUP) *unnamed = true;
  return failure(WriteResult::kCantCreate, error);
}

// A new label, or nullopt when the name exists already.
std::optional<WriteStatus> create_label(LabelWriter::State& host,
                                        const std::string& path,
                                        std::string_view contents,
                                        Prepared& prepared) {
  const At label = at(host, path);
  if (prepared.file || !prepared.temporary.empty()) {
    bool unnamed = false;
    std::optional<WriteStatus> named =
        name_prepared(host, prepared, label, &unnamed);
    if (!unnamed) return named;
  }
  return create_whole(host, folder_of(label, path), label, contents);
}

}  // namespace

std::optional<WriteStatus> LabelWriter::create(LabelFile& file,
                                               const std::string& path,
                                               std::string_view contents) {
  if (names_nothing(path)) return failure(WriteResult::kCantCreate, kNul);
  Held& held = file.held();
  // Where a link leads: made whole in the target's own folder, so that a
  // full disk or a kill leaves no empty target behind.
  if (held.folder) {
    return create_whole(*state_, {held.folder.get(), "."},
                        {held.folder.get(), held.target}, contents);
  }
  return create_label(*state_, path, contents, held.prepared);
}

void LabelWriter::prepare(LabelFile& file, const std::string& path,
                          std::string_view contents) {
  State& host = *state_;
  Held& held = file.held();
  if (held.folder || !in_held_folder(host, path) || names_nothing(path)) {
    return;  // Made where a link leads, or outside: create() does it all.
  }
  Prepared& prepared = held.prepared;
  if (host.unnamed_files) {
    int error = 0;
    const int fd = open_unnamed(host, {host.dir.get(), "."}, &error);
    if (fd >= 0) {
      prepared.file.reset(fd);
      if (!write_at(fd, contents, 0)) prepared.drop();
      return;
    }
    if (error != 0) return;
  }
  if (!host.hard_links && !host.rename_noreplace && !host.locked) return;
  // A second request to stop waits for the temporary, and then removes it
  // with the folder it lies in.
  const DeferredInterruptions deferred;
  const TemporaryFolder own(host, host.dir.get());
  WriteStatus failed;
  std::optional<std::string> temporary =
      write_temporary(host, own.get(), contents, nullptr, &failed);
  if (!temporary) return;  // Said when create() tries again by itself.
  prepared.dir = own.get();
  prepared.temporary = std::move(*temporary);
}

WriteStatus LabelWriter::replace(LabelFile& file, const std::string& path,
                                 std::string_view contents) {
  if (names_nothing(path)) return failure(WriteResult::kCantCreate, kNul);
  State& host = *state_;
  const At label = at(host, path);
  struct stat old;
  if (::fstat(file.held().file.get(), &old) != 0) {
    return failure(WriteResult::kCantCreate, errno);
  }
  const DeferredInterruptions deferred;
  WriteStatus status;
  const std::optional<std::string> temporary =
      write_temporary(host, label.dir, contents, &old, &status);
  if (!temporary) return status;
  status = success(WriteResult::kChanged);
  struct stat now;
  if (::fstatat(label.dir, label.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) !=
          0 ||
      now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
    status = failure(WriteResult::kCantCreate, kReplaced);
  } else if (::renameat(label.dir, temporary->c_str(), label.dir,
                        label.name.c_str()) != 0) {
    status = failure(WriteResult::kCantCreate, errno);
  }
  if (!status.reason.empty()) ::unlinkat(label.dir, temporary->c_str(), 0);
  return status;
}

}  // namespace quorv
