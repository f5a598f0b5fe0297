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
std::optional<quorv::Display> display_for(const std::string& encoding,
                                          std::FILE* stream) {
  const bool terminal = quorv::is_terminal(stream);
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

// How standard error is shown, where the report would be shown as
// `report`: never raw, for a person reads it even in a file, but
// converted only on a terminal.
quorv::Display stderr_display(quorv::Display display) {
  display.escape = true;
  display.utf8_names = display.utf8_names || !quorv::kNamesAreShiftJis;
  return display;
}

// Output is buffered, so a full disk often shows only here. A report that
// failed earlier (a reader that went away) was not written on from then.
bool finish_output(const quorv::Report& out, quorv::Report& err) {
  std::string reason = out.failure();
  if (!out.failed() && std::fflush(stdout) != 0) reason = std::strerror(errno);
  if (reason.empty()) return true;
  err.put("quorv: can't write standard output: ");
  err.text(reason);
  err.put("\n");
  return false;
}

std::string count(int n, const char* what) {
  return std::to_string(n) + " " + what;
}

std::string plural(int n, const char* one, const char* many) {
  return count(n, n == 1 ? one : many);
}

// A directory as a person is told of it: empty is the current one.
void show_dir(quorv::Report& err, const std::string& dir) {
  if (dir.empty()) {
    err.put("the current directory");
  } else {
    err.name(dir);
  }
}

// Ends a run that was asked to stop: the report up to its last whole line,
// a word of it on standard error, and then the end the request asked for.
[[noreturn]] void end_interrupted(const quorv::Run& run,
                                  const quorv::Report& out,
                                  quorv::Report& err) {
  finish_output(out, err);
  const quorv::RunRecord& record = run.record;
  const int done =
      record.labels_created + record.labels_changed + record.labels_unchanged;
  err.put("quorv: interrupted; " + plural(done, "label", "labels") +
          (run.dry_run ? " looked at" : " written") + " before it (" +
          std::to_string(record.labels_created) + " new, " +
          std::to_string(record.labels_changed) + " changed), " +
          std::to_string(record.labels_failed) +
          " failed, nothing pruned\n");
  std::fflush(stderr);
  quorv::end_by_interruption();
}

// With -v, what became of the labels, in one line on standard error (a dry
// run: what would).
void print_tally(const quorv::Run& run, quorv::Report& err) {
  const quorv::RunRecord& record = run.record;
  const bool dry = run.dry_run;
  err.put("quorv: labels " +
          count(record.labels_created, dry ? "to create" : "new") + ", " +
          count(record.labels_changed, dry ? "to change" : "changed") + ", " +
          count(record.labels_unchanged, "unchanged") + ", " +
          count(record.removed, dry ? "to remove" : "removed") + ", " +
          count(record.labels_failed, dry ? "to fail" : "failed") + "\n");
}

// One or two lines on standard error, for a run that failed: with its
// output in a file, this is what a person sees.
void print_summary(const quorv::Run& run, const quorv::ConfigResult& config,
                   quorv::Report& err) {
  const quorv::RunRecord& record = run.record;
  if (!record.prune_skipped.empty()) {
    err.put("quorv: --prune removed nothing: ");
    err.name(record.prune_skipped);
    err.put("\n");
  }
  if (record.labels_failed + record.menus_failed + record.removals_failed +
          record.directories_failed ==
      0) {
    return;
  }
  err.put("quorv: " + plural(record.labels_failed, "label", "labels") +
          " not written, " +
          plural(record.menus_failed, "menu file", "menu files") +
          " not read");
  if (record.removals_failed > 0) {
    err.put(", " + plural(record.removals_failed, "file", "files") +
            " not removed");
  }
  if (record.directories_failed > 0) {
    err.put(", " +
            plural(record.directories_failed, "directory", "directories") +
            " not read");
  }
  // "NAME: reason": a name, and the host's words.
  err.put("; first: ");
  err.name(record.first_failure);
  err.put("\n");
  if (record.labels_failed > 0) {
    const std::string& dir = run.settings.label_dir;
    const std::string problem = quorv::directory_problem(dir);
    err.put("quorv: label directory ");
    show_dir(err, dir);
    if (dir.empty()) {
      err.put(" (no ld): ");
    } else {
      err.put(" (ld in ");
      err.name(config.path);
      err.put("): ");
    }
    if (problem.empty()) {
      err.put("exists");
    } else {
      err.text(problem);
    }
    err.put("\n");
  }
}

// A search that read no menu says so where a person looks; the report
// itself stays as it always was.
void tell_what_was_found(const quorv::RunRecord& record,
                         const std::string& pattern, quorv::Report& err) {
  const std::string dir = quorv::split_path(pattern).dir;
  if (!record.search_missing.empty()) {
    err.put("quorv: can't search ");
    err.name(dir);
    err.put(" for ");
    err.name(pattern);
    err.put(": ");
    err.text(record.search_missing);
    err.put("\n");
  } else if (record.menus_found == 0 && record.directories_failed == 0) {
    err.put("quorv: no menu file matches ");
    err.name(pattern);
    err.put(" in ");
    show_dir(err, dir);
    err.put("\n");
  }
}

// Says on standard error what became of a configuration that was not read,
// and whether the run may go on: not when it is there but unusable, nor
// when one named with -c is missing, for then labels would go to the wrong
// place.
bool config_allows_run(const quorv::ConfigResult& config, bool named,
                       quorv::Report& err) {
  if (config.unusable()) {
    err.put("quorv: can't read the configuration ");
    err.name(config.path);
    err.put(": ");
    err.text(config.reason);
    err.put("; nothing done\n");
    return false;
  }
  if (config.state != quorv::ConfigResult::kMissing) return true;
  if (named) {
    err.put("quorv: ");
    err.name(config.path);
    err.put(": no such configuration; nothing done\n");
    return false;
  }
  err.put("quorv: no configuration at ");
  err.name(config.path);
  err.put(
      ": the defaults hold, and labels go into the current directory (-c "
      "FILE names one)\n");
  return true;
}

// A usage error, on standard error: exit status 2.
int usage_error(quorv::Report& err, const std::string& reason) {
  err.put("quorv: ");
  err.name(reason);
  err.put("\nTry 'quorv --help' for more information.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quorv::ignore_broken_pipes();
  // Standard error, until the options say more: escaped, and converted on a
  // terminal as the report would be.
  quorv::Report err(stderr, stderr_display(display_for("auto", stderr)
                                                .value_or(quorv::Display())));
  const quorv::Arguments args = quorv::program_arguments(argc, argv);
  if (!args.error.empty()) return usage_error(err, args.error);
  const std::vector<std::string>& words = args.words;
  const std::string program =
      quorv::own_path(words.empty() ? nullptr : words[0].c_str());
  const quorv::ParsedArguments parsed =
      quorv::parse_arguments(std::vector<std::string>(
          words.begin() + (words.empty() ? 0 : 1), words.end()));
  if (!parsed.ok()) return usage_error(err, parsed.error);
  const quorv::Options& options = parsed.options;
  const std::optional<quorv::Display> display =
      display_for(options.encoding, stdout);
  if (!display) {
    return usage_error(err, "the encoding '" + options.encoding +
                                "' is unknown, or does not keep ASCII as "
                                "ASCII");
  }
  if (const auto err_display = display_for(options.encoding, stderr)) {
    err = quorv::Report(stderr, stderr_display(*err_display));
  }
  quorv::Report out(stdout, *display);
  if (options.help) {
    print_help(options, program, out);
    return finish_output(out, err) ? 0 : 1;
  }
  if (options.version) {
    out.put(kVersion);
    return finish_output(out, err) ? 0 : 1;
  }
  if (options.ignored_operands > 0) {
    // A Linux shell expands an unquoted pattern; cmd hands it over as it
    // is, but keeps single quotes.
    err.put("quorv: only the first pattern is used; " +
            std::to_string(options.ignored_operands) +
            (options.ignored_operands == 1 ? " more argument is"
                                           : " more arguments are") +
            " ignored (" +
            (quorv::kHostPathStyle == quorv::PathStyle::kDos
                 ? "quorv.exe reads one pattern, written without quotes: "
                   "quorv.exe *._)\n"
                 : "quote a pattern so the shell leaves it whole: quorv "
                   "'*._')\n"));
  }

  out.put(kBanner);
  const quorv::ConfigResult config =
      options.config ? quorv::read_config_file(*options.config, &out)
                     : quorv::read_config(program, &out);
  if (!config_allows_run(config, options.config.has_value(), err)) {
    finish_output(out, err);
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
      err.put("quorv: another run is writing labels in ");
      show_dir(err, run.settings.label_dir);
      err.put("; waiting for it to finish\n");
    }));
  }

  const std::string pattern = options.pattern.value_or(kDefaultPattern);
  quorv::survey_label_directory(run.settings.label_dir);
  quorv::note_interruptions();
  bool ok = quorv::scan_menus(pattern, run, out);
  if (quorv::interruption() != 0) end_interrupted(run, out, err);
  tell_what_was_found(run.record, pattern, err);
  if (options.prune) ok = quorv::prune_labels(run, out) && ok;

  const bool output_ok = finish_output(out, err);
  if (options.verbose) print_tally(run, err);
  if (!ok) print_summary(run, config, err);
  return output_ok && ok ? 0 : 1;
}
