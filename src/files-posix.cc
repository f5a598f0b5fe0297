#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "host-posix.h"
#include "label_rules.h"
#include "process.h"

namespace quorv {

namespace {

FileId id_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

// Calls `visit` with the path and the name of each visible entry of `dir`
// (empty: the current one) that `wanted` accepts; a name beginning with '.'
// (hidden, "." and "..") is not even offered. Says in the listing whether
// the directory could be listed to its end.
Listing each_wanted_name(
    const std::string& dir,
    const std::function<bool(std::string_view name)>& wanted,
    const std::function<void(Listing& listing, const std::string& path,
                             std::string_view name, unsigned char type)>&
        visit) {
  Listing listing;
  if (names_nothing(dir)) {
    listing.ok = false;
    listing.reason = kNul;
    return listing;
  }
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) {
    const int error = errno;
    listing.ok = false;
    listing.missing = error == ENOENT;
    listing.reason = std::strerror(error);
    return listing;
  }
  while (true) {
    // readdir gives nullptr at the end and on a failure; only errno tells.
    errno = 0;
    const struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        listing.ok = false;
        listing.reason = std::strerror(errno);
      }
      break;
    }
    const std::string_view name(entry->d_name);
    // Only wanted names cost a stat.
    if (name[0] == '.' || !wanted(name)) continue;
    visit(listing, dir + std::string(name), name, entry->d_type);
  }
  ::closedir(stream);
  return listing;
}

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

// What the first read of an existing file found.
enum class OldState {
  kSame,      // Exactly the new bytes.
  kDiffers,   // Other bytes, the first of which are at hand.
  kUnread,    // Not looked at: the file may be written but not read.
  kCantRead,  // The read failed (a FIFO or a terminal cannot be read at an
              // offset, and so is never drained by it).
};

// The first bytes of an existing file, in one read: enough to tell whether
// it holds a label's bytes already, and to hold any label whole, so that a
// menu file in a label's place is mostly told without another read.
class OldBytes {
 public:
  // `fd` -1: a file opened for writing only, which is not read.
  OldBytes(int fd, std::size_t wanted) {
    if (wanted > sizeof small_) {
      large_.resize(wanted);
      data_ = large_.data();
      size_ = wanted;
    }
    if (fd < 0) return;
    looked_ = true;
    got_ = read_at(fd, data_, size_, 0);
    if (got_ < 0) error_ = errno;
  }
  OldBytes(const OldBytes&) = delete;
  OldBytes& operator=(const OldBytes&) = delete;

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
  char small_[128];
  std::string large_;
  char* data_ = small_;
  std::size_t size_ = sizeof small_;
  bool looked_ = false;
  ssize_t got_ = -1;
  int error_ = 0;
};

// What `guard` says of the whole file `fd` of `size` bytes, whose first
// bytes are `head`: nullptr when it may be written over. Reads on only for
// a file larger than its first read. A failed read sets `*error`.
const char* objection(int fd, OverwriteGuard* guard, std::string_view head,
                      std::int64_t size, int* error) {
  if (guard == nullptr) return nullptr;
  guard->reset();
  if (guard->feed(head)) return guard->what();
  off_t offset = static_cast<off_t>(head.size());
  if (offset >= size) return nullptr;
  std::string block(64 * 1024, '\0');
  while (true) {
    const ssize_t got = read_at(fd, block.data(), block.size(), offset);
    if (got < 0) {
      *error = errno;
      return std::strerror(*error);
    }
    if (got == 0) return nullptr;
    if (guard->feed(std::string_view(block.data(), got))) return guard->what();
    offset += got;
  }
}

// A failure, with the host's reason: `why`, or what `error` (an errno value
// taken right at the failing call) says.
WriteStatus failure(WriteResult result, const char* why) {
  return {result, why};
}
WriteStatus failure(WriteResult result, int error) {
  return {result, std::strerror(error)};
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

}  // namespace

// What this writer has learned of the label directory's file system.
struct LabelWriter::State {
  bool last_label_existed = false;
  bool unnamed_files = true;  // O_TMPFILE works (not on FAT, say).
  bool link_by_proc = false;  // linkat needs /proc/self/fd, not AT_EMPTY_PATH.
  // What the survey saw: the directory, its owner, and the names in it
  // that are no ordinary file or directory (links, devices, FIFOs, and
  // whatever the file system did not say).
  bool surveyed = false;
  std::string dir;
  uid_t dir_owner = 0;
  std::set<std::string, std::less<>> special;
  std::string unnamed_dir;  // Kept from label to label: no allocation.
};

namespace {

// Links the unnamed file `fd` into place as `path`; 0, or the errno value
// of the failure (EEXIST: the name is taken).
int link_into_place(LabelWriter::State& host, int fd, const std::string& path) {
  if (!host.link_by_proc) {
    if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
    // Kernels before 6.10 let only a privileged caller link by descriptor.
    if (errno != ENOENT) return errno;
  }
  char proc_path[40];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, proc_path, AT_FDCWD, path.c_str(),
               AT_SYMLINK_FOLLOW) != 0) {
    return errno;
  }
  host.link_by_proc = true;
  return 0;
}

// Writes `contents` into a file of its own, without a name, in the
// directory of `path`, then gives it that name: nobody ever sees the label
// empty or short, a full disk or a kill leaves no trace. nullopt when the
// name exists already, or when the file system has no unnamed files (then
// `host` says so).
std::optional<WriteStatus> create_unnamed(LabelWriter::State& host,
                                          const std::string& path,
                                          std::string_view contents) {
  std::string& dir = host.unnamed_dir;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir.assign(".");
  } else {
    dir.assign(path, 0, slash + 1);
  }
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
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
  const int error = link_into_place(host, fd, path);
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

// Creates `path` exclusively and writes it, where unnamed files cannot be
// had. A file whose write fails is removed again, so that no empty or short
// label stays; Ctrl-C and kill wait until it holds its bytes. nullopt when
// the name exists already.
std::optional<WriteStatus> create_by_name(const std::string& path,
                                          std::string_view contents) {
  const DeferredInterruptions deferred;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return std::nullopt;
    return failure(WriteResult::kCantCreate, errno);
  }
  int error = write_at(fd, contents, 0) ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return success(WriteResult::kCreated);
  ::unlink(path.c_str());
  return failure(WriteResult::kCantWrite, error);
}

// A new label, or nullopt when `path` exists already.
std::optional<WriteStatus> create_label(LabelWriter::State& host,
                                        const std::string& path,
                                        std::string_view contents) {
  if (host.unnamed_files) {
    if (auto created = create_unnamed(host, path, contents)) return created;
    if (host.unnamed_files) return std::nullopt;
  }
  return create_by_name(path, contents);
}

// The directory part of `path` (up to its last '/') and the name after it.
std::pair<std::string_view, std::string_view> split_leaf(
    std::string_view path) {
  const std::size_t leaf = path.rfind('/') + 1;  // 0 when there is none.
  return {path.substr(0, leaf), path.substr(leaf)};
}

// True when the survey saw `path` as something other than an ordinary
// file or a directory, or when no survey looked at its directory.
bool needs_a_look(const LabelWriter::State& host, const std::string& path) {
  const auto [dir, leaf] = split_leaf(path);
  if (!host.surveyed || dir != host.dir) return false;
  return host.special.count(leaf) != 0;
}

// The owner of the directory that holds `path`.
uid_t owner_of_directory(const LabelWriter::State& host,
                         const std::string& path) {
  const std::string_view dir = split_leaf(path).first;
  if (host.surveyed && dir == host.dir) return host.dir_owner;
  struct stat info;
  const std::string name = dir.empty() ? "." : std::string(dir);
  return ::stat(name.c_str(), &info) == 0 ? info.st_uid : 0;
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

constexpr char kForeignLink[] = "a link owned by another user";
constexpr char kDevice[] = "a device";

// What a label's name leads to, judged before it is opened, so that no
// device is opened and no link followed that its owner could not have
// written through. A symbolic link is followed when it is the running
// user's, or when it is its target's owner's; a chain of links only when
// every link is the running user's. `*follow` tells whether to open through
// a link, `*target_owner` whom the file opened must then belong to (or -1),
// `*dangling` that the link leads nowhere yet. nullptr when the name may be
// opened.
const char* look_before_open(const std::string& path, bool* follow,
                             long* target_owner, bool* dangling) {
  *follow = false;
  *target_owner = -1;
  *dangling = false;
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return nullptr;  // The open says.
  if (!S_ISLNK(info.st_mode)) return harmful_device(info) ? kDevice : nullptr;
  const uid_t me = ::geteuid();
  const uid_t link_owner = info.st_uid;
  bool all_mine = link_owner == me;
  std::string current = path;
  int links = 0;
  while (S_ISLNK(info.st_mode)) {
    if (++links > 40) return std::strerror(ELOOP);
    all_mine = all_mine && info.st_uid == me;
    const std::string target = read_link(current.c_str());
    if (target.empty()) return std::strerror(errno);
    current = target[0] == '/'
                  ? target
                  : std::string(split_leaf(current).first) + target;
    if (::lstat(current.c_str(), &info) != 0) {
      // A dangling link is made into its target only for its own user.
      if (errno != ENOENT || !all_mine) return kForeignLink;
      *follow = true;
      *dangling = true;
      return nullptr;
    }
  }
  if (links > 1 && !all_mine) return kForeignLink;
  if (harmful_device(info)) return kDevice;
  if (link_owner != me) {
    if (info.st_uid != link_owner) return kForeignLink;
    *target_owner = static_cast<long>(link_owner);
  }
  *follow = true;
  return nullptr;
}

// What the file opened through a link turned out to be: nullptr when it is
// what look_before_open allowed.
const char* after_open(int fd, long target_owner) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  if (harmful_device(info)) return kDevice;
  if (target_owner >= 0 && static_cast<long>(info.st_uid) != target_owner) {
    return kForeignLink;
  }
  return nullptr;
}

// How an existing label could be opened.
enum class Access { kReadWrite, kWriteOnly, kReadOnly };

// Opens an existing label without O_TRUNC: the old bytes stay until new
// ones are over them. O_NONBLOCK makes a FIFO without reader fail at once
// instead of waiting. A label we may write but not read is opened for
// writing only; one we may only read, for reading, to learn whether it
// holds its bytes already. On failure errno is that of the first open.
int open_existing(const std::string& path, int create, Access* access,
                  bool follow) {
  // No terminal becomes ours; no link is followed unless it was judged.
  const int kFlags =
      O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  *access = Access::kReadWrite;
  int fd = ::open(path.c_str(), O_RDWR | kFlags | create, 0666);
  if (fd >= 0 || errno != EACCES) return fd;
  *access = Access::kWriteOnly;
  fd = ::open(path.c_str(), O_WRONLY | kFlags | create, 0666);
  if (fd >= 0 || errno != EACCES) return fd;
  *access = Access::kReadOnly;
  fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd < 0) errno = EACCES;
  return fd;
}

// What no label may be, whatever the open said: nullptr when `info` is a
// file a label may be written into.
const char* refusal(const struct stat& info) {
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return "a FIFO or socket is in its place";
  }
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  // Seen before opening where it can be (look_before_open); here for one
  // that came after the survey.
  if (harmful_device(info)) return kDevice;
  return nullptr;
}

// A file with other names that is not the label folder owner's.
bool foreign_hard_link(const LabelWriter::State& host, const std::string& path,
                       const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink > 1 &&
         info.st_uid != owner_of_directory(host, path);
}

// The bytes of a file with no write permission bit stay, for root too.
bool read_only(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

FileStamp stamp_from(const struct stat& info) {
  return {static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::int64_t>(info.st_mtim.tv_nsec),
          static_cast<std::int64_t>(info.st_ctim.tv_sec),
          static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

// Makes an InputFile of the open descriptor `fd`, which it then owns;
// `stream` allows anything but a directory, otherwise only an ordinary file
// is taken.
InputFile input_from(int fd, bool stream) {
  InputFile in;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    in.reason = std::strerror(errno);
    ::close(fd);
    return in;
  }
  if (S_ISDIR(info.st_mode) || (!stream && !S_ISREG(info.st_mode))) {
    in.reason =
        S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not an ordinary file";
    ::close(fd);
    return in;
  }
  in.file.reset(::fdopen(fd, "rb"));
  if (!in.file) {
    in.reason = std::strerror(errno);
    ::close(fd);
    return in;
  }
  // TextReader reads whole blocks; a second buffer would only copy them.
  std::setvbuf(in.file.get(), nullptr, _IONBF, 0);
  in.id = id_of(info);
  in.stamp = stamp_from(info);
  return in;
}

InputFile refused(const char* why) {
  InputFile in;
  in.reason = why;
  return in;
}

InputFile open_failure(int error) {
  InputFile in;
  in.missing = error == ENOENT;
  in.reason = std::strerror(error);
  return in;
}

}  // namespace

Listing list_files(const std::string& dir,
                   const std::function<bool(std::string_view name)>& wanted) {
  return each_wanted_name(
      dir, wanted,
      [](Listing& listing, const std::string& path, std::string_view name,
         unsigned char type) {
        // The directory tells an ordinary file for free; a link or a file
        // system that does not say costs a stat.
        struct stat info;
        if (type == DT_REG ||
            ((type == DT_LNK || type == DT_UNKNOWN) &&
             ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))) {
          listing.files.push_back({std::string(name), FileId()});
        }
      });
}

InputFile open_input(const std::string& path, bool follow_links) {
  if (names_nothing(path)) return refused(kNul);
  // O_NONBLOCK so that a FIFO swapped in after the search cannot hang us.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC |
                               (follow_links ? 0 : O_NOFOLLOW | O_NOCTTY));
  if (fd < 0) return open_failure(errno);
  return input_from(fd, false);
}

InputFile open_stream(const std::string& path) {
  if (names_nothing(path)) return refused(kNul);
  // A copy of the descriptor: standard input as it was given, a pipe
  // included, which opening /dev/stdin anew could not always give.
  const int fd = path == "-" || path == "/dev/stdin"
                     ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return open_failure(errno);
  return input_from(fd, true);
}

InputFile open_beside_program(const std::string& program_path,
                              std::string_view name) {
  const std::string dir = program_path.substr(0, program_path.rfind('/') + 1);
  return open_input(dir + std::string(name));
}

std::optional<FileStamp> stamp_of(std::FILE* file) {
  struct stat info;
  if (::fstat(::fileno(file), &info) != 0) return std::nullopt;
  return stamp_from(info);
}

namespace {

// A label opened by open_or_create, for overwrite_in_place.
struct OpenLabel {
  int fd = -1;
  Access access = Access::kReadWrite;
  bool made_target = false;  // The open made a dangling link's target.
};

// Opens the existing label `path`, or creates it with `contents` when there
// is none: what became of it then (created, or refused) is `*done`.
// Ordinary labels are opened at once; links and devices are looked at first,
// whether the survey saw them or the open meets a link.
std::optional<OpenLabel> open_or_create(LabelWriter::State& host,
                                        const std::string& path,
                                        std::string_view contents,
                                        WriteStatus* done) {
  const auto finish = [&](WriteStatus status) {
    *done = std::move(status);
    return std::nullopt;
  };
  // A new file that cannot be made (a folder the user may not create in, a
  // full disk) says nothing of the label that may be there already.
  std::optional<WriteStatus> create_failed;
  const auto try_create = [&]() -> std::optional<WriteStatus> {
    std::optional<WriteStatus> created = create_label(host, path, contents);
    if (created && created->result != WriteResult::kCreated) {
      create_failed = std::move(created);
      return std::nullopt;
    }
    return created;
  };
  if (!host.last_label_existed) {
    if (auto created = try_create()) return finish(*created);
  }
  bool follow = false;
  bool dangling = false;
  long target_owner = -1;
  bool looked = needs_a_look(host, path);
  const auto look = [&]() -> const char* {
    looked = true;
    return look_before_open(path, &follow, &target_owner, &dangling);
  };
  if (looked) {
    if (const char* why = look()) {
      return finish(failure(WriteResult::kCantCreate, why));
    }
  }
  OpenLabel label;
  label.fd = open_existing(path, 0, &label.access, follow);
  if (label.fd < 0 && errno == ELOOP && !looked) {
    if (const char* why = look()) {
      return finish(failure(WriteResult::kCantCreate, why));
    }
    label.fd = open_existing(path, 0, &label.access, follow);
  }
  if (label.fd < 0 && errno == ENOENT) {
    if (create_failed) return finish(*create_failed);
    host.last_label_existed = false;
    if (auto created = try_create()) return finish(*created);
    if (create_failed) return finish(*create_failed);
    // The name is there after all: a dangling link, or a file that came
    // meanwhile. A dangling link of the user's own gets its target made.
    if (!looked) {
      if (const char* why = look()) {
        return finish(failure(WriteResult::kCantCreate, why));
      }
    }
    label.fd =
        open_existing(path, dangling ? O_CREAT : 0, &label.access, follow);
    label.made_target = dangling && label.fd >= 0;
  }
  if (label.fd < 0) return finish(failure(WriteResult::kCantCreate, errno));
  host.last_label_existed = true;
  if (follow) {
    if (const char* why = after_open(label.fd, target_owner)) {
      return finish(closed(label.fd, failure(WriteResult::kCantCreate, why)));
    }
  }
  return label;
}

// Writes `contents` to a harmless device (/dev/null, say): it gets
// blocking writes back, and has nothing to compare.
WriteStatus write_device(int fd, std::string_view contents) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return closed(fd, failure(WriteResult::kCantCreate, errno));
  }
  return closed(fd, write_all(fd, contents)
                        ? success(WriteResult::kChanged)
                        : failure(WriteResult::kCantWrite, errno));
}

// Writes `contents` over the old `old_size` bytes from the start, cuts the
// file to their length and closes it, giving `done`; Ctrl-C and
// termination requests wait until the bytes are whole.
WriteStatus write_over(int fd, std::string_view contents, off_t old_size,
                       WriteResult done) {
  bool written;
  int error = 0;
  {
    const DeferredInterruptions deferred;
    written = write_at(fd, contents, 0) &&
              (static_cast<std::size_t>(old_size) <= contents.size() ||
               ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0);
    if (!written) error = errno;
  }
  return closed(
      fd, written ? success(done) : failure(WriteResult::kCantWrite, error));
}

// The facts of an open file, `info` as fstat gave it, for judge_label; the
// contents are the caller's.
LabelFacts facts_of(const LabelWriter::State& host, const std::string& path,
                    const struct stat& info, const WriteRules& rules) {
  LabelFacts facts;
  if (const char* why = refusal(info)) {
    facts.kind = LabelFacts::Kind::kRefused;
    facts.reason = why;
    return facts;
  }
  facts.kind = S_ISREG(info.st_mode) ? LabelFacts::Kind::kOrdinary
                                     : LabelFacts::Kind::kHarmlessDevice;
  facts.menu_being_read = rules.keep != nullptr && id_of(info) == *rules.keep;
  facts.read_only = read_only(info);
  facts.foreign_other_names = foreign_hard_link(host, path, info);
  return facts;
}

// What the first read found, as a fact.
void note_contents(const OldBytes& old, std::string_view contents,
                   LabelFacts* facts) {
  switch (old.compare(contents)) {
    case OldState::kSame:
      facts->contents = LabelFacts::Contents::kSame;
      break;
    case OldState::kDiffers:
      facts->contents = LabelFacts::Contents::kDiffers;
      break;
    case OldState::kUnread:
      facts->contents = LabelFacts::Contents::kUnread;
      break;
    case OldState::kCantRead:
      facts->contents = LabelFacts::Contents::kCantRead;
      facts->reason = std::strerror(old.error());
      break;
  }
}

// Judges the open file `fd`, asking for its header line only when that
// decides. `*error` keeps the errno of a failed look.
Judgement judge_open(int fd, const OldBytes& old, std::int64_t size,
                     LabelFacts& facts, const WriteRules& rules) {
  Judgement judgement = judge_label(facts);
  if (judgement.verdict == Verdict::kAskHeader) {
    int error = 0;
    const char* why = objection(fd, rules.guard, old.bytes(), size, &error);
    if (error != 0) {
      facts.contents = LabelFacts::Contents::kCantRead;
      facts.reason = why;
    } else {
      facts.holds_header = why != nullptr;
    }
    judgement = judge_label(facts);
  }
  return judgement;
}

// Makes the open label hold `contents`, in place, and closes it. The bytes
// are compared first: most labels of a re-run hold their text already, and
// then only their times are set, which the act itself tells can be done.
WriteStatus overwrite_in_place(const LabelWriter::State& host,
                               const OpenLabel& label, const std::string& path,
                               std::string_view contents,
                               const WriteRules& rules) {
  const int fd = label.fd;
  const OldBytes old(label.access == Access::kWriteOnly ? -1 : fd,
                     contents.size() + 1);
  if (old.compare(contents) == OldState::kSame) {
    // To any other program the label looks rewritten, as it always did.
    if (::futimens(fd, nullptr) == 0) {
      return closed(fd, success(WriteResult::kUnchanged));
    }
    const int error = errno;
    if (error != EACCES && error != EPERM && error != EROFS) {
      return closed(fd, failure(WriteResult::kCantWrite, error));
    }
    LabelFacts facts;
    facts.kind = LabelFacts::Kind::kOrdinary;
    facts.contents = LabelFacts::Contents::kSame;
    facts.times_settable = false;
    facts.reason = std::strerror(error);
    return closed(fd, {WriteResult::kUnchanged, judge_label(facts).reason});
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    return closed(fd, failure(WriteResult::kCantCreate, errno));
  }
  LabelFacts facts = facts_of(host, path, info, rules);
  note_contents(old, contents, &facts);
  if (label.access == Access::kReadOnly) {
    facts.writable = false;
    facts.reason = std::strerror(EACCES);
  }
  const Judgement judgement = judge_open(fd, old, info.st_size, facts, rules);
  switch (judgement.verdict) {
    case Verdict::kWriteDevice:
      return write_device(fd, contents);
    case Verdict::kWriteOver:
      return write_over(
          fd, contents, info.st_size,
          label.made_target ? WriteResult::kCreated : WriteResult::kChanged);
    case Verdict::kUnchanged:
    case Verdict::kUnchangedTimesKept:
    case Verdict::kCreate:
    case Verdict::kAskHeader:
    case Verdict::kRefuse:
      break;
  }
  return closed(fd,
                failure(WriteResult::kCantCreate, judgement.reason.c_str()));
}

}  // namespace

LabelWriter::LabelWriter() : state_(std::make_unique<State>()) {}
LabelWriter::~LabelWriter() = default;
LabelWriter::LabelWriter(LabelWriter&&) noexcept = default;
LabelWriter& LabelWriter::operator=(LabelWriter&&) noexcept = default;

WriteStatus LabelWriter::replace_file(const std::string& path,
                                      std::string_view contents,
                                      const WriteRules& rules) {
  if (names_nothing(path)) return failure(WriteResult::kCantCreate, kNul);
  WriteStatus done;
  const std::optional<OpenLabel> label =
      open_or_create(*state_, path, contents, &done);
  if (!label) return done;
  return overwrite_in_place(*state_, *label, path, contents, rules);
}

WriteStatus LabelWriter::probe_file(const std::string& path,
                                    std::string_view contents,
                                    const WriteRules& rules) const {
  // The facts replace_file would meet, gathered without acting, before the
  // same judge.
  if (names_nothing(path)) return failure(WriteResult::kCantCreate, kNul);
  bool follow = false;
  bool dangling = false;
  long target_owner = -1;
  LabelFacts facts;
  struct stat info;
  int fd = -1;
  std::optional<OldBytes> old;
  if (const char* why =
          look_before_open(path, &follow, &target_owner, &dangling)) {
    facts.kind = LabelFacts::Kind::kRefused;
    facts.reason = why;
  } else if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return failure(WriteResult::kCantCreate, errno);
    // Made only if its directory takes a new file.
    const std::size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : path.substr(0, slash + 1);
    facts.may_create =
        ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    if (!facts.may_create) facts.reason = std::strerror(errno);
  } else {
    facts = facts_of(*state_, path, info, rules);
    facts.writable = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    if (!facts.writable) facts.reason = std::strerror(errno);
    if (facts.kind == LabelFacts::Kind::kOrdinary) {
      // Unreadable: written over without a look, as replace_file would.
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd >= 0) {
        old.emplace(fd, contents.size() + 1);
        note_contents(*old, contents, &facts);
      }
      // futimens(fd, nullptr) needs the file's owner, or write access.
      const uid_t me = ::geteuid();
      facts.times_settable = facts.writable || info.st_uid == me || me == 0;
      if (!*facts.times_settable) facts.reason = std::strerror(EACCES);
    }
  }
  const Judgement judgement =
      fd >= 0 ? judge_open(fd, *old, info.st_size, facts, rules)
              : judge_label(facts);
  if (fd >= 0) ::close(fd);
  switch (judgement.verdict) {
    case Verdict::kCreate:
      return success(WriteResult::kCreated);
    case Verdict::kUnchanged:
      return success(WriteResult::kUnchanged);
    case Verdict::kUnchangedTimesKept:
      return {WriteResult::kUnchanged, judgement.reason};
    case Verdict::kWriteOver:
    case Verdict::kWriteDevice:
      return success(WriteResult::kChanged);
    case Verdict::kAskHeader:
    case Verdict::kRefuse:
      break;
  }
  return failure(WriteResult::kCantCreate, judgement.reason.c_str());
}

Listing list_plain_files(
    const std::string& dir,
    const std::function<bool(std::string_view name)>& wanted) {
  return each_wanted_name(
      dir, wanted,
      [](Listing& listing, const std::string& path, std::string_view name,
         unsigned char) {
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
          listing.files.push_back({std::string(name), id_of(info)});
        }
      });
}

bool remove_file(const std::string& path, std::string* reason) {
  if (names_nothing(path)) {
    *reason = kNul;
    return false;
  }
  if (::unlink(path.c_str()) == 0) return true;
  *reason = std::strerror(errno);
  return false;
}

void LabelWriter::survey(const std::string& dir, const DirectoryLock&) {
  // Nothing of a killed run stays: a new label is unnamed until whole.
  State& host = *state_;
  host.surveyed = false;
  host.special.clear();
  struct stat info;
  if (names_nothing(dir) ||
      ::stat(dir.empty() ? "." : dir.c_str(), &info) != 0) {
    return;
  }
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return;
  while (const struct dirent* entry = ::readdir(stream)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_DIR) {
      host.special.emplace(entry->d_name);
    }
  }
  ::closedir(stream);
  host.surveyed = true;
  host.dir = dir;
  host.dir_owner = info.st_uid;
}

std::string directory_problem(const std::string& dir) {
  if (names_nothing(dir)) return kNul;
  struct stat info;
  if (::stat(dir.empty() ? "." : dir.c_str(), &info) != 0) {
    return std::strerror(errno);
  }
  return S_ISDIR(info.st_mode) ? std::string() : std::strerror(ENOTDIR);
}

}  // namespace quorv
