// The label folder held for a run: opened once, locked against other
// runs, tidied of what killed runs left, and looked at once as a whole.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host-posix.h"
#include "label_rules.h"
#include "label_writer-posix.h"
#include "process.h"
#include "reasons.h"
#include "walk-posix.h"

namespace quorv {

namespace {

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

// Whether the held folder takes a name in other case for the same file,
// as a share of a Windows server does: asked of the lock file.
bool folds_names(LabelWriter::State& host) {
  struct stat lower, upper;
  if (::fstatat(host.dir.get(), kLockName, &lower, AT_SYMLINK_NOFOLLOW) != 0) {
    return true;  // Not known: as if it did.
  }
  std::string other = kLockName;
  for (char& c : other) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ::fstatat(host.dir.get(), other.c_str(), &upper,
                   AT_SYMLINK_NOFOLLOW) == 0 &&
         upper.st_ino == lower.st_ino && upper.st_dev == lower.st_dev;
}

// The names of the listing `stream`, read to its end with the inodes
// `inodes` of its ordinary files, whose file has another name in it too.
void note_hard_links(LabelWriter::State& host, DIR* stream,
                     std::vector<ino_t>& inodes) {
  std::sort(inodes.begin(), inodes.end());
  std::vector<ino_t> linked;
  for (std::size_t i = 1; i < inodes.size(); ++i) {
    if (inodes[i] == inodes[i - 1] &&
        (linked.empty() || linked.back() != inodes[i])) {
      linked.push_back(inodes[i]);
    }
  }
  if (linked.empty()) return;
  ::rewinddir(stream);
  while (const struct dirent* entry = ::readdir(stream)) {
    if (entry->d_type == DT_REG &&
        std::binary_search(linked.begin(), linked.end(), entry->d_ino)) {
      host.special.emplace(entry->d_name);
    }
  }
}

// Looks once at the held folder, so that only names that are no ordinary
// file (links, devices, FIFOs), and for a run of workers (`workers`) one
// that is a hard link of another name in it, cost a label the look. A
// listing that fails leaves no survey: then every name gets the look.
void survey(LabelWriter::State& host, bool workers) {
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
  std::vector<ino_t> inodes;
  while (true) {
    errno = 0;
    const struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    if (entry->d_type != DT_REG && entry->d_type != DT_DIR) {
      host.special.emplace(entry->d_name);
    }
    if (workers && entry->d_type == DT_REG) inodes.push_back(entry->d_ino);
    if (std::strncmp(entry->d_name, kAside, std::strlen(kAside)) == 0) {
      host.left_aside.emplace_back(entry->d_name);
    }
    if (std::strncmp(entry->d_name, kTemporary, std::strlen(kTemporary)) == 0) {
      host.temporaries_left.emplace_back(entry->d_name);
    }
  }
  const bool whole = errno == 0;
  if (whole && workers) note_hard_links(host, stream, inodes);
  ::closedir(stream);
  if (!whole) {
    host.special.clear();
    return;
  }
  host.surveyed = true;
}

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
void settle(LabelWriter::State& host, bool workers,
            const std::function<void()>& on_wait, FolderHold* held) {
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
  survey(host, workers);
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
  } else if (!host.real && held->not_locked.empty() &&
             held->machine_only.empty()) {
    // A dry run meets them where the real run puts them back.
    for (const std::string& hidden : host.left_aside) {
      const char* name = hidden.c_str() + std::strlen(kAside);
      struct stat info;
      if (::fstatat(host.dir.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        held->unrestored.push_back({hidden, name, error_text(EEXIST)});
      } else if (errno != ENOENT) {
        continue;
      } else if (const int error = folder_refuses(host)) {
        held->unrestored.push_back({hidden, name, error_text(error)});
      } else {
        held->set_aside.push_back(
            {host.dir_key + name, name, host.dir_name + hidden});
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
  host.dir_key = place_of(info, "");
  held.place = host.dir_key;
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

FolderHold LabelWriter::lock(bool shared, const std::function<void()>& on_wait,
                             bool workers) {
  FolderHold held;
  state_->real = !shared;
  if (state_->dir) settle(*state_, workers, on_wait, &held);
  if (state_->surveyed) held.special = state_->special;
  held.folds_names = !state_->dir || folds_names(*state_);
  return held;
}

}  // namespace quorv
