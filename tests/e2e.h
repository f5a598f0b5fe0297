#ifndef QUORV_TESTS_E2E_H_
#define QUORV_TESTS_E2E_H_

// The end-to-end tests' fixture: a scratch tree with the program in bin/
// and menus in work/, a way to run it there (natively, or quorv.exe under
// Wine), and small builders of menus and configurations.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "test_util.h"

namespace quorv_e2e {

namespace fs = std::filesystem;
using quorv_test::read_file;
using quorv_test::read_tree;
using quorv_test::ScopedTempDir;
using quorv_test::write_file;
using Tree = std::map<std::string, std::string>;

inline const std::string kBanner = "quorv for ulvex ver1.0 by pimo 1997.6.21\n";
// "番号　発言", the header of every menu file.
inline const std::string kHeader = "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE";
// Shift JIS words: ゲーム, 表 (trail byte 0x5C), 雑談室.
inline const std::string kGame = "\x83\x51\x81\x5B\x83\x80";
inline const std::string kTable = "\x95\x5C";
inline const std::string kChat = "\x8E\x47\x92\x6B\x8E\xBA";

// An entry line: the fields padded to the text column, then the text.
inline std::string row(const std::string& fields, const std::string& text) {
  std::string line = fields;
  line.resize(28, ' ');
  return line + text;
}

struct RunResult {
  int status = -1;  // Exit status, or -1 when killed by a signal.
  int signal = 0;   // The signal that killed it, or 0.
  std::string out;
  std::string err;
  long max_rss_kb = 0;
  double seconds = 0;
};

// QUORV_WINE is empty for the native build; for the Windows build it names
// the Wine loader that runs quorv.exe.
constexpr std::string_view kWine = QUORV_WINE;
constexpr bool kWindows = !kWine.empty();

// Where a usage error sends its reader: cmd's users ask with /?.
inline const std::string kTryHelp =
    kWindows ? "Try 'quorv.exe /?' for more information.\n"
             : "Try 'quorv --help' for more information.\n";

// A new prefix would otherwise offer to install .NET and a browser engine.
constexpr char kWineDllOverrides[] = "mscoree,mshtml=";

// The Wine prefix of the tests: made on the first run, kept for later runs.
inline std::string wine_prefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return fs::temp_directory_path() / "quorv-wine";
}

// Names as quorv.exe spells them: '\' between directories.
inline std::string native(std::string path) {
  if (kWindows) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// An absolute path of this machine as quorv reports it: Wine shows the
// root directory as drive Z:.
inline std::string reported_path(const std::string& path) {
  return kWindows ? "Z:" + native(path) : path;
}

// The name of this machine's file that quorv calls `sjis`: the same bytes
// natively; under Wine, which keeps its file names in UTF-8, the UTF-8
// spelling of the same characters.
inline std::string host_name(const std::string& sjis) {
  if (!kWindows) return sjis;
  iconv_t convert = ::iconv_open("UTF-8", "CP932");
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("no CP932 converter");
  }
  std::string in = sjis;
  std::string out(sjis.size() * 3, '\0');
  char* from = in.data();
  char* to = out.data();
  std::size_t from_left = in.size();
  std::size_t to_left = out.size();
  const std::size_t done = ::iconv(convert, &from, &from_left, &to, &to_left);
  ::iconv_close(convert);
  if (done == static_cast<std::size_t>(-1)) {
    throw std::runtime_error("not Shift JIS: " + sjis);
  }
  out.resize(out.size() - to_left);
  return out;
}

// Text-mode output on Windows ends its lines with CR LF; anything else is a
// fault. Gives the text with plain line feeds, or a note of the fault.
inline std::string from_text_mode(const std::string& text) {
  if (!kWindows) return text;
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      return "<line feed without CR at byte " + std::to_string(i) + ">";
    }
    plain.push_back(text[i]);
  }
  return plain;
}

// Set QUORV_VALGRIND to run every quorv under valgrind; any error it finds
// fails the run with this status.
constexpr int kValgrindError = 99;
// Standard error of a -v run after its first line, which tells the
// configuration read ("quorv: configuration: ..."); "(no such line)"
// when that line is not there.
inline std::string after_config_line(const std::string& err) {
  if (err.rfind("quorv: configuration: ", 0) != 0) return "(no such line)";
  return err.substr(err.find('\n') + 1);
}

inline bool under_valgrind() {
  const char* value = std::getenv("QUORV_VALGRIND");
  return value != nullptr && *value != '\0';
}

class QuorvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(tmp_.path() / "bin");
    fs::create_directory(tmp_.path() / "work");
    fs::copy_file(QUORV_EXE, exe());
    if (kWindows) {
      // The first test makes the prefix; one Wine server for all the runs
      // of a test then saves seconds per run.
      if (!fs::exists(wine_prefix())) {
        ASSERT_EQ(wine("'" + std::string(kWine) + "' wineboot --init"), 0);
        wine("'" + wine_server() + "' -w");
      }
      // Refused only when a server already runs, which serves as well.
      wine("'" + wine_server() + "' -p");
    }
  }

  void TearDown() override {
    // Nothing of Wine outlives the test.
    if (kWindows) wine("'" + wine_server() + "' -k");
  }

  static std::string wine_server() {
    return fs::path(std::string(kWine)).parent_path() / "wineserver";
  }

  // Runs a Wine command in the tests' prefix, without output.
  static int wine(const std::string& command) {
    const std::string line =
        "WINEPREFIX='" + wine_prefix() + "' WINEDEBUG=-all WINEDLLOVERRIDES='" +
        kWineDllOverrides + "' " + command + " </dev/null >/dev/null 2>&1";
    return std::system(line.c_str());
  }

  std::string exe() const {
    return tmp_ / (kWindows ? "bin/quorv.exe" : "bin/quorv");
  }
  std::string bin(const std::string& name) const {
    return tmp_ / ("bin/" + name);
  }
  std::string work(const std::string& name) const {
    return tmp_ / ("work/" + name);
  }
  // A folder of work/ as a search that found nothing names it.
  std::string searched(const std::string& dir = "") const {
    const std::string whole = reported_path(work(dir));
    return dir.empty() ? whole.substr(0, whole.size() - 1) : whole;
  }
  void config(const std::string& text) { write_file(bin("ulvex.cfg"), text); }
  Tree tree() const { return read_tree(tmp_.path() / "work"); }

  // Where one run starts and where its output goes.
  struct Launch {
    std::vector<std::string> args;  // After argv[0].
    std::string argv0;              // Empty: the copy in bin/.
    std::string path_env;           // Empty: PATH as it is.
    std::string dir;                // Empty: work/.
    std::string out;                // Empty: a file of its own.
    std::string err;                // Empty: a file of its own.
    std::string in;                 // Empty: /dev/null.
    uid_t uid = 0;                  // Not 0: run as this user,
    gid_t gid = 0;                  // in this group (0: the uid's number)
    std::vector<gid_t> groups;      // and these supplementary ones.
    // A program that runs quorv (strace with its options), native only.
    std::vector<std::string> wrapper;
    std::string program;                     // Empty: the copy in bin/.
    std::map<std::string, std::string> env;  // Set for this run only.
  };

  // For a sanitized build: the C library's own leaks under LOCPATH.
  static std::string lsan_options() {
    return "print_suppressions=0:suppressions=" +
           (fs::path(QUORV_EXAMPLES) / "../tests/lsan.supp").string();
  }

  // Starts quorv as `launch` says and returns at once. The alarm outlives
  // exec, so a run that hangs fails instead of stalling the suite.
  pid_t start(Launch launch) const {
    if (launch.program.empty()) launch.program = exe();
    if (launch.argv0.empty()) launch.argv0 = launch.program;
    if (launch.dir.empty()) launch.dir = tmp_ / "work";
    if (launch.out.empty()) launch.out = tmp_ / "stdout";
    if (launch.err.empty()) launch.err = tmp_ / "stderr";
    std::vector<std::string> words = {launch.argv0};
    std::string program = launch.program;
    if (kWindows) {
      // quorv.exe takes its own path from Windows, not from argv[0].
      program = kWine;
      words = {program, launch.program};
    } else if (!launch.wrapper.empty()) {
      program = launch.wrapper.front();
      words = launch.wrapper;
      words.push_back(launch.program);
    } else if (under_valgrind()) {
      // valgrind passes the program's path as its argv[0].
      program = "valgrind";
      const std::string suppressions =
          (fs::path(QUORV_EXAMPLES) / "../tests/valgrind.supp").string();
      words = {"valgrind",
               "-q",
               "--leak-check=full",
               "--suppressions=" + suppressions,
               "--error-exitcode=" + std::to_string(kValgrindError),
               launch.program};
    }
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<char*> argv;
      for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      if (!launch.path_env.empty()) {
        ::setenv("PATH", launch.path_env.c_str(), 1);
      }
      // English messages in the C locale's set, whatever the suite's own
      // locale is, unless the test asks for another; Wine spells this
      // machine's file names in the locale's encoding.
      for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LC_CTYPE",
                               "QUORV_ENCODING", "QUORV_CONFIG"}) {
        ::unsetenv(name);
      }
      ::setenv("LANG", kWindows ? "C.UTF-8" : "C", 1);
      // No ulvex.cfg above the test's own folder has a say in its runs.
      const std::string ceiling = (kWindows ? "Z:" : "") + tmp_.path().string();
      ::setenv("QUORV_CEILING_DIRECTORIES", ceiling.c_str(), 1);
      ::setenv("LSAN_OPTIONS", lsan_options().c_str(), 0);
      for (const auto& [name, value] : launch.env) {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
      // The leak checker of a sanitized build cannot work under strace.
      if (!launch.wrapper.empty())
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      if (kWindows) {
        ::setenv("WINEPREFIX", wine_prefix().c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", kWineDllOverrides, 1);
      }
      const int out_fd =
          ::open(launch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd =
          ::open(launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in_fd =
          ::open(launch.in.empty() ? "/dev/null" : launch.in.c_str(), O_RDONLY);
      if (::chdir(launch.dir.c_str()) != 0 || out_fd < 0 || err_fd < 0 ||
          in_fd < 0) {
        ::_exit(126);
      }
      if (launch.uid != 0 &&
          (::setgroups(launch.groups.size(), launch.groups.data()) != 0 ||
           ::setgid(launch.gid != 0 ? launch.gid : launch.uid) != 0 ||
           ::setuid(launch.uid) != 0)) {
        ::_exit(126);
      }
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      ::alarm(under_valgrind() ? 300 : 60);
      ::execvp(program.c_str(), argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // Starts `holder` (tests/hold_open.cc, beside quorv.exe) with `args` and
  // waits until it holds its file; -1 when it never says so.
  pid_t start_holding(const fs::path& holder,
                      std::vector<std::string> args) const {
    Launch hold;
    hold.program = holder.string();
    hold.args = std::move(args);
    hold.out = tmp_ / "held";
    hold.err = tmp_ / "held.err";
    fs::remove(tmp_ / "held");
    const pid_t pid = start(hold);
    const auto holds = [&] {
      return fs::exists(tmp_ / "held") &&
             from_text_mode(read_file(tmp_ / "held")) == "held\n";
    };
    for (int tries = 0; !holds() && tries < 2000; ++tries) ::usleep(5000);
    return holds() ? pid : -1;
  }

  // Waits for a run begun by start() and collects what it left.
  RunResult finish(pid_t pid, const std::string& out = "",
                   const std::string& err = "") const {
    RunResult result;
    int status = 0;
    struct rusage usage;
    ::wait4(pid, &status, 0, &usage);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    if (stdout_path_.empty()) {
      result.out =
          from_text_mode(read_file(out.empty() ? tmp_ / "stdout" : out));
    }
    result.err = from_text_mode(read_file(err.empty() ? tmp_ / "stderr" : err));
    result.max_rss_kb = usage.ru_maxrss;
    return result;
  }

  // Runs quorv in work/ with these arguments after argv[0], its standard
  // output into `stdout_path_` (a file of its own unless a test sets it).
  RunResult run(const std::vector<std::string>& args, std::string argv0 = "",
                const std::string& path_env = "") const {
    Launch launch;
    launch.args = args;
    launch.argv0 = argv0;
    launch.path_env = path_env;
    launch.out = stdout_path_;
    const auto begin = std::chrono::steady_clock::now();
    RunResult result = finish(start(launch));
    // On a busy machine a start of Wine now and then runs nothing at all;
    // such a one is started again, and the test's output says so.
    int starts = 1;
    for (; starts < kWineStarts && wine_did_not_start(args, result); ++starts) {
      ::usleep(200000 * starts);
      result = finish(start(launch));
    }
    if (starts > 1) {
      std::printf("[ wine     ] %s took %d starts of Wine\n",
                  ::testing::PrintToString(args).c_str(), starts);
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
            .count();
    return result;
  }

  static constexpr int kWineStarts = 4;

  // A run that printed no banner where quorv prints it first, and no word
  // of quorv's on standard error either (nothing, or Wine's own text):
  // Wine failed to start it, for quorv itself never ends so.
  bool wine_did_not_start(const std::vector<std::string>& args,
                          const RunResult& result) const {
    if (!kWindows || !stdout_path_.empty()) return false;
    for (const std::string& arg : args) {
      if (arg == "--") break;
      const bool cluster = arg.size() > 1 && arg[0] == '-' && arg[1] != '-';
      if (arg == "--quiet" || arg == "--check" || arg == "--help" ||
          arg == "--version" || arg == "/?" || arg == "--to-shift-jis" ||
          (cluster && arg.find_first_of("qh") != std::string::npos)) {
        return false;  // No banner to miss.
      }
    }
    return result.out.rfind(kBanner, 0) != 0 &&
           result.err.find("quorv") == std::string::npos;
  }

  // Runs quorv with `args` and -j 1 over what `lay_out` makes, and then
  // `rounds` times with -j `jobs` over it made anew: each must say, exit
  // and leave in the folder `dir` what one worker did. What one worker
  // left.
  Tree expect_workers_as_one(const std::function<void()>& lay_out,
                             std::vector<std::string> args,
                             const std::string& dir, int rounds = 4,
                             const char* jobs = "8") const {
    lay_out();
    args.insert(args.end(), {"-j", "1"});
    const RunResult one = run(args);
    const Tree left = read_tree(dir);
    args.back() = jobs;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      lay_out();
      const RunResult many = run(args);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, one.err);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(read_tree(dir), left);
    }
    return left;
  }

  // Runs quorv in work/ on a pseudo-terminal of its own with LANG `lang`,
  // and gives what the terminal showed (standard output and error, line
  // feeds as CR LF) and the wait status.
  std::pair<std::string, int> run_on_terminal(
      const std::string& lang, const std::vector<std::string>& args,
      const std::string& locales = "") const {
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return {"<no pseudo-terminal>", -1};
    if (pid == 0) {
      if (!locales.empty()) ::setenv("LOCPATH", locales.c_str(), 1);
      ::setenv("LSAN_OPTIONS", lsan_options().c_str(), 0);
      ::setenv("LANG", lang.c_str(), 1);
      ::unsetenv("LC_ALL");
      ::unsetenv("LC_CTYPE");
      std::vector<std::string> words = {exe()};
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      if (::chdir(work("").c_str()) != 0) ::_exit(126);
      ::alarm(60);
      ::execv(exe().c_str(), argv.data());
      ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    ssize_t got;
    // The terminal ends when the program does: read then fails with EIO.
    while ((got = ::read(terminal, buffer, sizeof buffer)) > 0) {
      shown.append(buffer, got);
    }
    ::close(terminal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {shown, status};
  }

  // Runs quorv.exe under Wine on a console that tmux draws, in work/,
  // with `env` (assignments for env(1)) beside LANG=C.UTF-8, and gives the
  // screen as drawn, without the blanks that end its lines. Empty when
  // tmux is missing.
  std::string run_on_wine_console(const std::vector<std::string>& args,
                                  const std::string& env = "") const {
    if (std::system("tmux -V >/dev/null 2>&1") != 0) return "";
    // Wine's services start off the terminal, so that the console they
    // give quorv.exe is the pane's.
    wine("'" + std::string(kWine) + "' cmd /c exit");
    const std::string socket = "quorv-test-" + std::to_string(::getpid());
    const std::string tmux = "tmux -L " + socket + " ";
    std::string command = "cd '" + work("") + "' && env WINEPREFIX='" +
                          wine_prefix() +
                          "' WINEDEBUG=-all WINEDLLOVERRIDES='" +
                          kWineDllOverrides + "' LANG=C.UTF-8 " + env + " '" +
                          std::string(kWine) + "' '" + exe() + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += "; tmux -L " + socket + " wait-for -S done; sleep 60";
    const std::string session =
        tmux + "new-session -d -x 100 -y 40 \"" + command + "\"";
    if (std::system(session.c_str()) != 0) return "<no tmux session>";
    if (std::system(("timeout 60 " + tmux + "wait-for done").c_str()) != 0) {
      (void)!std::system((tmux + "kill-server").c_str());
      return "<quorv.exe did not end>";
    }
    const std::string screen_file = tmp_ / "screen";
    (void)!std::system(
        (tmux + "capture-pane -p > '" + screen_file + "'").c_str());
    (void)!std::system((tmux + "kill-server").c_str());
    std::string screen;
    std::istringstream lines(read_file(screen_file));
    for (std::string line; std::getline(lines, line);) {
      line.erase(line.find_last_not_of(' ') + 1);
      if (!line.empty()) screen += line + "\n";
    }
    return screen;
  }

  ScopedTempDir tmp_;
  std::string stdout_path_;
};

// One entry line of a menu: its fields, padded to the text column, and its
// text.
struct Row {
  std::string fields;
  std::string text;
};

// A menu file's bytes: the header, then each row, every line ended with
// `eol`.
inline std::string menu_of(const std::vector<Row>& rows,
                           const std::string& eol = "\n") {
  std::string bytes = kHeader + eol;
  for (const Row& r : rows) bytes += row(r.fields, r.text) + eol;
  return bytes;
}

// Bytes as an old disk may hold them: NUL, 0xFF, lone CRs and lone Shift
// JIS lead bytes among text and line feeds, now and then a 0x1A; half the
// lines begin with two numbers, some of them out of range or 0.
inline std::string random_bytes(std::mt19937& random, int lines) {
  const std::string kinds =
      std::string("\0\xFF\r\n\x81\x95\xE0 -+", 10) + "0123456789 abc";
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<std::size_t> kind(0, kinds.size() * 2);
  std::uniform_int_distribution<int> length(0, 90);
  std::uniform_int_distribution<int> number(-40000, 40000);
  std::string bytes;
  for (int line = 0; line < lines; ++line) {
    if (random() % 2) {
      bytes += " " +
               std::to_string(number(random) / (random() % 2 ? 1 : 1000)) +
               " " + std::to_string(number(random) / (random() % 2 ? 1 : 1000));
    }
    for (int n = length(random); n > 0; --n) {
      const std::size_t k = kind(random);
      bytes.push_back(k < kinds.size() ? kinds[k]
                                       : static_cast<char>(any(random)));
    }
    if (random() % 200 == 0) bytes.push_back('\x1A');
    bytes.push_back('\n');
  }
  return bytes;
}

inline struct stat stat_of(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Sets both times of a file far into the past.
inline void age(const std::string& path) {
  const struct timespec past[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0) << path;
}

// Menus M0._ ... of `entries` entries each, in `dir`; gives the label
// files they make in lbl/, by name, with the bytes `text` gives them.
inline Tree write_menus(const std::string& dir, int menus, int entries,
                        const std::string& text) {
  Tree labels;
  for (int m = 0; m < menus; ++m) {
    std::string menu = kHeader + "\r\n";
    for (int e = 1; e <= entries; ++e) {
      const std::string line = text + " " + std::to_string(m * 1000 + e);
      menu += row(" " + std::to_string(e) + " 1 (", line) + "\r\n";
      labels["lbl/M" + std::to_string(m) + "." + std::to_string(e) + "_"] =
          line + "\r\n";
    }
    write_file(dir + "/M" + std::to_string(m) + "._", menu);
  }
  return labels;
}

// The first line of a label, up to and including its CR LF.
inline std::string first_line(const std::string& bytes) {
  const std::size_t end = bytes.find("\r\n");
  return end == std::string::npos ? bytes : bytes.substr(0, end + 2);
}

// Every file below work/ with its bytes and its modification time.
inline std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files = read_tree(root);
  for (auto& [name, bytes] : files) {
    struct stat info;
    if (::lstat((root / name).c_str(), &info) == 0) {
      bytes += " @" + std::to_string(info.st_mtim.tv_sec) + "." +
               std::to_string(info.st_mtim.tv_nsec);
    }
  }
  return files;
}

// café in UTF-8, a name Linux keeps as bytes; Windows has no Shift JIS for
// é, so the Windows build gets the plain spelling.
inline const std::string kCafe = kWindows ? "cafe" : "caf\xC3\xA9";

// Two menus whose names and texts a terminal must be shown with care: a
// UTF-8 name, a Shift JIS name ending in the byte of a backslash, ① (an
// NEC character), 表 and ソ (trail byte 0x5C), a byte that is no character
// and an escape sequence.
inline void write_display_menus(
    const std::function<std::string(const std::string&)>& work_path) {
  write_file(work_path(kCafe + "._"),
             kHeader + "\n" + row(" 1 1", "ok") + "\n");
  write_file(work_path(host_name(kTable + "._")),
             kHeader + "\n" + row(" 1 1", "\x87\x40") + "\n" +
                 row(" 2 1", kTable + "\x83\x5C") + "\n" +
                 row(" 3 1", "\x80x") + "\n" + row(" 4 1", "\x1B[31m") + "\n");
}

// The report as the files hold it: Shift JIS bytes, the escape byte raw.
inline const std::string kRawReport =
    kBanner + kCafe + "._ :\n 1 (    1) : ok\n" + kTable +
    "._ :\n 1 (    1) : \x87\x40\n 2 (    1) : " + kTable +
    "\x83\x5C\n 3 (    1) : \x80x\n 4 (    1) : \x1B[31m\n";
// The same in UTF-8, for a reader.
inline const std::string kUtf8Report =
    kBanner + kCafe +
    "._ :\n 1 (    1) : ok\n"
    "\xE8\xA1\xA8._ :\n 1 (    1) : \xE2\x91\xA0\n"
    " 2 (    1) : \xE8\xA1\xA8\xE3\x82\xBD\n"
    " 3 (    1) : \xEF\xBF\xBDx\n 4 (    1) : ^[[31m\n";

// A menu of entries 1..`entries`, each with count 1 and the text "text N".
inline std::string numbered_menu(int entries) {
  std::string menu = kHeader + "\r\n";
  for (int e = 1; e <= entries; ++e) {
    menu += row(" " + std::to_string(e) + " 1 (", "text " + std::to_string(e)) +
            "\r\n";
  }
  return menu;
}

// The process that strace `pid` started, or 0 while there is none.
inline pid_t traced_child(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" +
                         std::to_string(pid) + "/children");
  pid_t child = 0;
  return children >> child ? child : 0;
}

inline bool have_strace() {
  return !kWindows && !under_valgrind() &&
         std::system("strace -V >/dev/null 2>&1") == 0;
}

// Removes what it mounted when it goes out of scope.
struct Mount {
  explicit Mount(std::string where) : path(std::move(where)) {}
  ~Mount() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  std::string path;
  bool mounted = false;
};

// The delay file system (bench/delayfs.cc) over `backing`, mounted at
// `path` with `delay_us` more for every request, as a network share; it
// lacks unnamed files, as NFS, SMB and sshfs do. Unmounted when it goes out
// of scope. `why_not` says why it could not be mounted, if it was not.
// With `fold`, it takes names for one file as a Windows server does.
struct DelayMount {
  DelayMount(const std::string& backing, std::string where, int delay_us,
             bool fold = false)
      : path(std::move(where)) {
    if (std::string(QUORV_DELAYFS).empty()) {
      why_not = "delayfs was not built (no libfuse3)";
      return;
    }
    if (kWindows || ::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_not = "no /dev/fuse here";
      return;
    }
    fs::create_directories(backing);
    fs::create_directories(path);
    daemon = ::fork();
    if (daemon == 0) {
      const std::string delay = std::to_string(delay_us);
      const int quiet = ::open("/dev/null", O_WRONLY);
      if (quiet >= 0) ::dup2(quiet, 2);
      if (fold) {
        ::execl(QUORV_DELAYFS, "delayfs", "--fold", backing.c_str(),
                path.c_str(), delay.c_str(), static_cast<char*>(nullptr));
      }
      ::execl(QUORV_DELAYFS, "delayfs", backing.c_str(), path.c_str(),
              delay.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    struct stat parent, mounted;
    for (int tries = 0; tries < 500; ++tries) {
      if (::stat(fs::path(path).parent_path().c_str(), &parent) == 0 &&
          ::stat(path.c_str(), &mounted) == 0 &&
          parent.st_dev != mounted.st_dev) {
        return;
      }
      ::usleep(10000);
    }
    why_not = "delayfs did not mount";
  }
  ~DelayMount() {
    ::umount2(path.c_str(), MNT_DETACH);
    if (daemon > 0) {
      ::kill(daemon, SIGTERM);
      ::waitpid(daemon, nullptr, 0);
    }
  }
  DelayMount(const DelayMount&) = delete;
  DelayMount& operator=(const DelayMount&) = delete;

  std::string path;
  std::string why_not;
  pid_t daemon = -1;
};

// Bytes a terminal would take for a control: C0 but tab, CR and LF, DEL,
// and what `c1` says of the rest (a raw C1 byte, or UTF-8's C1 forms and
// the invisible characters).
inline std::string first_control(const std::string& shown, bool utf8) {
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') ||
        byte == 0x7F) {
      return "byte " + std::to_string(byte) + " at " + std::to_string(i);
    }
    if (utf8) {
      const std::string rest = shown.substr(i, 3);
      if ((byte == 0xC2 && i + 1 < shown.size() &&
           static_cast<unsigned char>(shown[i + 1]) <= 0x9F) ||
          rest == "\xE2\x80\xAE" || rest == "\xE2\x80\x8B") {
        return "a C1 or invisible character at " + std::to_string(i);
      }
    }
  }
  return "";
}

}  // namespace quorv_e2e

#endif  // QUORV_TESTS_E2E_H_
