// Reads the bytes of a whole ulvex.cfg and checks the settings that come of
// it, against applying the plainly split lines one by one.

#include <cstdint>
#include <string>

#include "bytes.h"
#include "config.h"
#include "fuzz_util.h"

namespace {

using quorv_fuzz::check;

// Parses the input from memory with read_settings, then again line by line through
// apply_config_line, and aborts if the two disagree. A second full read must repeat the first,
// which would expose state left over between reads.
quorv::Settings read(const std::string& data) {
  quorv_fuzz::MemoryFile file(data);
  quorv::TextReader reader(file.get());
  const quorv::Settings settings = quorv::read_settings(reader).settings;
  check(!reader.failed(), "memory never fails to read");
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  const std::string data(reinterpret_cast<const char*>(bytes), size);
  const quorv::Settings settings = read(data);

  check(settings.label_mode == 0 || settings.label_mode == 1,
        "the naming mode is 0 or 1");
  const std::string& dir = settings.label_dir;
  check(dir.empty() || dir.back() == '/', "a label directory ends in '/'");
  for (std::size_t i = 0; i < dir.size(); ++i) {
    if (quorv::starts_pair(dir, i)) {
      // Skips the second byte of a pair, which may have the value of a backslash: in 0x95 0x5C the
      // 0x5C belongs to the character.
      ++i;
    } else {
      check(dir[i] != '\\', "no backslash is left outside a character");
    }
  }

  quorv::Settings by_line;
  for (const std::string& line : quorv_fuzz::dos_lines(data)) {
    if (!quorv::apply_config_line(line, &by_line)) {
      // A false return ends the reading, so later lines must have no effect; the settings gathered
      // up to here are still compared.
      break;
    }
  }
  check(by_line.label_dir == dir && by_line.label_mode == settings.label_mode,
        "the file reads as its lines");

  const quorv::Settings again = read(data);
  check(again.label_dir == dir && again.label_mode == settings.label_mode,
        "the same bytes give the same result");
  return 0;
}
