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
// environment (looked at, never set: no locale touches the data);
// "console" on Windows, whose console shows any character.
std::string terminal_charset();

// The character set a person reads `file` in, wherever it goes: the
// locale's LC_CTYPE on POSIX; on Windows "console" on a console, and
// elsewhere the ANSI code page's ("CP932" for 932, "UTF-8" for 65001, ""
// for any other).
std::string reader_charset(std::FILE* file);

// The locale that messages are shown for, as LanguageFacts::locale says:
// POSIX takes LC_ALL, LC_MESSAGES or LANG and gives "C" when that locale
// is not installed; Windows takes them too, and with none set, the user's
// interface language ("ja" or "en").
std::string messages_locale();

// The system's own words for the error whose English words (as the C
// locale says them) are `english`, in the language of messages, as UTF-8;
// nullopt when `english` is no such error or the system has no words in
// that language. Windows gives nullopt: its words come in the interface
// language already.
std::optional<std::string> system_reason(std::string_view english);

// True when write_in_charset can write in `charset` and that character set
// keeps ASCII as ASCII (UTF-16, UTF-32 and UTF-7 do not): any such name
// iconv knows on POSIX; "UTF-8", "CP932" and "console" on Windows.
bool knows_charset(const std::string& charset);

// Shift JIS (code page 932) bytes as UTF-8. A byte sequence that is no
// character of code page 932 becomes U+FFFD; nothing is dropped.
std::string cp932_to_utf8(std::string_view bytes);

// UTF-8 text as Shift JIS (code page 932) bytes, or nullopt when a
// character has no code page 932 form (no stand-in is ever taken).
std::optional<std::string> utf8_to_cp932(std::string_view utf8);

// Writes UTF-8 text to `file` in `charset`; a character the charset lacks
// is shown as <U+XXXX>. "console" writes through the console's wide-character
// output. False when the write failed, with the host's reason.
bool write_in_charset(std::FILE* file, std::string_view utf8,
                      const std::string& charset, std::string* reason);

}  // namespace quorv

#endif  // QUORV_TERMINAL_H_
