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
// waits while a label's bytes change. Windows runs the handler on a thread
// of its own: it takes the section the writer holds, so it goes on only
// when the bytes are whole, and then lets the default handler end the
// process as usual.
CRITICAL_SECTION writing;
volatile LONG noting = 0;
volatile LONG noted_event = 0;  // The event + 1, or 0.

BOOL WINAPI end_after_writing(DWORD event) {
  const bool request = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  if (request && noting != 0 &&
      ::InterlockedCompareExchange(&noted_event, static_cast<LONG>(event) + 1,
                                   0) == 0) {
    return TRUE;
  }
  ::EnterCriticalSection(&writing);
  return FALSE;
}

void install_once() {
  static const bool installed = [] {
    ::InitializeCriticalSection(&writing);
    return ::SetConsoleCtrlHandler(end_after_writing, TRUE) != 0;
  }();
  (void)installed;
}

// Beside the labels, hidden so that no search lists it; Windows deletes it
// when its handle closes, also when the process dies.
constexpr wchar_t kLockName[] = L".quorv-lock";

}  // namespace

Arguments program_arguments(int argc, char** argv) {
  // The narrow argv is in the system's code page; ask for the real text.
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) {
    return {std::vector<std::string>(argv, argv + argc), std::string()};
  }
  Arguments arguments;
  for (int i = 0; i < count; ++i) {
    arguments.words.push_back(to_narrow(words[i]));
    // argv[0] plays no part: the program's path comes from the module.
    if (i > 0 && !spells_exactly(words[i]) && arguments.error.empty()) {
      arguments.error = "argument " + std::to_string(i) + " (" +
                        arguments.words.back() +
                        ") holds a character that Shift JIS (code page "
                        "932) cannot spell";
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
  // What a process that Ctrl-C ended exits with.
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

std::string own_path(const char*) {
  const std::wstring path = own_wide_path();
  return to_narrow(path.data(), path.size());
}

DeferredInterruptions::DeferredInterruptions() {
  install_once();
  ::EnterCriticalSection(&writing);
}

DeferredInterruptions::~DeferredInterruptions() {
  ::LeaveCriticalSection(&writing);
}

DirectoryLock::~DirectoryLock() {
  if (handle_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

DirectoryLock lock_directory(const std::string& dir,
                             const std::function<void()>& on_wait) {
  DirectoryLock lock;
  std::wstring wide;
  if (!to_wide(dir, &wide)) return lock;
  const std::wstring path = wide + kLockName;
  bool told = false;
  while (true) {
    // Opened unshared: a second run's open fails until this one's closes.
    const HANDLE handle = ::CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      lock.handle_ = reinterpret_cast<std::intptr_t>(handle);
      return lock;
    }
    // A missing or read-only folder: go on without a lock.
    if (::GetLastError() != ERROR_SHARING_VIOLATION) return lock;
    if (!told) {
      on_wait();
      told = true;
    }
    ::Sleep(50);
  }
}

}  // namespace quorv
