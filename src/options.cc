#include "options.h"

#include <string_view>

#include "language.h"
#include "path.h"

namespace quorv {

namespace {

// The workers a run starts where none were asked for: every label waits
// for its calls' round trips on a share, which many workers overlap, while
// a local disk is kept busy by few (bench/run.sh measures both).
constexpr int kSharedJobs = 16;
constexpr int kLocalJobs = 4;

// Sets the flag a long option without value names; false when none.
bool set_long_flag(Options* options, std::string_view name) {
  bool Options::*flag = nullptr;
  if (name == "help") flag = &Options::help;
  if (name == "version") flag = &Options::version;
  if (name == "dry-run") flag = &Options::dry_run;
  if (name == "verbose") flag = &Options::verbose;
  if (name == "prune") flag = &Options::prune;
  if (name == "check") flag = &Options::check;
  if (name == "quiet") flag = &Options::quiet;
  if (name == "to-shift-jis") flag = &Options::to_shift_jis;
  if (flag == nullptr) return false;
  options->*flag = true;
  return true;
}

// Letters that take a value, c and j, are handled in short_options before this is reached. A new
// letter has to be added twice, to the assignments and to the returned test, or it would be set
// and still be reported as invalid.
bool set_short_flag(Options* options, char letter) {
  if (letter == 'h') options->help = true;
  if (letter == 'n') options->dry_run = true;
  if (letter == 'v') options->verbose = true;
  if (letter == 'q') options->quiet = true;
  return letter == 'h' || letter == 'n' || letter == 'v' || letter == 'q';
}

// Takes the long option args[*at] (and its value, which may be the next
// word). An empty Message, or the usage error.
Message long_option(const std::vector<std::string>& args, std::size_t* at,
                    Options* options) {
  const std::string& word = args[*at];
  const std::size_t equals = word.find('=');
  // For "--jobs=8" the equals sign is at 6, so four characters from 2 on give "jobs". Without an
  // equals sign, find gives npos, and the huge count that results makes substr take the rest of
  // the word.
  const std::string name = word.substr(2, equals - 2);
  if (name == "config" || name == "encoding" || name == "jobs") {
    std::string value;
    if (equals != std::string::npos) {
      // An empty value, as in "--config=", is accepted here and counts as given, so the next word
      // is not consumed.
      value = word.substr(equals + 1);
    } else if (*at + 1 < args.size()) {
      // The next word is taken whatever it looks like: in "--config -v" the value is "-v".
      // Advancing *at moves the index of the loop in parse_arguments, which would otherwise read
      // the value again as an operand or option.
      value = args[++*at];
    } else {
      return format(tr("option '--%1$s' requires an argument"),
                    {as_name(name)});
    }
    if (name == "config") {
      options->config = value;
      options->config_source = Source::kOption;
    } else if (name == "jobs") {
      options->jobs = value;
      options->jobs_source = Source::kOption;
    } else {
      options->encoding = value;
      options->encoding_source = Source::kOption;
    }
    return Message();
  }
  if (!set_long_flag(options, name)) {
    return format(tr("unrecognized option '%1$s'"), {as_name(word)});
  }
  // Checked after the name, so "--quite=1" is reported as unrecognized and "--quiet=1" as taking
  // no argument. The flag is already set by then, but the error ends the parse.
  if (equals != std::string::npos) {
    return format(tr("option '--%1$s' doesn't allow an argument"),
                  {as_name(name)});
  }
  return Message();
}

// Takes the short options grouped in args[*at] (-nv, -cFILE, -c FILE).
Message short_options(const std::vector<std::string>& args, std::size_t* at,
                      Options* options) {
  const std::string& word = args[*at];
  for (std::size_t letter = 1; letter < word.size(); ++letter) {
    if (word[letter] == 'c' || word[letter] == 'j') {
      const bool config = word[letter] == 'c';
      // Binding the reference to one of two fields lets -c and -j share the code below, which
      // finds the value in the same way for both.
      std::optional<std::string>& value =
          config ? options->config : options->jobs;
      (config ? options->config_source : options->jobs_source) =
          Source::kOption;
      // The rest of the word is the value, even where it spells other options: "-nj8" sets the dry
      // run and 8 workers, while "-jn" gives the value "n", which check_jobs then refuses.
      if (letter + 1 < word.size()) {
        value = word.substr(letter + 1);
      } else if (*at + 1 < args.size()) {
        value = args[++*at];
      } else {
        return format(tr("option requires an argument -- '%1$s'"),
                      {as_words(std::string(1, word[letter]))});
      }
      // The value used up this word, or the next one, so no letters are left to look at.
      return Message();
    }
    if (!set_short_flag(options, word[letter])) {
      return format(tr("invalid option -- '%1$s'"),
                    {as_name(std::string(1, word[letter]))});
    }
  }
  return Message();
}

}  // namespace

// Parsing stops at the first error and keeps what was set before it, so callers must test ok()
// before relying on the options. Both option helpers get the address of the loop index, because a
// value may stand in the following word.
ParsedArguments parse_arguments(const std::vector<std::string>& args,
                                PathStyle style) {
  ParsedArguments parsed;
  Options& options = parsed.options;
  bool operands_only = false;
  for (std::size_t i = 0; i < args.size() && parsed.ok(); ++i) {
    const std::string& word = args[i];
    // Only the DOS style reads "/?" as a request for help; elsewhere, and after "--", it is an
    // ordinary operand.
    if (!operands_only && style == PathStyle::kDos && word == "/?") {
      options.help = true;
    } else if (operands_only || word.size() < 2 || word[0] != '-') {
      options.operands.push_back(word);
    } else if (word == "--") {
      operands_only = true;
    } else if (word[1] == '-') {
      parsed.error = long_option(args, &i, &options);
    } else {
      parsed.error = short_options(args, &i, &options);
    }
  }
  return parsed;
}

// A variable counts only where the command line gave no value, so an option wins over it. The
// lookup is passed in, which lets a caller supply values other than those of the real environment.
void apply_environment(Options* options,
                       const std::function<const char*(const char*)>& lookup) {
  const auto value = [&](const char* name) -> std::optional<std::string> {
    const char* set = lookup(name);
    // A variable set to nothing is treated as unset and leaves the default in place.
    if (set == nullptr || *set == '\0') return std::nullopt;
    return std::string(set);
  };
  if (options->encoding_source == Source::kDefault) {
    if (auto encoding = value("QUORV_ENCODING")) {
      options->encoding = *encoding;
      options->encoding_source = Source::kVariable;
    }
  }
  if (options->config_source == Source::kDefault) {
    if (auto config = value("QUORV_CONFIG")) {
      options->config = *config;
      options->config_source = Source::kVariable;
    }
  }
  if (options->jobs_source == Source::kDefault) {
    if (auto jobs = value("QUORV_JOBS")) {
      options->jobs = *jobs;
      options->jobs_source = Source::kVariable;
    }
  }
}

std::optional<int> jobs_number(std::string_view value) {
  // Three characters at most keep the sum at 999 or below, so it cannot overflow. Leading zeros
  // pass, "016" being 16, but "0016" is too long, and signs and spaces are refused as non-digits.
  if (value.empty() || value.size() > 3) return std::nullopt;
  int number = 0;
  for (const char digit : value) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  // Zero has to be refused, because a run's job count of 0 means that the number is chosen from
  // the file system.
  if (number < 1 || number > 256) return std::nullopt;
  return number;
}

// An absent count is no error, since the run then picks its own. The message names QUORV_JOBS
// where the value came from there, for the user typed no such option.
Message check_jobs(const Options& options) {
  if (!options.jobs || jobs_number(*options.jobs)) return Message();
  if (options.jobs_source == Source::kVariable) {
    return format(tr("the number of workers '%1$s' (from QUORV_JOBS) is not "
                     "a whole number from 1 to 256"),
                  {as_name(*options.jobs)});
  }
  return format(tr("the number of workers '%1$s' is not a whole number from "
                   "1 to 256"),
                {as_name(*options.jobs)});
}

Message check_conversion(const Options& options) {
  if (!options.to_shift_jis) return Message();
  if (options.check || options.prune || options.quiet) {
    return as_words(tr("--to-shift-jis takes no --check, --prune or -q"));
  }
  if (options.operands.empty()) {
    return as_words(tr("--to-shift-jis needs the menu files to convert"));
  }
  return Message();
}

int default_jobs(bool shared_file_system, unsigned processors) {
  if (shared_file_system) return kSharedJobs;
  // The processor count may be 0 where the system cannot tell it, and this still gives one worker.
  // On a local disk 2 processors give 2 workers, and 8 give 4.
  const int local = static_cast<int>(processors < 1 ? 1 : processors);
  return local < kLocalJobs ? local : kLocalJobs;
}

int jobs_within_memory(int jobs,
                       std::optional<unsigned long long> memory_left) {
  // A worker's stack is 256 KiB; the rest is its share of the labels out
  // and of what the C library keeps for each thread.
  constexpr unsigned long long kWorkerMemory = 1024 * 1024;
  if (!memory_left) return jobs;
  const unsigned long long room = *memory_left / 2 / kWorkerMemory;
  if (room < 1) return 1;
  return room < static_cast<unsigned long long>(jobs) ? static_cast<int>(room)
                                                      : jobs;
}

// Gives an empty string for an option or a default, so a message can name the variable only where
// it really set the value.
std::string variable_of(Source source, const char* variable) {
  return source == Source::kVariable ? variable : "";
}

void print_version(Report& out) {
  // The banner keeps its historic text; this is the version from the build.
  out.put("quorv " QUORV_VERSION "\n");
  out.put(
      tr("Copyright (c) 2026 the quorv authors; MIT License: free to use, "
         "change and share, without warranty.\n"));
}

namespace {

// Where a setting came from, as --help says it.
const char* origin(Source source, const char* option, const char* variable,
                   const char* otherwise) {
  switch (source) {
    case Source::kOption:
      return option;
    case Source::kVariable:
      return variable;
    case Source::kDefault:
      break;
  }
  return otherwise;
}

}  // namespace

// One message for each option and each paragraph, so that a new option
// sends one message back to its translator, not the whole help.
void print_usage(Report& out, PathStyle style) {
  const bool dos = style == PathStyle::kDos;
  out.put(tr_host(
      "usage: quorv [OPTION]... [PATTERN]...\n"
      "Writes the label files of ulvex menus. Each menu file that a PATTERN\n"
      "matches (default \"*._\" in the current directory; * and ? as in DOS)\n"
      "gets a line with its name and one report line per entry, and each\n"
      "entry's text goes into a label file of its own. Several patterns, or\n"
      "the names a shell expanded one into, are read in their order, each\n"
      "file once. Options may stand before or after them; -- ends them.\n"));
  out.put(tr(
      "  -n, --dry-run        read and report everything, but write, change\n"
      "                       or remove nothing\n"));
  out.put(
      tr("      --check          write nothing; print only the labels that\n"
         "                       would be made, changed or removed\n"));
  out.put(
      tr("  -q, --quiet          print no report, only the failure lines\n"));
  out.put(
      tr("  -v, --verbose        after each report line, tell what became of\n"
         "                       its label: new, changed, unchanged or the\n"
         "                       failure\n"));
  out.put(
      tr("      --prune          remove the labels of the menus read that no\n"
         "                       entry names any more\n"));
  out.put(tr_host(
      "  -c, --config=FILE    read FILE instead; a relative ld in it is\n"
      "                       taken from the current directory\n"));
  // Windows converts for its console alone, into code page 932 or UTF-8.
  out.put(dos ? tr_windows(
                    "      --encoding=NAME  show the report in NAME: auto (the "
                    "default:\n"
                    "                       converted on a terminal, Shift JIS "
                    "bytes\n"
                    "                       elsewhere), cp932 (the bytes), "
                    "utf-8\n")
              : tr("      --encoding=NAME  show the report in NAME: auto (the "
                   "default:\n"
                   "                       converted on a terminal, Shift JIS "
                   "bytes\n"
                   "                       elsewhere), cp932 (the bytes), "
                   "utf-8, or\n"
                   "                       another character set\n"));
  out.put(tr(
      "      --to-shift-jis   write the UTF-8 menus named (FILE...) back in\n"
      "                       Shift JIS, whole, in their places; with -n\n"
      "                       say what would be done\n"));
  // Windows knows network drives, and no FUSE.
  out.put(
      dos ? tr_windows(
                "  -j, --jobs=N         put the labels with N workers (1 to "
                "256); by\n"
                "                       default 16 on a network drive, "
                "where every\n"
                "                       call waits for the server, and "
                "on a local\n"
                "                       disk, which a few keep busy, up "
                "to 4\n")
          : tr("  -j, --jobs=N         put the labels with N workers (1 to "
               "256); by\n"
               "                       default 16 on a network or FUSE file "
               "system,\n"
               "                       where every call waits for the server, "
               "and on\n"
               "                       a local disk, which a few keep busy, up "
               "to 4\n"));
  out.put(dos ? tr_windows("  -h, --help, /?       print this text\n")
              : tr("  -h, --help           print this text\n"));
  out.put(tr("      --version        print the version and the licence\n"));
  out.put(tr_host(
      "Exit status: 0 done, 1 a menu, label or file failed, 2 a usage error;\n"
      "with --check: 0 every label current, 1 some would change, 2 "
      "trouble.\n"));
  out.put(tr_host(
      "Environment: QUORV_ENCODING sets the default of --encoding, and\n"
      "QUORV_CONFIG the configuration read when -c is not given.\n"
      "Without either, a ulvex.cfg beside quorv is read (the DOS way: its\n"
      "relative ld is taken from the current directory), or where there is\n"
      "none, the first one in the current directory or above it (not above\n"
      "a folder QUORV_CEILING_DIRECTORIES lists), whose relative ld is\n"
      "taken from its own folder.\n"));
  out.put(tr("QUORV_JOBS sets the default of -j.\n"));
  out.put(dos ? tr_windows("Examples: quorv.exe *._ -v   (no quotes needed)\n"
                           "          quorv.exe --check --prune\n")
              : tr("Examples: quorv '*._' -v\n"
                   "          quorv --check --prune; echo $?   (0: current, 1: "
                   "stale)\n"));
  out.put(dos ? tr_windows("The README.txt beside quorv.exe tells the rest.\n")
              : tr("The manual page tells the rest: man quorv\n"));
}

namespace {

// The settings this run would use, and where each comes from.
void print_settings(const Options& options, const ConfigResult& config,
                    Report& out) {
  const Message where =
      as_words(config.origin == ConfigResult::kAbove
                   ? tr_host("found from the current directory up")
                   : origin(options.config_source, tr("from -c"),
                            tr("from QUORV_CONFIG"), tr("beside the program")));
  if (config.state == ConfigResult::kDistrusted) {
    out.line(
        format(tr("Configuration (%1$s): %2$s (not used: %3$s)"),
               {where, as_name(config.path), reason_message(config.reason)}));
  } else if (config.state == ConfigResult::kMissing && config.searched) {
    out.line(format(tr_host("Configuration: none beside the program (%1$s) "
                            "nor in the current directory or above it: the "
                            "defaults hold"),
                    {as_name(config.path)}));
  } else if (config.state == ConfigResult::kMissing) {
    out.line(
        format(tr("Configuration (%1$s): %2$s (missing: the defaults hold)"),
               {where, as_name(config.path)}));
  } else if (config.unusable()) {
    out.line(
        format(tr("Configuration (%1$s): %2$s (can't be read: %3$s)"),
               {where, as_name(config.path), reason_message(config.reason)}));
  } else {
    out.line(format(tr("Configuration (%1$s): %2$s"),
                    {where, as_name(config.path)}));
  }
  out.line(
      format(tr("Encoding (%1$s): %2$s"),
             {as_words(origin(options.encoding_source, tr("from --encoding"),
                              tr("from QUORV_ENCODING"), tr("the default"))),
              as_name(options.encoding)}));
  const Message label_dir = config.settings.label_dir.empty()
                                ? as_words(tr_host("the current directory"))
                                : as_name(config.settings.label_dir);
  if (config.origin == ConfigResult::kAbove && !config.ld_base.empty()) {
    out.line(format(tr_host("Label directory (ld): %1$s (a relative ld is "
                            "taken from %2$s)"),
                    {label_dir, as_name(config.ld_base)}));
  } else if (config.origin != ConfigResult::kAbove &&
             is_relative(config.settings.label_dir)) {
    out.line(format(tr_host("Label directory (ld): %1$s (a relative ld is "
                            "taken from the current directory)"),
                    {label_dir}));
  } else {
    out.line(format(tr_host("Label directory (ld): %1$s"), {label_dir}));
  }
  out.put(config.settings.label_mode == 0
              ? tr("Naming mode (md): 0, entry 7 of MAIN._ is MAIN.7_\n")
              : tr("Naming mode (md): 1, entry 7 of MAIN._ is MAIN._07\n"));
}

}  // namespace

void print_help(const Options& options, const ConfigResult& config, Report& out,
                PathStyle style) {
  print_usage(out, style);
  print_settings(options, config, out);
}

}  // namespace quorv
