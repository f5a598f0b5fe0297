#include "config.h"

#include <algorithm>
#include <memory>

#include "bytes.h"
#include "files.h"
#include "language.h"
#include "path.h"

namespace quorv {

namespace {

constexpr std::string_view kConfigName = "ulvex.cfg";
constexpr std::string_view kEndMarker = "keybind";

// Returns line.size() when only white space is left, so callers compare against that before they
// index.
std::size_t skip_space(std::string_view line, std::size_t pos) {
  while (pos < line.size() && is_space(line[pos])) ++pos;
  return pos;
}

// Matches the two key letters, each after optional white space, then
// returns the value that follows, or nothing when the line has none.
bool match_key(std::string_view line, char first, char second,
               std::string_view* value) {
  // Both " l d C:\MENU x" and "ldC:\MENU" give the value "C:\MENU". The letters themselves must be
  // lower case.
  std::size_t pos = skip_space(line, 0);
  if (pos == line.size() || line[pos] != first) return false;
  pos = skip_space(line, pos + 1);
  if (pos == line.size() || line[pos] != second) return false;
  pos = skip_space(line, pos + 1);
  std::size_t end = pos;
  while (end < line.size() && !is_space(line[end])) ++end;
  // A key without a value counts as no match and leaves *value untouched.
  if (end == pos) return false;
  *value = line.substr(pos, end - pos);
  return true;
}

// Tells `out` (unless it is nullptr) that `path` could not be opened, or
// not read to its end.
void say_unread(bool opened, const std::string& path, Report* out) {
  if (out != nullptr)
    out->message(opened ? "Can't read " : "Can't open ", path);
}

// Reads the settings from `in`, or reports on `out` (unless it is nullptr)
// that `path` could not be opened or read.
ConfigResult read_opened(const InputFile& in, const std::string& path,
                         Report* out) {
  ConfigResult result;
  result.path = path;
  if (!in.file) {
    say_unread(false, path, out);
    result.state =
        in.missing ? ConfigResult::kMissing : ConfigResult::kCantOpen;
    result.reason = in.reason;
    return result;
  }
  result.id = in.id;
  TextReader reader(in.file.get());
  const SettingsRead read = read_settings(reader);
  result.settings = read.settings;
  if (reader.failed() || read.too_long_line != 0) {
    say_unread(true, path, out);
    result.state = ConfigResult::kCantRead;
    result.reason =
        reader.failed()
            ? reader.reason()
            : english_reason(kLineTooLong, {std::to_string(read.too_long_line),
                                            std::to_string(kMaxConfigLine)});
    return result;
  }
  result.state = ConfigResult::kRead;
  return result;
}

}  // namespace

ConfigLine parse_config_line(std::string_view line) {
  ConfigLine parsed;
  if (!line.empty() && line[0] == ';') return parsed;
  if (match_key(line, 'l', 'd', &parsed.value)) {
    parsed.kind = ConfigLine::kLabelDir;
  } else if (match_key(line, 'm', 'd', &parsed.value)) {
    parsed.kind = ConfigLine::kMode;
  } else if (line.substr(0, kEndMarker.size()) == kEndMarker) {
    // The marker must start in the first column and in lower case, but whatever follows it on the
    // line is ignored.
    parsed.kind = ConfigLine::kEnd;
  }
  return parsed;
}

std::string label_dir_from_value(std::string_view value, PathStyle style) {
  const char closing = style == PathStyle::kDos ? '\\' : '/';
  std::string dir;
  dir.reserve(value.size() + 1);
  bool ends_in_separator = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char byte = value[i];
    // Both bytes are copied together, so a trail byte 0x5C is neither turned into '/' nor taken
    // for a closing separator. A value ending in such a character still gets its separator below.
    if (starts_pair(value, i)) {
      dir.append(value.substr(i, 2));
      ++i;
      ends_in_separator = false;
    } else {
      ends_in_separator = byte == '\\' || byte == '/';
      const bool posix_separator =
          ends_in_separator && style == PathStyle::kPosix;
      dir.push_back(posix_separator ? '/' : static_cast<char>(byte));
    }
  }
  // An empty value would become a lone separator, the root; match_key never yields one.
  if (!ends_in_separator) dir.push_back(closing);
  return dir;
}

int label_mode_from_value(std::string_view value) {
  std::size_t pos = 0;
  while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) ++pos;
  if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) ++pos;
  for (; pos < value.size() && is_digit(value[pos]); ++pos) {
    // The first digit that isn't zero decides, so no number is built that could overflow: "-007"
    // gives 1, "00" and "x1" give 0.
    if (value[pos] != '0') return 1;
  }
  return 0;
}

bool apply_config_line(std::string_view line, Settings* settings) {
  const ConfigLine parsed = parse_config_line(line);
  if (parsed.kind == ConfigLine::kLabelDir) {
    // A later "ld" line replaces an earlier one, in both fields together.
    settings->label_dir = label_dir_from_value(parsed.value);
    settings->ld_value = std::string(parsed.value);
  } else if (parsed.kind == ConfigLine::kMode) {
    settings->label_mode = label_mode_from_value(parsed.value);
  }
  return parsed.kind != ConfigLine::kEnd;
}

bool too_long_to_use(std::string_view head) {
  if (parse_config_line(head).kind != ConfigLine::kOther) {
    // The key and at least the start of its value are in the head, so the value may go on past the
    // cut. The end marker needs nothing beyond its own letters.
    return parse_config_line(head).kind != ConfigLine::kEnd;
  }
  if (!head.empty() && head[0] == ';') return false;
  // A key whose letters or value the cut may have hidden.
  std::size_t pos = skip_space(head, 0);
  // Nothing but white space was kept, so a key may still follow it.
  if (pos == head.size()) return true;
  if (head[pos] != 'l' && head[pos] != 'm') return false;
  pos = skip_space(head, pos + 1);
  if (pos == head.size()) return true;
  if (head[pos] != 'd') return false;
  // "ld" or "md" was found, but the value may begin after the cut.
  return skip_space(head, pos + 1) == head.size();
}

SettingsRead read_settings(TextReader& reader) {
  SettingsRead read;
  std::string line;
  bool cut = false;
  for (int number = 1; read_line(reader, &line, kMaxConfigLine, &cut);
       ++number) {
    // This check must come before the line is applied, or a shortened path would be stored as the
    // label directory. Other long lines go on to be applied, which is harmless because their kept
    // part is no key line.
    if (cut && too_long_to_use(line)) {
      read.too_long_line = number;
      break;
    }
    if (!apply_config_line(line, &read.settings)) break;
  }
  return read;
}

// The directory keeps its closing separator, so the name can simply be appended. A program path
// without a directory gives plain "ulvex.cfg".
std::string config_path(const std::string& program_path) {
  return split_path(program_path).dir + std::string(kConfigName);
}

ConfigResult read_config(const std::string& program_path, Report* out) {
  const std::string dir = split_path(program_path).dir;
  std::string path = config_path(program_path);
  InputFile in = open_beside_program(program_path, kConfigName);
  // A file that exists but can't be opened is not replaced by another spelling; its failure is
  // reported instead.
  if (!in.file && in.missing) {
    // DOS trees copied to Linux often spell it ULVEX.CFG; only a single such
    // name is taken, never a guess between several.
    const Listing listing = list_files(dir, [](std::string_view name) {
      return equal_ignoring_case(name, kConfigName);
    });
    std::vector<std::string> names;
    for (const FoundFile& file : listing.files) names.push_back(file.name);
    if (const auto other = sole_other_spelling(names, kConfigName)) {
      // The path changes along with the stream, so that messages and the result name the file
      // really opened.
      path = dir + *other;
      in = open_input(path);
    }
  }
  return read_opened(in, path, out);
}

ConfigResult read_config_file(const std::string& path, Report* out) {
  ConfigResult result = read_opened(open_stream(path), path, out);
  // Set whatever the outcome, since read_opened leaves the origin at its default, kBesideProgram.
  result.origin = ConfigResult::kNamed;
  return result;
}

const char* distrust_of(const FoundAbove& found) {
  // Tested first, so a file open to all in a folder open to all is reported for the file itself.
  if (found.file_open_to_all) return tr_noop("everyone may write it");
  if (found.folder_open_to_all) {
    return tr_noop("it is in a folder everyone may write");
  }
  return nullptr;
}

std::vector<std::string> ceiling_directories(const char* value,
                                             PathStyle style) {
  std::vector<std::string> dirs;
  if (value == nullptr) return dirs;
  const char separator = style == PathStyle::kDos ? ';' : ':';
  std::string_view rest = value;
  while (!rest.empty()) {
    // The last entry has no separator after it, so the end is held to the remaining length. On
    // POSIX "/a::/b" gives "/a" and "/b".
    const std::size_t end = std::min(rest.find(separator), rest.size());
    if (end > 0) dirs.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return dirs;
}

ConfigResult locate_config(const std::string& program_path,
                           const std::vector<std::string>& ceilings,
                           Report* out) {
  ConfigResult beside = read_config(program_path, nullptr);
  if (beside.state == ConfigResult::kMissing) {
    const FoundAbove found = find_above(kConfigName, ceilings);
    if (found.found) {
      ConfigResult above;
      if (const char* why = found.in.file ? distrust_of(found) : nullptr) {
        // Read, it could point the labels anywhere its writer liked.
        above.path = found.path;
        above.state = ConfigResult::kDistrusted;
        above.reason = why;
      } else {
        above = read_opened(found.in, found.path, out);
      }
      above.origin = ConfigResult::kAbove;
      above.ld_base = found.dir;
      // A run from menus/ and one from menus/sub/ write into one folder.
      if (!above.settings.label_dir.empty() &&
          is_relative(above.settings.label_dir)) {
        above.settings.label_dir = found.dir + above.settings.label_dir;
      }
      return above;
    }
    beside.searched = found.end;
  } else if (beside.state == ConfigResult::kRead) {
    // The tree's own one may be what its keeper meant.
    const FoundAbove found = find_above(kConfigName, ceilings);
    const bool same =
        found.in.file && !(beside.id == FileId{}) && found.in.id == beside.id;
    if (found.found && !same) beside.passed_over = found.path;
  }
  if (beside.state != ConfigResult::kRead) {
    say_unread(beside.state == ConfigResult::kCantRead, beside.path, out);
  }
  return beside;
}

}  // namespace quorv
