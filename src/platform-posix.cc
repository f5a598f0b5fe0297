#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "common.h"

namespace quorv {

namespace {

// A NUL byte (say from an "ld" value) would silently cut the name short and
// designate another file, so such a path names nothing.
bool names_nothing(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

FileId id_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The file a PATH search would start for a bare command name, as a shell
// does it: empty PATH elements mean the current directory.
std::string search_path(const std::string& command) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || command.empty()) return std::string();
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + command;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::string();
    rest.remove_prefix(colon + 1);
  }
}

std::string read_link(const char* link) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(link, target.data(), target.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(length);
      return target;
    }
    target.resize(target.size() * 2);
  }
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
    listing.reason = "the name holds a NUL byte";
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

// The first bytes of an existing file, in one read: enough to tell whether
// it holds a label's bytes already, and to hold any label whole, so that a
// menu file in a label's place is mostly told without another read.
class OldBytes {
 public:
  OldBytes(int fd, std::size_t wanted) {
    if (wanted > sizeof small_) {
      large_.resize(wanted);
      data_ = large_.data();
      size_ = wanted;
    }
    if (fd < 0) return;  // Write-only: nothing to read.
    got_ = read_at(fd, data_, size_, 0);
    if (got_ < 0) error_ = errno;
  }
  OldBytes(const OldBytes&) = delete;
  OldBytes& operator=(const OldBytes&) = delete;

  // False when the read failed (a FIFO or a terminal cannot be read at an
  // offset, and so is never drained by it); error() says why.
  bool read() const { return got_ >= 0; }
  int error() const { return error_; }
  bool equal(std::string_view contents) const {
    return read() && std::string_view(data_, got_) == contents;
  }
  std::string_view bytes() const {
    return std::string_view(data_, read() ? got_ : 0);
  }

 private:
  char small_[128];
  std::string large_;
  char* data_ = small_;
  std::size_t size_ = sizeof small_;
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

// Ctrl-C, kill and a closed terminal: the first one during a run is noted,
// for the run to stop at the next whole label. Any other is held back
// while a label's bytes change, and takes effect as soon as the bytes are
// whole; at any other time it ends the process as the signal would have.
// The handler only notes, so this costs no system call per label.
volatile std::sig_atomic_t writing = 0;
volatile std::sig_atomic_t deferred_signal = 0;
volatile std::sig_atomic_t noting = 0;
volatile std::sig_atomic_t noted_signal = 0;

void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void defer_or_end(int signal) {
  if (noting != 0 && noted_signal == 0) {
    noted_signal = signal;
  } else if (writing != 0) {
    deferred_signal = signal;
  } else {
    end_by(signal);
  }
}

bool install_deferral() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action;
    // An ignored signal (nohup, a background job) stays ignored.
    if (::sigaction(signal, nullptr, &action) != 0 ||
        action.sa_handler == SIG_IGN) {
      continue;
    }
    action = {};
    action.sa_handler = defer_or_end;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

void install_once() {
  static const bool installed = install_deferral();
  (void)installed;
}

class DeferredSignals {
 public:
  DeferredSignals() {
    install_once();
    writing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~DeferredSignals() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (deferred_signal != 0) end_by(deferred_signal);
  }
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
};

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

// What this run has learned of the label directory's file system, so that
// no label pays again for a call that cannot work there.
struct LabelHost {
  // A run's labels are mostly all new or all there already, so each label
  // is first opened the way the last one needed: that saves a failed call.
  bool last_label_existed = false;
  bool unnamed_files = true;  // O_TMPFILE works (not on FAT, say).
  bool link_by_proc = false;  // linkat needs /proc/self/fd, not AT_EMPTY_PATH.
  // What survey_label_directory saw: the directory, its owner, and the
  // names in it that are no ordinary file or directory (links, devices,
  // FIFOs, and whatever the file system did not say).
  bool surveyed = false;
  std::string dir;
  uid_t dir_owner = 0;
  std::set<std::string, std::less<>> special;
};
LabelHost label_host;

// Links the unnamed file `fd` into place as `path`; 0, or the errno value
// of the failure (EEXIST: the name is taken).
int link_into_place(int fd, const std::string& path) {
  if (!label_host.link_by_proc) {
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
  label_host.link_by_proc = true;
  return 0;
}

// Writes `contents` into a file of its own, without a name, in the
// directory of `path`, then gives it that name: nobody ever sees the label
// empty or short, a full disk or a kill leaves no trace. nullopt when the
// name exists already, or when the file system has no unnamed files (then
// `label_host` says so).
std::optional<WriteStatus> create_unnamed(const std::string& path,
                                          std::string_view contents) {
  // Kept from label to label: no allocation for the directory's name.
  static std::string dir;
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
    label_host.unnamed_files = false;
    return std::nullopt;
  }
  if (!write_at(fd, contents, 0)) {
    const int error = errno;
    ::close(fd);
    return failure(WriteResult::kCantWrite, error);
  }
  const int error = link_into_place(fd, path);
  if (error == 0) return closed(fd, success(WriteResult::kCreated));
  ::close(fd);
  if (error == EEXIST) return std::nullopt;
  // No way to link it here (no /proc, say): made by name from now on.
  if (error == ENOENT || error == EPERM) {
    label_host.unnamed_files = false;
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
  const DeferredSignals deferred;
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
std::optional<WriteStatus> create_label(const std::string& path,
                                        std::string_view contents) {
  if (label_host.unnamed_files) {
    if (auto created = create_unnamed(path, contents)) return created;
    if (label_host.unnamed_files) return std::nullopt;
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
bool needs_a_look(const std::string& path) {
  const auto [dir, leaf] = split_leaf(path);
  if (!label_host.surveyed || dir != label_host.dir) return false;
  return label_host.special.count(leaf) != 0;
}

// The owner of the directory that holds `path`.
uid_t owner_of_directory(const std::string& path) {
  const std::string_view dir = split_leaf(path).first;
  if (label_host.surveyed && dir == label_host.dir) return label_host.dir_owner;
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
const char* refusal(const struct stat& info, const FileId* keep) {
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return "a FIFO or socket is in its place";
  }
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  // Seen before opening where it can be (look_before_open); here for one
  // that came after the survey.
  if (harmful_device(info)) return kDevice;
  if (keep != nullptr && id_of(info) == *keep) {
    return "it is the menu file being read";
  }
  return nullptr;
}

// A file with other names is written in place only when it is the label
// folder owner's: another user may have linked someone else's file there.
const char* foreign_hard_link(const std::string& path,
                              const struct stat& info) {
  if (!S_ISREG(info.st_mode) || info.st_nlink <= 1) return nullptr;
  return info.st_uid == owner_of_directory(path)
             ? nullptr
             : "it has other names and is not the label folder owner's";
}

// The bytes of a file with no write permission bit stay, for root too.
bool read_only(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

constexpr char kReadOnlyReason[] = "read-only";
constexpr char kNul[] = "the name holds a NUL byte";

FileStamp stamp_from(const struct stat& info) {
  constexpr std::int64_t kBillion = 1000000000;
  return {static_cast<std::int64_t>(info.st_size),
          info.st_mtim.tv_sec * kBillion + info.st_mtim.tv_nsec,
          info.st_ctim.tv_sec * kBillion + info.st_ctim.tv_nsec};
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
    in.reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR)
                                      : "not an ordinary file";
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

Arguments program_arguments(int argc, char** argv) {
  return {std::vector<std::string>(argv, argv + argc), std::string()};
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void note_interruptions() {
  install_once();
  noting = 1;
}

int interruption() { return noted_signal; }

void end_by_interruption() {
  end_by(noted_signal != 0 ? noted_signal : SIGTERM);
  std::abort();  // Not reached: the default action of these ends us.
}

std::string own_path(const char* argv0) {
  const std::string given = argv0 == nullptr ? std::string() : argv0;
  if (given.find('/') != std::string::npos) return given;
  std::string found = search_path(given);
  if (!found.empty()) return found;
  return read_link("/proc/self/exe");
}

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

InputFile open_input(const std::string& path) {
  if (names_nothing(path)) return refused(kNul);
  // O_NONBLOCK so that a FIFO swapped in after the search cannot hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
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

WriteStatus replace_file(const std::string& path, std::string_view contents,
                         const WriteRules& rules) {
  if (names_nothing(path)) return failure(WriteResult::kCantCreate, kNul);
  if (!label_host.last_label_existed) {
    if (auto created = create_label(path, contents)) return *created;
  }
  // An ordinary label is opened at once; links and devices are looked at
  // first, whether the survey saw them or the open meets a link.
  bool follow = false;
  bool dangling = false;
  long target_owner = -1;
  bool looked = needs_a_look(path);
  if (looked) {
    if (const char* why =
            look_before_open(path, &follow, &target_owner, &dangling)) {
      return failure(WriteResult::kCantCreate, why);
    }
  }
  Access access;
  int fd = open_existing(path, 0, &access, follow);
  if (fd < 0 && errno == ELOOP && !looked) {
    looked = true;
    if (const char* why =
            look_before_open(path, &follow, &target_owner, &dangling)) {
      return failure(WriteResult::kCantCreate, why);
    }
    fd = open_existing(path, 0, &access, follow);
  }
  bool made_target = false;
  if (fd < 0 && errno == ENOENT) {
    label_host.last_label_existed = false;
    if (auto created = create_label(path, contents)) return *created;
    // The name is there after all: a dangling link, or a file that came
    // meanwhile. A dangling link of the user's own gets its target made.
    if (!looked) {
      if (const char* why =
              look_before_open(path, &follow, &target_owner, &dangling)) {
        return failure(WriteResult::kCantCreate, why);
      }
    }
    fd = open_existing(path, dangling ? O_CREAT : 0, &access, follow);
    made_target = dangling && fd >= 0;
  }
  if (fd < 0) return failure(WriteResult::kCantCreate, errno);
  label_host.last_label_existed = true;
  if (follow) {
    if (const char* why = after_open(fd, target_owner)) {
      return closed(fd, failure(WriteResult::kCantCreate, why));
    }
  }
  // The bytes first: most labels of a re-run hold their text already, and
  // then nothing is written, so no more need be known of the file. A file
  // that holds exactly a label's bytes is no FIFO, socket or device, and no
  // menu file either, which holds more than any label of its own.
  const OldBytes old(access == Access::kWriteOnly ? -1 : fd,
                     contents.size() + 1);
  if (old.equal(contents)) {
    // To any other program the label looks rewritten, as it always did.
    return closed(fd, ::futimens(fd, nullptr) == 0
                          ? success(WriteResult::kUnchanged)
                          : failure(WriteResult::kCantWrite, errno));
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    return closed(fd, failure(WriteResult::kCantCreate, errno));
  }
  if (const char* why = refusal(info, rules.keep)) {
    return closed(fd, failure(WriteResult::kCantCreate, why));
  }
  if (access == Access::kReadOnly) {
    return closed(fd, read_only(info)
                          ? failure(WriteResult::kCantCreate, kReadOnlyReason)
                          : failure(WriteResult::kCantCreate, EACCES));
  }
  if (!S_ISREG(info.st_mode)) {
    // Devices get blocking writes back, and have nothing to compare.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return closed(fd, failure(WriteResult::kCantCreate, errno));
    }
    return closed(fd, write_all(fd, contents)
                          ? success(WriteResult::kChanged)
                          : failure(WriteResult::kCantWrite, errno));
  }
  if (read_only(info)) {
    return closed(fd, failure(WriteResult::kCantCreate, kReadOnlyReason));
  }
  if (const char* why = foreign_hard_link(path, info)) {
    return closed(fd, failure(WriteResult::kCantCreate, why));
  }
  if (access == Access::kReadWrite) {
    // Old bytes that could not be read are not written over on a guess.
    if (!old.read()) {
      return closed(fd, failure(WriteResult::kCantCreate, old.error()));
    }
    int error = 0;
    if (const char* why = objection(fd, rules.guard, old.bytes(),
                                    info.st_size, &error)) {
      return closed(fd, failure(WriteResult::kCantCreate, why));
    }
  }
  bool written;
  int error = 0;
  {
    const DeferredSignals deferred;
    written = write_at(fd, contents, 0) &&
              (static_cast<std::size_t>(info.st_size) <= contents.size() ||
               ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0);
    if (!written) error = errno;
  }
  return closed(fd, written ? success(made_target ? WriteResult::kCreated
                                                 : WriteResult::kChanged)
                            : failure(WriteResult::kCantWrite, error));
}

WriteStatus probe_file(const std::string& path, std::string_view contents,
                       const WriteRules& rules) {
  if (names_nothing(path)) return failure(WriteResult::kCantCreate, kNul);
  bool follow = false;
  bool dangling = false;
  long target_owner = -1;
  if (const char* why =
          look_before_open(path, &follow, &target_owner, &dangling)) {
    return failure(WriteResult::kCantCreate, why);
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return failure(WriteResult::kCantCreate, errno);
    // Made only if its directory takes a new file.
    const std::size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return ::access(dir.c_str(), W_OK | X_OK) == 0
               ? success(WriteResult::kCreated)
               : failure(WriteResult::kCantCreate, errno);
  }
  if (const char* why = refusal(info, rules.keep)) {
    return failure(WriteResult::kCantCreate, why);
  }
  if (!S_ISREG(info.st_mode)) {
    return ::access(path.c_str(), W_OK) == 0
               ? success(WriteResult::kChanged)
               : failure(WriteResult::kCantCreate, errno);
  }
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Write-only: it would be written over without a look.
    return ::access(path.c_str(), W_OK) == 0
               ? success(WriteResult::kChanged)
               : failure(WriteResult::kCantCreate, errno);
  }
  const OldBytes old(fd, contents.size() + 1);
  WriteStatus status = success(WriteResult::kChanged);
  int error = 0;
  if (old.equal(contents)) {
    status = success(WriteResult::kUnchanged);
  } else if (!old.read()) {
    status = failure(WriteResult::kCantCreate, old.error());
  } else if (read_only(info)) {
    status = failure(WriteResult::kCantCreate, kReadOnlyReason);
  } else if (::access(path.c_str(), W_OK) != 0) {
    status = failure(WriteResult::kCantCreate, errno);
  } else if (const char* foreign = foreign_hard_link(path, info)) {
    status = failure(WriteResult::kCantCreate, foreign);
  } else if (const char* why = objection(fd, rules.guard, old.bytes(),
                                         info.st_size, &error)) {
    status = failure(WriteResult::kCantCreate, why);
  }
  ::close(fd);
  return status;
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

void survey_label_directory(const std::string& dir) {
  label_host.surveyed = false;
  label_host.special.clear();
  struct stat info;
  if (names_nothing(dir) ||
      ::stat(dir.empty() ? "." : dir.c_str(), &info) != 0) {
    return;
  }
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return;
  while (const struct dirent* entry = ::readdir(stream)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_DIR) {
      label_host.special.emplace(entry->d_name);
    }
  }
  ::closedir(stream);
  label_host.surveyed = true;
  label_host.dir = dir;
  label_host.dir_owner = info.st_uid;
}

std::string directory_problem(const std::string& dir) {
  if (names_nothing(dir)) return kNul;
  struct stat info;
  if (::stat(dir.empty() ? "." : dir.c_str(), &info) != 0) {
    return std::strerror(errno);
  }
  return S_ISDIR(info.st_mode) ? std::string() : std::strerror(ENOTDIR);
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One converter per pair of character sets, opened on first use and kept
// for the run (the report converts many short pieces), closed at exit.
iconv_t converter(const std::string& to, const std::string& from) {
  struct Converters {
    std::map<std::pair<std::string, std::string>, iconv_t> opened;
    ~Converters() {
      for (const auto& [names, convert] : opened) {
        if (convert != kNoConverter) ::iconv_close(convert);
      }
    }
  };
  static Converters converters;
  const auto key = std::make_pair(to, from);
  const auto found = converters.opened.find(key);
  if (found != converters.opened.end()) return found->second;
  const iconv_t made = ::iconv_open(to.c_str(), from.c_str());
  converters.opened.emplace(key, made);
  return made;
}

// The length of the UTF-8 character that `lead` opens (1 for a stray
// byte), so that a character a target lacks is skipped whole.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Converts `in` with `convert`; at a sequence it cannot take, `on_bad` is
// appended and one byte of the input skipped, or a whole character when
// the input is UTF-8.
std::string convert_all(iconv_t convert, std::string_view in,
                        std::string_view on_bad, bool utf8_in) {
  std::string out;
  char buffer[256];
  char* from = const_cast<char*>(in.data());
  std::size_t from_left = in.size();
  ::iconv(convert, nullptr, nullptr, nullptr, nullptr);
  while (from_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t done = ::iconv(convert, &from, &from_left, &to, &to_left);
    out.append(buffer, to - buffer);
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out.append(on_bad);
      std::size_t skip =
          utf8_in ? utf8_length(static_cast<unsigned char>(*from)) : 1;
      if (skip > from_left) skip = from_left;
      from += skip;
      from_left -= skip;
    }
  }
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  ::iconv(convert, nullptr, nullptr, &to, &to_left);
  out.append(buffer, to - buffer);
  return out;
}

}  // namespace

bool is_terminal(std::FILE* file) { return ::isatty(::fileno(file)) == 1; }

std::string terminal_charset() {
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  const std::string restore = saved != nullptr ? saved : "C";
  std::setlocale(LC_CTYPE, "");
  const std::string charset = ::nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, restore.c_str());
  return charset;
}

bool knows_charset(const std::string& charset) {
  if (is_utf8_charset(charset)) return true;
  const iconv_t convert = converter(charset, "UTF-8");
  if (convert == kNoConverter) return false;
  // Every byte the program writes of its own, through the converter.
  std::string ascii = "\t\n";
  for (char c = ' '; c <= '~'; ++c) ascii.push_back(c);
  return convert_all(convert, ascii, "?", true) == ascii;
}

std::string cp932_to_utf8(std::string_view bytes) {
  const iconv_t convert = converter("UTF-8", "CP932");
  if (convert == kNoConverter) {
    // No converter on this system: ASCII stays, the rest is unknown.
    std::string out;
    for (const char byte : bytes) {
      if (static_cast<unsigned char>(byte) < 0x80) {
        out.push_back(byte);
      } else {
        out.append(kReplacement);
      }
    }
    return out;
  }
  return convert_all(convert, bytes, kReplacement, false);
}

bool write_in_charset(std::FILE* file, std::string_view utf8,
                      const std::string& charset, std::string* reason) {
  std::string converted;
  if (!is_utf8_charset(charset)) {
    const iconv_t convert = converter(charset, "UTF-8");
    if (convert == kNoConverter) return true;
    converted = convert_all(convert, utf8, "?", true);
    utf8 = converted;
  }
  if (std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size()) {
    return true;
  }
  *reason = std::strerror(errno);
  return false;
}

DirectoryLock::~DirectoryLock() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

DirectoryLock lock_directory(const std::string& dir,
                             const std::function<void()>& on_wait) {
  DirectoryLock lock;
  if (names_nothing(dir)) return lock;
  const int fd = ::open(dir.empty() ? "." : dir.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lock;
  lock.handle_ = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno == EWOULDBLOCK) {
    on_wait();
    int result;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result == 0) return lock;
  }
  // No locks on this file system: go on without one.
  return DirectoryLock();
}

}  // namespace quorv
