#ifndef QUORV_HOST_POSIX_H_
#define QUORV_HOST_POSIX_H_

// What the POSIX host files share.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "files.h"
#include "reasons.h"

namespace quorv {

// A NUL byte (say from an "ld" value) would silently cut the name short and
// designate another file, so such a path names nothing.
inline bool names_nothing(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

inline constexpr const char* kNul = tr_noop("the name holds a NUL byte");

// The C library's words for the errno value `error`, safe on any thread
// (strerror is not): they stay valid at least until this thread asks again.
const char* error_text(int error);

// Calls `visit` with each visible entry of the directory `name`, opened
// from `dir` (AT_FDCWD: as spelled), that `wanted` accepts, and with its
// type as the directory tells it; a name beginning with '.' (hidden, "."
// and "..") is not even offered. Says in the listing whether the directory
// could be listed to its end.
Listing each_wanted_name(
    int dir, const char* name,
    const std::function<bool(std::string_view name)>& wanted,
    const std::function<void(Listing& listing, const char* name,
                             unsigned char type)>& visit);

// Folders of the run's own that a request to stop (INT, TERM, HUP) removes
// before it ends the process, if they are empty by then: the name
// `name` of the folder open as `dir`, which stays open until
// forget_folders_at_end(). Safe from any thread; at most 256 are kept.
void remove_folder_at_end(int dir, const char* name);
void forget_folders_at_end();

// The identity of the file `info` describes.
FileId id_of(const struct stat& info);

// Makes an InputFile of the open descriptor `fd`, which it then owns;
// `stream` allows anything but a directory, otherwise only an ordinary file
// is taken.
InputFile input_from(int fd, bool stream);

// An InputFile that could not be had: refused for `why`, or failed with the
// errno value `error`.
InputFile input_refused(const char* why);
InputFile input_failure(int error);

// A descriptor, closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The target of the symbolic link `name` in the directory `dir` (AT_FDCWD:
// as spelled; "" with an O_PATH descriptor of the link itself), or empty,
// with errno, when it cannot be read.
inline std::string read_link(int dir, const char* name) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length =
        ::readlinkat(dir, name, target.data(), target.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(length);
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace quorv

#endif  // QUORV_HOST_POSIX_H_
