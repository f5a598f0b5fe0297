// The acts on an open label (its bytes written over, its times), and the
// stale labels listed, set aside and removed.

#include "label_writer-posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host-posix.h"
#include "label_rules.h"
#include "process.h"
#include "reasons.h"
#include "walk-posix.h"

// LabelFile's members, once Held is complete.
#include "label_file-members.h"

namespace quorv {

namespace {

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

}  // namespace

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

ssize_t read_at(int fd, char* buffer, std::size_t size, off_t offset) {
  ssize_t got;
  while ((got = ::pread(fd, buffer, size, offset)) < 0 && errno == EINTR) {
  }
  return got;
}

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
  // Another member's current label, whose times are its owner's to set.
  struct stat info;
  const State& host = *state_;
  if (host.me != 0 && ::fstat(held.file.get(), &info) == 0 &&
      info.st_uid != host.me) {
    facts.foreign = foreign_of(host, info);
  }
  return std::nullopt;
}

WriteStatus LabelWriter::write_over(LabelFile& file,
                                    std::string_view contents) {
  Held& held = file.held();
  if (held.device) return write_to_device(held.file.release(), contents);
  return write_from_start(held.file.release(), contents, held.size);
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
