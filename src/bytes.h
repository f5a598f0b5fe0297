#ifndef QUORV_BYTES_H_
#define QUORV_BYTES_H_

// What single bytes are: the classes of Shift JIS, ASCII case and white
// space, and the names people give character sets. Everything may use it.

#include <cstddef>
#include <string_view>

namespace quorv {

// True for the bytes that open a double-byte Shift JIS character.
constexpr bool is_lead_byte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// True for the bytes that may close a double-byte character. A lead byte
// followed by anything else is a byte of its own.
constexpr bool is_trail_byte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// True when a double-byte character starts at `pos` of `text`.
constexpr bool starts_pair(std::string_view text, std::size_t pos) {
  return pos + 1 < text.size() &&
         is_lead_byte(static_cast<unsigned char>(text[pos])) &&
         is_trail_byte(static_cast<unsigned char>(text[pos + 1]));
}

// The scanning white space: 0x09 to 0x0D and the blank.
constexpr bool is_space(unsigned char byte) {
  return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D);
}

constexpr bool is_digit(unsigned char byte) {
  return byte >= '0' && byte <= '9';
}

// An ASCII letter in upper case; every other byte as it is.
constexpr unsigned char fold_case(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z')
             ? static_cast<unsigned char>(byte - 'a' + 'A')
             : byte;
}

// Compares two byte strings, ASCII letters without regard to case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// True for the names of UTF-8 as people spell them: UTF-8, utf8, UTF_8.
bool is_utf8_charset(std::string_view name);

// True when `bytes` are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool is_utf8(std::string_view bytes);

// Reads the UTF-8 character of `text` at `at`: its length, with its code
// point in `code`, or 0 for bytes that are no UTF-8 there (overlong forms,
// surrogates and code points past U+10FFFF included).
std::size_t utf8_character(std::string_view text, std::size_t at,
                           unsigned long* code);

// True for the names locales give strict Shift JIS: SHIFT_JIS, SJIS,
// WINDOWS-31J, in any case and with '-' or '_' as people spell them.
bool is_shift_jis_charset(std::string_view name);

// True for the names of EUC-JP ("EUC-JP", "eucJP", "EUCJP").
bool is_euc_jp_charset(std::string_view name);

// True for the character sets that shift state with escape sequences or
// other marks (ISO-2022-*, UTF-7, HZ): their bytes could drive a terminal,
// and a line cut anywhere leaves the reader in the wrong state.
bool is_stateful_charset(std::string_view name);

}  // namespace quorv

#endif  // QUORV_BYTES_H_
