#ifndef QUORV_HOST_WIN32_H_
#define QUORV_HOST_WIN32_H_

// What the Windows host files share: names between Shift JIS and UTF-16,
// the system's words for an error, and handles that close themselves.

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>

#include "bytes.h"
#include "files.h"
#include "reasons.h"

namespace quorv {

// Every narrow string of the program is Shift JIS, whatever code page the
// system runs with; the API is spoken to in UTF-16 only.
inline constexpr UINT kShiftJis = 932;

// A path too long for the API's MAX_PATH as Windows takes one of any length:
// absolute and normalised (GetFullPathNameW takes "..", "." and '/'), after
// \\?\ (\\?\UNC\ for \\server\share). The program's manifest asks for
// long paths too, which Windows grants where LongPathsEnabled is set.
inline std::wstring long_path_form(const std::wstring& path) {
  // A folder's path must leave room for an 8.3 name.
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) {
    return path;
  }
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length =
      ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Converts a Shift JIS name for the API. A NUL byte would cut the name short
// and designate another file, and a byte that is no character could be
// read as several; either way the name names nothing, as does one that
// to_narrow spelled by a code point.
inline bool to_wide(const std::string& narrow, std::wstring* wide) {
  wide->clear();
  if (narrow.find('\0') != std::string::npos) return false;
  // A character to_narrow could not spell, which no name holds.
  if (narrow.find("<U+") != std::string::npos) return false;
  if (narrow.empty()) return true;
  const int size = static_cast<int>(narrow.size());
  const int length = ::MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS,
                                           narrow.data(), size, nullptr, 0);
  if (length <= 0) return false;
  wide->resize(length);
  if (::MultiByteToWideChar(kShiftJis, MB_ERR_INVALID_CHARS, narrow.data(),
                            size, wide->data(), length) != length) {
    return false;
  }
  *wide = long_path_form(*wide);
  return true;
}

// A character Shift JIS lacks becomes its code point, <U+00E9>, never a
// look-alike that could name another file: '<' is in no Windows name, so
// such a name names no file, and to_wide refuses it.
inline std::string to_narrow(const wchar_t* wide, std::size_t size) {
  std::string narrow;
  std::size_t at = 0;
  while (at < size) {
    const bool pair = at + 1 < size && wide[at] >= 0xD800 &&
                      wide[at] <= 0xDBFF && wide[at + 1] >= 0xDC00 &&
                      wide[at + 1] <= 0xDFFF;
    const int units = pair ? 2 : 1;
    char bytes[8];
    BOOL lacking = FALSE;
    const int length =
        ::WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide + at, units,
                              bytes, sizeof bytes, "?", &lacking);
    if (length > 0 && !lacking) {
      narrow.append(bytes, static_cast<std::size_t>(length));
    } else {
      const unsigned long code =
          pair ? 0x10000ul +
                     ((static_cast<unsigned long>(wide[at]) - 0xD800) << 10) +
                     (static_cast<unsigned long>(wide[at + 1]) - 0xDC00)
               : static_cast<unsigned long>(wide[at]);
      char shown[16];
      std::snprintf(shown, sizeof shown, "<U+%04lX>", code);
      narrow += shown;
    }
    at += static_cast<std::size_t>(units);
  }
  return narrow;
}

inline std::string to_narrow(const wchar_t* wide) {
  return to_narrow(wide, std::wcslen(wide));
}

// The system's words for an error code, in Shift JIS like every narrow
// string here.
inline std::string error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "error " + std::to_string(error);
  std::string narrow = to_narrow(text, length);
  ::LocalFree(text);
  // A reason stands inside a sentence of ours: no full stop of its own,
  // neither '.' nor a Japanese 。 (0x81 0x42, where that is a character).
  while (!narrow.empty()) {
    const char last = narrow.back();
    if (last == '\n' || last == '\r' || last == ' ' || last == '.') {
      narrow.pop_back();
      continue;
    }
    std::size_t start = 0;
    while (start < narrow.size() &&
           start + (starts_pair(narrow, start) ? 2 : 1) < narrow.size()) {
      start += starts_pair(narrow, start) ? 2 : 1;
    }
    if (narrow.compare(start, std::string::npos, "\x81\x42") != 0) break;
    narrow.resize(start);
  }
  return narrow;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

inline constexpr const char* kNoName =
    tr_noop("the name is no Shift JIS, or holds a NUL byte");
inline constexpr const char* kUnspellableName =
    tr_noop("its name has no Shift JIS spelling");
inline constexpr const char* kReservedName =
    tr_noop("a reserved name on Windows");

// Why to_wide refused `narrow`: a name to_narrow wrote by its code points,
// or one that is no Shift JIS.
inline const char* no_wide(const std::string& narrow) {
  return narrow.find("<U+") != std::string::npos ? kUnspellableName : kNoName;
}

// True for the names Windows keeps for devices, whatever the extension:
// CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9. A menu named PRN._ would
// otherwise print its labels, and CON._ be read from the console.
inline bool reserved_name(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/:");
  std::wstring base = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  base = base.substr(0, base.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  for (wchar_t& c : base) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") {
    return true;
  }
  return base.size() == 4 &&
         (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0) &&
         base[3] >= L'1' && base[3] <= L'9';
}

// The folder part of `path`, up to and with its last separator.
inline std::wstring folder_of(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? std::wstring()
                                     : path.substr(0, slash + 1);
}

// The running module's own UTF-16 path, or empty.
inline std::wstring own_wide_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(),
                                              static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);
  }
}

// A file's identity from what the system says of its handle, and whether
// it has other names.
FileId id_of(const BY_HANDLE_FILE_INFORMATION& info);
bool identify(HANDLE handle, FileId* id, bool* other_names = nullptr);

// Opens `path` as CreateFileW does, sharing reading and writing; nullptr on
// failure, with the error in GetLastError().
// Makes an InputFile of the open ordinary file `handle`, which it then
// owns.
InputFile input_of(Handle handle);

Handle open_handle(const std::wstring& path, DWORD access, DWORD creation,
                   DWORD flags = FILE_ATTRIBUTE_NORMAL);

// A label is opened as the name itself, never through a link or junction:
// such a reparse point is then seen, and refused.
inline constexpr DWORD kLabelFlags =
    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
inline constexpr const char* kReparsePoint =
    tr_noop("a link or junction (reparse point)");
// What no search lists as a file.
inline constexpr DWORD kNotOrdinary =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_DEVICE;

// Calls `visit` with the UTF-16 path and the Shift JIS name of each entry
// of the folder `dir`; says in the listing whether it got to the end.
Listing each_name(
    const std::string& dir,
    const std::function<void(Listing& listing, const std::wstring& path,
                             std::string name)>& visit);

// Opens the Shift JIS `path` for reading: an ordinary file only, unless
// `stream`; without `follow_links`, never through a reparse point.
InputFile open_narrow(const std::string& path, bool stream, bool follow_links);

}  // namespace quorv

#endif  // QUORV_HOST_WIN32_H_
