#ifndef QUORV_OPTIONS_H_
#define QUORV_OPTIONS_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "host.h"
#include "report.h"

namespace quorv {

// Where a setting in effect came from.
enum class Source {
  kDefault,
  kOption,    // The command line.
  kVariable,  // QUORV_ENCODING or QUORV_CONFIG.
};

// What the command line asks for.
struct Options {
  bool help = false;
  bool version = false;
  bool dry_run = false;  // -n, --dry-run: write, change or remove nothing.
  bool verbose = false;  // -v, --verbose: say what became of each label.
  bool prune = false;    // --prune: remove the labels no entry names now.
  // --check: a dry run for scripts, which prints only what would change
  // and says by its exit status whether anything would.
  bool check = false;
  bool quiet = false;  // -q, --quiet: no report, only the failure lines.
  // --to-shift-jis: write the UTF-8 menus named back in Shift JIS.
  bool to_shift_jis = false;
  std::optional<std::string> config;  // -c, --config: this ulvex.cfg.
  Source config_source = Source::kDefault;
  std::string encoding = "auto";  // --encoding: of the report.
  Source encoding_source = Source::kDefault;
  // -j, --jobs: how many workers put the labels; unset, the label folder's
  // file system decides (default_jobs).
  std::optional<std::string> jobs;
  Source jobs_source = Source::kDefault;
  // The menus to read: patterns, or names the shell expanded one into.
  std::vector<std::string> operands;
};

// Takes the defaults that the environment sets where the command line set
// nothing: QUORV_ENCODING for --encoding, QUORV_CONFIG for -c. An empty
// variable counts as unset. `lookup` gives a variable's value, or nullptr.
void apply_environment(Options* options,
                       const std::function<const char*(const char*)>& lookup);

// The number of workers `value` asks for: a whole number from 1 to 256.
std::optional<int> jobs_number(std::string_view value);

// The usage error of a number of workers (-j or QUORV_JOBS) that
// jobs_number refuses; empty when it is good or unset.
Message check_jobs(const Options& options);

// The usage error of --to-shift-jis with what it does not take (--check,
// --prune, -q) or without a file to convert; empty when it is fine.
Message check_conversion(const Options& options);

// How many workers put the labels where none were asked for: on a network
// or FUSE file system, where each call waits for a round trip, `remote`
// ones; on a local disk, which one or two keep busy, `local`, and never
// more than there are `processors`.
int default_jobs(bool shared_file_system, unsigned processors);

// At most `jobs` workers, and no more than half of `memory_left` (the room
// a limit on the address space leaves, if any) holds at about 1 MiB each:
// the rest is the run's own. Never fewer than 1.
int jobs_within_memory(int jobs, std::optional<unsigned long long> memory_left);

// The name of the variable a setting came from, or empty when it did not.
std::string variable_of(Source source, const char* variable);

struct ParsedArguments {
  Options options;
  Message error;  // Empty when the arguments were understood.
  bool ok() const { return error.empty(); }
};

// Reads the arguments after the program's name as a GNU tool does: options
// may stand anywhere among the operands, "--" ends them, short options may
// be grouped (-nv) and take a value joined or as the next word (-cFILE,
// -c FILE), long ones with '=' or as the next word (--config=FILE,
// --encoding NAME). "-" alone is an operand. With DOS paths, "/?" asks for
// help, as DOS and Windows programs do. An unknown option, or one without
// its value, gives the reason in `error`.
ParsedArguments parse_arguments(const std::vector<std::string>& args,
                                PathStyle style = kHostPathStyle);

// The fixed part of --help: usage, options, exit status, environment,
// worded for the host's shell (`style`).
void print_usage(Report& out, PathStyle style);

// The text of --help, with what `config` (read without a word) holds and
// where each setting of `options` came from, and examples fit for the
// host's shell (`style`).
void print_help(const Options& options, const ConfigResult& config, Report& out,
                PathStyle style = kHostPathStyle);

// Prints --version: the version the packages carry, and the licence.
void print_version(Report& out);

}  // namespace quorv

#endif  // QUORV_OPTIONS_H_
