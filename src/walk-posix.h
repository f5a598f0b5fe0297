#ifndef QUORV_WALK_POSIX_H_
#define QUORV_WALK_POSIX_H_

// The one rule for symbolic links on the way to a file the run writes or
// trusts: the label writer's walk, and the search for ulvex.cfg.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host-posix.h"

namespace quorv {

inline constexpr const char* kForeignLink =
    tr_noop("a link owned by another user");
inline constexpr const char* kKernelFile = tr_noop("a kernel file");

// The name of an open descriptor for the calls that take a path,
// /proc/self/fd/N, made without allocating.
class ProcName {
 public:
  explicit ProcName(int fd) {
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd);
  }
  const char* c_str() const { return path_; }

 private:
  char path_[32];
};

// The kernel's own virtual file systems (the magic numbers of
// linux/magic.h): their files are interfaces, not files a user's writing
// could harm only that user, so another user's link never leads into them.
inline constexpr unsigned long kKernelFileSystems[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x64626720,  // debugfs
    0x73636673,  // securityfs
    0x74726163,  // tracefs
    0xcafe4a11,  // bpf
    0x62656570,  // configfs
    0xde5e81e4,  // efivarfs
    0x6165676c,  // pstore
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x42494e4d,  // binfmt_misc
    0x6e736673,  // nsfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
};

// Whether the open file `fd` lies on one of those file systems.
inline bool on_kernel_file_system(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  const auto type = static_cast<unsigned long>(info.f_type);
  for (const unsigned long kernel : kKernelFileSystems) {
    if (type == kernel) return true;
  }
  return false;
}

// Where a label's name leads, found one component at a time from
// descriptors: every symbolic link on the way, at the end or in the middle
// of a link's target, meets one rule. A link is followed when it is the
// running user's or root's (root could write the target anyway, and the
// system's own links, /lib and /var/run, must keep working), or, when it
// is another user's, only if no further link follows it and the file at
// the end is that user's too.
class Walk {
 public:
  explicit Walk(uid_t me) : me_(me) {}

  // Resolves `name` from the folder `dir` (AT_FDCWD: as spelled). nullptr
  // when it leads somewhere; the reason for the refusal otherwise.
  const char* resolve(int dir, const std::string& name) {
    Fd start(dir == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                             : ::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!start) return error_text(errno);
    return walk(std::move(start), name);
  }

  // The file at the end, as an O_PATH descriptor; invalid when the last
  // name is missing (`missing`), which the folder `parent` may then create
  // as `last`.
  Fd& file() { return file_; }
  Fd& parent() { return parent_; }
  const std::string& last() const { return last_; }
  bool missing() const { return missing_; }
  // Whether a missing file may be made: no link led to it, or every link
  // was the running user's.
  bool may_make_missing() const { return !followed_ || all_mine_; }
  bool followed() const { return followed_; }
  // What the rule of links says of the file at the end, which `info`
  // describes: nullptr when it may be used. Through another user's link
  // only that user's file, and no kernel interface even then.
  const char* refusal_of_end(const struct stat& info) const {
    if (foreign_owner_ < 0) return nullptr;
    if (static_cast<long>(info.st_uid) != foreign_owner_) return kForeignLink;
    if (on_kernel_file_system(file_.get())) return kKernelFile;
    return nullptr;
  }

 private:
  const char* walk(Fd dir, std::string_view path) {
    if (!path.empty() && path.front() == '/') {
      dir.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!dir) return error_text(errno);
    }
    std::size_t pos = 0;
    while (true) {
      while (pos < path.size() && path[pos] == '/') ++pos;
      if (pos == path.size()) {
        // A path that ends in '/' (or is "/") names the folder itself.
        parent_.reset();
        file_ = std::move(dir);
        last_.clear();
        return nullptr;
      }
      const std::size_t end = std::min(path.find('/', pos), path.size());
      const std::string part(path.substr(pos, end - pos));
      pos = end;
      const bool at_end = path.find_first_not_of('/', pos) == path.npos;
      Fd next(
          ::openat(dir.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!next) {
        if (errno != ENOENT || !at_end) return error_text(errno);
        parent_ = std::move(dir);
        file_.reset();
        last_ = part;
        missing_ = true;
        return nullptr;
      }
      struct stat info;
      if (::fstat(next.get(), &info) != 0) return error_text(errno);
      if (S_ISLNK(info.st_mode)) {
        if (const char* why = follow(info)) return why;
        const std::string target = read_link(next.get(), "");
        if (target.empty()) return error_text(errno);
        Fd from(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
        if (!from) return error_text(errno);
        if (const char* why = walk(std::move(from), target)) return why;
        if (at_end) return nullptr;
        if (!file_) return error_text(ENOENT);
        dir = std::move(file_);
        continue;
      }
      if (at_end) {
        parent_ = std::move(dir);
        file_ = std::move(next);
        last_ = part;
        return nullptr;
      }
      dir = std::move(next);
    }
  }

  // Whether the link `fd` (`info`) may be followed, as far as can be told
  // before its target is known.
  const char* follow(const struct stat& info) {
    if (++links_ > 40) return error_text(ELOOP);
    // A link met after another user's link: that one was not the last.
    if (foreign_owner_ >= 0) return kForeignLink;
    followed_ = true;
    all_mine_ = all_mine_ && info.st_uid == me_;
    if (info.st_uid != me_ && info.st_uid != 0) {
      foreign_owner_ = static_cast<long>(info.st_uid);
    }
    return nullptr;
  }

  uid_t me_;
  Fd file_;
  Fd parent_;
  std::string last_;
  bool missing_ = false;
  bool followed_ = false;
  bool all_mine_ = true;
  int links_ = 0;
  long foreign_owner_ = -1;
};

// Opens the very file that the O_PATH descriptor `file` holds, with
// `open_at(dir, name, extra_flags)`: through /proc/self/fd; where there is
// no /proc, by its last name from its folder without following a link, and
// only if it is still the file `judged` describes (else -1, with `*why`).
template <typename OpenAt>
int reopen(const Fd& file, const Fd& parent, const std::string& last,
           const struct stat& judged, OpenAt open_at, const char** why) {
  int fd = open_at(AT_FDCWD, ProcName(file.get()).c_str(), 0);
  if (fd >= 0 || errno != ENOENT || !parent || last.empty()) return fd;
  fd = open_at(parent.get(), last.c_str(), O_NOFOLLOW);
  struct stat info;
  if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_dev != judged.st_dev ||
                  info.st_ino != judged.st_ino)) {
    ::close(fd);
    *why = kReplaced;
    return -1;
  }
  return fd;
}

}  // namespace quorv

#endif  // QUORV_WALK_POSIX_H_
