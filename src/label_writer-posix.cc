#include "label_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "host-posix.h"
#include "label_rules.h"
#include "process.h"
#include "reasons.h"
#include "walk-posix.h"

namespace quorv {

namespace {

// Writes all of `bytes` from `offset` on. Label texts are far below a page,
// so in practice this is one pwrite, which a signal cannot split.
bool write_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  return true;
}

// Devices (a symbolic link to /dev/null, say) take plain writes.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

ssize_t read_at(int fd, char* buffer, std::size_t size, off_t offset) {
  ssize_t got;
  while ((got = ::pread(fd, buffer, size, offset)) < 0 && errno == EINTR) {
  }
  return got;
}

// What the first read of an existing file found is a LabelFacts::Contents:
// a FIFO or a terminal cannot be read at an offset, so it is kCantRead and
// never drained by the look.
using OldState = LabelFacts::Contents;

// The first bytes of an existing file, in one read: enough to tell whether
// it holds a label's bytes already, and to hold any label whole, so that a
// menu file in a label's place is mostly told without another read.
class OldBytes {
 public:
  OldBytes() = default;
  // `fd` -1: a file opened for writing only, which is not read.
  explicit OldBytes(int fd) {
    if (fd < 0) return;
    looked_ = true;
    got_ = read_at(fd, data_, sizeof data_, 0);
    if (got_ < 0) error_ = errno;
  }

  OldState compare(std::string_view contents) const {
    if (!looked_) return OldState::kUnread;
    if (got_ < 0) return OldState::kCantRead;
    return bytes() == contents ? OldState::kSame : OldState::kDiffers;
  }
  int error() const { return error_; }  // Of a kCantRead.
  std::string_view bytes() const {
    return std::string_view(data_,
                            got_ > 0 ? static_cast<std::size_t>(got_) : 0);
  }

 private:
  // A label's text and its CR LF, and a byte more to tell a longer file.
  static_assert(kMaxText + 3 <= 128);
  char data_[128];
  bool looked_ = false;
  ssize_t got_ = -1;
  int error_ = 0;
};

// A failure, with the host's reason: `why`, or what `error` (an errno value
// taken right at the failing call) says.
WriteStatus failure(WriteResult result, const char* why) {
  return {result, why};
}
WriteStatus failure(WriteResult result, int error) {
  return {result, error_text(error)};
}

WriteStatus success(WriteResult result) { return {result, std::string()}; }

// Closes `fd` and gives `status`; a failed close fails a write that had
// succeeded so far.
WriteStatus closed(int fd, WriteStatus status) {
  if (::close(fd) != 0 && status.reason.empty()) {
    return failure(WriteResult::kCantWrite, errno);
  }
  return status;
}

// The hidden name a stale label is moved to for its removal.
constexpr const char* kAside = ".quorv-removing.";

// The hidden names new labels are written under where the file system has
// no unnamed files, until they are whole.
constexpr const char* kTemporary = ".quorv-new-";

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

// The running user's groups: the effective one first, then the
// supplementary ones (none where they cannot be had).
std::vector<gid_t> own_groups() {
  std::vector<gid_t> groups = {::getegid()};
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return groups;
  std::vector<gid_t> more(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, more.data());
  if (got > 0) groups.insert(groups.end(), more.begin(), more.begin() + got);
  return groups;
}

}  // namespace

// What this writer holds of the label folder, and has learned of it.
// What it learns while labels are written may be learned by several workers
// at once: each such fact only ever turns one way, and is atomic.
struct LabelWriter::State {
  uid_t me = ::geteuid();
  std::atomic<bool> last_label_existed{false};
  std::atomic<bool> unnamed_files{true};  // O_TMPFILE works (not on FAT).
  // linkat needs /proc/self/fd, not AT_EMPTY_PATH.
  std::atomic<bool> link_by_proc{false};
  // The folder, opened once for the run; every label is reached from it, so
  // that renaming it or switching a link to it mid-run changes nothing.
  Fd dir;
  std::string dir_name;  // As the run spells it: "lbl/", or "".
  uid_t dir_owner = 0;
  gid_t dir_group = 0;
  mode_t dir_mode = 0;
  // The groups the running user may give a file: the effective one and
  // the supplementary ones.
  std::vector<gid_t> groups;
  bool readable = true;  // The folder may be listed (and so locked).
  bool real = false;     // Held for a real run, which takes the lock.
  Fd lock;  // The lock file, where the folder itself cannot be locked.
  std::string unheld;  // Why the folder could not be held, if it was not.
  // What the survey saw: the names that are no ordinary file or directory
  // (links, devices, FIFOs, and whatever the file system did not say).
  // Without a whole survey every name gets the look.
  bool surveyed = false;
  std::set<std::string, std::less<>> special;
  // Stale labels a killed run set aside and did not remove, by their
  // hidden names.
  std::vector<std::string> left_aside;
  // Temporaries killed runs left in it, by their hidden names.
  std::vector<std::string> temporaries_left;
  // How a temporary gets its label's name: a hard link, else a rename that
  // replaces nothing, else (only while the run holds the lock) a rename
  // once the name was found free.
  std::atomic<bool> hard_links{true};
  bool locked = false;  // This run holds the lock every run takes.
  std::once_flag stem_made;
  std::string stem;  // Of this run's temporaries (temporary_stem).
  std::atomic<unsigned long long> temporaries{0};  // Made so far.
  std::atomic<bool> rename_noreplace{true};  // renameat2(RENAME_NOREPLACE).
  // Hidden folders of this run's own in the held folder, one for each worker
  // that writes a temporary at the time, which keep the creation and removal
  // of temporaries off the held folder's lock: each new label then changes
  // the held folder once, when it gets its name. Made as they are wanted,
  // while the folder takes them, and removed, empty, at the end.
  struct Spare {
    Fd folder;
    std::string name;
  };
  std::mutex spares_lock;
  std::vector<Spare> spares;
  std::vector<std::string> folders_made;
  std::atomic<bool> own_folders{true};
  bool moved_aside = false;  // The file set aside last was moved.
  // For a dry run: whether the held folder takes new files (0, or the
  // errno value that says why not), and which file systems are mounted
  // read-only, each asked once, under `asking`.
  std::mutex asking;
  std::optional<int> folder_refuses;
  std::optional<int> folder_keeps;  // Its files, as it refuses removals.
  std::vector<std::pair<dev_t, bool>> read_only_mounts;
};

namespace {

// A name as the writer reaches it: relative to the held folder when it is
// one of its labels, as it is spelled otherwise.
struct At {
  int dir;
  std::string name;
};

// Whether the running user may give a file of its own the group `group`.
bool gives_group(const LabelWriter::State& host, gid_t group) {
  return std::find(host.groups.begin(), host.groups.end(), group) !=
         host.groups.end();
}

// Whether `path` is a label of the held folder.
bool in_held_folder(const LabelWriter::State& host, const std::string& path) {
  const std::string& dir = host.dir_name;
  return host.dir && path.size() > dir.size() &&
         path.compare(0, dir.size(), dir) == 0 &&
         path.find('/', dir.size()) == std::string::npos;
}

At at(const LabelWriter::State& host, const std::string& path) {
  if (in_held_folder(host, path)) {
    return {host.dir.get(), path.substr(host.dir_name.size())};
  }
  return {AT_FDCWD, path};
}

// The folder of `label` (reached as `path`) as a descriptor's stand-in
// for O_TMPFILE: the held folder itself, or the spelled directory part.
At folder_of(const At& label, const std::string& path) {
  if (label.dir != AT_FDCWD) return {label.dir, "."};
  const std::size_t slash = path.rfind('/');
  return {AT_FDCWD,
          slash == std::string::npos ? "." : path.substr(0, slash + 1)};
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

// Writes `contents` into a file of its own, without a name, in the label's
// folder, then gives it its name: nobody ever sees the label empty or
// short, a full disk or a kill leaves no trace. nullopt when the name
// exists already, or when the file system has no unnamed files (then
// `host` says so).
std::optional<WriteStatus> create_unnamed(LabelWriter::State& host,
                                          const At& folder, const At& label,
                                          std::string_view contents) {
  const int fd = ::openat(folder.dir, folder.name.c_str(),
                          O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int error = errno;
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
      return failure(WriteResult::kCantCreate, error);
    }
    host.unnamed_files = false;
    return std::nullopt;
  }
  if (!write_at(fd, contents, 0)) {
    const int error = errno;
    ::close(fd);
    return failure(WriteResult::kCantWrite, error);
  }
  const int error = link_into_place(host, fd, label);
  if (error == 0) return closed(fd, success(WriteResult::kCreated));
  ::close(fd);
  if (error == EEXIST) return std::nullopt;
  // No way to link it here (no /proc, say): made by name from now on.
  if (error == ENOENT || error == EPERM) {
    host.unnamed_files = false;
    return std::nullopt;
  }
  return failure(WriteResult::kCantCreate, error);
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

// Gives the stale label set aside as `hidden` in `dir` its name `name`
// back, replacing nothing: empty, or why it stays hidden (kLeftAside).
std::string put_back(const LabelWriter::State& host, int dir,
                     const std::string& hidden, const std::string& name) {
  if (::renameat2(dir, hidden.c_str(), dir, name.c_str(), RENAME_NOREPLACE) ==
      0) {
    return std::string();
  }
  // Taken meanwhile: the set-aside file keeps its hidden name, said.
  return english_reason(kLeftAside,
                        {host.dir_name + hidden, error_text(errno)});
}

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
  return {WriteResult::kCantCreate,
          group_lost(LabelFacts::GroupLoss{group, made.st_gid}, host.me)};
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

// A new label, or nullopt when the name exists already.
std::optional<WriteStatus> create_label(LabelWriter::State& host,
                                        const std::string& path,
                                        std::string_view contents) {
  const At label = at(host, path);
  return create_whole(host, folder_of(label, path), label, contents);
}

// A device other than /dev/null, /dev/zero and /dev/full (told by their
// numbers), the devices that writing to can do no harm.
bool harmful_device(const struct stat& info) {
  if (S_ISBLK(info.st_mode)) return true;
  if (!S_ISCHR(info.st_mode)) return false;
  const dev_t device = info.st_rdev;
  return major(device) != 1 ||
         (minor(device) != 3 && minor(device) != 5 && minor(device) != 7);
}

constexpr const char* kDevice = tr_noop("a device");

// What no label may be, whatever the open said: nullptr when `info` is a
// file a label may be written into.
const char* refusal(const struct stat& info) {
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return tr_noop("a FIFO or socket is in its place");
  }
  if (S_ISDIR(info.st_mode)) return error_text(EISDIR);
  if (harmful_device(info)) return kDevice;
  return nullptr;
}

// How an existing label could be opened, and, opened for reading only,
// why not for writing.
struct Access {
  enum Mode { kReadWrite, kWriteOnly, kReadOnly };
  Mode mode = kReadWrite;
  int write_error = 0;
};

// Whether an open for writing failed for a reason that says nothing of the
// file's bytes: no permission, a read-only mount, an immutable or
// append-only file. It may still hold the label's text already.
bool refuses_writing(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

// Opens `name` from `dir` as the flags say, read-write if it may be, else
// write-only, else read-only (to learn whether it holds its bytes already).
// Without O_TRUNC: the old bytes stay until new ones are over them.
// O_NONBLOCK makes a FIFO without reader fail at once instead of waiting;
// no terminal becomes ours. On failure errno is that of the first open.
int open_any(int dir, const char* name, int flags, Access* access) {
  flags |= O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  access->mode = Access::kReadWrite;
  int fd = ::openat(dir, name, O_RDWR | flags);
  if (fd >= 0 || !refuses_writing(errno)) return fd;
  const int first = errno;
  if (first == EACCES) {
    access->mode = Access::kWriteOnly;
    fd = ::openat(dir, name, O_WRONLY | flags);
    if (fd >= 0 || errno != EACCES) return fd;
  }
  access->mode = Access::kReadOnly;
  access->write_error = first;
  fd = ::openat(dir, name, O_RDONLY | flags);
  if (fd < 0) errno = first;
  return fd;
}

// The bytes of a file with no write permission bit stay, for root too.
bool read_only(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A file with other names that is not the label folder owner's.
bool foreign_hard_link(const LabelWriter::State& host,
                       const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink > 1 &&
         info.st_uid != host.dir_owner;
}

// The facts of a file, `info` as fstat gave it, for judge_label; the
// contents and the access are the caller's.
LabelFacts facts_of(const LabelWriter::State& host, const struct stat& info,
                    const WriteRules& rules) {
  LabelFacts facts;
  if (const char* why = refusal(info)) {
    facts.kind = LabelFacts::Kind::kRefused;
    facts.refusal = why;
    return facts;
  }
  facts.kind = S_ISREG(info.st_mode) ? LabelFacts::Kind::kOrdinary
                                     : LabelFacts::Kind::kHarmlessDevice;
  facts.menu_being_read = rules.keep != nullptr && id_of(info) == *rules.keep;
  facts.read_only = read_only(info);
  facts.foreign_other_names = foreign_hard_link(host, info);
  facts.other_names = S_ISREG(info.st_mode) && info.st_nlink > 1;
  return facts;
}

// What the first read found, as a fact.
void note_contents(const OldBytes& old, std::string_view contents,
                   LabelFacts* facts) {
  facts->contents = old.compare(contents);
  if (facts->contents == OldState::kCantRead) {
    facts->no_read = error_text(old.error());
  }
}

// What statx says of an open file (O_PATH will do): what fstat does, and
// whether it is immutable or append-only.
struct Looked {
  struct stat info = {};
  bool immutable = false;
  bool append_only = false;
};

bool look_at(int dir, const char* name, Looked* looked) {
  struct statx x;
  if (::statx(dir, name, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
              &x) != 0) {
    return false;
  }
  struct stat& info = looked->info;
  info.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  info.st_ino = x.stx_ino;
  info.st_mode = x.stx_mode;
  info.st_nlink = x.stx_nlink;
  info.st_uid = x.stx_uid;
  info.st_gid = x.stx_gid;
  info.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  info.st_size = static_cast<off_t>(x.stx_size);
  info.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
  info.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
  looked->immutable = (x.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  looked->append_only = (x.stx_attributes & STATX_ATTR_APPEND) != 0;
  return true;
}

// Whether the file system of the open file `fd` is mounted read-only,
// asked once for each.
bool on_read_only_mount(LabelWriter::State& host, int fd, dev_t device) {
  const std::lock_guard<std::mutex> asking(host.asking);
  for (const auto& [known, read_only] : host.read_only_mounts) {
    if (known == device) return read_only;
  }
  struct statvfs info;
  const bool read_only =
      ::fstatvfs(fd, &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
  host.read_only_mounts.emplace_back(device, read_only);
  return read_only;
}

// Whether the running user may write the open file `fd`, named `name` in
// `dir`, and set its times, as the open for writing and futimens would
// find, done by neither: the mode bits for root and the owner, the
// system's own check (ACLs included) for anyone else and wherever a mark
// or a read-only mount is in the way, for the kernel's order of reasons.
// An append-only file refuses the write and takes the times; an immutable
// one refuses both.
void note_access(LabelWriter::State& host, const Looked& file, int fd, int dir,
                 const char* name, LabelFacts* facts) {
  const struct stat& info = file.info;
  const bool read_only_mount = on_read_only_mount(host, fd, info.st_dev);
  const bool owner = host.me == 0 || info.st_uid == host.me;
  int write_error = 0;
  if (!owner || read_only_mount || file.immutable || file.append_only) {
    if (::faccessat(dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      write_error = errno;
    }
    // The open meets the mark before a read-only mount (not before a
    // file system that is read-only as a whole, which only the act tells).
    if (file.append_only && (write_error == 0 || write_error == EROFS)) {
      write_error = EPERM;
    }
  } else if (host.me != 0 && (info.st_mode & S_IWUSR) == 0) {
    write_error = EACCES;
  }
  int times_error = 0;
  if (read_only_mount) {
    times_error = EROFS;
  } else if (file.immutable) {
    times_error = EPERM;
  } else if (!owner && write_error != 0) {
    times_error = EACCES;
  }
  facts->writable = write_error == 0;
  if (!facts->writable) facts->no_write = error_text(write_error);
  facts->times_settable = times_error == 0;
  if (times_error != 0) facts->times_error = error_text(times_error);
}

// 0 when the held folder takes a new file, else the errno value that says
// why not; asked once.
int folder_refuses(LabelWriter::State& host) {
  const std::lock_guard<std::mutex> asking(host.asking);
  if (!host.folder_refuses) {
    host.folder_refuses =
        ::faccessat(host.dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0
                                                                       : errno;
  }
  return *host.folder_refuses;
}

// Whether the held folder takes a new file.
void note_folder(LabelWriter::State& host, LabelFacts* facts) {
  const int error = folder_refuses(host);
  facts->may_create = error == 0;
  if (error != 0) facts->no_create = error_text(error);
}

// 0 when the held folder lets its files be removed, as far as the folder
// goes, else the errno value unlinkat would give; asked once.
int folder_keeps(LabelWriter::State& host) {
  {
    const std::lock_guard<std::mutex> asking(host.asking);
    if (host.folder_keeps) return *host.folder_keeps;
  }
  int error = folder_refuses(host);
  Looked folder;
  if (error == 0 && look_at(host.dir.get(), "", &folder) &&
      (folder.immutable || folder.append_only)) {
    error = EPERM;
  }
  const std::lock_guard<std::mutex> asking(host.asking);
  host.folder_keeps = error;
  return error;
}

// Whether the folder `dir` is on a network or FUSE file system.
bool on_shared_file_system(int dir) {
  struct statfs info;
  if (::fstatfs(dir, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE: sshfs and the like
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x01021997:  // 9P
    case 0x73757245:  // Coda
    case 0x0BD00BD0:  // Lustre
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
      return true;
    default:
      return false;
  }
}

// Looks once at the held folder, so that only names that are no ordinary
// file (links, devices, FIFOs) cost a label the look. A listing that fails
// leaves no survey: then every name gets the look.
void survey(LabelWriter::State& host) {
  host.surveyed = false;
  host.special.clear();
  const int fd =
      ::openat(host.dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    ::close(fd);
    return;
  }
  while (true) {
    errno = 0;
    const struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    if (entry->d_type != DT_REG && entry->d_type != DT_DIR) {
      host.special.emplace(entry->d_name);
    }
    if (std::strncmp(entry->d_name, kAside, std::strlen(kAside)) == 0) {
      host.left_aside.emplace_back(entry->d_name);
    }
    if (std::strncmp(entry->d_name, kTemporary, std::strlen(kTemporary)) == 0) {
      host.temporaries_left.emplace_back(entry->d_name);
    }
  }
  const bool whole = errno == 0;
  ::closedir(stream);
  if (!whole) {
    host.special.clear();
    return;
  }
  host.surveyed = true;
}

// Writes `contents` to a harmless device (/dev/null, say): it gets
// blocking writes back, and has nothing to compare.
WriteStatus write_to_device(int fd, std::string_view contents) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return closed(fd, failure(WriteResult::kCantCreate, errno));
  }
  return closed(fd, write_all(fd, contents)
                        ? success(WriteResult::kChanged)
                        : failure(WriteResult::kCantWrite, errno));
}

// Writes `contents` over the old `old_size` bytes from the start, cuts the
// file to their length and closes it; Ctrl-C and termination requests wait
// until the bytes are whole.
WriteStatus write_from_start(int fd, std::string_view contents,
                             off_t old_size) {
  bool written;
  int error = 0;
  {
    const DeferredInterruptions deferred;
    written = write_at(fd, contents, 0) &&
              (static_cast<std::size_t>(old_size) <= contents.size() ||
               ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0);
    if (!written) error = errno;
  }
  return closed(fd, written ? success(WriteResult::kChanged)
                            : failure(WriteResult::kCantWrite, error));
}

// The hidden file every run locks a byte range of.
constexpr const char* kLockName = ".quorv-lock";

// Opens the held folder's lock file for writing, which a write lock needs.
// One this run makes gets the folder's write bits past the umask, so that
// whoever may write labels there may lock it. -1, with errno, where it can
// be neither made nor opened for writing.
int open_lock_file(const LabelWriter::State& host) {
  const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const mode_t mode = 0444 | (host.dir_mode & 0222);
  const int fd =
      ::openat(host.dir.get(), kLockName, flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0) {
    // Where the bits cannot be set, it keeps the umask's: a user who may
    // not open it for writing is told so by their own run.
    ::fchmod(fd, mode);
    return fd;
  }
  if (errno != EEXIST) return -1;
  return ::openat(host.dir.get(), kLockName, flags);
}

// A lock of `type` (F_WRLCK, F_RDLCK) on the whole of the open file `fd`:
// the open file description's where the kernel has them, the process's
// otherwise. `wait` is called while another run holds it. 0, or the errno
// value.
int lock_range(int fd, short type, const std::function<void()>& wait) {
  struct flock range = {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  int try_lock = F_OFD_SETLK;
  int await_lock = F_OFD_SETLKW;
  int result = ::fcntl(fd, try_lock, &range);
  if (result != 0 && errno == EINVAL) {
    try_lock = F_SETLK;
    await_lock = F_SETLKW;
    result = ::fcntl(fd, try_lock, &range);
  }
  if (result == 0) return 0;
  if (errno != EAGAIN && errno != EACCES) return errno;
  wait();
  while (::fcntl(fd, await_lock, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The lock older builds take (flock), on the open folder or lock file
// `fd`; as lock_range.
int lock_folder(int fd, const std::function<void()>& wait) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  if (errno != EWOULDBLOCK) return errno;
  wait();
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Why the held folder's lock file cannot serve, or empty once it is
// locked.
std::string lock_the_file(LabelWriter::State& host, bool readable,
                          const std::function<void()>& wait) {
  host.lock.reset(open_lock_file(host));
  if (!host.lock) {
    return english_reason(readable ? kNoLockFileHere : kNoLockFile,
                          {error_text(errno)});
  }
  struct stat info;
  if (::fstat(host.lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    host.lock.reset();
    return tr_noop("its lock file .quorv-lock is no ordinary file");
  }
  if (const int error = lock_range(host.lock.get(), F_WRLCK, wait)) {
    host.lock.reset();
    return english_reason(kNoLocks, {error_text(error)});
  }
  return std::string();
}

// Why the held folder's lock file would not serve a real run, as
// lock_the_file would find, told without making or opening it: what only
// the lock itself tells (a file system without locks) is not.
std::string lock_file_refusal(LabelWriter::State& host, bool readable) {
  struct stat info;
  int error = 0;
  if (::fstatat(host.dir.get(), kLockName, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno == ENOENT ? folder_refuses(host) : errno;
  } else if (S_ISLNK(info.st_mode)) {
    error = ELOOP;
  } else if (::faccessat(host.dir.get(), kLockName, W_OK,
                         AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    return tr_noop("its lock file .quorv-lock is no ordinary file");
  }
  if (error == 0) return std::string();
  return english_reason(readable ? kNoLockFileHere : kNoLockFile,
                        {error_text(error)});
}

// Removes a folder of temporaries a killed run of the running user's left,
// with what it holds: files of that run alone.
void remove_folder_of_temporaries(int dir, const std::string& name) {
  const int fd = ::openat(dir, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    ::close(fd);
    return;
  }
  // What cannot be removed now is hidden, never a label, and is tried
  // again by the next run.
  while (const struct dirent* entry = ::readdir(stream)) {
    if (std::strncmp(entry->d_name, kTemporary, std::strlen(kTemporary)) == 0) {
      ::unlinkat(fd, entry->d_name, 0);
    }
  }
  ::closedir(stream);
  ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

// Removes the temporaries that killed runs of the running user left in the
// held folder (with `remove`: only a run that holds the lock may, for no
// other run's is being written then). Another user's are noted in `held`.
void remove_temporaries(const LabelWriter::State& host, bool remove,
                        FolderHold* held) {
  for (const std::string& name : host.temporaries_left) {
    struct stat info;
    if (::fstatat(host.dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
      continue;
    }
    if (info.st_uid != host.me) {
      held->others_temporaries.push_back({name, info.st_uid});
    } else if (remove && S_ISDIR(info.st_mode)) {
      remove_folder_of_temporaries(host.dir.get(), name);
    } else if (remove) {
      ::unlinkat(host.dir.get(), name.c_str(), 0);  // As just above.
    }
  }
}

// Takes the run's lock on the held folder (`readable`: the folder may be
// locked too), into `held`.
void take_lock(LabelWriter::State& host, bool readable,
               const std::function<void()>& wait, FolderHold* held) {
  const std::string file_refused = lock_the_file(host, readable, wait);
  // Older builds lock the folder, or the lock file where the folder cannot
  // be read.
  const bool folder_locked = readable && lock_folder(host.dir.get(), wait) == 0;
  if (!readable && host.lock) lock_folder(host.lock.get(), wait);
  if (file_refused.empty()) return;
  if (folder_locked) {
    held->machine_only = file_refused;
  } else {
    held->not_locked = file_refused;
  }
}

// For a dry run: a read lock on the held folder's lock file, where it is
// there, so that a check waits for a real run under way and checks do not
// keep each other out; nothing is made. `wait` as lock_range's.
void share_lock(LabelWriter::State& host, const std::function<void()>& wait) {
  Fd file(::openat(host.dir.get(), kLockName,
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return;  // What the real run would say of it, lock_file_refusal tells.
  }
  if (lock_range(file.get(), F_RDLCK, wait) == 0) host.lock = std::move(file);
}

// Takes the held folder's lock (a dry run: shares it, where its lock file
// is there, and says what the real run would of it), then sees to what a
// killed run left, and looks once at what the folder holds.
void settle(LabelWriter::State& host, const std::function<void()>& on_wait,
            FolderHold* held) {
  const bool readable = host.readable;
  // Said once, however many locks are waited for.
  bool told = false;
  const std::function<void()> wait = [&] {
    if (!told) on_wait();
    told = true;
  };
  if (host.real) {
    take_lock(host, readable, wait, held);
  } else {
    share_lock(host, wait);
    if (std::string refused = lock_file_refusal(host, readable);
        !refused.empty()) {
      (readable ? held->machine_only : held->not_locked) = std::move(refused);
    }
  }
  // Nothing of a killed run stays: a new label is unnamed until whole,
  // and a stale label it set aside gets its name back, where that is
  // free, to be looked at again.
  survey(host);
  host.locked =
      host.real && held->not_locked.empty() && held->machine_only.empty();
  if (host.locked) {
    for (const std::string& hidden : host.left_aside) {
      const char* name = hidden.c_str() + std::strlen(kAside);
      if (::renameat2(host.dir.get(), hidden.c_str(), host.dir.get(), name,
                      RENAME_NOREPLACE) != 0) {
        held->unrestored.push_back({hidden, name, error_text(errno)});
      }
    }
  }
  // A dry run says of another user's what the real run would.
  if (host.locked ||
      (!host.real && held->not_locked.empty() && held->machine_only.empty())) {
    remove_temporaries(host, host.locked, held);
  }
  host.left_aside.clear();
  host.temporaries_left.clear();
}

}  // namespace

// What an inspection keeps for the act.
struct LabelFile::Held {
  Fd file;  // The existing file, opened as `access` says.
  Access access;
  bool device = false;  // A harmless device, which just takes the bytes.
  off_t size = 0;
  OldBytes old;  // Its first bytes, where they were read.
  // A missing file that a followed link leads to: its folder and its name
  // there. Otherwise a missing label is made by its own name.
  Fd folder;
  std::string target;
};

}  // namespace quorv

#include "label_file-members.h"

namespace quorv {

namespace {

using Held = LabelFile::Held;

// What the first read found, as a fact, for an ordinary file that may be
// read.
void note_bytes(Held& held, std::string_view contents, LabelFacts* facts) {
  if (facts->kind != LabelFacts::Kind::kOrdinary ||
      held.access.mode == Access::kWriteOnly) {
    return;
  }
  held.old = OldBytes(held.file.get());
  note_contents(held.old, contents, facts);
}

// A file open for writing only as far as the open could tell.
void note_opened(const Held& held, LabelFacts* facts) {
  if (held.access.mode == Access::kReadOnly) {
    facts->writable = false;
    facts->no_write = error_text(held.access.write_error);
  }
}

// Whose the file `info` describes is, and, for another user's that the
// running user may not write, whether it may be replaced (`direct`: it is
// a name of the held folder, reached by its own name).
void note_owner(LabelWriter::State& host, const struct stat& info, bool direct,
                LabelFacts* facts) {
  if (host.me == 0 || info.st_uid == host.me ||
      facts->kind != LabelFacts::Kind::kOrdinary) {
    return;
  }
  facts->foreign =
      LabelFacts::Foreign{info.st_uid, host.me, info.st_mode & 07777u};
  if (facts->writable) return;
  facts->replaceable =
      direct && info.st_nlink == 1 && folder_refuses(host) == 0 &&
      ((host.dir_mode & S_ISVTX) == 0 || host.dir_owner == host.me);
  if (!facts->replaceable) return;
  // A new file takes the folder's group in a setgid folder, else the
  // user's own (the file systems that do otherwise are told by the act).
  const gid_t new_group =
      (host.dir_mode & S_ISGID) != 0 ? host.dir_group : host.groups.front();
  if (info.st_gid != new_group && !gives_group(host, info.st_gid)) {
    facts->group_loss = LabelFacts::GroupLoss{info.st_gid, new_group};
  }
}

// The facts of the label open in `seen` as a real run opened it. The bytes
// are compared first: most labels of a re-run hold their text already, and
// that fact alone decides, so nothing else is looked up for them.
void note_open(LabelWriter::State& host, std::string_view contents,
               const WriteRules& rules, Inspection& seen) {
  Held& held = seen.file.held();
  LabelFacts& facts = seen.facts;
  held.old =
      OldBytes(held.access.mode == Access::kWriteOnly ? -1 : held.file.get());
  if (held.old.compare(contents) == OldState::kSame) {
    facts.kind = LabelFacts::Kind::kOrdinary;
    facts.contents = OldState::kSame;
    return;
  }
  struct stat info;
  if (::fstat(held.file.get(), &info) != 0) {
    note_refused(&facts, error_text(errno));
    return;
  }
  held.size = info.st_size;
  seen.size = info.st_size;
  facts = facts_of(host, info, rules);
  held.device = facts.kind == LabelFacts::Kind::kHarmlessDevice;
  if (facts.kind == LabelFacts::Kind::kOrdinary) {
    note_contents(held.old, contents, &facts);
  }
  note_opened(held, &facts);
  note_owner(host, info, true, &facts);
}

// Walks to the label, one component at a time: the facts the walk and the
// file at its end give, judged before anything opens it, and then that
// very file opened, for reading only unless for the `act`. A missing name a
// followed link leads to is noted as the place of a new file. False when
// nothing was opened.
bool walk_to(LabelWriter::State& host, const At& label,
             std::string_view contents, const WriteRules& rules, bool act,
             Inspection& seen) {
  Held& held = seen.file.held();
  LabelFacts& facts = seen.facts;
  Walk walk(host.me);
  if (const char* why = walk.resolve(label.dir, label.name)) {
    note_refused(&facts, why);
    return false;
  }
  if (walk.missing()) {
    if (!walk.followed()) {
      if (!act) note_folder(host, &facts);
      return false;
    }
    held.folder = std::move(walk.parent());
    held.target = walk.last();
    // A run makes a new label in the held folder before it looks where a
    // link leads: a folder that takes no new file is what it meets first.
    if (label.dir == host.dir.get()) {
      if (const int error = folder_refuses(host)) {
        facts.may_create = false;
        facts.no_create = error_text(error);
        return false;
      }
    }
    if (!walk.may_make_missing()) {
      facts.may_create = false;
      facts.no_create = kForeignLink;
    } else if (!act && ::faccessat(held.folder.get(), ".", W_OK | X_OK,
                                   AT_EACCESS) != 0) {
      facts.may_create = false;
      facts.no_create = error_text(errno);
    }
    return false;
  }
  Looked file;
  if (!look_at(walk.file().get(), "", &file)) {
    note_refused(&facts, error_text(errno));
    return false;
  }
  facts = facts_of(host, file.info, rules);
  if (facts.kind != LabelFacts::Kind::kRefused) {
    if (const char* why = walk.refusal_of_end(file.info))
      note_refused(&facts, why);
  }
  const bool telling = !act;
  if (telling) {
    note_access(host, file, walk.file().get(), walk.parent().get(),
                walk.last().c_str(), &facts);
  }
  // Nothing but an ordinary file or a harmless device gets opened, and a
  // dry run opens only the file it reads.
  if (facts.kind == LabelFacts::Kind::kRefused ||
      (telling && facts.kind != LabelFacts::Kind::kOrdinary)) {
    return false;
  }
  const char* why = nullptr;
  held.file.reset(reopen(
      walk.file(), walk.parent(), walk.last(), file.info,
      [&](int dir, const char* name, int flags) {
        if (!telling) return open_any(dir, name, flags, &held.access);
        return ::openat(dir, name,
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
      },
      &why));
  // A file the user may write but not read (0222) is written unread; one
  // the user may neither read nor write is judged by what is known of it.
  const int open_error = errno;
  if (!held.file && (why != nullptr || (!telling && open_error != EACCES))) {
    note_refused(&facts, why != nullptr ? why : error_text(open_error));
    return false;
  }
  held.size = file.info.st_size;
  seen.size = file.info.st_size;
  held.device = facts.kind == LabelFacts::Kind::kHarmlessDevice;
  if (!telling && !held.file) {
    facts.writable = false;
    facts.no_write = error_text(open_error);
  } else if (!telling) {
    note_opened(held, &facts);
  }
  note_owner(host, file.info, label.dir == host.dir.get() && !walk.followed(),
             &facts);
  note_bytes(held, contents, &facts);
  return true;
}

// What a dry run learns of a name the survey saw as an ordinary file or
// none, at what a real re-run's calls cost; false for a link or a file
// that may not be read, which the walk must tell.
bool tell_surveyed(LabelWriter::State& host, const At& label,
                   std::string_view contents, const WriteRules& rules,
                   Inspection& seen) {
  Held& held = seen.file.held();
  held.file.reset(
      ::openat(label.dir, label.name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!held.file) {
    if (errno == ELOOP || errno == EACCES) return false;
    if (errno == ENOENT) {
      note_folder(host, &seen.facts);
    } else {
      note_refused(&seen.facts, error_text(errno));
    }
    return true;
  }
  Looked file;
  if (!look_at(held.file.get(), "", &file)) {
    note_refused(&seen.facts, error_text(errno));
    return true;
  }
  seen.facts = facts_of(host, file.info, rules);
  note_access(host, file, held.file.get(), label.dir, label.name.c_str(),
              &seen.facts);
  note_owner(host, file.info, true, &seen.facts);
  held.size = file.info.st_size;
  seen.size = file.info.st_size;
  note_bytes(held, contents, &seen.facts);
  return true;
}

// What a real run's act needs to know of the label: a name seen as an
// ordinary file or none is opened by its name alone; anything else, or a
// link after all, is walked to.
void inspect_for_act(LabelWriter::State& host, const At& label,
                     std::string_view contents, const WriteRules& rules,
                     bool by_name, Inspection& seen) {
  Held& held = seen.file.held();
  if (by_name) {
    held.file.reset(
        open_any(label.dir, label.name.c_str(), O_NOFOLLOW, &held.access));
    if (held.file) {
      note_open(host, contents, rules, seen);
      return;
    }
    if (errno == ENOENT) return;
    // A link, or a file that cannot be opened at all: the walk tells.
    if (errno != ELOOP && errno != EACCES) {
      note_refused(&seen.facts, error_text(errno));
      return;
    }
  }
  walk_to(host, label, contents, rules, true, seen);
}
}  // namespace

LabelWriter::LabelWriter() : state_(std::make_unique<State>()) {}
LabelWriter::~LabelWriter() {
  State& host = *state_;
  forget_folders_at_end();
  host.spares.clear();
  for (const std::string& name : host.folders_made) {
    // One left (a file of another's in it) goes with the next run's tidying.
    ::unlinkat(host.dir.get(), name.c_str(), AT_REMOVEDIR);
  }
}

FolderHold LabelWriter::hold(const std::string& dir) {
  State& host = *state_;
  FolderHold held;
  host.dir_name = dir;
  if (names_nothing(dir)) {
    host.unheld = kNul;
    return held;
  }
  // The folder is reached by the walk of the labels, so that every link on
  // the way to it meets the same rule. Not held, each label is walked from
  // where the run stands, and fails with the reason its own walk meets.
  Walk walk(host.me);
  const char* why = walk.resolve(AT_FDCWD, dir.empty() ? "./" : dir);
  struct stat info;
  if (why == nullptr && walk.missing()) why = error_text(ENOENT);
  if (why == nullptr && ::fstat(walk.file().get(), &info) != 0) {
    why = error_text(errno);
  }
  if (why == nullptr && !S_ISDIR(info.st_mode)) why = error_text(ENOTDIR);
  if (why == nullptr) why = walk.refusal_of_end(info);
  if (why != nullptr) {
    host.unheld = why;
    return held;
  }
  host.readable = true;
  host.dir.reset(
      ::openat(walk.file().get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!host.dir && errno == EACCES) {
    // Searchable but not readable (0333): held all the same.
    host.readable = false;
    host.dir = std::move(walk.file());
  }
  if (!host.dir) {
    host.unheld = error_text(errno);
    return held;
  }
  host.dir_owner = info.st_uid;
  host.dir_group = info.st_gid;
  host.dir_mode = info.st_mode;
  host.groups = own_groups();
  held.way_judged = true;
  held.shared_file_system = on_shared_file_system(host.dir.get());
  struct stat lock_file;
  held.lock_file_missing = ::fstatat(host.dir.get(), kLockName, &lock_file,
                                     AT_SYMLINK_NOFOLLOW) != 0 &&
                           errno == ENOENT;
  return held;
}

FolderHold LabelWriter::lock(bool shared,
                             const std::function<void()>& on_wait) {
  FolderHold held;
  state_->real = !shared;
  if (state_->dir) settle(*state_, on_wait, &held);
  if (state_->surveyed) held.special = state_->special;
  return held;
}

Inspection LabelWriter::inspect(const std::string& path,
                                std::string_view contents,
                                const WriteRules& rules, LookFor look) {
  Inspection seen;
  if (names_nothing(path)) {
    note_refused(&seen.facts, kNul);
    return seen;
  }
  State& host = *state_;
  const At label = at(host, path);
  if (look.act) {
    inspect_for_act(host, label, contents, rules, look.by_name, seen);
  } else if (!look.by_name ||
             !tell_surveyed(host, label, contents, rules, seen)) {
    walk_to(host, label, contents, rules, false, seen);
  }
  return seen;
}

long long LabelWriter::read(LabelFile& file, std::int64_t offset, char* buffer,
                            std::size_t size, std::string* reason) {
  const ssize_t got = read_at(file.held().file.get(), buffer, size, offset);
  if (got < 0) *reason = error_text(errno);
  return got;
}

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
  return create_label(*state_, path, contents);
}

std::optional<WriteStatus> LabelWriter::set_times(LabelFile& file,
                                                  LabelFacts& facts) {
  Held& held = file.held();
  if (::futimens(held.file.get(), nullptr) == 0) {
    return closed(held.file.release(), success(WriteResult::kUnchanged));
  }
  const int error = errno;
  if (!refuses_writing(error)) {
    return closed(held.file.release(), failure(WriteResult::kCantWrite, error));
  }
  facts.times_settable = false;
  facts.times_error = error_text(error);
  return std::nullopt;
}

WriteStatus LabelWriter::write_over(LabelFile& file,
                                    std::string_view contents) {
  Held& held = file.held();
  if (held.device) return write_to_device(held.file.release(), contents);
  return write_from_start(held.file.release(), contents, held.size);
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

Listing LabelWriter::list_labels(
    const std::function<bool(std::string_view name)>& wanted) const {
  const State& host = *state_;
  if (!host.dir) {
    // Not held: the folder is missing, or its name holds a NUL.
    Listing unheld;
    unheld.ok = false;
    unheld.reason = host.unheld.empty() ? error_text(ENOENT) : host.unheld;
    return unheld;
  }
  return each_wanted_name(
      host.dir.get(), ".", wanted,
      [&](Listing& listing, const char* name, unsigned char) {
        struct stat info;
        if (::fstatat(host.dir.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode)) {
          listing.files.push_back({name, id_of(info)});
        }
      });
}

InputFile LabelWriter::open_label(const std::string& path) const {
  if (names_nothing(path)) return input_refused(kNul);
  const At label = at(*state_, path);
  const int fd =
      ::openat(label.dir, label.name.c_str(),
               O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return input_failure(errno);
  return input_from(fd, false);
}

InputFile LabelWriter::set_aside(const std::string& path) {
  if (names_nothing(path)) return input_refused(kNul);
  State& host = *state_;
  const At label = at(host, path);
  if (label.dir != host.dir.get()) return input_failure(ENOENT);
  const std::string hidden = kAside + label.name;
  host.moved_aside = false;
  if (host.rename_noreplace) {
    if (::renameat2(label.dir, label.name.c_str(), label.dir, hidden.c_str(),
                    RENAME_NOREPLACE) == 0) {
      host.moved_aside = true;
    } else if (errno == EINVAL) {
      // A file system without it (some network shares) has its stale
      // labels removed by name, once they are known to be the file looked
      // at.
      host.rename_noreplace = false;
    } else {
      return input_failure(errno);
    }
  }
  const char* name = host.moved_aside ? hidden.c_str() : label.name.c_str();
  const int fd =
      ::openat(label.dir, name,
               O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  InputFile in = fd < 0 ? input_failure(errno) : input_from(fd, false);
  if (!in.file && host.moved_aside) {
    if (std::string kept = put_back(host, label.dir, hidden, label.name);
        !kept.empty()) {
      in.reason = std::move(kept);
    }
  }
  return in;
}

bool LabelWriter::finish_removal(const std::string& path, InputFile& aside,
                                 bool remove, std::string* reason) {
  aside.file.reset();
  const State& host = *state_;
  const At label = at(host, path);
  const std::string hidden = kAside + label.name;
  bool done;
  if (!host.moved_aside) {
    struct stat info;
    done = !remove;
    if (remove) {
      if (::fstatat(label.dir, label.name.c_str(), &info,
                    AT_SYMLINK_NOFOLLOW) == 0 &&
          !(id_of(info) == aside.id)) {
        *reason = kReplaced;
        return false;
      }
      done = ::unlinkat(label.dir, label.name.c_str(), 0) == 0;
    }
  } else if (remove) {
    done = ::unlinkat(label.dir, hidden.c_str(), 0) == 0;
  } else {
    *reason = put_back(host, label.dir, hidden, label.name);
    return reason->empty();
  }
  if (!done) *reason = error_text(errno);
  return done;
}

RemovalFacts LabelWriter::inspect_removal(const std::string& path,
                                          const FileId& id) {
  RemovalFacts facts;
  if (names_nothing(path)) {
    facts.unseen = kNul;
    return facts;
  }
  State& host = *state_;
  const At label = at(host, path);
  Looked file;
  if (!look_at(label.dir, label.name.c_str(), &file)) {
    facts.unseen = error_text(errno);
    return facts;
  }
  facts.replaced = !(id_of(file.info) == id);
  if (label.dir == host.dir.get()) {
    if (const int error = folder_keeps(host)) {
      facts.folder = error_text(error);
    }
  }
  if (file.immutable || file.append_only) facts.marked = error_text(EPERM);
  // In a sticky folder only the file's owner, the folder's or root.
  if ((host.dir_mode & S_ISVTX) != 0 && host.me != 0 &&
      file.info.st_uid != host.me && host.dir_owner != host.me) {
    facts.sticky = error_text(EPERM);
  }
  return facts;
}

}  // namespace quorv
