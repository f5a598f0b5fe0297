#ifndef QUORV_TERMINAL_H_
#define QUORV_TERMINAL_H_

// The host's terminals and character sets: whether output goes to a
// person, and the conversions that show it Shift JIS (terminal-posix.cc,
// terminal-win32.cc).

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quorv {

// True when `file` goes to a terminal (a console on Windows).
bool is_terminal(std::FILE* file);

// The character set a terminal shows, by the locale's LC_CTYPE from the
// environment (which is set back at once: no locale touches the data);
// "console" on Windows, whose console shows any character.
std::string terminal_charset();

// True when write_in_charset can write in `charset` and that character set
// keeps ASCII as ASCII (UTF-16, UTF-32 and UTF-7 do not): any such name
// iconv knows on POSIX; "UTF-8" and "console" on Windows.
bool knows_charset(const std::string& charset);

// Shift JIS (code page 932) bytes as UTF-8. A byte sequence that is no
// character of code page 932 becomes U+FFFD; nothing is dropped.
std::string cp932_to_utf8(std::string_view bytes);

// UTF-8 text as Shift JIS (code page 932) bytes, or nullopt when a
// character has no code page 932 form (no stand-in is ever taken).
std::optional<std::string> utf8_to_cp932(std::string_view utf8);

// Writes UTF-8 text to `file` in `charset`; a character the charset lacks
// becomes '?'. "console" writes through the console's wide-character
// output. False when the write failed, with the host's reason.
bool write_in_charset(std::FILE* file, std::string_view utf8,
                      const std::string& charset, std::string* reason);

}  // namespace quorv

#endif  // QUORV_TERMINAL_H_
