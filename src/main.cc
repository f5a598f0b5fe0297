// quorv: writes the label files of ulvex menus.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "convert.h"
#include "files.h"
#include "language.h"
#include "options.h"
#include "path.h"
#include "process.h"
#include "report.h"
#include "run.h"
#include "summary.h"
#include "terminal.h"

namespace {

constexpr char kBanner[] = "quorv for ulvex ver1.0 by pimo 1997.6.21\n";
constexpr char kDefaultPattern[] = "*._";

// The status a run that runs out of memory ends with: --check says 2 for
// every trouble, for 1 would tell a script that labels are stale.
int out_of_memory_status = 1;

// How `stream` shows the report for --encoding=`encoding`.
std::optional<quorv::Display> display_of(const std::string& encoding,
                                         std::FILE* stream) {
  const bool terminal = quorv::is_terminal(stream);
  return quorv::choose_display(
      encoding, terminal, terminal ? quorv::terminal_charset() : std::string(),
      quorv::knows_charset);
}

// How a person is shown `stream`'s messages, in their own character set.
quorv::Display reader_display(std::FILE* stream) {
  return quorv::stderr_display(quorv::is_terminal(stream),
                               quorv::reader_charset(stream),
                               quorv::knows_charset);
}

// The language the environment asks for, where standard error can spell
// it.
quorv::Language messages_language() {
  quorv::LanguageFacts facts;
  const char* languages = std::getenv("LANGUAGE");
  facts.languages = languages != nullptr ? languages : "";
  facts.locale = quorv::messages_locale();
  facts.spells_japanese = quorv::spells_japanese(quorv::reader_charset(stderr));
  return quorv::choose_language(facts);
}

void say(quorv::Report& err, const std::vector<quorv::Message>& lines) {
  for (const quorv::Message& line : lines) err.line(line);
}

int usage_error(quorv::Report& err, const quorv::Message& reason) {
  say(err, quorv::usage_messages(reason));
  return 2;
}

// Output is buffered, so a full disk often shows only here. A report that
// failed earlier (a reader that went away) was not written on from then.
bool finish_output(const quorv::Report& out, quorv::Report& err) {
  std::string reason = out.failure();
  if (!out.failed() && std::fflush(stdout) != 0) reason = std::strerror(errno);
  if (reason.empty()) return true;
  err.line(quorv::output_failure_message(reason));
  return false;
}

// The configuration in effect; `out` tells of one that cannot be read.
quorv::ConfigResult load_config(const quorv::Options& options,
                                const std::string& program,
                                quorv::Report* out) {
  if (options.config) return quorv::read_config_file(*options.config, out);
  return quorv::locate_config(
      program,
      quorv::ceiling_directories(std::getenv("QUORV_CEILING_DIRECTORIES")),
      out);
}

// --help and --version, which run nothing.
int print_about(const quorv::Options& options, const std::string& program,
                quorv::Report& out, quorv::Report& err) {
  if (options.help) {
    quorv::print_help(options, load_config(options, program, nullptr), out);
  } else {
    quorv::print_version(out);
  }
  return finish_output(out, err) ? 0 : 1;
}

// Sets `run` up for what `options` ask, with `config`'s settings.
void set_up(quorv::Run& run, const quorv::Options& options,
            const quorv::ConfigResult& config) {
  run.settings = config.settings;
  // --check is a dry run that tells scripts only what would change.
  if (options.dry_run || options.check) quorv::make_dry_run(run);
  run.verbose = options.verbose;
  run.output = options.check   ? quorv::Output::kCheck
               : options.quiet ? quorv::Output::kQuiet
                               : quorv::Output::kReport;
  run.prune = options.prune;
  // 0: as many as suit the label folder's file system, once it is held.
  run.jobs = options.jobs ? quorv::jobs_number(*options.jobs).value_or(1) : 0;
  // Without a configuration labels go among the menus, where a stale label
  // and a file that only looks like one cannot be told apart.
  if (options.prune && config.state != quorv::ConfigResult::kRead) {
    run.record.prune_skipped = quorv::format(
        quorv::tr("no configuration was read, and the defaults put labels "
                  "among the menus"),
        {});
  }
}

// Ends a run that was asked to stop, after saying what it had done.
void stop_if_interrupted(const quorv::Run& run, const quorv::Report& out,
                         quorv::Report& err) {
  if (quorv::interruption() == 0) return;
  finish_output(out, err);
  err.line(quorv::interrupted_message(run.record, run.dry_run));
  std::fflush(stderr);
  quorv::end_by_interruption();
}

// Reads the menus, writes their labels and prunes, as `run` says; a run
// asked to stop ends here, after its last whole label, report line or
// removal.
bool run_menus(quorv::Run& run, const std::vector<std::string>& operands,
               quorv::Report& out, quorv::Report& err) {
  // One run at a time writes into a label directory, or two runs over menus
  // of the same names would mix their texts. A dry run writes nothing.
  const std::string& dir = run.settings.label_dir;
  run.on_lock_wait = [&] {
    std::fflush(stdout);
    err.line(quorv::waiting_message(dir));
  };
  run.err = &err;
  quorv::hold_label_folder(run);
  if (run.jobs == 0) {
    run.jobs = quorv::default_jobs(run.folder.shared_file_system,
                                   std::thread::hardware_concurrency());
  }
  run.jobs = quorv::jobs_within_memory(run.jobs, quorv::address_space_left());
  quorv::lock_label_folder(run, out);
  quorv::note_interruptions();
  bool ok = quorv::scan_menus(operands, run, out);
  stop_if_interrupted(run, out, err);
  const std::string cwd = quorv::current_directory();
  for (const quorv::SearchNote& search : run.record.searches) {
    if (const auto said = quorv::search_message(search, cwd)) err.line(*said);
  }
  if (run.prune) ok = quorv::prune_labels(run, out) && ok;
  stop_if_interrupted(run, out, err);
  return ok;
}

// Says why a run may not go on with `config`, and then finishes the
// report; true when it may.
bool may_run(const quorv::ConfigResult& config, const quorv::Options& options,
             const quorv::Report& out, quorv::Report& err) {
  const bool named = options.config.has_value();
  const std::string variable =
      quorv::variable_of(options.config_source, "QUORV_CONFIG");
  if (const auto said = quorv::config_message(config, named, variable)) {
    err.line(*said);
  }
  if (const auto passed = quorv::passed_over_message(config)) {
    err.line(*passed);
  }
  if (const auto places =
          quorv::search_places_message(config, quorv::current_directory())) {
    err.line(*places);
  }
  if (options.verbose) err.line(quorv::config_origin_message(config, variable));
  // C:\ULVEX\LBL from a DOS tree is a relative folder named "C:" here.
  const std::string& ld = config.settings.ld_value;
  if (quorv::kHostPathStyle == quorv::PathStyle::kPosix &&
      quorv::is_dos_drive_path(ld)) {
    err.line(
        quorv::dos_drive_message(ld, config.path, config.settings.label_dir));
  }
  if (quorv::config_allows_run(config, named)) return true;
  finish_output(out, err);
  return false;
}

// The closing words on standard error: with -v the tally, and for a run
// that failed what went wrong.
void sum_up(const quorv::Run& run, const quorv::ConfigResult& config, bool ok,
            quorv::Report& err) {
  if (run.verbose) err.line(quorv::tally_message(run.record, run.dry_run));
  if (ok) return;
  const std::string& dir = run.settings.label_dir;
  quorv::LabelDirSeen seen;
  seen.problem = quorv::directory_problem(dir, &seen.missing);
  seen.owner = quorv::directory_owner(dir);
  // A DOS tree's relative ld is taken from where the run starts; its keeper
  // may have meant the folder beside the configuration.
  const std::string config_dir = quorv::split_path(config.path).dir;
  if (!seen.problem.empty() && quorv::is_relative(dir) &&
      config.origin != quorv::ConfigResult::kAbove && !config_dir.empty() &&
      quorv::directory_problem(config_dir + dir).empty()) {
    seen.beside_config = config_dir + dir;
  }
  say(err, quorv::failure_summary(run.record, dir, config.path, seen,
                                  quorv::current_directory()));
}

// The words after the program's name.
std::vector<std::string> operands(const std::vector<std::string>& words) {
  return std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1),
                                  words.end());
}

// The whole program; main() adds what ends it when memory runs out.
// The options the words and the environment give: the parse's, with the
// usage error it met, if any.
quorv::ParsedArguments read_options(const quorv::Arguments& args) {
  quorv::ParsedArguments parsed;
  if (args.unspellable > 0) {
    parsed.error = quorv::unspellable_argument(args.unspellable,
                                               args.words[args.unspellable]);
    return parsed;
  }
  parsed = quorv::parse_arguments(operands(args.words));
  quorv::apply_environment(&parsed.options, std::getenv);
  if (parsed.ok()) parsed.error = quorv::check_jobs(parsed.options);
  if (parsed.ok()) parsed.error = quorv::check_conversion(parsed.options);
  return parsed;
}

int run_program(int argc, char** argv) {
  quorv::ignore_write_signals();
  quorv::set_language(messages_language());
  quorv::Report err(stderr, reader_display(stderr));
  const quorv::Arguments args = quorv::program_arguments(argc, argv);
  const std::string program =
      quorv::own_path(args.words.empty() ? nullptr : args.words[0].c_str());
  const quorv::ParsedArguments parsed = read_options(args);
  if (!parsed.ok()) return usage_error(err, parsed.error);
  const quorv::Options& options = parsed.options;
  const auto display = display_of(options.encoding, stdout);
  if (!display) {
    return usage_error(
        err, quorv::unknown_encoding(options.encoding,
                                     quorv::variable_of(options.encoding_source,
                                                        "QUORV_ENCODING")));
  }
  quorv::Report out(stdout, *display);
  if (options.help || options.version) {
    // Help is for a person, in the person's language and character set;
    // the report's bytes stay as they are in every language.
    quorv::Report about(stdout,
                        quorv::current_language() == quorv::Language::kEnglish
                            ? *display
                            : reader_display(stdout));
    return print_about(options, program, about, err);
  }
  if (options.to_shift_jis) {
    quorv::ConvertRun convert;
    convert.dry = options.dry_run;
    convert.verbose = options.verbose;
    const int status = quorv::convert_menus(options.operands, convert, out);
    return finish_output(out, err) ? status : 1;
  }
  // The banner is the report's: -q and --check print only what they must.
  if (!options.quiet && !options.check) out.put(kBanner);
  const quorv::ConfigResult config = load_config(options, program, &out);
  if (!may_run(config, options, out, err)) return options.check ? 2 : 1;
  quorv::Run run;
  set_up(run, options, config);
  const std::vector<std::string> operands =
      options.operands.empty() ? std::vector<std::string>{kDefaultPattern}
                               : options.operands;
  const bool ok = run_menus(run, operands, out, err);
  const bool output_ok = finish_output(out, err);
  sum_up(run, config, ok, err);
  return quorv::exit_status(run.record, output_ok && ok, options.check);
}

// The words are fixed, for there may be no memory to make others.
void say_out_of_memory() {
  std::fflush(stdout);
  std::fputs("quorv: out of memory\n", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  // With memory so short that even the exception cannot be made, the C++
  // runtime ends the program itself: the same words, not an abort.
  std::set_terminate([] {
    bool memory = true;
    if (const std::exception_ptr active = std::current_exception()) {
      try {
        std::rethrow_exception(active);
      } catch (const std::bad_alloc&) {
      } catch (...) {
        memory = false;  // A fault of ours, which must show as one.
      }
    }
    if (!memory) std::abort();
    say_out_of_memory();
    std::_Exit(out_of_memory_status);
  });
  // The words as given, before the stack is grown: a check that cannot
  // even start says 2 as well.
  if (quorv::parse_arguments(
          std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))
          .options.check) {
    out_of_memory_status = 2;
  }
  quorv::prepare_memory(out_of_memory_status);
  try {
    return run_program(argc, argv);
  } catch (const std::bad_alloc&) {
    // Every label is written whole or not at all, so the run may end here.
    say_out_of_memory();
    return out_of_memory_status;
  }
}
