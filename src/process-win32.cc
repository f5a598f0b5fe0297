#include "process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

#include "host-win32.h"

namespace quorv {

namespace {

// True when Shift JIS spells every character of `wide`.
bool spells_exactly(const wchar_t* wide) {
  const int size = static_cast<int>(std::wcslen(wide));
  if (size == 0) return true;
  BOOL lacking = FALSE;
  const int length = ::WideCharToMultiByte(
      kShiftJis, WC_NO_BEST_FIT_CHARS, wide, size, nullptr, 0, "?", &lacking);
  return length > 0 && !lacking;
}

// Ctrl-C, Ctrl-Break and a closed console. The first Ctrl-C or Ctrl-Break
// of a run is noted, for the run to stop at the next whole label; any other
// waits while labels' bytes change. Windows runs the handler on a thread
// of its own: it takes the lock the writers share, alone, so it goes on
// only when every label's bytes are whole, and then ends the process.
SRWLOCK writing = SRWLOCK_INIT;
thread_local int writes_here = 0;  // Nested deferrals share one hold.
volatile LONG noting = 0;
volatile LONG noted_event = 0;  // The event + 1, or 0.

// What an interrupted run exits with: Linux's statuses for SIGINT and
// SIGTERM, which a .bat's "if errorlevel 1" sees, as it does not the
// negative STATUS_CONTROL_C_EXIT that Windows' own handler gives.
UINT status_of(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 130 : 143;
}

BOOL WINAPI end_after_writing(DWORD event) {
  const bool request = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  if (request && noting != 0 &&
      ::InterlockedCompareExchange(&noted_event, static_cast<LONG>(event) + 1,
                                   0) == 0) {
    return TRUE;
  }
  ::AcquireSRWLockExclusive(&writing);
  ::ExitProcess(status_of(event));
  return TRUE;
}

void install_once() {
  static const bool installed = [] {
    return ::SetConsoleCtrlHandler(end_after_writing, TRUE) != 0;
  }();
  (void)installed;
}

}  // namespace

// Windows sets no such limit on a process of its own accord.
std::optional<unsigned long long> address_space_left() { return std::nullopt; }

Arguments program_arguments(int argc, char** argv) {
  // The narrow argv is in the system's code page; ask for the real text.
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) {
    return {std::vector<std::string>(argv, argv + argc), 0};
  }
  Arguments arguments;
  for (int i = 0; i < count; ++i) {
    arguments.words.push_back(to_narrow(words[i]));
    // argv[0] plays no part: the program's path comes from the module.
    if (i > 0 && !spells_exactly(words[i]) && arguments.unspellable == 0) {
      arguments.unspellable = i;
    }
  }
  ::LocalFree(words);
  return arguments;
}

void ignore_write_signals() {
  // A write to a pipe whose reader is gone fails here anyway.
}

void note_interruptions() {
  install_once();
  ::InterlockedExchange(&noting, 1);
}

int interruption() { return static_cast<int>(noted_event); }

void end_by_interruption() {
  const LONG noted = noted_event;
  ::ExitProcess(
      status_of(noted != 0 ? static_cast<DWORD>(noted - 1) : CTRL_CLOSE_EVENT));
}

std::string current_directory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::string();
  std::wstring path(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, path.data());
  if (length == 0 || length >= size) return std::string();
  return to_narrow(path.data(), length);
}

std::string own_path(const char*) {
  const std::wstring path = own_wide_path();
  return to_narrow(path.data(), path.size());
}

void prepare_memory(int) {
  // The main thread's stack is reserved whole when the program starts, and
  // a thread's when it is made: nothing to grow here.
}

DeferredInterruptions::DeferredInterruptions() {
  install_once();
  if (writes_here++ == 0) ::AcquireSRWLockShared(&writing);
}

DeferredInterruptions::~DeferredInterruptions() {
  if (--writes_here == 0) ::ReleaseSRWLockShared(&writing);
}

}  // namespace quorv
