// Runs the menu scanner over the bytes of a whole menu file and checks what
// it prints and which labels it would write against a plain reading of the
// same bytes. Nothing is written: the harness collects the label attempts.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "fuzz_util.h"
#include "run.h"

namespace {

using quorv::is_lead_byte;
using quorv_fuzz::check;

const std::string kHeader = "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE";
const char* const kLabelDirs[] = {"", "lbl/", "A/\x95\x5C/", "../x y/"};
const char* const kMenuPaths[] = {"MAIN._", "menus/SUB.TXT", "\x95\x5C._",
                                  "d.x/NODOT"};

// One integer as a %d conversion reads it; the value is capped far past
// the 16-bit range.
bool read_integer(const std::string& line, std::size_t* pos, long* value) {
  std::size_t p = *pos;
  while (p < line.size() &&
         (line[p] == ' ' || (line[p] >= '\t' && line[p] <= '\r')))
    ++p;
  bool negative = false;
  if (p < line.size() && (line[p] == '+' || line[p] == '-')) {
    negative = line[p] == '-';
    ++p;
  }
  if (p == line.size() || line[p] < '0' || line[p] > '9') return false;
  long magnitude = 0;
  for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p) {
    magnitude = std::min(magnitude * 10 + (line[p] - '0'), 1000000L);
  }
  *value = negative ? -magnitude : magnitude;
  *pos = p;
  return true;
}

bool in_range(long value) { return value >= -32768 && value <= 32767; }

// The label text must be the longest prefix of the text column that holds
// at most 40 bytes and ends between two characters; a column of 40 bytes
// or fewer is kept whole, even when its last byte is a lone lead byte.
void check_text(const std::string& line, const std::string& text) {
  const std::string column = line.size() > 28 ? line.substr(28) : "";
  check(text.size() <= 40, "label text is at most 40 bytes");
  check(column.compare(0, text.size(), text) == 0,
        "label text is the start of the text column");
  if (column.size() <= 40) {
    check(text == column, "a short text column is kept whole");
    return;
  }
  std::size_t end = 0;
  while (end < text.size()) end += is_lead_byte(text[end]) ? 2 : 1;
  check(end == text.size(), "a cut never splits a double-byte character");
  const std::size_t next = is_lead_byte(column[end]) ? 2 : 1;
  check(end + next > 40, "a cut keeps every character that fits");
}

struct Attempt {
  std::string name;
  std::string text;
  std::size_t printed;  // Bytes printed when the label was attempted.
};

struct Run {
  std::string out;
  std::vector<Attempt> attempts;
  bool ok;
};

Run scan(const std::string& data, const quorv::Settings& settings,
         const std::string& path, bool labels_fail) {
  quorv_fuzz::MemoryFile file(data);
  quorv_fuzz::Capture out;
  Run run;
  quorv::TextReader reader(file.get());
  quorv::Report report(out.get());
  run.ok =
      quorv::scan_text(reader, report, [&](const quorv::Entry& e) {
        check(in_range(e.number) && in_range(e.count), "numbers in range");
        check(e.count != 0, "no label for a count of 0");
        run.attempts.push_back({quorv::label_name(settings, path, e.number),
                                e.text, out.text().size()});
        return !labels_fail;
      }).ok;
  check(!reader.failed(), "memory never fails to read");
  run.out = out.text();
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  if (size == 0) return 0;
  const unsigned choice = bytes[0];
  const std::string data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  quorv::Settings settings;
  settings.label_mode = choice & 1;
  settings.label_dir = kLabelDirs[(choice >> 1) & 3];
  const std::string path = kMenuPaths[(choice >> 3) & 3];
  const bool labels_fail = (choice >> 5) & 1;

  const Run run = scan(data, settings, path, labels_fail);

  // What the same bytes must give, line by line.
  std::string expected;
  std::vector<std::size_t> report_ends;
  std::vector<std::string> lines;
  bool after_header = false;
  for (const std::string& line : quorv_fuzz::dos_lines(data)) {
    if (!after_header) {
      after_header = line.compare(0, kHeader.size(), kHeader) == 0;
      continue;
    }
    std::size_t pos = 0;
    long number = 0;
    long count = 0;
    if (!read_integer(line, &pos, &number) ||
        !read_integer(line, &pos, &count) || !in_range(number) ||
        !in_range(count)) {
      expected += "unmatched\n";
    } else if (count != 0) {
      char numbers[32];
      std::snprintf(numbers, sizeof numbers, "%2ld (%5ld) : ", number, count);
      const std::size_t k = report_ends.size();
      check(k < run.attempts.size(), "each report line has a label attempt");
      check_text(line, run.attempts[k].text);
      expected += numbers + run.attempts[k].text + "\n";
      report_ends.push_back(expected.size());
      lines.push_back(line);
    }
  }
  check(run.out == expected, "printed lines match the plain reading");
  check(run.attempts.size() == report_ends.size(),
        "one label attempt per report line, and no other");
  for (std::size_t k = 0; k < run.attempts.size(); ++k) {
    check(run.attempts[k].printed == report_ends[k],
          "a label is attempted right after its report line");
    const std::string& name = run.attempts[k].name;
    check(name.compare(0, settings.label_dir.size(), settings.label_dir) == 0,
          "a label name starts with the label directory");
    check(name.find('/', settings.label_dir.size()) == std::string::npos,
          "a label name's file part holds no '/'");
  }
  check(run.ok == (run.attempts.empty() || !labels_fail),
        "the result tells whether every label was written");

  // Every entry line must read the same in runs of any size.
  for (const std::string& line : lines) {
    const quorv::EntryScan whole = quorv::scan_entry(line);
    quorv::LineScanner pieces;
    for (std::size_t at = 0, k = 0; at < line.size(); ++k) {
      const std::size_t step = k % 7 + 1;  // Runs of 1 to 7 bytes.
      pieces.feed(std::string_view(line).substr(at, step));
      at += step;
    }
    const quorv::EntryScan split = pieces.finish();
    check(whole.ok() && split.ok() &&
              whole.entry.number == split.entry.number &&
              whole.entry.count == split.entry.count &&
              whole.entry.text == split.entry.text,
          "a line fed in pieces reads as the whole line");
  }

  const Run again = scan(data, settings, path, labels_fail);
  check(again.out == run.out && again.attempts.size() == run.attempts.size(),
        "the same bytes give the same result");
  return 0;
}
