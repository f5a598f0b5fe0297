#include "platform.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>
#include <memory>
#include <string>
#include <utility>

#include "common.h"

namespace quorv {

namespace {

// Every narrow string of the program is Shift JIS, whatever code page the
// system runs with; the API is spoken to in UTF-16 only.
constexpr UINT kShiftJis = 932;

// Converts a Shift JIS name for the API. A NUL byte would cut the name short
// and designate another file, and a byte that is no character could be
// read as several; either way the name names nothing.
bool to_wide(const std::string& narrow, std::wstring* wide) {
  wide->clear();
  if (narrow.find('\0') != std::string::npos) return false;
  if (narrow.empty()) return true;
  const int size = static_cast<int>(narrow.size());
  const int length = ::MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS,
                                           narrow.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide->resize(length);
  return ::MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, narrow.data(),
                               size, wide->data(), length) == length;
}

// A character Shift JIS lacks becomes '?', never a look-alike that could
// name another file; '?' names no file at all.
std::string to_narrow(const wchar_t* wide, std::size_t size) {
  if (size == 0) return std::string();
  const int length =
      ::WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide,
                            static_cast<int>(size), nullptr, 0, "?", nullptr);
  if (length <= 0) return std::string();
  std::string narrow(length, '\0');
  ::WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide,
                        static_cast<int>(size), narrow.data(), length, "?",
                        nullptr);
  return narrow;
}

std::string to_narrow(const wchar_t* wide) {
  return to_narrow(wide, std::wcslen(wide));
}

bool identify(HANDLE handle, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  id->device = info.dwVolumeSerialNumber;
  id->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
              info.nFileIndexLow;
  return true;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle open_handle(const std::wstring& path, DWORD access, DWORD creation) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(
        bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// True when the file, whose size is that of `contents`, holds exactly
// them: one read of one byte more. nullopt when the read fails.
std::optional<bool> holds(HANDLE handle, std::string_view contents) {
  std::string old(contents.size() + 1, '\0');
  DWORD got = 0;
  if (!::ReadFile(handle, old.data(), static_cast<DWORD>(old.size()), &got,
                  nullptr)) {
    return std::nullopt;
  }
  return std::string_view(old.data(), got) == contents;
}

// Ctrl-C, Ctrl-Break and a closed console wait while a label's bytes change.
// Windows runs the handler on a thread of its own: it takes the section the
// writer holds, so it goes on only when the bytes are whole, and then lets
// the default handler end the process as usual.
CRITICAL_SECTION writing;

BOOL WINAPI end_after_writing(DWORD) {
  ::EnterCriticalSection(&writing);
  return FALSE;
}

class DeferredSignals {
 public:
  DeferredSignals() {
    static const bool installed = [] {
      ::InitializeCriticalSection(&writing);
      return ::SetConsoleCtrlHandler(end_after_writing, TRUE) != 0;
    }();
    (void)installed;
    ::EnterCriticalSection(&writing);
  }
  ~DeferredSignals() { ::LeaveCriticalSection(&writing); }
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
};

// The system's words for an error code, in Shift JIS like every narrow
// string here.
std::string error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "error " + std::to_string(error);
  std::string narrow = to_narrow(text, length);
  ::LocalFree(text);
  while (!narrow.empty() && (narrow.back() == '\n' || narrow.back() == '\r' ||
                             narrow.back() == ' ' || narrow.back() == '.')) {
    narrow.pop_back();
  }
  return narrow;
}

// A failure, with `why`, or what the system says of the call that just
// failed.
WriteStatus failure(WriteResult result, const char* why = nullptr) {
  return {result, why != nullptr ? why : error_text(::GetLastError())};
}

WriteStatus success(WriteResult result) { return {result, std::string()}; }

// Closes `handle` and gives `status`; a failed close fails a write that had
// succeeded so far.
WriteStatus closed(Handle handle, WriteStatus status) {
  if (!::CloseHandle(handle.release()) && status.reason.empty()) {
    return failure(WriteResult::kCantWrite);
  }
  return status;
}

constexpr char kNoName[] = "the name is no Shift JIS, or holds a NUL byte";

// Beside the labels, hidden so that no search lists it; Windows deletes it
// when its handle closes, also when the process dies.
constexpr wchar_t kLockName[] = L".quorv-lock";

constexpr DWORD kNotOrdinary = FILE_ATTRIBUTE_DIRECTORY |
                               FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_DEVICE;

// Calls `visit` with the UTF-16 path and the Shift JIS name of each entry
// of the folder `dir`. False when the folder cannot be listed; an empty one
// is listed.
bool each_name(const std::string& dir,
               const std::function<void(const std::wstring& path,
                                        std::string name)>& visit) {
  std::wstring wide_dir;
  if (!to_wide(dir, &wide_dir)) return false;
  const std::wstring pattern = wide_dir + L"*";
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    visit(wide_dir + found.cFileName, to_narrow(found.cFileName));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return true;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  // The narrow argv is in the system's code page; ask for the real text.
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (words == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(to_narrow(words[i]));
  ::LocalFree(words);
  return arguments;
}

std::string own_path(const char*) {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(),
                                              static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) return to_narrow(path.data(), length);
    path.resize(path.size() * 2);
  }
}

std::optional<std::vector<std::string>> list_files(
    const std::string& dir,
    const std::function<bool(std::string_view name)>& wanted) {
  std::vector<std::string> names;
  const bool listed =
      each_name(dir, [&](const std::wstring& path, std::string name) {
        if (!wanted(name)) return;
        // Judged by its UTF-16 name, not by the search's data, in which Wine
        // shows a FIFO or a socket as a file. A name with a character Shift
        // JIS lacks is kept, with '?' for it, so that the failure to open it
        // is reported.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & kNotOrdinary) == 0) {
          names.push_back(std::move(name));
        }
      });
  if (!listed) return std::nullopt;
  return names;
}

std::FILE* open_input(const std::string& path, FileId* id) {
  std::wstring wide;
  if (!to_wide(path, &wide)) return nullptr;
  Handle handle = open_handle(wide, GENERIC_READ, OPEN_EXISTING);
  if (!handle || ::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    return nullptr;
  }
  FileId found;
  if (!identify(handle.get(), &found)) return nullptr;
  const int fd = ::_open_osfhandle(
      reinterpret_cast<std::intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return nullptr;
  handle.release();  // The descriptor owns it now.
  std::FILE* file = ::_fdopen(fd, "rb");
  if (file == nullptr) {
    ::_close(fd);
    return nullptr;
  }
  // TextReader reads whole blocks; a second buffer would only copy them.
  std::setvbuf(file, nullptr, _IONBF, 0);
  *id = found;
  return file;
}

WriteStatus replace_file(const std::string& path, std::string_view contents,
                         const FileId* keep) {
  std::wstring wide;
  if (!to_wide(path, &wide)) return failure(WriteResult::kCantCreate, kNoName);
  {
    // A file this call creates cannot be the menu being read, and nobody
    // else has seen it: create, write, close is all it takes.
    const DeferredSignals deferred;
    Handle created = open_handle(wide, GENERIC_WRITE, CREATE_NEW);
    if (created) {
      const bool written = write_all(created.get(), contents);
      return closed(std::move(created), written
                                            ? success(WriteResult::kCreated)
                                            : failure(WriteResult::kCantWrite));
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      return failure(WriteResult::kCantCreate);
    }
  }

  // Opened without truncation: the old bytes stay until new ones are over
  // them. A read-only file or a directory fails here.
  bool readable = true;
  Handle handle = open_handle(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (!handle && ::GetLastError() == ERROR_ACCESS_DENIED) {
    readable = false;
    handle = open_handle(wide, GENERIC_WRITE, OPEN_ALWAYS);
  }
  if (!handle) return failure(WriteResult::kCantCreate);
  const DWORD type = ::GetFileType(handle.get());
  if (type == FILE_TYPE_PIPE) {
    return closed(std::move(handle),
                  failure(WriteResult::kCantCreate, "a pipe is in its place"));
  }
  if (type != FILE_TYPE_DISK) {
    // A device such as NUL: nothing to compare.
    const bool written = write_all(handle.get(), contents);
    return closed(std::move(handle), written
                                         ? success(WriteResult::kChanged)
                                         : failure(WriteResult::kCantWrite));
  }
  FileId id;
  LARGE_INTEGER size;
  if (!identify(handle.get(), &id) || !::GetFileSizeEx(handle.get(), &size)) {
    return closed(std::move(handle), failure(WriteResult::kCantCreate));
  }
  if (keep != nullptr && id == *keep) {
    return closed(std::move(handle), failure(WriteResult::kCantCreate,
                                             "it is the menu file being read"));
  }
  const auto old_size = static_cast<std::uint64_t>(size.QuadPart);
  if (readable && old_size == contents.size()) {
    const std::optional<bool> same = holds(handle.get(), contents);
    if (!same) {
      return closed(std::move(handle), failure(WriteResult::kCantCreate));
    }
    if (*same) {
      // To any other program the label looks rewritten, as it always did.
      FILETIME now;
      ::GetSystemTimeAsFileTime(&now);
      const bool touched = ::SetFileTime(handle.get(), nullptr, &now, &now);
      return closed(std::move(handle), touched
                                           ? success(WriteResult::kUnchanged)
                                           : failure(WriteResult::kCantWrite));
    }
  }
  bool written;
  {
    const DeferredSignals deferred;
    LARGE_INTEGER start = {};
    written = ::SetFilePointerEx(handle.get(), start, nullptr, FILE_BEGIN) &&
              write_all(handle.get(), contents) &&
              (old_size <= contents.size() || ::SetEndOfFile(handle.get()));
  }
  return closed(std::move(handle), written ? success(WriteResult::kChanged)
                                           : failure(WriteResult::kCantWrite));
}

WriteStatus probe_file(const std::string& path, std::string_view contents,
                       const FileId* keep) {
  std::wstring wide;
  if (!to_wide(path, &wide)) return failure(WriteResult::kCantCreate, kNoName);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a missing name in an existing folder can be made.
    return ::GetLastError() == ERROR_FILE_NOT_FOUND
               ? success(WriteResult::kCreated)
               : failure(WriteResult::kCantCreate);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return failure(WriteResult::kCantCreate, "a folder is in its place");
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return failure(WriteResult::kCantCreate, "it is read-only");
  }
  Handle handle = open_handle(wide, GENERIC_READ, OPEN_EXISTING);
  if (!handle) return failure(WriteResult::kCantCreate);
  const DWORD type = ::GetFileType(handle.get());
  if (type == FILE_TYPE_PIPE) {
    return failure(WriteResult::kCantCreate, "a pipe is in its place");
  }
  if (type != FILE_TYPE_DISK) return success(WriteResult::kChanged);
  FileId id;
  LARGE_INTEGER size;
  if (!identify(handle.get(), &id) || !::GetFileSizeEx(handle.get(), &size)) {
    return failure(WriteResult::kCantCreate);
  }
  if (keep != nullptr && id == *keep) {
    return failure(WriteResult::kCantCreate, "it is the menu file being read");
  }
  if (static_cast<std::uint64_t>(size.QuadPart) != contents.size()) {
    return success(WriteResult::kChanged);
  }
  const std::optional<bool> same = holds(handle.get(), contents);
  if (!same) return failure(WriteResult::kCantCreate);
  return success(*same ? WriteResult::kUnchanged : WriteResult::kChanged);
}

std::optional<std::vector<FoundFile>> list_plain_files(
    const std::string& dir,
    const std::function<bool(std::string_view name)>& wanted) {
  std::vector<FoundFile> files;
  const bool listed = each_name(dir, [&](const std::wstring& path,
                                         std::string name) {
    if (!wanted(name)) return;
    // Judged by its name, as in list_files; links (reparse points) are
    // never taken.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (kNotOrdinary | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return;
    }
    const HANDLE handle = ::CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    FileId id;
    const bool known =
        ::GetFileType(handle) == FILE_TYPE_DISK && identify(handle, &id);
    ::CloseHandle(handle);
    if (known) files.push_back({std::move(name), id});
  });
  if (!listed) return std::nullopt;
  return files;
}

bool remove_file(const std::string& path, std::string* reason) {
  std::wstring wide;
  if (!to_wide(path, &wide)) {
    *reason = kNoName;
    return false;
  }
  if (::DeleteFileW(wide.c_str())) return true;
  *reason = error_text(::GetLastError());
  return false;
}

bool is_directory(const std::string& dir) {
  std::wstring wide;
  if (!to_wide(dir.empty() ? "." : dir, &wide)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

HANDLE handle_of(std::FILE* file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

std::wstring utf8_to_wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(length > 0 ? length : 0, L'\0');
  if (length > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  }
  return wide;
}

}  // namespace

bool is_terminal(std::FILE* file) { return is_console(handle_of(file)); }

std::string terminal_charset() { return "console"; }

bool knows_charset(const std::string& charset) {
  return charset == "console" || is_utf8_charset(charset);
}

std::string cp932_to_utf8(std::string_view bytes) {
  std::string utf8;
  for (std::size_t i = 0; i < bytes.size();) {
    // One character at a time, so that a bad one becomes U+FFFD alone.
    const std::size_t width = starts_pair(bytes, i) ? 2 : 1;
    // Windows maps these bytes, which code page 932 leaves undefined, to
    // stand-ins such as U+0080; they are no characters.
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool undefined =
        width == 1 && (byte == 0x80 || byte == 0xA0 || byte >= 0xFD);
    wchar_t wide[2];
    const int length =
        undefined ? 0
                  : ::MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS,
                                          bytes.data() + i,
                                          static_cast<int>(width), wide, 2);
    if (length <= 0) {
      utf8.append("\xEF\xBF\xBD");
    } else {
      char out[8];
      const int made = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, out,
                                             sizeof out, nullptr, nullptr);
      utf8.append(out, made > 0 ? made : 0);
    }
    i += width;
  }
  return utf8;
}

void write_in_charset(std::FILE* file, std::string_view utf8,
                      const std::string& charset) {
  const HANDLE handle = handle_of(file);
  if (charset != "console" || !is_console(handle)) {
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    return;
  }
  // The console takes UTF-16 whatever its code page; what is buffered goes
  // first, so that the lines keep their order.
  std::fflush(file);
  std::wstring wide;
  for (const wchar_t c : utf8_to_wide(utf8)) {
    if (c == L'\n') wide.push_back(L'\r');
    wide.push_back(c);
  }
  DWORD written = 0;
  ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()),
                  &written, nullptr);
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
