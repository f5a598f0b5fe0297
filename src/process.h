#ifndef QUORV_PROCESS_H_
#define QUORV_PROCESS_H_

// The host's process: its arguments and own path, and the requests to end
// it (process-posix.cc, process-win32.cc).

#include <optional>
#include <string>
#include <vector>

namespace quorv {

struct Arguments {
  std::vector<std::string> words;  // argv[0] first.
  // The number of the first argument that cannot be taken as it is, or 0:
  // on Windows, one that holds a character that Shift JIS cannot spell (a
  // '?' in its place would be a wildcard).
  int unspellable = 0;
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

// Where memory runs out while the stack must still grow, the kernel ends
// the program with SIGSEGV, not an error a run could answer: the stack a
// run needs is grown before it starts (or, where even that cannot be, the
// program says it is out of memory and exits with `status`). The workers'
// threads get small stacks of their own, for they need little.
void prepare_memory(int status);

// The room in bytes that a limit on the process's address space (ulimit
// -v) leaves it now; nullopt where no such limit is set.
std::optional<unsigned long long> address_space_left();

// The path of the current directory, as the host spells it; empty when
// the host cannot tell.
std::string current_directory();

// The path of the running executable, with its directory. POSIX derives it
// from `argv0`; Windows asks for the module's own path. Empty only when the
// host cannot tell at all.
std::string own_path(const char* argv0);

}  // namespace quorv

#endif  // QUORV_PROCESS_H_
