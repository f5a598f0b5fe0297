#ifndef QUORV_LABEL_WRITER_POSIX_H_
#define QUORV_LABEL_WRITER_POSIX_H_

// What the POSIX label writer's files share: the writer's state, the open
// label an inspection keeps, and the little each of them asks of another.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host-posix.h"
#include "label_rules.h"
#include "label_writer.h"

namespace quorv {

// Of label_writer-posix.cc: bytes at an offset, and an act's outcome, with
// the reason of a failure: `why`, or what `error` (an errno value taken
// right at the failing call) says; closed() closes `fd`, and a failed close
// fails a write that had succeeded so far.
bool write_at(int fd, std::string_view bytes, off_t offset);
ssize_t read_at(int fd, char* buffer, std::size_t size, off_t offset);
WriteStatus failure(WriteResult result, const char* why);
WriteStatus failure(WriteResult result, int error);
WriteStatus success(WriteResult result);
WriteStatus closed(int fd, WriteStatus status);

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

// The hidden name a stale label is moved to for its removal.
constexpr const char* kAside = ".quorv-removing.";

// The hidden names new labels are written under where the file system has
// no unnamed files, until they are whole.
constexpr const char* kTemporary = ".quorv-new-";

// The hidden file every run locks a byte range of.
constexpr const char* kLockName = ".quorv-lock";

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
  // The held folder's identity, as a dry run's places begin: "DEV:INO/".
  std::string dir_key;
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

// A name as the writer reaches it: relative to the held folder when it is
// one of its labels, as it is spelled otherwise.
struct At {
  int dir;
  std::string name;
};

// How an existing label could be opened, and, opened for reading only,
// why not for writing.
struct Access {
  enum Mode { kReadWrite, kWriteOnly, kReadOnly };
  Mode mode = kReadWrite;
  int write_error = 0;
};

// What an inspection keeps for the act.
// What statx says of an open file (O_PATH will do): what fstat does, and
// whether it is immutable or append-only.
struct Looked {
  struct stat info = {};
  bool immutable = false;
  bool append_only = false;
};

// A new label's file written ahead of its name: unnamed, or a temporary
// in `dir` (one of the run's folders), removed unless it gets the name.
struct Prepared {
  Prepared() = default;
  Prepared(Prepared&& other) noexcept
      : file(std::move(other.file)),
        dir(other.dir),
        temporary(std::exchange(other.temporary, {})) {}
  Prepared& operator=(Prepared&& other) noexcept {
    if (this != &other) {
      drop();
      file = std::move(other.file);
      dir = other.dir;
      temporary = std::exchange(other.temporary, {});
    }
    return *this;
  }
  ~Prepared() { drop(); }
  void drop() {
    if (!temporary.empty()) ::unlinkat(dir, temporary.c_str(), 0);
    temporary.clear();
    file.reset();
  }
  Fd file;
  int dir = -1;
  std::string temporary;
};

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
  Prepared prepared;
};

using Held = LabelFile::Held;

// Whether the running user may give a file of its own the group `group`.
inline bool gives_group(const LabelWriter::State& host, gid_t group) {
  return std::find(host.groups.begin(), host.groups.end(), group) !=
         host.groups.end();
}

// Whether `path` is a label of the held folder.
inline bool in_held_folder(const LabelWriter::State& host,
                           const std::string& path) {
  const std::string& dir = host.dir_name;
  return host.dir && path.size() > dir.size() &&
         path.compare(0, dir.size(), dir) == 0 &&
         path.find('/', dir.size()) == std::string::npos;
}

inline At at(const LabelWriter::State& host, const std::string& path) {
  if (in_held_folder(host, path)) {
    return {host.dir.get(), path.substr(host.dir_name.size())};
  }
  return {AT_FDCWD, path};
}

// The folder of `label` (reached as `path`) as a descriptor's stand-in
// for O_TMPFILE: the held folder itself, or the spelled directory part.
inline At folder_of(const At& label, const std::string& path) {
  if (label.dir != AT_FDCWD) return {label.dir, "."};
  const std::size_t slash = path.rfind('/');
  return {AT_FDCWD,
          slash == std::string::npos ? "." : path.substr(0, slash + 1)};
}

// Of label_look-posix.cc: whether an open's error refuses writing (not the
// file), what statx says of a file, and whether the held folder takes new
// files (0, or the errno value that says why not) and lets its files go.
bool refuses_writing(int error);
bool look_at(int dir, const char* name, Looked* looked);
// Whose another user's file `info` is, as a refusal names it.
LabelFacts::Foreign foreign_of(const LabelWriter::State& host,
                               const struct stat& info);

int folder_refuses(LabelWriter::State& host);
int folder_keeps(LabelWriter::State& host);

// The place `name` in the folder `info` describes, as a dry run keys what
// it made there ("DEV:INO/NAME").
inline std::string place_of(const struct stat& info, const std::string& name) {
  return std::to_string(info.st_dev) + ':' + std::to_string(info.st_ino) + '/' +
         name;
}

// Of label_folder-posix.cc.
std::string put_back(const LabelWriter::State& host, int dir,
                     const std::string& hidden, const std::string& name);

}  // namespace quorv

#endif  // QUORV_LABEL_WRITER_POSIX_H_
