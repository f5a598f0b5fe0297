#ifndef QUORV_CONFIG_H_
#define QUORV_CONFIG_H_

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "host.h"
#include "report.h"
#include "text_reader.h"

namespace quorv {

// Where label files go and how they are named; filled once from ulvex.cfg.
struct Settings {
  // Empty (the current directory) or ending in a separator.
  std::string label_dir;
  // 0: NAME.7_, 1: NAME._07.
  int label_mode = 0;
  // The "ld" value as the file spells it, for what is said of it.
  std::string ld_value;
};

// What one line of ulvex.cfg means to us.
struct ConfigLine {
  enum Kind {
    kOther,     // Comments, other programs' keys, key lines without a value.
    kLabelDir,  // "ld" with its value.
    kMode,      // "md" with its value.
    kEnd,       // "keybind": nothing after it is ours.
  };
  Kind kind = kOther;
  std::string_view value;  // For kLabelDir and kMode; a view into the line.
};

// Classifies a line (without its line feed). Keys are matched loosely: white
// space may stand before each of the two letters and before the value, and
// the value is the following run of bytes that are not white space.
ConfigLine parse_config_line(std::string_view line);

// Turns an "ld" value written for DOS into a label directory. POSIX: each
// '\' character becomes '/' (the trail byte 0x5C of a Shift JIS character
// stays) and a closing '/' is added unless the value ends in a separator.
// DOS: the value is kept and closed with '\' unless it ends in '\' or '/'.
std::string label_dir_from_value(std::string_view value,
                                 PathStyle style = kHostPathStyle);

// 1 when the value's decimal reading (blanks, one sign, digits) is not
// zero, however many digits it has; 0 otherwise.
int label_mode_from_value(std::string_view value);

// Applies one line to `settings`. Returns false for the end marker, after
// which no further line may be applied.
bool apply_config_line(std::string_view line, Settings* settings);

// The longest line whose key and value are taken: far beyond any path.
constexpr std::size_t kMaxConfigLine = 64 * 1024;

// True when a line of which only the first kMaxConfigLine bytes, `head`,
// were kept may be an "ld" or "md" line: its value could not be taken
// whole, and a cut one would name another folder. Comments, the end marker
// and other lines are read past at any length.
bool too_long_to_use(std::string_view head);

struct SettingsRead {
  Settings settings;
  // The number (from 1) of a line too long to use, where reading stopped;
  // 0 when there was none.
  int too_long_line = 0;
};

// Applies the lines of a configuration text up to its end marker, in
// constant memory however long its lines are.
SettingsRead read_settings(TextReader& reader);

struct ConfigResult {
  enum State {
    kRead,        // Read to its end or its end marker: the settings hold.
    kMissing,     // There is no such file: the defaults hold.
    kCantOpen,    // It is there, but cannot be opened or is no file to read.
    kCantRead,    // It failed while being read.
    kDistrusted,  // Found above, but anyone could have written it.
  };
  // How it was found.
  enum Origin {
    kBesideProgram,
    kNamed,  // By -c or QUORV_CONFIG.
    kAbove,  // In the current directory or a parent of it.
  };
  Settings settings;
  std::string path;  // The file read, or the one looked for.
  State state = kMissing;
  Origin origin = kBesideProgram;
  // For kCantOpen and kCantRead: the host's words; for kDistrusted, why.
  std::string reason;
  // Where a relative ld is taken from, as spelled from the current
  // directory: "" (the current directory itself) or "../" and so on.
  std::string ld_base;
  // Where the search above the current directory ended, for one missing
  // beside the program after that search found none either.
  std::optional<SearchEnd> searched;
  // A ulvex.cfg in the current directory or above it that the one beside
  // the program, read instead, passed over, as spelled from there; empty
  // when there is none, or it is that same file.
  std::string passed_over;
  FileId id;  // The file read, where the host tells.
  // A configuration that is there but cannot be used: a run must not guess
  // where its labels go.
  bool unusable() const {
    return state == kCantOpen || state == kCantRead || state == kDistrusted;
  }
  // Read whole, but without an "ld" line: labels go among the menus.
  bool has_no_ld() const { return state == kRead && settings.ld_value.empty(); }
};

// Where ulvex.cfg is looked for: beside the program.
std::string config_path(const std::string& program_path);

// Reads ulvex.cfg from the directory of `program_path` (a file spelled
// ULVEX.CFG or so stands in for it when ulvex.cfg does not exist and that
// one is the only such name there). Anything but an ordinary file there is
// kCantOpen. A file that cannot be opened prints "Can't open <path>" on
// `out`, one that fails while read "Can't read <path>"; with `out` nullptr
// nothing is printed.
ConfigResult read_config(const std::string& program_path, Report* out);

// Reads the configuration `path`, as it is spelled, as a stream: FIFOs and
// "-" (the standard input) included. Prints as read_config does.
ConfigResult read_config_file(const std::string& path, Report* out);

// Why a ulvex.cfg found above may not be used, or nullptr: one that
// everyone may write, or that lies in a folder everyone may write (/tmp),
// could be anyone's. A colleague's group-writable one is fine.
const char* distrust_of(const FoundAbove& found);

// The folders QUORV_CEILING_DIRECTORIES lists (`value`, nullptr when it is
// unset): separated by ':' on POSIX and ';' on DOS, as git's
// GIT_CEILING_DIRECTORIES; empty entries are skipped.
std::vector<std::string> ceiling_directories(const char* value,
                                             PathStyle style = kHostPathStyle);

// The configuration of a run that names none: ulvex.cfg beside the
// program, or where there is none, the first found in the current
// directory or above it (find_above, short of `ceilings`), whose relative
// ld is then taken from its own folder. When neither is there, the one
// beside the program is what was looked for, and `out` hears of it.
ConfigResult locate_config(const std::string& program_path,
                           const std::vector<std::string>& ceilings,
                           Report* out);

}  // namespace quorv

#endif  // QUORV_CONFIG_H_
