// quorv: writes the label files of ulvex menus.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common.h"
#include "config.h"
#include "labels.h"
#include "options.h"
#include "platform.h"
#include "report.h"

namespace {

constexpr char kBanner[] = "quorv for ulvex ver1.0 by pimo 1997.6.21\n";
// The banner keeps its historic text; this is the version the packages
// carry, from the build.
constexpr char kVersion[] =
    "quorv " QUORV_VERSION "\n"
    "Copyright (c) 2026 the quorv authors; MIT License: free to use, change "
    "and share, without warranty.\n";
constexpr char kDefaultPattern[] = "*._";

std::string shown_dir(const std::string& dir) {
  return dir.empty() ? "the current directory" : dir;
}

// The configuration in effect, read without a word on standard output.
quorv::ConfigResult quiet_config(const quorv::Options& options,
                                 const std::string& program) {
  return options.config ? quorv::read_config_file(*options.config, nullptr)
                        : quorv::read_config(program, nullptr);
}

void print_help(const quorv::Options& options, const std::string& program,
                quorv::Report& out) {
  const quorv::ConfigResult config = quiet_config(options, program);
  out.put(
      "usage: quorv [OPTION]... [PATTERN]\n"
      "Writes the label files of ulvex menus. Each menu file in the current\n"
      "directory that PATTERN matches (default \"*._\"; * and ? as in DOS;\n"
      "quote it) gets a line with its name and one report line per entry,\n"
      "and each entry's text goes into a label file of its own.\n"
      "Options may stand before or after the pattern; -- ends them.\n"
      "  -n, --dry-run      read and report everything, but write, change\n"
      "                     or remove nothing\n"
      "  -v, --verbose      after each report line, tell what became of its\n"
      "                     label: new, changed, unchanged or the failure\n"
      "      --prune        remove the labels of the menus read that no\n"
      "                     entry names any more\n"
      "  -c, --config=FILE  read FILE instead of the ulvex.cfg beside quorv\n"
      "      --encoding=NAME  show the report in NAME: auto (the default:\n"
      "                     converted on a terminal, Shift JIS bytes\n"
      "                     elsewhere), cp932 (the bytes), utf-8, or another\n"
      "                     character set\n"
      "  -h, --help         print this text\n"
      "      --version      print the version and the licence\n"
      "Configuration: ");
  out.name(config.path);
  if (config.state == quorv::ConfigResult::kMissing) {
    out.put(" (missing: the defaults hold)");
  } else if (config.unusable()) {
    out.put(" (can't be read: ");
    out.text(config.reason);
    out.put(")");
  }
  out.put("\n");
  out.put("Label directory (ld): ");
  if (config.settings.label_dir.empty()) {
    out.put("the current directory");
  } else {
    out.name(config.settings.label_dir);
  }
  out.put(config.settings.label_mode == 0
              ? "\nNaming mode (md): 0, entry 7 of MAIN._ is MAIN.7_\n"
              : "\nNaming mode (md): 1, entry 7 of MAIN._ is MAIN._07\n");
}

// How the report is shown for --encoding=`encoding`: on a terminal, in the
// terminal's own character set ("auto"); as its Shift JIS bytes ("cp932");
// or in the character set named. Control bytes are escaped whenever the
// report is converted or goes to a terminal. nullopt for a name the host
// knows no conversion for.
std::optional<quorv::Display> display_for(const std::string& encoding) {
  const bool terminal = quorv::is_terminal(stdout);
  quorv::Display display;
  display.escape = terminal;
  if (quorv::equal_ignoring_case(encoding, "cp932")) return display;
  std::string charset = encoding;
  if (quorv::equal_ignoring_case(encoding, "auto")) {
    if (!terminal) return display;
    charset = quorv::terminal_charset();
    // Strict Shift JIS lacks the NEC and IBM rows that menus hold (①).
    if (quorv::is_shift_jis_charset(charset)) charset = "CP932";
  } else if (quorv::is_utf8_charset(encoding)) {
    charset = "UTF-8";
  }
  // The program's own words are ASCII: a character set that spells ASCII
  // otherwise (UTF-16, say) would garble every line.
  if (charset.empty() || !quorv::knows_charset(charset)) return std::nullopt;
  display.convert = true;
  display.escape = true;
  display.charset = charset;
  // Linux names are often UTF-8 already; Windows ones are Shift JIS.
  display.utf8_names = !quorv::kNamesAreShiftJis;
  return display;
}

// Output is buffered, so a full disk often shows only here. A report that
// failed earlier (a reader that went away) was not written on from then.
bool finish_output(const quorv::Report& out) {
  std::string reason = out.failure();
  if (!out.failed() && std::fflush(stdout) != 0) reason = std::strerror(errno);
  if (reason.empty()) return true;
  std::fprintf(stderr, "quorv: can't write standard output: %s\n",
               quorv::escape_controls(reason).c_str());
  return false;
}

// Ends a run that was asked to stop: the report up to its last whole line,
// a word of it on standard error, and then the end the request asked for.
[[noreturn]] void end_interrupted(const quorv::Run& run,
                                  const quorv::Report& out) {
  finish_output(out);
  const quorv::RunRecord& record = run.record;
  const int done =
      record.labels_created + record.labels_changed + record.labels_unchanged;
  std::fprintf(stderr,
               "quorv: interrupted; %d label%s %s before it (%d new, %d "
               "changed), %d failed, nothing pruned\n",
               done, done == 1 ? "" : "s",
               run.dry_run ? "looked at" : "written", record.labels_created,
               record.labels_changed, record.labels_failed);
  std::fflush(stderr);
  quorv::end_by_interruption();
}

// With -v, what became of the labels, in one line on standard error (a dry
// run: what would).
void print_tally(const quorv::Run& run) {
  const quorv::RunRecord& record = run.record;
  const bool dry = run.dry_run;
  std::fprintf(stderr,
               "quorv: labels %d %s, %d %s, %d unchanged, %d %s, %d %s\n",
               record.labels_created, dry ? "to create" : "new",
               record.labels_changed, dry ? "to change" : "changed",
               record.labels_unchanged, record.removed,
               dry ? "to remove" : "removed", record.labels_failed,
               dry ? "to fail" : "failed");
}

// One or two lines on standard error, for a run that failed: with its
// output in a file, this is what a person sees.
void print_summary(const quorv::Run& run, const quorv::ConfigResult& config) {
  const quorv::RunRecord& record = run.record;
  if (!record.prune_skipped.empty()) {
    std::fprintf(stderr, "quorv: --prune removed nothing: %s\n",
                 quorv::escape_controls(record.prune_skipped).c_str());
  }
  if (record.labels_failed + record.menus_failed + record.removals_failed +
          record.directories_failed ==
      0) {
    return;
  }
  std::fprintf(stderr, "quorv: %d label%s not written, %d menu file%s not read",
               record.labels_failed, record.labels_failed == 1 ? "" : "s",
               record.menus_failed, record.menus_failed == 1 ? "" : "s");
  if (record.removals_failed > 0) {
    std::fprintf(stderr, ", %d file%s not removed", record.removals_failed,
                 record.removals_failed == 1 ? "" : "s");
  }
  if (record.directories_failed > 0) {
    std::fprintf(stderr, ", %d director%s not read", record.directories_failed,
                 record.directories_failed == 1 ? "y" : "ies");
  }
  std::fprintf(stderr, "; first: %s\n",
               quorv::escape_controls(record.first_failure).c_str());
  if (record.labels_failed > 0) {
    const std::string& dir = run.settings.label_dir;
    const std::string problem = quorv::directory_problem(dir);
    const std::string source =
        dir.empty() ? "no ld" : "ld in " + config.path;
    std::fprintf(stderr, "quorv: label directory %s (%s): %s\n",
                 quorv::escape_controls(shown_dir(dir)).c_str(),
                 quorv::escape_controls(source).c_str(),
                 problem.empty() ? "exists"
                                 : quorv::escape_controls(problem).c_str());
  }
}

// A search that read no menu says so where a person looks; the report
// itself stays as it always was.
void tell_what_was_found(const quorv::RunRecord& record,
                         const std::string& pattern) {
  const std::string dir = quorv::split_path(pattern).dir;
  if (!record.search_missing.empty()) {
    std::fprintf(stderr, "quorv: can't search %s for %s: %s\n",
                 quorv::escape_controls(dir).c_str(),
                 quorv::escape_controls(pattern).c_str(),
                 quorv::escape_controls(record.search_missing).c_str());
  } else if (record.menus_found == 0 && record.directories_failed == 0) {
    std::fprintf(stderr, "quorv: no menu file matches %s in %s\n",
                 quorv::escape_controls(pattern).c_str(),
                 quorv::escape_controls(shown_dir(dir)).c_str());
  }
}

// Says on standard error what became of a configuration that was not read,
// and whether the run may go on: not when it is there but unusable, nor
// when one named with -c is missing, for then labels would go to the wrong
// place.
bool config_allows_run(const quorv::ConfigResult& config, bool named) {
  const std::string path = quorv::escape_controls(config.path);
  if (config.unusable()) {
    std::fprintf(stderr, "quorv: can't read the configuration %s: %s; "
                 "nothing done\n",
                 path.c_str(), quorv::escape_controls(config.reason).c_str());
    return false;
  }
  if (config.state != quorv::ConfigResult::kMissing) return true;
  if (named) {
    std::fprintf(stderr, "quorv: %s: no such configuration; nothing done\n",
                 path.c_str());
    return false;
  }
  std::fprintf(stderr,
               "quorv: no configuration at %s: the defaults hold, and labels "
               "go into the current directory (-c FILE names one)\n",
               path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  quorv::ignore_broken_pipes();
  const quorv::Arguments args = quorv::program_arguments(argc, argv);
  if (!args.error.empty()) {
    std::fprintf(stderr,
                 "quorv: %s\nTry 'quorv --help' for more information.\n",
                 quorv::escape_controls(args.error).c_str());
    return 2;
  }
  const std::vector<std::string>& words = args.words;
  const std::string program =
      quorv::own_path(words.empty() ? nullptr : words[0].c_str());
  const quorv::ParsedArguments parsed =
      quorv::parse_arguments(std::vector<std::string>(
          words.begin() + (words.empty() ? 0 : 1), words.end()));
  if (!parsed.ok()) {
    std::fprintf(stderr,
                 "quorv: %s\nTry 'quorv --help' for more information.\n",
                 quorv::escape_controls(parsed.error).c_str());
    return 2;
  }
  const quorv::Options& options = parsed.options;
  const std::optional<quorv::Display> display = display_for(options.encoding);
  if (!display) {
    std::fprintf(stderr,
                 "quorv: the encoding '%s' is unknown, or does not keep "
                 "ASCII as ASCII\nTry 'quorv "
                 "--help' for more information.\n",
                 quorv::escape_controls(options.encoding).c_str());
    return 2;
  }
  quorv::Report out(stdout, *display);
  if (options.help) {
    print_help(options, program, out);
    return finish_output(out) ? 0 : 1;
  }
  if (options.version) {
    out.put(kVersion);
    return finish_output(out) ? 0 : 1;
  }
  if (options.ignored_operands > 0) {
    // A Linux shell expands an unquoted pattern; cmd hands it over as it
    // is, but keeps single quotes.
    std::fprintf(stderr,
                 "quorv: only the first pattern is used; %d more argument%s "
                 "ignored (%s)\n",
                 options.ignored_operands,
                 options.ignored_operands == 1 ? " is" : "s are",
                 quorv::kHostPathStyle == quorv::PathStyle::kDos
                     ? "quorv.exe reads one pattern, written without "
                       "quotes: quorv.exe *._"
                     : "quote a pattern so the shell leaves it whole: "
                       "quorv '*._'");
  }

  out.put(kBanner);
  const quorv::ConfigResult config =
      options.config ? quorv::read_config_file(*options.config, &out)
                     : quorv::read_config(program, &out);
  if (!config_allows_run(config, options.config.has_value())) {
    finish_output(out);
    return 1;
  }
  quorv::Run run;
  run.settings = config.settings;
  run.dry_run = options.dry_run;
  run.verbose = options.verbose;
  run.prune = options.prune;
  // Without a configuration labels go among the menus, where a stale label
  // and a file that only looks like one cannot be told apart.
  if (options.prune && config.state != quorv::ConfigResult::kRead) {
    run.record.prune_skipped =
        "no configuration was read, and the defaults put labels among the "
        "menus";
  }

  // One run at a time writes into a label directory, or two runs over menus
  // of the same names would mix their texts. A dry run writes nothing.
  std::optional<quorv::DirectoryLock> lock;
  if (!options.dry_run) {
    lock.emplace(quorv::lock_directory(run.settings.label_dir, [&] {
      std::fflush(stdout);
      std::fprintf(stderr,
                   "quorv: another run is writing labels in %s; waiting "
                   "for it to finish\n",
                   quorv::escape_controls(shown_dir(run.settings.label_dir))
                       .c_str());
    }));
  }

  const std::string pattern = options.pattern.value_or(kDefaultPattern);
  quorv::note_interruptions();
  bool ok = quorv::scan_menus(pattern, run, out);
  if (quorv::interruption() != 0) end_interrupted(run, out);
  tell_what_was_found(run.record, pattern);
  if (options.prune) ok = quorv::prune_labels(run, out) && ok;

  const bool output_ok = finish_output(out);
  if (options.verbose) print_tally(run);
  if (!ok) print_summary(run, config);
  return output_ok && ok ? 0 : 1;
}
