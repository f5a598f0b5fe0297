// Checks the path helpers: splitting a path, the base name, the label
// directory made from an "ld" value, the naming mode and the label name.

#include <cstdint>
#include <string>

#include "config.h"
#include "fuzz_util.h"
#include "labels.h"

namespace {

using quorv_fuzz::check;
using quorv_fuzz::lead;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  if (size < 3) return 0;
  const int number = static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
  const int mode = bytes[2] & 1;
  const std::string text(reinterpret_cast<const char*>(bytes) + 3, size - 3);

  const quorv::PathParts parts = quorv::split_path(text);
  check(parts.dir + parts.name == text, "a split path joins back whole");
  check(parts.name.find('/') == std::string::npos, "a name holds no '/'");
  check(parts.dir.empty() || parts.dir.back() == '/',
        "a directory part ends in '/'");

  const std::string_view base = quorv::base_name(parts.name);
  check(
      parts.name.compare(0, base.size(), base) == 0 &&
          base.find('.') == std::string_view::npos &&
          (base.size() == parts.name.size() || parts.name[base.size()] == '.'),
      "the base name is the name up to its first dot");

  // Each separator becomes '/', a character's trail byte stays, and a
  // closing '/' is added unless the value already ends in a separator.
  const std::string dir = quorv::label_dir_from_value(text);
  std::string expected;
  bool closed = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lead(text[i]) && i + 1 < text.size()) {
      expected.append(text, i++, 2);
      closed = false;
    } else {
      closed = text[i] == '\\' || text[i] == '/';
      expected.push_back(closed ? '/' : text[i]);
    }
  }
  if (!closed) expected.push_back('/');
  check(dir == expected, "the label directory keeps every character");

  const int read_mode = quorv::label_mode_from_value(text);
  check(read_mode == 0 || read_mode == 1, "the naming mode is 0 or 1");

  quorv::Settings settings;
  settings.label_dir = dir;
  settings.label_mode = mode;
  const std::string name = quorv::label_name(settings, text, number);
  check(name.compare(0, dir.size(), dir) == 0,
        "a label name starts with the label directory");
  const std::string file = name.substr(dir.size());
  check(file.find('/') == std::string::npos,
        "a label name's file part holds no '/'");
  const std::string digits = std::to_string(number);
  const std::string suffix =
      mode == 0 ? "." + digits + "_"
                : "._" + std::string(digits.size() < 2 ? "0" : "") + digits;
  check(file == std::string(base) + suffix,
        "a label name is the base name and the entry number");
  return 0;
}
