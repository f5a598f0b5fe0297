// Checks the path helpers in both path styles: splitting a path, the base
// name, the label directory made from an "ld" value, the naming mode and the
// label name.

#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "config.h"
#include "fuzz_util.h"
#include "menu.h"

namespace {

using quorv::PathStyle;
using quorv_fuzz::check;

// Rebuilds the expected result of each path helper from a list of whole characters and aborts when
// the helper differs. characters does the cutting, and check_split and check_label_dir judge
// separators from its flags, never from raw bytes. The entry point runs both for each style, then
// builds a label name from the same text and compares it with one put together by hand.
struct Char {
  std::size_t start;
  std::size_t size;
  bool slash;
  bool backslash;
  bool colon;
};

// A path's characters, a Shift JIS pair being one character.
std::vector<Char> characters(const std::string& text) {
  std::vector<Char> chars;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t size = quorv::starts_pair(text, i) ? 2 : 1;
    // A pair gets '\0' in place of its bytes, so a second byte equal to '\\' raises no separator
    // flag.
    const char byte = size == 1 ? text[i] : '\0';
    chars.push_back({i, size, byte == '/', byte == '\\', byte == ':'});
    i += size;
  }
  return chars;
}

void check_split(const std::string& text, PathStyle style) {
  const bool dos = style == PathStyle::kDos;
  const quorv::PathParts parts = quorv::split_path(text, style);
  check(parts.dir + parts.name == text, "a split path joins back whole");
  bool dir_ends_in_separator = false;
  if (!parts.dir.empty()) {
    // The directory part is not empty here, so there is a last character to take.
    const Char last = characters(parts.dir).back();
    dir_ends_in_separator = last.slash || (dos && last.backslash);
    check(dir_ends_in_separator || (dos && last.colon),
          "a directory part ends in a separator");
  }
  for (const Char& c : characters(parts.name)) {
    check(!c.slash && !(dos && c.backslash), "a name holds no separator");
    // In DOS style "C:AB" must split after the colon, while in "a\b:c" the name "b:c" may keep its
    // colon because the directory ends in a separator.
    check(!(dos && c.colon && !dir_ends_in_separator),
          "a name holds no drive colon unless a separator comes before it");
  }

  // For "A.B.C" the base is "A"; for a name that starts with a dot it is empty.
  const std::string_view base = quorv::base_name(parts.name);
  check(
      parts.name.compare(0, base.size(), base) == 0 &&
          base.find('.') == std::string_view::npos &&
          (base.size() == parts.name.size() || parts.name[base.size()] == '.'),
      "the base name is the name up to its first dot");
}

// POSIX: each separator becomes '/'. DOS: the value is kept. A closing
// separator is added unless the value already ends in one.
void check_label_dir(const std::string& value, PathStyle style) {
  const bool dos = style == PathStyle::kDos;
  std::string expected;
  // Stays false for an empty value, which therefore becomes a lone separator.
  bool closed = false;
  for (const Char& c : characters(value)) {
    // Set anew for each character, so after the loop it tells about the last one. "a\b" gives
    // "a/b/" in POSIX style and "a\b\" in DOS style, while "a/" gains nothing in either.
    closed = c.slash || c.backslash;
    if (closed && !dos) {
      expected.push_back('/');
    } else {
      expected.append(value, c.start, c.size);
    }
  }
  if (!closed) expected.push_back(dos ? '\\' : '/');
  check(quorv::label_dir_from_value(value, style) == expected,
        "the label directory keeps every character");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  // Three bytes choose the number and the mode; the text after them may be empty.
  if (size < 3) return 0;
  // Low byte first, then narrowed to 16 signed bits: 0x0C 0x00 gives 12, and 0xFF 0xFF gives -1.
  const int number = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
  const int mode = bytes[2] & 1;
  const std::string text(reinterpret_cast<const char*>(bytes) + 3, size - 3);

  // Both styles are plain code, so both are checked on any host.
  for (const PathStyle style : {PathStyle::kPosix, PathStyle::kDos}) {
    check_split(text, style);
    check_label_dir(text, style);
  }

  const int read_mode = quorv::label_mode_from_value(text);
  check(read_mode == 0 || read_mode == 1, "the naming mode is 0 or 1");

  quorv::Settings settings;
  settings.label_dir = quorv::label_dir_from_value(text);
  settings.label_mode = mode;
  const std::string& dir = settings.label_dir;
  const std::string name = quorv::label_name(settings, text, number);
  check(name.compare(0, dir.size(), dir) == 0,
        "a label name starts with the label directory");
  // The check above has proved that the name starts with dir, so this cut leaves exactly the file
  // part.
  const std::string file = name.substr(dir.size());
  check(file.find('/') == std::string::npos,
        "a label name's file part holds no '/'");
  const std::string digits = std::to_string(number);
  // Number 5 gives ".5_" in mode 0 and "._05" in mode 1. The padding counts characters, sign
  // included, so -5 gives "._-5" without a zero.
  const std::string suffix =
      mode == 0 ? "." + digits + "_"
                : "._" + std::string(digits.size() < 2 ? "0" : "") + digits;
  // The text serves as the menu path too: "d/M1.TXT" with number 5 in mode 0 must give "M1.5_".
  check(file == std::string(quorv::base_name(quorv::split_path(text).name)) +
                    suffix,
        "a label name is the base name and the entry number");
  return 0;
}
