#include "options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shown.h"

namespace quorv {
namespace {

struct Case {
  std::vector<std::string> args;
  // What the options come to, written out: the flags set (h v n V p, C for
  // --check, q), the configuration, and the operands joined by spaces ("-"
  // for none).
  std::string flags;
  std::string config;
  std::string operands;
};

std::string operands_of(const Options& options) {
  if (options.operands.empty()) return "-";
  std::string joined;
  for (const std::string& operand : options.operands) {
    joined += (joined.empty() ? "" : " ") + operand;
  }
  return joined;
}

std::string flags_of(const Options& options) {
  std::string flags;
  if (options.help) flags += 'h';
  if (options.version) flags += 'V';
  if (options.dry_run) flags += 'n';
  if (options.verbose) flags += 'v';
  if (options.prune) flags += 'p';
  if (options.check) flags += 'C';
  if (options.quiet) flags += 'q';
  return flags;
}

TEST(ParseArguments, ReadsOptionsAnywhereAmongOperands) {
  const Case cases[] = {
      // No option: the pattern, if any.
      {{}, "", "-", "-"},
      {{"*._"}, "", "-", "*._"},
      {{"-"}, "", "-", "-"},
      {{""}, "", "-", ""},
      // Options before and after the pattern mean the same.
      {{"-n", "*._"}, "n", "-", "*._"},
      {{"*._", "-n"}, "n", "-", "*._"},
      {{"*._", "--dry-run", "--verbose"}, "nv", "-", "*._"},
      {{"-nv"}, "nv", "-", "-"},
      {{"-vn", "MAIN._", "--prune"}, "nvp", "-", "MAIN._"},
      {{"--help"}, "h", "-", "-"},
      {{"-h"}, "h", "-", "-"},
      {{"-nh", "x"}, "hn", "-", "x"},
      {{"MAIN._", "--help"}, "h", "-", "MAIN._"},
      {{"--version", "x"}, "V", "-", "x"},
      // For scripts.
      {{"--check", "--prune"}, "pC", "-", "-"},
      {{"-qv", "x"}, "vq", "-", "x"},
      {{"--quiet"}, "q", "-", "-"},
      // "--" ends the options: what follows is an operand, dash or not.
      {{"--", "-n"}, "", "-", "-n"},
      {{"-v", "--", "--prune", "-n"}, "v", "-", "--prune -n"},
      // The configuration file, in each spelling; the last one counts.
      {{"-c", "a.cfg"}, "", "a.cfg", "-"},
      {{"-ca.cfg", "*._"}, "", "a.cfg", "*._"},
      {{"-nca.cfg"}, "n", "a.cfg", "-"},
      {{"-nc", "a.cfg"}, "n", "a.cfg", "-"},
      {{"--config=a.cfg"}, "", "a.cfg", "-"},
      {{"--config", "-n"}, "", "-n", "-"},
      {{"--config="}, "", "", "-"},
      {{"-c", "a", "--config=b"}, "", "b", "-"},
      // The encoding of the report is looked at later.
      {{"--encoding=utf-8", "-n"}, "n", "-", "-"},
      {{"--encoding", "x", "A._"}, "", "-", "A._"},
      // Every operand, in its order, options among them or not.
      {{"A._", "B._", "C._"}, "", "-", "A._ B._ C._"},
      {{"A._", "-n", "B._"}, "n", "-", "A._ B._"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedArguments parsed = parse_arguments(c.args);
    ASSERT_TRUE(parsed.ok()) << quorv_test::shown(parsed.error);
    EXPECT_EQ(flags_of(parsed.options), c.flags);
    EXPECT_EQ(parsed.options.config.value_or("-"), c.config);
    EXPECT_EQ(operands_of(parsed.options), c.operands);
  }
  EXPECT_EQ(parse_arguments({}).options.encoding, "auto");
  EXPECT_EQ(parse_arguments({"--encoding", "euc-jp"}).options.encoding,
            "euc-jp");
  EXPECT_EQ(parse_arguments({"--encoding=cp932"}).options.encoding, "cp932");
}

TEST(ParseArguments, SlashQuestionMarkAsksForHelpWithDosPaths) {
  const ParsedArguments dos = parse_arguments({"/?"}, PathStyle::kDos);
  EXPECT_TRUE(dos.options.help);
  EXPECT_TRUE(dos.options.operands.empty());
  // A POSIX path: a pattern for the one-letter names of the root.
  const ParsedArguments posix = parse_arguments({"/?"}, PathStyle::kPosix);
  EXPECT_FALSE(posix.options.help);
  EXPECT_EQ(operands_of(posix.options), "/?");
  EXPECT_EQ(operands_of(parse_arguments({"--", "/?"}, PathStyle::kDos).options),
            "/?");
}

TEST(ParseArguments, RefusesUnknownOptionsAndMissingValues) {
  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  const Bad cases[] = {
      {{"-x"}, "invalid option -- '[x]'"},
      {{"*._", "-nx"}, "invalid option -- '[x]'"},
      {{"--dry"}, "unrecognized option '[--dry]'"},
      {{"--encoding"}, "option '--[encoding]' requires an argument"},
      {{"--prune=yes"}, "option '--[prune]' doesn't allow an argument"},
      {{"-c"}, "option requires an argument -- 'c'"},
      {{"-n", "--config"}, "option '--[config]' requires an argument"},
      {{"-j"}, "option requires an argument -- 'j'"},
      {{"--jobs"}, "option '--[jobs]' requires an argument"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(quorv_test::shown(parse_arguments(c.args).error), c.error);
  }
}

// The environment sets a default only where the command line set nothing,
// and an empty variable is no setting.
TEST(ApplyEnvironment, GivesDefaultsTheCommandLineDidNotSet) {
  struct EnvironmentCase {
    std::vector<std::string> args;
    const char* encoding_variable;  // nullptr: unset.
    const char* config_variable;
    std::string encoding;
    Source encoding_source;
    std::string config;  // "-": none.
    Source config_source;
  };
  const EnvironmentCase cases[] = {
      {{}, nullptr, nullptr, "auto", Source::kDefault, "-", Source::kDefault},
      {{},
       "utf-8",
       "/etc/ulvex.cfg",
       "utf-8",
       Source::kVariable,
       "/etc/ulvex.cfg",
       Source::kVariable},
      {{}, "", "", "auto", Source::kDefault, "-", Source::kDefault},
      {{"--encoding=cp932", "-c", "mine.cfg"},
       "utf-8",
       "/etc/ulvex.cfg",
       "cp932",
       Source::kOption,
       "mine.cfg",
       Source::kOption},
  };
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ParsedArguments parsed = parse_arguments(c.args, PathStyle::kPosix);
    ASSERT_TRUE(parsed.ok());
    apply_environment(&parsed.options, [&](const char* name) -> const char* {
      if (std::string(name) == "QUORV_ENCODING") return c.encoding_variable;
      if (std::string(name) == "QUORV_CONFIG") return c.config_variable;
      return nullptr;
    });
    const Options& options = parsed.options;
    EXPECT_EQ(options.encoding, c.encoding);
    EXPECT_EQ(options.encoding_source, c.encoding_source);
    EXPECT_EQ(options.config.value_or("-"), c.config);
    EXPECT_EQ(options.config_source, c.config_source);
  }
}

// A number of workers is a whole number from 1 to 256, from -j, --jobs or
// QUORV_JOBS (the command line first); anything else is a usage error that
// says where it came from.
TEST(Jobs, TakesAWholeNumberFrom1To256FromTheCommandLineOrTheVariable) {
  struct JobsCase {
    std::vector<std::string> args;
    const char* variable;
    const char* jobs;   // What the options hold, or nullptr.
    const char* error;  // The usage error, or "".
  };
  const JobsCase cases[] = {
      {{"-j", "8"}, nullptr, "8", ""},
      {{"-j8"}, nullptr, "8", ""},
      {{"-nj", "2"}, nullptr, "2", ""},
      {{"--jobs=256"}, nullptr, "256", ""},
      {{"--jobs", "1"}, "16", "1", ""},
      {{}, "16", "16", ""},
      {{}, "", nullptr, ""},
      {{}, nullptr, nullptr, ""},
      {{"-j", "0"},
       nullptr,
       "0",
       "the number of workers '[0]' is not a whole number from 1 to 256"},
      {{"--jobs=257"},
       nullptr,
       "257",
       "the number of workers '[257]' is not a whole number from 1 to 256"},
      {{"-j", "-1"},
       nullptr,
       "-1",
       "the number of workers '[-1]' is not a whole number from 1 to 256"},
      {{"-j", "08x"},
       nullptr,
       "08x",
       "the number of workers '[08x]' is not a whole number from 1 to 256"},
      {{},
       "many",
       "many",
       "the number of workers '[many]' (from QUORV_JOBS) is not a whole "
       "number from 1 to 256"},
  };
  for (const JobsCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) +
                 (c.variable ? std::string(" QUORV_JOBS=") + c.variable : ""));
    ParsedArguments parsed = parse_arguments(c.args);
    ASSERT_TRUE(parsed.ok());
    apply_environment(&parsed.options, [&](const char* name) -> const char* {
      return std::string(name) == "QUORV_JOBS" ? c.variable : nullptr;
    });
    EXPECT_EQ(parsed.options.jobs.value_or("(unset)"),
              c.jobs ? c.jobs : "(unset)");
    EXPECT_EQ(quorv_test::shown(check_jobs(parsed.options)), c.error);
  }
  EXPECT_EQ(jobs_number("16"), 16);
  EXPECT_EQ(jobs_number("1"), 1);
  EXPECT_EQ(jobs_number(""), std::nullopt);
  EXPECT_EQ(jobs_number("0016"), std::nullopt);
}

// Many workers on a share, a few on a local disk, never more there than
// there are processors.
TEST(Jobs, DefaultsFollowTheFileSystem) {
  EXPECT_EQ(default_jobs(true, 2), 16);
  EXPECT_EQ(default_jobs(false, 64), 4);
  EXPECT_EQ(default_jobs(false, 2), 2);
  EXPECT_EQ(default_jobs(false, 0), 1);
}

// Under a limit on the address space the workers take at most half of
// the room left, at 1 MiB each.
TEST(Jobs, FewerWhereTheAddressSpaceIsShort) {
  const unsigned long long mib = 1024 * 1024;
  EXPECT_EQ(jobs_within_memory(256, std::nullopt), 256);
  EXPECT_EQ(jobs_within_memory(256, 50 * mib), 25);
  EXPECT_EQ(jobs_within_memory(16, 50 * mib), 16);
  EXPECT_EQ(jobs_within_memory(16, 3 * mib), 1);
  EXPECT_EQ(jobs_within_memory(16, 0), 1);
}

// The help is put together from one message for each option; in English
// it comes out as the one text it was, for each host's shell.
TEST(Help, EnglishIsTheWholeText) {
  const struct {
    PathStyle style;
    const char* text;
  } cases[] = {
      {PathStyle::kPosix,
       R"(usage: quorv [OPTION]... [PATTERN]...
Writes the label files of ulvex menus. Each menu file that a PATTERN
matches (default "*._" in the current directory; * and ? as in DOS)
gets a line with its name and one report line per entry, and each
entry's text goes into a label file of its own. Several patterns, or
the names a shell expanded one into, are read in their order, each
file once. Options may stand before or after them; -- ends them.
  -n, --dry-run        read and report everything, but write, change
                       or remove nothing
      --check          write nothing; print only the labels that
                       would be made, changed or removed
  -q, --quiet          print no report, only the failure lines
  -v, --verbose        after each report line, tell what became of
                       its label: new, changed, unchanged or the
                       failure
      --prune          remove the labels of the menus read that no
                       entry names any more
  -c, --config=FILE    read FILE instead; a relative ld in it is
                       taken from the current directory
      --encoding=NAME  show the report in NAME: auto (the default:
                       converted on a terminal, Shift JIS bytes
                       elsewhere), cp932 (the bytes), utf-8, or
                       another character set
      --to-shift-jis   write the UTF-8 menus named (FILE...) back in
                       Shift JIS, whole, in their places; with -n
                       say what would be done
  -j, --jobs=N         put the labels with N workers (1 to 256); by
                       default 16 on a network or FUSE file system,
                       where every call waits for the server, and on
                       a local disk, which a few keep busy, up to 4
  -h, --help           print this text
      --version        print the version and the licence
Exit status: 0 done, 1 a menu, label or file failed, 2 a usage error;
with --check: 0 every label current, 1 some would change, 2 trouble.
Environment: QUORV_ENCODING sets the default of --encoding, and
QUORV_CONFIG the configuration read when -c is not given.
Without either, a ulvex.cfg beside quorv is read (the DOS way: its
relative ld is taken from the current directory), or where there is
none, the first one in the current directory or above it (not above
a folder QUORV_CEILING_DIRECTORIES lists), whose relative ld is
taken from its own folder.
QUORV_JOBS sets the default of -j.
Examples: quorv '*._' -v
          quorv --check --prune; echo $?   (0: current, 1: stale)
The manual page tells the rest: man quorv
)"},
      {PathStyle::kDos,
       R"(usage: quorv [OPTION]... [PATTERN]...
Writes the label files of ulvex menus. Each menu file that a PATTERN
matches (default "*._" in the current directory; * and ? as in DOS)
gets a line with its name and one report line per entry, and each
entry's text goes into a label file of its own. Several patterns, or
the names a shell expanded one into, are read in their order, each
file once. Options may stand before or after them; -- ends them.
  -n, --dry-run        read and report everything, but write, change
                       or remove nothing
      --check          write nothing; print only the labels that
                       would be made, changed or removed
  -q, --quiet          print no report, only the failure lines
  -v, --verbose        after each report line, tell what became of
                       its label: new, changed, unchanged or the
                       failure
      --prune          remove the labels of the menus read that no
                       entry names any more
  -c, --config=FILE    read FILE instead; a relative ld in it is
                       taken from the current directory
      --encoding=NAME  show the report in NAME: auto (the default:
                       converted on a terminal, Shift JIS bytes
                       elsewhere), cp932 (the bytes), utf-8
      --to-shift-jis   write the UTF-8 menus named (FILE...) back in
                       Shift JIS, whole, in their places; with -n
                       say what would be done
  -j, --jobs=N         put the labels with N workers (1 to 256); by
                       default 16 on a network drive, where every
                       call waits for the server, and on a local
                       disk, which a few keep busy, up to 4
  -h, --help, /?       print this text
      --version        print the version and the licence
Exit status: 0 done, 1 a menu, label or file failed, 2 a usage error;
with --check: 0 every label current, 1 some would change, 2 trouble.
Environment: QUORV_ENCODING sets the default of --encoding, and
QUORV_CONFIG the configuration read when -c is not given.
Without either, a ulvex.cfg beside quorv is read (the DOS way: its
relative ld is taken from the current directory), or where there is
none, the first one in the current directory or above it (not above
a folder QUORV_CEILING_DIRECTORIES lists), whose relative ld is
taken from its own folder.
QUORV_JOBS sets the default of -j.
Examples: quorv.exe *._ -v   (no quotes needed)
          quorv.exe --check --prune
The README.txt beside quorv.exe tells the rest.
)"},
  };
  for (const auto& c : cases) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
      Report out(file);
      print_usage(out, c.style);
    }
    std::fflush(file);
    std::rewind(file);
    std::string said;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
      said.append(buffer, n);
    }
    std::fclose(file);
    EXPECT_EQ(said, c.text);
  }
}

}  // namespace
}  // namespace quorv
