/*
 * Writes names, texts and the program's own words to a stream, each as raw bytes, escaped, or
 * converted into another character set. Names and texts are made visible first, by show or line,
 * and then go through put, which converts what is not ASCII; write sends bytes as they are. Both
 * offer their bytes to the tape before the stream, and a held item comes back through the same two
 * methods when it is played. The tape must not be recording by then, or the item would be held
 * again. After one failed write a report stays silent.
 */
#include "report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "host.h"
#include "terminal.h"

namespace quorv {

namespace {

bool is_ascii(std::string_view bytes) {
  for (const char byte : bytes) {
    // Without the cast, a byte such as 0x83 is negative where char is signed, and would pass for
    // ASCII.
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// False tells the caller to write the bytes itself. full_ plays the tape and may end the
// recording, hence the second look at recording_: bytes held after that would wait although
// nothing is left before them.
bool Tape::take(Report* report, std::string_view bytes, bool words) {
  if (!recording_) return false;
  if (held_ + bytes.size() > limit_ && full_) {
    full_();
    if (!recording_) return false;
  }
  held_ += bytes.size();
  Item item;
  item.report = report;
  item.bytes = bytes;
  item.words = words;
  items_.push_back(std::move(item));
  return true;
}

// Queues the item whether or not the tape records, and without calling full_. Only its bytes count
// towards the limit, so a bare call weighs nothing.
void Tape::add(Item item) {
  held_ += item.bytes.size();
  items_.push_back(std::move(item));
}

// The size comes off first, while the front item still exists. The tape must not be empty.
void Tape::pop() {
  held_ -= items_.front().bytes.size();
  items_.pop_front();
}

void Tape::clear() {
  items_.clear();
  held_ = 0;
}

// Needs an item with a report: a mark or a call has none and is handled by whoever plays the tape.
void Tape::play(Item& item) {
  if (item.words) {
    item.report->put(item.bytes);
  } else {
    item.report->write(item.bytes);
  }
}

void Report::write(std::string_view bytes) {
  if (failed_ || file_ == nullptr) return;
  if (tape_ != nullptr && tape_->take(this, bytes, false)) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    fail(std::strerror(errno));
  }
}

void Report::put(std::string_view words) {
  // ASCII is ASCII in every set a display converts into.
  if (!display_.convert || is_ascii(words)) {
    write(words);
    return;
  }
  if (failed_ || file_ == nullptr) return;
  // Held as words and unconverted, so that play comes back to put and the conversion is done then.
  if (tape_ != nullptr && tape_->take(this, words, true)) return;
  std::string reason;
  if (!write_in_charset(file_, words, display_.charset, &reason)) {
    fail(std::move(reason));
  }
}

void Report::fail(std::string reason) {
  failed_ = true;
  failure_ = std::move(reason);
}

void Report::name(std::string_view bytes) { show(bytes, true); }

void Report::text(std::string_view bytes) { show(bytes, false); }

void Report::message(std::string_view words, std::string_view path) {
  put(words);
  name(path);
  put("\n");
}

// Words come back untouched, since put converts them later. With convert the result is UTF-8: a
// name taken as UTF-8 is only escaped, and anything else is first read as code page 932. Without
// convert, bytes keep their encoding and are escaped only where the display asks for it.
std::string Report::shown(std::string_view bytes, Piece::Kind kind) const {
  if (kind == Piece::kWords) return std::string(bytes);
  const bool is_name = kind == Piece::kName;
  const bool utf8_name = is_name && display_.utf8_names && is_utf8(bytes);
  if (display_.convert) {
    return utf8_name ? visible_utf8(bytes, true)
                     : visible_utf8(cp932_to_utf8(bytes), is_name);
  }
  if (!display_.escape) return std::string(bytes);
  return utf8_name ? visible_utf8(bytes, true)
                   : visible_shift_jis(bytes, is_name);
}

void Report::line(const Message& message) {
  // put would drop the line as well; leaving here saves escaping and joining the pieces.
  if (failed_ || file_ == nullptr) return;
  std::string whole;
  for (const Piece& piece : message) whole += shown(piece.bytes, piece.kind);
  whole.push_back('\n');
  put(whole);
}

std::optional<Display> choose_display(
    std::string_view encoding, bool terminal,
    const std::string& terminal_charset,
    const std::function<bool(const std::string&)>& knows) {
  Display display;
  display.escape = terminal;
  // Here convert stays false and knows is not asked: Shift JIS goes out escaped on a terminal and
  // raw elsewhere.
  if (equal_ignoring_case(encoding, "cp932")) return display;
  std::string charset(encoding);
  if (equal_ignoring_case(encoding, "auto")) {
    if (!terminal) return display;
    charset = terminal_charset;
  } else if (is_utf8_charset(encoding)) {
    charset = "UTF-8";
  } else if (is_stateful_charset(encoding)) {
    return std::nullopt;
  }
  // Strict Shift JIS and EUC-JP lack the NEC and IBM rows that menus hold
  // (①); their Microsoft forms have them, asked for or found.
  if (is_shift_jis_charset(charset)) charset = "CP932";
  // Where the host lacks EUC-JP-MS, the set keeps the name it had and must itself pass knows
  // below.
  if (is_euc_jp_charset(charset) && knows("EUC-JP-MS")) charset = "EUC-JP-MS";
  // The program's own words are ASCII: a character set that spells ASCII
  // otherwise (UTF-16, say) would garble every line.
  if (charset.empty() || !knows(charset)) return std::nullopt;
  display.convert = true;
  display.escape = true;
  display.charset = charset;
  // Linux names are often UTF-8 already; Windows ones are Shift JIS.
  display.utf8_names = !kNamesAreShiftJis;
  return display;
}

Display stderr_display(bool terminal, const std::string& charset,
                       const std::function<bool(const std::string&)>& knows) {
  const bool ascii = charset.empty() ||
                     equal_ignoring_case(charset, "ANSI_X3.4-1968") ||
                     equal_ignoring_case(charset, "ASCII") ||
                     equal_ignoring_case(charset, "US-ASCII");
  // In a file, a charset of EUC-JP makes the second argument true, so "auto" converts as on a
  // terminal; plain ASCII makes it false. A set that choose_display refuses falls back to a
  // display without conversion, not to an error.
  Display display = choose_display("auto", terminal || !ascii, charset, knows)
                        .value_or(Display());
  display.escape = true;
  // choose_display sets this only when it converts. Set here too, it keeps a UTF-8 name readable
  // in an unconverted line, where it would otherwise be escaped as Shift JIS.
  display.utf8_names = display.utf8_names || !kNamesAreShiftJis;
  return display;
}

bool spells_japanese(std::string_view charset) {
  return charset == "console" || is_utf8_charset(charset) ||
         is_shift_jis_charset(charset) || is_euc_jp_charset(charset) ||
         equal_ignoring_case(charset, "CP932");
}

void Report::show(std::string_view bytes, bool is_name) {
  // Bytes that are neither escaped nor converted go out without a copy:
  // the report's lines into a file or a pipe.
  if (!display_.convert && !display_.escape) {
    write(bytes);
  } else {
    put(shown(bytes, is_name ? Piece::kName : Piece::kText));
  }
}

namespace {

// Unicode's format characters (Cf), line and paragraph separators (Zl, Zp),
// and the default-ignorable characters.
bool is_format(unsigned long code) {
  struct Range {
    unsigned long first;
    unsigned long last;
  };
  static constexpr Range kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
      {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
  };
  // Unicode's Default_Ignorable_Code_Point, from DerivedCoreProperties.txt
  // of Unicode 15.0.0: characters shown as nothing (variation selectors,
  // the Hangul fillers, U+034F), by which one name can pass for another.
  static constexpr Range kIgnorable[] = {
      {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},
      {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x206F},
      {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  // Neither table covers the other: U+2028 is only in the first, U+034F only in the second.
  for (const Range& range : kFormat) {
    if (code >= range.first && code <= range.last) return true;
  }
  for (const Range& range : kIgnorable) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

// ^@ ... ^_ and ^? for a C0 control or DEL.
void append_caret(std::string& out, unsigned char byte) {
  out.push_back('^');
  // ESC, 0x1B, becomes 0x5B and shows as ^[. DEL needs its own case, for 0x7F + 0x40 is no longer
  // ASCII.
  out.push_back(byte == 0x7F ? '?' : static_cast<char>(byte + 0x40));
}

bool shown_as_caret(unsigned char byte, bool is_name) {
  if (byte == 0x7F) return true;
  if (byte >= 0x20) return false;
  return is_name || (byte != '\t' && byte != '\n');
}

// The length of the UTF-8 sequence that `lead` opens, for input already
// known to be well-formed.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string visible_utf8(std::string_view utf8, bool is_name) {
  std::string shown;
  shown.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = sequence_length(lead);
    // Keeps the loop below from reading past the end when the last sequence is cut short.
    if (i + length > utf8.size()) length = utf8.size() - i;
    if (length == 1) {
      if (shown_as_caret(lead, is_name)) {
        append_caret(shown, lead);
      } else {
        shown.push_back(static_cast<char>(lead));
      }
      ++i;
      continue;
    }
    // The mask keeps the lead's payload bits. For E2 80 8B, length 3 gives the mask 0x0F and code
    // 2; the next bytes make it 0x80 and then 0x200B, which is_format finds, so <U+200B> is shown.
    unsigned long code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    if ((code >= 0x80 && code <= 0x9F) || is_format(code)) {
      // Four bytes carry at most 21 bits, so six digits and ten characters in all: the buffer has
      // room.
      char form[16];
      std::snprintf(form, sizeof form, "<U+%04lX>", code);
      shown.append(form);
    } else {
      shown.append(utf8.substr(i, length));
    }
    i += length;
  }
  return shown;
}

std::string visible_shift_jis(std::string_view bytes, bool is_name) {
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Pairs are tested first, because a second byte can look like something else alone: 0x81 would
    // become <81> and split its character. The extra step skips that byte.
    if (starts_pair(bytes, i)) {
      shown.append(bytes.substr(i, 2));
      ++i;
    } else if (shown_as_caret(byte, is_name)) {
      append_caret(shown, byte);
    } else if (byte < 0x80 || (byte >= 0xA1 && byte <= 0xDF)) {
      shown.push_back(static_cast<char>(byte));  // ASCII, half-width kana.
    } else {
      // A lead byte with nothing after it ends here: a final 0x81 is shown as <81>.
      char form[8];
      std::snprintf(form, sizeof form, "<%02X>", byte);
      shown.append(form);
    }
  }
  return shown;
}

}  // namespace quorv
