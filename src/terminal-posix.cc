#include "terminal.h"

#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

#include "bytes.h"

namespace quorv {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One converter per pair of character sets, opened on first use and kept
// for the run (the report converts many short pieces), closed at exit.
iconv_t converter(const std::string& to, const std::string& from) {
  struct Converters {
    std::map<std::pair<std::string, std::string>, iconv_t> opened;
    ~Converters() {
      for (const auto& [names, convert] : opened) {
        if (convert != kNoConverter) ::iconv_close(convert);
      }
    }
  };
  static Converters converters;
  const auto key = std::make_pair(to, from);
  const auto found = converters.opened.find(key);
  if (found != converters.opened.end()) return found->second;
  const iconv_t made = ::iconv_open(to.c_str(), from.c_str());
  converters.opened.emplace(key, made);
  return made;
}

// The length of the UTF-8 character that `lead` opens (1 for a stray
// byte), so that a character a target lacks is skipped whole.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Converts `in` with `convert`; at a sequence it cannot take, `on_bad` is
// appended and one byte of the input skipped, or a whole character when
// the input is UTF-8, and `*lossy` (if given) becomes true.
std::string convert_all(iconv_t convert, std::string_view in,
                        std::string_view on_bad, bool utf8_in,
                        bool* lossy = nullptr) {
  std::string out;
  char buffer[256];
  char* from = const_cast<char*>(in.data());
  std::size_t from_left = in.size();
  ::iconv(convert, nullptr, nullptr, nullptr, nullptr);
  while (from_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t done = ::iconv(convert, &from, &from_left, &to, &to_left);
    out.append(buffer, to - buffer);
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      if (lossy != nullptr) *lossy = true;
      out.append(on_bad);
      std::size_t skip =
          utf8_in ? utf8_length(static_cast<unsigned char>(*from)) : 1;
      if (skip > from_left) skip = from_left;
      from += skip;
      from_left -= skip;
    }
  }
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  ::iconv(convert, nullptr, nullptr, &to, &to_left);
  out.append(buffer, to - buffer);
  return out;
}

// The code point of the UTF-8 character `bytes` (well formed: the text
// was checked before).
unsigned long code_point(std::string_view bytes) {
  const unsigned char lead = bytes[0];
  unsigned long code = bytes.size() == 1   ? lead
                       : bytes.size() == 2 ? lead & 0x1F
                       : bytes.size() == 3 ? lead & 0x0F
                                           : lead & 0x07;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  return code;
}

// Converts the UTF-8 `utf8` with `convert` one character at a time, so
// that a character the target set spells as a lone byte 0x80-0x9F (KOI8-R
// spells ⌡ as 0x9B, CSI; CP1252 spells › so) goes out as <U+XXXX>: to a
// terminal such a byte is a control, whatever the set calls it. Bytes of
// that range inside a character of several bytes (EUC-JP's 0x8E, a Shift
// JIS lead byte) stay. A character the set cannot spell at all is shown
// so too: a '?' in its place would lose which one it was.
std::string convert_shown(iconv_t convert, std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = utf8[i];
    if (lead < 0x80) {
      // The set keeps ASCII as ASCII (knows_charset saw to that).
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t length = utf8_length(lead);
    if (length > utf8.size() - i) length = utf8.size() - i;
    const std::string_view character = utf8.substr(i, length);
    bool lossy = false;
    const std::string spelled =
        convert_all(convert, character, "", true, &lossy);
    const unsigned char first =
        spelled.empty() ? 0 : static_cast<unsigned char>(spelled[0]);
    if (lossy || (spelled.size() == 1 && first >= 0x80 && first <= 0x9F)) {
      char shown[16];
      std::snprintf(shown, sizeof shown, "<U+%04lX>", code_point(character));
      out.append(shown);
    } else {
      out.append(spelled);
    }
    i += length;
  }
  return out;
}

}  // namespace

bool is_terminal(std::FILE* file) { return ::isatty(::fileno(file)) == 1; }

std::string terminal_charset() {
  // Looked at once, never set: no locale touches the data.
  static const std::string charset = [] {
    const locale_t ctype = ::newlocale(LC_CTYPE_MASK, "", locale_t());
    if (ctype == locale_t()) return std::string(::nl_langinfo(CODESET));
    std::string named = ::nl_langinfo_l(CODESET, ctype);
    ::freelocale(ctype);
    return named;
  }();
  return charset;
}

std::string reader_charset(std::FILE*) { return terminal_charset(); }

std::string messages_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* set = std::getenv(variable);
    if (set == nullptr || *set == '\0') continue;
    // A locale that is not installed is the C locale, as setlocale has it.
    const locale_t made = ::newlocale(LC_MESSAGES_MASK, set, locale_t());
    if (made == locale_t()) return "C";
    ::freelocale(made);
    return set;
  }
  return "C";
}

std::optional<std::string> system_reason(std::string_view english) {
  // Made once: the C library's own catalogue, in UTF-8 whatever LC_CTYPE
  // is, for the language that LANGUAGE and the locale ask.
  static const locale_t messages = [] {
    ::bind_textdomain_codeset("libc", "UTF-8");
    return ::newlocale(LC_MESSAGES_MASK, "", locale_t());
  }();
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t());
  if (messages == locale_t() || c_locale == locale_t()) return std::nullopt;
  for (int error = 1; error < 256; ++error) {
    if (english != ::strerror_l(error, c_locale)) continue;
    std::string said = ::strerror_l(error, messages);
    if (said == english) return std::nullopt;
    return said;
  }
  return std::nullopt;
}

namespace {

// Whether `convert` shifts state: a character outside ASCII comes out with
// an escape, shift-out or shift-in, or the end of the text needs bytes to
// shift back (ISO-2022's ESC ( B, UTF-7's '-', HZ's ~}). Asked of the
// converter itself, whatever spelling of its name iconv took.
bool shifts_state(iconv_t convert) {
  for (const char* probe : {"\xE3\x81\x82", "\xC3\xA9", "\xCE\xA9"}) {
    bool lossy = false;
    const std::string spelled = convert_all(convert, probe, "", true, &lossy);
    if (lossy) continue;
    if (spelled.find_first_of("\x1B\x0E\x0F") != std::string::npos) return true;
    // A character of its own, then the same again: a stateless set spells
    // both alike, a set that shifts only once.
    const std::string twice =
        convert_all(convert, std::string(probe) + probe, "", true);
    if (twice != spelled + spelled) return true;
    const std::string after =
        convert_all(convert, std::string(probe) + "a", "", true);
    if (after != spelled + "a") return true;
  }
  return false;
}

}  // namespace

bool knows_charset(const std::string& charset) {
  if (is_utf8_charset(charset)) return true;
  const iconv_t convert = converter(charset, "UTF-8");
  if (convert == kNoConverter) return false;
  // Every byte the program writes of its own, through the converter.
  std::string ascii = "\t\n";
  for (char c = ' '; c <= '~'; ++c) ascii.push_back(c);
  return convert_all(convert, ascii, "?", true) == ascii &&
         !shifts_state(convert);
}

std::string cp932_to_utf8(std::string_view bytes) {
  const iconv_t convert = converter("UTF-8", "CP932");
  if (convert == kNoConverter) {
    // No converter on this system: ASCII stays, the rest is unknown.
    std::string out;
    for (const char byte : bytes) {
      if (static_cast<unsigned char>(byte) < 0x80) {
        out.push_back(byte);
      } else {
        out.append(kReplacement);
      }
    }
    return out;
  }
  return convert_all(convert, bytes, kReplacement, false);
}

std::optional<std::string> utf8_to_cp932(std::string_view utf8) {
  const iconv_t convert = converter("CP932", "UTF-8");
  if (convert == kNoConverter) return std::nullopt;
  // A character CP932 lacks would come out as the marker, which no UTF-8
  // text holds and no Shift JIS name either.
  const std::string out = convert_all(convert, utf8, "\xFF", true);
  if (out.find('\xFF') != std::string::npos) return std::nullopt;
  return out;
}

bool write_in_charset(std::FILE* file, std::string_view utf8,
                      const std::string& charset, std::string* reason) {
  std::string converted;
  if (!is_utf8_charset(charset)) {
    const iconv_t convert = converter(charset, "UTF-8");
    if (convert == kNoConverter) return true;
    converted = convert_shown(convert, utf8);
    utf8 = converted;
  }
  if (std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size()) {
    return true;
  }
  *reason = std::strerror(errno);
  return false;
}

}  // namespace quorv
