#include "terminal.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bytes.h"
#include "host-win32.h"

namespace quorv {

namespace {

// GetConsoleMode fails on a handle that is no console, so a file or a pipe gives false; the mode
// itself is not used.
bool is_console(HANDLE handle) {
  DWORD mode;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

HANDLE handle_of(std::FILE* file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

std::wstring utf8_to_wide(std::string_view utf8) {
  // MultiByteToWideChar treats a length of zero as an error, so empty text is answered first.
  if (utf8.empty()) return std::wstring();
  const int size = static_cast<int>(utf8.size());
  // This call only measures; the second fills a string of that size. With flags 0, malformed UTF-8
  // does not fail the call, unlike in utf8_to_cp932.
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
  return charset == "console" || charset == "CP932" || is_utf8_charset(charset);
}

std::string reader_charset(std::FILE* file) {
  if (is_terminal(file)) return "console";
  switch (::GetACP()) {
    case kShiftJis:
      return "CP932";
    case CP_UTF8:
      return "UTF-8";
    default:
      return "";
  }
}

std::string messages_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* set = std::getenv(variable);
    // An empty variable counts as unset: with LC_ALL empty and LANG "ja_JP", the result is
    // "ja_JP".
    if (set != nullptr && *set != '\0') return set;
  }
  return PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_JAPANESE ? "ja"
                                                                      : "en";
}

std::optional<std::string> system_reason(std::string_view) {
  return std::nullopt;
}

std::optional<std::string> utf8_to_cp932(std::string_view utf8) {
  // Empty text converts to an empty string; further down, its zero length would come out as
  // nullopt.
  if (utf8.empty()) return std::string();
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                           utf8.data(), size, nullptr, 0);
  // Malformed UTF-8 ends here, as MB_ERR_INVALID_CHARS makes the measuring call return 0.
  if (length <= 0) return std::nullopt;
  std::wstring wide(length, L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size,
                        wide.data(), length);
  BOOL stand_in = FALSE;
  const int made =
      ::WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide.data(),
                            length, nullptr, 0, nullptr, &stand_in);
  if (made <= 0 || stand_in) return std::nullopt;
  std::string out(made, '\0');
  ::WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                        out.data(), made, nullptr, &stand_in);
  return out;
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
      // A pair that names no character: its second byte is read anew, as
      // iconv does, so that an ASCII byte there is not lost.
      i += 1;
      continue;
    }
    char out[8];
    // For CP_UTF8 the last two arguments must be null, or the call fails.
    const int made = ::WideCharToMultiByte(CP_UTF8, 0, wide, length, out,
                                           sizeof out, nullptr, nullptr);
    utf8.append(out, made > 0 ? made : 0);
    i += width;
  }
  return utf8;
}

bool write_in_charset(std::FILE* file, std::string_view utf8,
                      const std::string& charset, std::string* reason) {
  const HANDLE handle = handle_of(file);
  std::string converted;
  if (charset == "CP932") {
    const std::wstring wide = utf8_to_wide(utf8);
    converted = to_narrow(wide.data(), wide.size());
    utf8 = converted;
  }
  if (charset != "console" || !is_console(handle)) {
    if (std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size()) {
      return true;
    }
    *reason = std::strerror(errno);
    return false;
  }
  // The console takes UTF-16 whatever its code page; what is buffered goes
  // first, so that the lines keep their order.
  std::fflush(file);
  std::wstring wide;
  for (const wchar_t c : utf8_to_wide(utf8)) {
    if (c == L'\n') wide.push_back(L'\r');
    wide.push_back(c);
  }
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data() + done,
                         static_cast<DWORD>(wide.size() - done), &written,
                         nullptr) ||
        written == 0) {
      *reason = error_text(::GetLastError());
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace quorv
