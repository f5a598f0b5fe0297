#ifndef QUORV_PROCESS_H_
#define QUORV_PROCESS_H_

// The host's process: its arguments and own path, the requests to end it,
// and the lock that keeps two runs apart (process-posix.cc,
// process-win32.cc).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorv {

struct Arguments {
  std::vector<std::string> words;  // argv[0] first.
  // Why the arguments cannot be taken as they are: on Windows, one holds a
  // character that Shift JIS cannot spell (a '?' in its place would be a
  // wildcard). Empty when they can.
  std::string error;
};

// The program's arguments as byte strings: Shift JIS on Windows, the bytes
// given elsewhere.
Arguments program_arguments(int argc, char** argv);

// A reader that goes away (a closed pipe), and a file grown past the size
// limit (ulimit -f), make writes fail with their reason instead of ending
// the process: the run goes on and says so.
void ignore_write_signals();

// From now on Ctrl-C and termination requests (POSIX: INT, TERM, HUP;
// Windows: Ctrl-C, Ctrl-Break) are noted rather than obeyed at once, so
// that the run can stop after a whole label and a whole report line. A
// second request ends the process at once, though never in the middle of
// a label's bytes. An ignored signal stays ignored.
void note_interruptions();

// The request noted since note_interruptions(), or 0.
int interruption();

// Ends the process by the request noted, as the request itself would have.
[[noreturn]] void end_by_interruption();

// While one lives, a termination request that note_interruptions() did not
// take waits: a label's bytes are changed whole or not at all.
class DeferredInterruptions {
 public:
  DeferredInterruptions();
  ~DeferredInterruptions();
  DeferredInterruptions(const DeferredInterruptions&) = delete;
  DeferredInterruptions& operator=(const DeferredInterruptions&) = delete;
};

// The path of the running executable, with its directory. POSIX derives it
// from `argv0`; Windows asks for the module's own path. Empty only when the
// host cannot tell at all.
std::string own_path(const char* argv0);

// A run's hold on its label directory, so that two runs never write the
// same labels at once. Released when destroyed, and by the host when the
// process dies.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(DirectoryLock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNone;
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  DirectoryLock& operator=(DirectoryLock&&) = delete;

  bool held() const { return handle_ != kNone; }

 private:
  friend DirectoryLock lock_directory(const std::string&,
                                      const std::function<void()>&);
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

// Takes the lock on directory `dir` (empty: the current one). While another
// run holds it, calls `on_wait` once and waits. When the directory cannot be
// locked for another reason (it is missing, or its file system has no
// locks), returns a lock that is not held: the run goes on without one.
DirectoryLock lock_directory(const std::string& dir,
                             const std::function<void()>& on_wait);

}  // namespace quorv

#endif  // QUORV_PROCESS_H_
