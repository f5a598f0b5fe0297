// Runs the built quorv in a fresh directory tree and checks its output and
// every file it leaves, byte for byte.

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
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <csignal>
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

namespace {

namespace fs = std::filesystem;
using quorv_test::read_file;
using quorv_test::read_tree;
using quorv_test::ScopedTempDir;
using quorv_test::write_file;
using Tree = std::map<std::string, std::string>;

const std::string kBanner = "quorv for ulvex ver1.0 by pimo 1997.6.21\n";
// "番号　発言", the header of every menu file.
const std::string kHeader = "\x94\xD4\x8D\x86\x81\x40\x94\xAD\x8C\xBE";
// Shift JIS words: ゲーム, 表 (trail byte 0x5C), 雑談室.
const std::string kGame = "\x83\x51\x81\x5B\x83\x80";
const std::string kTable = "\x95\x5C";
const std::string kChat = "\x8E\x47\x92\x6B\x8E\xBA";

// An entry line: the fields padded to the text column, then the text.
std::string row(const std::string& fields, const std::string& text) {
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

// A new prefix would otherwise offer to install .NET and a browser engine.
constexpr char kWineDllOverrides[] = "mscoree,mshtml=";

// The Wine prefix of the tests: made on the first run, kept for later runs.
std::string wine_prefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix != nullptr && *prefix != '\0') return prefix;
  return fs::temp_directory_path() / "quorv-wine";
}

// Names as quorv.exe spells them: '\' between directories.
std::string native(std::string path) {
  if (kWindows) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// An absolute path of this machine as quorv reports it: Wine shows the
// root directory as drive Z:.
std::string reported_path(const std::string& path) {
  return kWindows ? "Z:" + native(path) : path;
}

// The name of this machine's file that quorv calls `sjis`: the same bytes
// natively; under Wine, which keeps its file names in UTF-8, the UTF-8
// spelling of the same characters.
std::string host_name(const std::string& sjis) {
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
std::string from_text_mode(const std::string& text) {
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
bool under_valgrind() {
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
    uid_t uid = 0;                  // Not 0: run as this user.
    // A program that runs quorv (strace with its options), native only.
    std::vector<std::string> wrapper;
    std::string program;  // Empty: the copy in bin/.
  };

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
      words = {"valgrind", "-q", "--leak-check=full",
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
      // The leak checker of a sanitized build cannot work under strace.
      if (!launch.wrapper.empty()) ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      if (kWindows) {
        ::setenv("WINEPREFIX", wine_prefix().c_str(), 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::setenv("WINEDLLOVERRIDES", kWineDllOverrides, 1);
        // Wine spells this machine's file names in the locale's encoding.
        ::setenv("LANG", "C.UTF-8", 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_CTYPE");
      }
      const int out_fd =
          ::open(launch.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd =
          ::open(launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in_fd = ::open(
          launch.in.empty() ? "/dev/null" : launch.in.c_str(), O_RDONLY);
      if (::chdir(launch.dir.c_str()) != 0 || out_fd < 0 || err_fd < 0 ||
          in_fd < 0) {
        ::_exit(126);
      }
      if (launch.uid != 0 &&
          (::setgroups(0, nullptr) != 0 || ::setgid(launch.uid) != 0 ||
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
    result.err =
        from_text_mode(read_file(err.empty() ? tmp_ / "stderr" : err));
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
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin)
            .count();
    return result;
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

  ScopedTempDir tmp_;
  std::string stdout_path_;
};

TEST_F(QuorvTest, RunsTheBundledExample) {
  const fs::path examples = QUORV_EXAMPLES;
  const fs::path expected = fs::path(QUORV_EXAMPLES) / "../tests/data/example";
  for (const char* menu : {"MAIN._", "GAMES._", "TOOLS._"}) {
    fs::copy_file(examples / menu, work(menu));
  }
  fs::copy_file(examples / "ulvex.cfg", bin("ulvex.cfg"));
  fs::create_directory(work("lbl"));

  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, read_file((expected / "stdout.txt").string()));
  EXPECT_EQ(result.err, "");
  Tree want = read_tree(examples);
  want.erase("ulvex.cfg");
  want["lbl"] = "<dir>";
  for (const auto& [name, bytes] : read_tree(expected / "lbl")) {
    want["lbl/" + name] = bytes;
  }
  EXPECT_EQ(tree(), want);
}

TEST_F(QuorvTest, ReportsEntriesAndWritesLabels) {
  const std::string menu =
      "lines before the header\r\n" + row("   9    9 (", "not an entry yet") +
      "\r\n" + kHeader + " \x8C\x8F\x96\xBC\r\n" +
      row("   1   12 (97/06/01)", kGame) + "\r\n" +
      row("   2    0 (97/06/02)", "count zero") + "\r\n" +
      row("   3   -4 (", "negative") + "\r\n" + kHeader + "\r\n" + "\r\n" +
      "words and more words\r\n" + row("   4    1 (", "first\r of four") +
      "\n" + row("   4    2 (", "second of four") + "\r\n" +
      std::string("   5    1 (                ") + "\r\n" + "   6    1 (\r\n" +
      row("   7    5 (", kTable + "  ") + "\r\n" +
      row("  12345 7", "last line") + "\x1A" + row(" 8 1", "after the end");
  write_file(work("MAIN._"), menu);
  config("");

  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "MAIN._ :\n" + " 1 (   12) : " + kGame +
                            "\n" + " 3 (   -4) : negative\n" +
                            "unmatched\n"
                            "unmatched\n"
                            "unmatched\n"
                            " 4 (    1) : first of four\n"
                            " 4 (    2) : second of four\n"
                            " 5 (    1) : \n"
                            " 6 (    1) : \n"
                            " 7 (    5) : " +
                            kTable + "  \n" + "12345 (    7) : last line\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree(), (Tree{{"MAIN._", menu},
                          {"MAIN.1_", kGame + "\r\n"},
                          {"MAIN.3_", "negative\r\n"},
                          {"MAIN.4_", "second of four\r\n"},
                          {"MAIN.5_", "\r\n"},
                          {"MAIN.6_", "\r\n"},
                          {"MAIN.7_", kTable + "  \r\n"},
                          {"MAIN.12345_", "last line\r\n"}}));
}

TEST_F(QuorvTest, FileWithoutHeaderGivesOnlyItsName) {
  write_file(work("A._"), row("   1    1 (", "x") + "\n");
  config("");
  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "A._ :\n");
  EXPECT_EQ(tree().size(), 1u);
}

// Each configuration, and where entry 7 of MAIN._ then goes.
TEST_F(QuorvTest, ConfigurationPlacesAndNamesLabels) {
  struct Case {
    std::string config;
    std::string label;
  };
  const std::string long_comment = ";" + std::string(158, '-') + "ld evil\r\n";
  const std::string long_dir(120, 'd');
  const Case cases[] = {
      {"", "MAIN.7_"},
      {"md 1\r\n", "MAIN._07"},
      {"ld lbl\r\nmd 1\r\n", "lbl/MAIN._07"},
      {"ld lbl\\\r\n", "lbl/MAIN.7_"},
      {"  l d\tsub\\deep   remark\r\n", "sub/deep/MAIN.7_"},
      {"ld ./lbl/\n", "lbl/MAIN.7_"},
      {"ld " + kTable + "\r\n", host_name(kTable) + "/MAIN.7_"},
      {"ld sub\\" + long_dir + "\r\n", "sub/" + long_dir + "/MAIN.7_"},
      {"md 1\r\nmd 0\r\n", "MAIN.7_"},
      {"md 65536\r\n", "MAIN._07"},
      {"md -0\r\n", "MAIN.7_"},
      {"ld lbl\r\nld\r\n", "lbl/MAIN.7_"},
      {"ld sub\r\nkeybind\r\nld lbl\r\nmd 1\r\n", "sub/MAIN.7_"},
      {"keybindings\r\nmd 1\r\n", "MAIN.7_"},
      {";ld lbl\r\n ;ld lbl\r\nLD lbl\r\n", "MAIN.7_"},
      {"ld lbl\x1Amd 1\r\n", "lbl/MAIN.7_"},
      {"md 1\rld lbl\r\n", "MAIN._07"},
      {long_comment, "MAIN.7_"},
      {long_comment + "md 1", "MAIN._07"},
  };
  const std::string menu = kHeader + "\r\n" + row(" 7 1 (", "seven") + "\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    fs::remove_all(tmp_.path() / "work");
    fs::create_directories(tmp_.path() / "work/lbl");
    fs::create_directories(tmp_.path() / "work/sub/deep");
    fs::create_directories(tmp_.path() / ("work/" + host_name(kTable)));
    fs::create_directories(tmp_.path() / ("work/sub/" + long_dir));
    write_file(work("MAIN._"), menu);
    config(c.config);
    const RunResult result = run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 7 (    1) : seven\n");
    Tree want = {{"MAIN._", menu},
                 {"lbl", "<dir>"},
                 {"sub", "<dir>"},
                 {"sub/deep", "<dir>"},
                 {host_name(kTable), "<dir>"},
                 {"sub/" + long_dir, "<dir>"}};
    want[c.label] = "seven\r\n";
    EXPECT_EQ(tree(), want);
  }
}

TEST_F(QuorvTest, MissingConfigurationIsReportedAndDefaultsHold) {
  write_file(work("MAIN._"), kHeader + "\n" + row(" 7 1", "x") + "\n");
  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "Can't open " +
                            reported_path(bin("ulvex.cfg")) + "\n" +
                            "MAIN._ :\n 7 (    1) : x\n");
  EXPECT_EQ(read_file(work("MAIN.7_")), "x\r\n");
}

TEST_F(QuorvTest, ConfigurationSpelledInCapitalsIsRead) {
  write_file(work("MAIN._"), kHeader + "\n" + row(" 7 1", "x") + "\n");
  write_file(bin("ULVEX.CFG"), "md 1\r\n");
  const RunResult result = run({});
  EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 7 (    1) : x\n");
  EXPECT_EQ(read_file(work("MAIN._07")), "x\r\n");
}

TEST_F(QuorvTest, TwoConfigurationsSpelledInCapitalsAreNotGuessedAt) {
  if (kWindows) GTEST_SKIP() << "Windows itself opens one of them";
  write_file(work("MAIN._"), kHeader + "\n" + row(" 7 1", "x") + "\n");
  write_file(bin("ULVEX.CFG"), "md 1\r\n");
  write_file(bin("Ulvex.Cfg"), "md 1\r\n");
  const RunResult result = run({});
  EXPECT_EQ(result.out, kBanner + "Can't open " + bin("ulvex.cfg") + "\n" +
                            "MAIN._ :\n 7 (    1) : x\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(QuorvTest, ConfigurationIsFoundThroughPath) {
  if (kWindows) GTEST_SKIP() << "Windows gives quorv.exe its own full path";
  if (under_valgrind()) GTEST_SKIP() << "valgrind sets argv[0] itself";
  write_file(work("MAIN._"), kHeader + "\n" + row(" 7 1", "x") + "\n");
  config("md 1\r\n");
  const RunResult result = run({}, "quorv", "/nonexistent:" + bin(""));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 7 (    1) : x\n");
  EXPECT_EQ(read_file(work("MAIN._07")), "x\r\n");
}

TEST_F(QuorvTest, DefaultSearchTakesVisibleOrdinaryMenuFilesInByteOrder) {
  const std::string menu = kHeader + "\n" + row(" 1 1", "one") + "\n";
  write_file(work("menu._"), menu);
  write_file(work("MAIN._"), menu);
  write_file(work("B._"), menu);
  write_file(work("MAIN.3_"), menu);
  write_file(work("MAIN._07"), menu);
  write_file(work("MAIN.__"), menu);
  write_file(work(".hidden._"), menu);
  fs::create_directory(work("DIR._"));
  fs::create_symlink(work("B._"), work("link._"));
  fs::create_symlink(work("nowhere"), work("dangling._"));
  ASSERT_EQ(::mkfifo(work("fifo._").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string sock_path = work("sock._");
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address),
            0);
  config("md 1\r\n");

  const RunResult result = run({});
  ::close(sock);
  EXPECT_EQ(result.status, 0);
  EXPECT_LT(result.seconds, 10.0);
  EXPECT_EQ(result.out, kBanner +
                            "B._ :\n 1 (    1) : one\n"
                            "MAIN._ :\n 1 (    1) : one\n"
                            "link._ :\n 1 (    1) : one\n"
                            "menu._ :\n 1 (    1) : one\n");
  const Tree after = tree();
  EXPECT_EQ(after.at("B._01"), "one\r\n");
  EXPECT_EQ(after.at("MAIN._01"), "one\r\n");
  EXPECT_EQ(after.at("link._01"), "one\r\n");
  EXPECT_EQ(after.at("menu._01"), "one\r\n");
  EXPECT_EQ(after.size(), 16u) << ::testing::PrintToString(after);
}

TEST_F(QuorvTest, PatternArgumentSelectsFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string menu = kHeader + "\n" + row(" 1 1", "one") + "\n";
  const std::string reported = " 1 (    1) : one\n";
  const Case cases[] = {
      {{"MAIN"}, "main :\n" + reported},
      // The directory "menus" is no menu file.
      {{"*.*"}, "MAIN.TXT :\n" + reported + "main :\n" + reported},
      {{"MAIN.TXT", "main"}, "MAIN.TXT :\n" + reported},
      {{"m?in"}, "main :\n" + reported},
      {{"menus/*._"}, "menus/SUB._ :\n" + reported},
      // A backslash separates only on Windows; on Linux it is a byte of
      // the name, and no name holds one.
      {{"menus\\*._"}, kWindows ? "menus\\SUB._ :\n" + reported : ""},
      // Patterns longer than any DOS buffer are used whole.
      {{"menus/" + std::string(100, '*') + "._"}, "menus/SUB._ :\n" + reported},
      {{"*.none"}, ""},
      {{"missing/*._"}, ""},
      {{""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs::remove_all(tmp_.path() / "work");
    fs::create_directories(tmp_.path() / "work/menus");
    fs::create_directories(tmp_.path() / "work/lbl");
    write_file(work("main"), menu);
    write_file(work("MAIN.TXT"), menu);
    write_file(work("menus/SUB._"), menu);
    config("ld lbl\r\n");
    const RunResult result = run(c.args);
    EXPECT_EQ(result.out, kBanner + c.out);
  }
}

TEST_F(QuorvTest, PatternDirectoryIsWhereTheMenuIsRead) {
  fs::create_directory(work("menus"));
  write_file(work("menus/MAIN._"),
             kHeader + "\n" + row(" 3 1", "inner") + "\n");
  write_file(work("MAIN._"), kHeader + "\n" + row(" 3 1", "outer") + "\n");
  config("");
  const RunResult result = run({"menus/*._"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "menus/MAIN._ :\n 3 (    1) : inner\n");
  EXPECT_EQ(read_file(work("MAIN.3_")), "inner\r\n");
}

TEST_F(QuorvTest, UnwritableLabelsAreReportedAndTheRunGoesOn) {
  write_file(work("A._"), kHeader + "\n" + row(" 1 1", "one") + "\n" +
                              row(" 2 1", "two") + "\n" + row(" 3 1", "three") +
                              "\n" + row(" 4 1", "four") + "\n");
  write_file(work("B._"), kHeader + "\n" + row(" 1 1", "bee") + "\n");
  fs::create_directory(work("A.1_"));
  fs::create_symlink("/dev/full", work("A.2_"));
  // Nobody ever reads this FIFO: opening it must not wait for a reader.
  ASSERT_EQ(::mkfifo(work("A.3_").c_str(), 0644), 0);
  config("");
  RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner + "A._ :\n" +
                            " 1 (    1) : one\nCan't create A.1_\n"
                            " 2 (    1) : two\nCan't write A.2_\n"
                            " 3 (    1) : three\nCan't create A.3_\n"
                            " 4 (    1) : four\n"
                            "B._ :\n 1 (    1) : bee\n");
  EXPECT_LT(result.seconds, 10.0);
  EXPECT_EQ(read_file(work("A.4_")), "four\r\n");
  EXPECT_EQ(read_file(work("B.1_")), "bee\r\n");

  config("ld missing\r\n");
  result = run({"B._"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner +
                            "B._ :\n 1 (    1) : bee\n"
                            "Can't create " +
                            native("missing/B.1_") + "\n");
  EXPECT_FALSE(fs::exists(work("missing")));
}

TEST_F(QuorvTest, LabelDirWithNulByteNamesNoFile) {
  write_file(work("B._"), kHeader + "\n" + row(" 1 1", "bee") + "\n");
  write_file(work("lbl"), "not a directory, and not a label either");
  config(std::string("ld lbl\0x\r\n", 10));
  const RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner + "B._ :\n 1 (    1) : bee\n" +
                            "Can't create " +
                            native(std::string("lbl\0x/B.1_", 10)) + "\n");
  EXPECT_EQ(read_file(work("lbl")), "not a directory, and not a label either");
}

TEST_F(QuorvTest, UnreadableMenuIsReportedAndTheRunGoesOn) {
  // Even root may not read this file, whatever its permission bits say.
  fs::create_symlink("/proc/sys/vm/drop_caches", work("A._"));
  write_file(work("B._"), kHeader + "\n" + row(" 1 1", "bee") + "\n");
  config("");
  const RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            kBanner + "A._ :\nCan't open A._\n" + "B._ :\n 1 (    1) : bee\n");
  EXPECT_EQ(read_file(work("B.1_")), "bee\r\n");
}

TEST_F(QuorvTest, LabelNeverOverwritesItsOwnMenu) {
  const std::string menu =
      kHeader + "\n" + row(" 3 1", "three") + "\n" + row(" 4 1", "four") + "\n";
  write_file(work("X.3_"), menu);
  struct Case {
    std::string config;
    std::string refused;
  };
  const Case cases[] = {
      {"", "X.3_"},
      {"ld .\r\n", native("./X.3_")},
      {"ld ..\\work\r\n", native("../work/X.3_")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    config(c.config);
    const RunResult result = run({"X.3_"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBanner +
                              "X.3_ :\n 3 (    1) : three\nCan't create " +
                              c.refused + "\n 4 (    1) : four\n");
    EXPECT_EQ(read_file(work("X.3_")), menu);
    EXPECT_EQ(read_file(work("X.4_")), "four\r\n");
  }
}

TEST_F(QuorvTest, LongLinesStayOneLine) {
  const std::string ascii40 = "0123456789012345678901234567890123456789";
  // Past byte 159 of each line stands what would look like an entry.
  const std::string tail = std::string(200, ' ') + "  5  1 (  fake entry";
  const std::string menu =
      kHeader + std::string(150, ' ') + row("  9 9", "x") + "\n" +
      row("  1  1 (", ascii40 + "X" + tail) + "\r\n" +
      row("  2  1 (", ascii40.substr(0, 39) + kTable + tail) + "\r\n" +
      "no entry" + tail + "\n" +
      row("  3  1 (",
          std::string(39, '\xB1') + "\x82\xA0" + std::string(300, '\xB2'));
  write_file(work("L._"), menu);
  config("");
  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  // Half-width katakana are single bytes; the double-byte character at
  // bytes 39-40 of a text does not fit and is dropped whole.
  EXPECT_EQ(result.out, kBanner + "L._ :\n" + " 1 (    1) : " + ascii40 + "\n" +
                            " 2 (    1) : " + ascii40.substr(0, 39) + "\n" +
                            "unmatched\n" +
                            " 3 (    1) : " + std::string(39, '\xB1') + "\n");
  EXPECT_EQ(tree(), (Tree{{"L._", menu},
                          {"L.1_", ascii40 + "\r\n"},
                          {"L.2_", ascii40.substr(0, 39) + "\r\n"},
                          {"L.3_", std::string(39, '\xB1') + "\r\n"}}));
}

TEST_F(QuorvTest, OutOfRangeNumbersAreUnmatched) {
  write_file(work("R._"), kHeader + "\n" + row(" 32768 1", "a") + "\n" +
                              row(" -32769 1", "b") + "\n" +
                              row(" 1 65537", "c") + "\n" +
                              row(" 32767 -32768", "d") + "\n");
  config("");
  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "R._ :\nunmatched\nunmatched\nunmatched\n" +
                            "32767 (-32768) : d\n");
  EXPECT_EQ(tree().size(), 2u);
}

TEST_F(QuorvTest, UnwritableStandardOutputFailsTheRun) {
  write_file(work("A._"), kHeader + "\n" + row(" 1 1", "one") + "\n");
  config("");
  stdout_path_ = "/dev/full";
  const RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "quorv: can't write standard output: No space left on device\n");
  EXPECT_EQ(read_file(work("A.1_")), "one\r\n");
}

TEST_F(QuorvTest, MemoryDoesNotGrowWithTheMenu) {
  if (kWindows) GTEST_SKIP() << "Wine's own memory would be measured";
  if (under_valgrind())
    GTEST_SKIP() << "valgrind's own memory would be measured";
  config("");
  write_file(work("S._"), kHeader + "\n" + row(" 1 1", "small") + "\n");
  const RunResult small = run({"S._"});
  ASSERT_EQ(small.status, 0);

  // One 64 MB line without a line feed, after one entry.
  quorv_test::write_big_file(
      work("B._"), kHeader + "\n" + row(" 1 1", "big") + "\n" + row(" 2 1", ""),
      64u << 20, 'x');
  const RunResult big = run({"B._"});
  ASSERT_EQ(big.status, 0);
  EXPECT_EQ(big.out, kBanner + "B._ :\n 1 (    1) : big\n 2 (    1) : " +
                         std::string(40, 'x') + "\n");
  EXPECT_LT(big.max_rss_kb - small.max_rss_kb, 2048)
      << "small run " << small.max_rss_kb << " kB, big run " << big.max_rss_kb;
}

// Bytes as an old disk may hold them: NUL, 0xFF, lone CRs and lone Shift
// JIS lead bytes among text and line feeds, now and then a 0x1A; half the
// lines begin with two numbers, some of them out of range or 0.
std::string random_bytes(std::mt19937& random, int lines) {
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

TEST_F(QuorvTest, RandomMenuBytesNeverCrashOrWriteElsewhere) {
  std::mt19937 random(20261220);
  config("");
  std::size_t labels = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(tmp_.path() / "work");
    fs::create_directory(tmp_.path() / "work");
    // Half the menus have a header, so that their lines are read as entries.
    std::string menu = round % 2 ? kHeader + "\n" : "";
    menu += random_bytes(random, 60) + "\x81";
    write_file(work("R._"), menu);
    const RunResult result = run({});
    // Every label can be written, so no byte may fail the run.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The files made are exactly the labels the report lines name.
    std::set<std::string> reported;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
      int number = 0;
      if (std::sscanf(line.c_str(), "%d (", &number) == 1) {
        reported.insert("R." + std::to_string(number) + "_");
      }
    }
    std::set<std::string> made;
    for (const auto& [name, bytes] : tree()) {
      if (name != "R._") made.insert(name);
    }
    EXPECT_EQ(made, reported);
    labels += made.size();
  }
  EXPECT_GT(labels, 0u) << "the bytes should make some entries";
}

TEST_F(QuorvTest, RandomConfigurationBytesNeverCrash) {
  std::mt19937 random(19970621);
  // No entry: wherever the bytes would send labels, none is written.
  write_file(work("R._"), kHeader + "\n" + row(" 1 0", "none") + "\n");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    config(random_bytes(random, 30));
    const RunResult result = run({});
    ASSERT_TRUE(result.status == 0 || result.status == 1) << result.status;
    EXPECT_EQ(result.out, kBanner + "R._ :\n");
    EXPECT_EQ(tree().size(), 1u);
  }
}

TEST_F(QuorvTest, HelpAndVersionTellAndSearchNothing) {
  write_file(work("MAIN._"), kHeader + "\n" + row(" 7 1", "x") + "\n");
  RunResult result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("usage: quorv [OPTION]... [PATTERN]\n", 0), 0u)
      << result.out;
  EXPECT_NE(result.out.find("Configuration: " + reported_path(bin("ulvex.cfg")) +
                            " (missing: the defaults hold)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Label directory (ld): the current directory\n"
                            "Naming mode (md): 0, entry 7 of MAIN._ is "
                            "MAIN.7_\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(tree().size(), 1u);

  // The file actually read, and what it sets; options anywhere.
  write_file(bin("ULVEX.CFG"), "ld lbl\r\nmd 1\r\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"MAIN._", "--help"},
        std::vector<std::string>{"--help", "MAIN._"}}) {
    result = run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(
                  "Configuration: " +
                  reported_path(bin(kWindows ? "ulvex.cfg" : "ULVEX.CFG")) +
                  "\nLabel directory (ld): " + native("lbl/") +
                  "\nNaming mode (md): 1, entry 7 of MAIN._ is MAIN._07\n"),
              std::string::npos)
        << result.out;
  }
  EXPECT_EQ(tree().size(), 1u);

  // The version the packages carry, and the licence, as GNU tools say them.
  result = run({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "quorv " QUORV_VERSION "\nCopyright (c) 2026 the "
                        "quorv authors; MIT License: free to use, change and "
                        "share, without warranty.\n");
  EXPECT_EQ(tree().size(), 1u);

  // -h everywhere, and /? as Windows programs take it.
  std::vector<std::string> helps = {"-h"};
  if (kWindows) helps.push_back("/?");
  for (const std::string& help : helps) {
    SCOPED_TRACE(help);
    result = run({help});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("usage: quorv [OPTION]... [PATTERN]\n", 0), 0u)
        << result.out;
  }
  EXPECT_EQ(tree().size(), 1u);
}

// 表 (0x95 0x5C) ends in the byte of a backslash; ラベル is "label".
TEST_F(QuorvTest, JapaneseMenuNamesAndLabelFolders) {
  const std::string label = "\x83\x89\x83\x78\x83\x8B";
  const std::string menu = kHeader + "\n" + row(" 7 1", kGame) + "\n";
  write_file(work(host_name(kTable + "._")), menu);
  fs::create_directories(work(host_name(label + "/" + kTable)));
  config("ld " + label + "\\" + kTable + "\r\n");
  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  const std::string report = kTable + "._ :\n 7 (    1) : " + kGame + "\n";
  EXPECT_EQ(result.out, kBanner + report);
  // The same characters given as a pattern.
  EXPECT_EQ(run({host_name(kTable + ".*")}).out, kBanner + report);
  EXPECT_EQ(tree(),
            (Tree{{host_name(kTable + "._"), menu},
                  {host_name(label), "<dir>"},
                  {host_name(label + "/" + kTable), "<dir>"},
                  {host_name(label + "/" + kTable + "/" + kTable + ".7_"),
                   kGame + "\r\n"}}));
}

// "café" in UTF-8: Linux reads the bytes as a name like any other; Windows
// has no Shift JIS spelling for é, shows it as '?' and cannot open it.
TEST_F(QuorvTest, NameWithoutShiftJisSpellingIsReported) {
  const std::string menu = kHeader + "\n" + row(" 7 1", "x") + "\n";
  write_file(work("caf\xC3\xA9._"), menu);
  config("");
  const RunResult result = run({});
  if (kWindows) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBanner + "caf?._ :\nCan't open caf?._\n");
    EXPECT_EQ(tree().size(), 1u);
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner + "caf\xC3\xA9._ :\n 7 (    1) : x\n");
    EXPECT_EQ(read_file(work("caf\xC3\xA9.7_")), "x\r\n");
  }
}

TEST_F(QuorvTest, DriveLetterLabelDirectory) {
  if (!kWindows) GTEST_SKIP() << "drive letters are Windows paths";
  // C: is the prefix's drive_c; a folder of this test's own goes there.
  const std::string folder = "quorv-test-" + std::to_string(::getpid());
  const fs::path drive_c = fs::path(wine_prefix()) / "drive_c";
  fs::create_directories(drive_c / folder / "LBL");
  write_file(work("MAIN._"), kHeader + "\n" + row(" 7 1", "seven") + "\n");
  config("ld C:\\" + folder + "\\LBL\r\nmd 1\r\n");
  const RunResult result = run({});
  const fs::path made = drive_c / folder / "LBL/MAIN._07";
  const std::string label = fs::exists(made) ? read_file(made) : "<none>";
  fs::remove_all(drive_c / folder);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 7 (    1) : seven\n");
  EXPECT_EQ(label, "seven\r\n");
}

struct stat stat_of(const std::string& path) {
  struct stat info = {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Sets both times of a file far into the past.
void age(const std::string& path) {
  const struct timespec past[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0) << path;
}

TEST_F(QuorvTest, ExistingLabelsKeepTheirFileAndGetOnlyNewBytes) {
  write_file(work("A._"), kHeader + "\n" + row(" 1 1", "same") + "\n" +
                              row(" 2 1", "a longer text") + "\n" +
                              row(" 3 1", "short") + "\n" +
                              row(" 4 1", "new") + "\n");
  struct Old {
    std::string name;
    std::string bytes;
    mode_t mode;
  };
  const Old olds[] = {{"A.1_", "same\r\n", 0640},
                      {"A.2_", "old\r\n", 0604},
                      {"A.3_", "a much longer old text\r\n", 0600}};
  std::map<std::string, ino_t> inodes;
  for (const Old& old : olds) {
    write_file(work(old.name), old.bytes);
    ASSERT_EQ(::chmod(work(old.name).c_str(), old.mode), 0);
    age(work(old.name));
    inodes[old.name] = stat_of(work(old.name)).st_ino;
  }
  fs::create_hard_link(work("A.3_"), work("link"));
  config("");

  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner +
                            "A._ :\n 1 (    1) : same\n"
                            " 2 (    1) : a longer text\n"
                            " 3 (    1) : short\n 4 (    1) : new\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree(), (Tree{{"A._", read_file(work("A._"))},
                          {"A.1_", "same\r\n"},
                          {"A.2_", "a longer text\r\n"},
                          {"A.3_", "short\r\n"},
                          {"link", "short\r\n"},
                          {"A.4_", "new\r\n"}}));
  for (const Old& old : olds) {
    SCOPED_TRACE(old.name);
    const struct stat info = stat_of(work(old.name));
    EXPECT_EQ(info.st_ino, inodes[old.name]);
    EXPECT_EQ(info.st_mode & 07777, old.mode);
    // Unchanged or not, to other programs the label looks rewritten.
    EXPECT_GT(info.st_mtime, 1000);
  }
}

// Permission bits refuse root nothing, so root runs quorv as nobody here.
TEST_F(QuorvTest, WriteOnlyLabelIsWrittenBlindAndReadOnlyOneRefused) {
  if (kWindows) {
    GTEST_SKIP() << "Wine runs no prefix of another user, and Windows has "
                    "no write-only files";
  }
  const uid_t nobody = 65534;
  const bool root = ::geteuid() == 0;
  write_file(work("A._"), kHeader + "\n" + row(" 1 1", "blind") + "\n" +
                              row(" 2 1", "refused") + "\n" +
                              row(" 3 1", "fresh") + "\n");
  write_file(work("A.1_"), "an old text, longer\r\n");
  write_file(work("A.2_"), "kept\r\n");
  config("");
  if (root) {
    for (const char* name : {"work", "work/A.1_", "work/A.2_"}) {
      ASSERT_EQ(::chown((tmp_ / name).c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(work("A.1_").c_str(), 0200), 0);
  ASSERT_EQ(::chmod(work("A.2_").c_str(), 0444), 0);

  Launch launch;
  launch.uid = root ? nobody : 0;
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner +
                            "A._ :\n 1 (    1) : blind\n"
                            " 2 (    1) : refused\nCan't create A.2_\n"
                            " 3 (    1) : fresh\n");
  EXPECT_EQ(read_file(work("A.1_")), "blind\r\n");
  EXPECT_EQ(stat_of(work("A.1_")).st_mode & 07777, 0200u);
  EXPECT_EQ(read_file(work("A.2_")), "kept\r\n");
  EXPECT_EQ(read_file(work("A.3_")), "fresh\r\n");
}

// Menus M0._ ... of `entries` entries each, in `dir`; gives the label
// files they make in lbl/, by name, with the bytes `text` gives them.
Tree write_menus(const std::string& dir, int menus, int entries,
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
std::string first_line(const std::string& bytes) {
  const std::size_t end = bytes.find("\r\n");
  return end == std::string::npos ? bytes : bytes.substr(0, end + 2);
}

TEST_F(QuorvTest, InterruptedRunsLeaveEveryLabelWithItsOldOrNewText) {
  fs::create_directory(work("lbl"));
  // Wine takes some milliseconds per label: fewer there keep it to seconds.
  const int rounds = kWindows ? 2 : 4;
  const Tree fresh = write_menus(work(""), kWindows ? 4 : 20, 50, "new text");
  Tree stale;
  int turn = 0;
  for (const auto& [name, bytes] : fresh) {
    stale[name] = ++turn % 2 ? "an old text that is longer than the new\r\n"
                             : "old\r\n";
  }
  // New files: emptying ones that hold data would have the file system
  // write them out, which takes far longer than the runs.
  const auto make_stale = [&] {
    for (const auto& [name, bytes] : stale) {
      fs::remove(work(name));
      write_file(work(name), bytes);
    }
  };
  config("ld lbl\r\n");

  // How long a whole run takes, to spread the interruptions over it.
  make_stale();
  const RunResult whole = run({});
  ASSERT_EQ(whole.status, 0);
  for (const auto& [name, bytes] : fresh) ASSERT_EQ(read_file(work(name)), bytes);

  std::vector<int> signals(2 * rounds, SIGKILL);
  for (int n = 0; n < rounds; ++n) signals.push_back(SIGINT);
  for (int n = 0; n < rounds; ++n) signals.push_back(SIGTERM);
  // And how long it takes to start: under Wine or valgrind that is most of
  // it, and a signal then should still come while labels are written.
  const RunResult idle = run({"no-such-menu"});
  ASSERT_EQ(idle.status, 0);
  std::mt19937 random(19970621);
  std::uniform_int_distribution<long> delay_us(
      static_cast<long>(idle.seconds * 0.9e6),
      static_cast<long>(whole.seconds * 1.1e6));
  int interrupted_while_writing = 0;
  for (const int signal : signals) {
    SCOPED_TRACE(::strsignal(signal));
    make_stale();
    const pid_t pid = start(Launch());
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, signal);
    const RunResult result = finish(pid);
    // Either it was done before the signal came, or the signal ended it.
    // Wine hands SIGINT to quorv.exe as Ctrl-C, which ends it with the
    // status Windows gives a process that Ctrl-C ended (0xC000013A; Wine
    // keeps its low byte).
    const bool windows_ctrl_c =
        kWindows && signal == SIGINT && result.status == 0x3A;
    EXPECT_TRUE(result.status == 0 || result.signal == signal ||
                windows_ctrl_c)
        << result.status << " " << result.signal;
    int now_new = 0;
    for (const auto& [name, bytes] : fresh) {
      SCOPED_TRACE(name);
      const std::string label = read_file(work(name));
      // Only an abrupt end, while a label is being cut, may leave old bytes
      // after the new line: SIGKILL, and SIGTERM under Wine, which ends a
      // Windows program at once, as TerminateProcess would.
      const bool abrupt = signal == SIGKILL || (kWindows && signal == SIGTERM);
      const std::string seen = abrupt ? first_line(label) : label;
      EXPECT_TRUE(seen == bytes || seen == stale.at(name)) << label;
      if (seen == bytes) ++now_new;
    }
    if (now_new > 0 && now_new < static_cast<int>(fresh.size())) {
      ++interrupted_while_writing;
    }
    if ((!kWindows && signal != SIGKILL && result.signal == signal) ||
        windows_ctrl_c) {
      // The report ends after a whole line and lists exactly the labels
      // written, and standard error says the run was stopped.
      EXPECT_TRUE(result.out.empty() || result.out.back() == '\n')
          << result.out.substr(result.out.size() - 20);
      int entry_lines = 0;
      std::istringstream lines(result.out);
      for (std::string line; std::getline(lines, line);) {
        if (line.find(") : ") != std::string::npos) ++entry_lines;
      }
      EXPECT_EQ(entry_lines, now_new);
      // Unless the signal came while it was still starting up.
      if (now_new > 0) {
        EXPECT_EQ(result.err.rfind("quorv: interrupted; ", 0), 0u)
            << result.err;
      }
    }
  }
  EXPECT_GT(interrupted_while_writing, 0)
      << "no signal came while labels were written";
}

TEST_F(QuorvTest, ConcurrentRunsIntoOneLabelDirectoryNeverMixTexts) {
  fs::create_directories(work("a"));
  fs::create_directories(work("b"));
  // The same menu names, with texts of other lengths.
  const int menus = kWindows ? 4 : 10;
  const Tree texts[2] = {write_menus(work("a"), menus, 100, "text of tree A"),
                         write_menus(work("b"), menus, 100, "B")};
  config("ld ../lbl\r\n");
  // Windows keeps the '/' of the value and closes it with '\'.
  const std::string waiting =
      std::string("quorv: another run is writing labels in ") +
      (kWindows ? "../lbl\\" : "../lbl/") + "; waiting for it to finish\n";
  int rounds_with_wait = 0;
  for (int round = 0; round < (kWindows ? 4 : 6); ++round) {
    SCOPED_TRACE(round);
    // Every other round starts from the labels the last one left.
    if (round % 2 == 0) {
      fs::remove_all(work("lbl"));
      fs::create_directory(work("lbl"));
    }
    pid_t pids[2];
    for (int t = 0; t < 2; ++t) {
      Launch launch;
      launch.dir = work(t == 0 ? "a" : "b");
      launch.out = tmp_ / ("out" + std::to_string(t));
      launch.err = tmp_ / ("err" + std::to_string(t));
      pids[t] = start(launch);
    }
    bool waited[2];
    for (int t = 0; t < 2; ++t) {
      const RunResult result = finish(pids[t], tmp_ / ("out" + std::to_string(t)),
                                      tmp_ / ("err" + std::to_string(t)));
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(result.err.empty() || result.err == waiting) << result.err;
      waited[t] = result.err == waiting;
    }
    EXPECT_FALSE(waited[0] && waited[1]);
    // The run that went second wrote every label whole, over the first's.
    const Tree labels = read_tree(tmp_.path() / "work/lbl");
    const std::string any = "lbl/M0.1_";
    const int last = labels.at(any.substr(4)) == texts[0].at(any) ? 0 : 1;
    for (const auto& [name, bytes] : texts[last]) {
      EXPECT_EQ(labels.at(name.substr(4)), bytes) << name;
    }
    EXPECT_EQ(labels.size(), texts[last].size());
    if (waited[0] || waited[1]) {
      EXPECT_TRUE(waited[last]) << "the run that waited was not the last";
      ++rounds_with_wait;
    }
  }
  EXPECT_GT(rounds_with_wait, 0) << "the runs never met";
}

TEST_F(QuorvTest, ArgumentsAreOptionsAnywhereAndOnePattern) {
  const std::string menu = kHeader + "\n" + row(" 7 1", "seven") + "\n";
  const std::string report = "MAIN._ :\n 7 (    1) : seven\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // After the banner, unless the run is refused.
    std::string err;
    std::string label;  // The label made, if any.
  };
  const std::string try_help =
      "\nTry 'quorv --help' for more information.\n";
  const Case cases[] = {
      {{"-x"}, 2, "", "quorv: invalid option -- 'x'" + try_help, ""},
      {{"MAIN._", "--bogus"},
       2,
       "",
       "quorv: unrecognized option '--bogus'" + try_help,
       ""},
      {{"-c"}, 2, "", "quorv: option requires an argument -- 'c'" + try_help,
       ""},
      // A dry run wherever -n stands.
      {{"MAIN._", "-n"}, 0, report, "", ""},
      {{"--dry-run", "MAIN._"}, 0, report, "", ""},
      // After "--", "-n" is the pattern, and matches nothing.
      {{"--", "-n"},
       0,
       "",
       "quorv: no menu file matches -n in the current directory\n",
       ""},
      {{"-cother.cfg"}, 0, report, "", "MAIN._07"},
      {{"-c", "other.cfg", "MAIN._"}, 0, report, "", "MAIN._07"},
      {{"--config=other.cfg"}, 0, report, "", "MAIN._07"},
      {{"--config", "missing.cfg"},
       1,
       "Can't open missing.cfg\n",
       "quorv: missing.cfg: no such configuration; nothing done\n",
       ""},
      {{"MAIN._", "B._", "C._"},
       0,
       report,
       std::string("quorv: only the first pattern is used; 2 more arguments "
                   "are ignored (") +
           (kWindows ? "quorv.exe reads one pattern, written without "
                       "quotes: quorv.exe *._)\n"
                     : "quote a pattern so the shell leaves it whole: "
                       "quorv '*._')\n"),
       "MAIN.7_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fs::remove_all(tmp_.path() / "work");
    fs::create_directory(tmp_.path() / "work");
    write_file(work("MAIN._"), menu);
    write_file(work("other.cfg"), "md 1\r\n");
    config("");
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.status == 2 ? "" : kBanner + c.out);
    EXPECT_EQ(result.err, c.err);
    Tree want = {{"MAIN._", menu}, {"other.cfg", "md 1\r\n"}};
    if (!c.label.empty()) want[c.label] = "seven\r\n";
    EXPECT_EQ(tree(), want);
  }
}

// Every file below work/ with its bytes and its modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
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

TEST_F(QuorvTest, DryRunChangesNothingAndReportsAsARealRun) {
  const std::string menu = kHeader + "\n" + row(" 1 1", "new") + "\n" +
                           row(" 2 1", "changed") + "\n" +
                           row(" 3 1", "same") + "\n";
  struct Case {
    std::string config;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"ld lbl\r\n", {}, 0},
      {"ld lbl\r\n", {"--prune"}, 0},
      {"ld missing\r\n", {}, 1},
      // Entry 3 of X.3_ would go into the menu itself.
      {"", {"X.3_"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config + ::testing::PrintToString(c.args));
    fs::remove_all(tmp_.path() / "work");
    fs::create_directories(tmp_.path() / "work/lbl");
    write_file(work("M._"), menu);
    write_file(work("X.3_"), menu);
    write_file(work("lbl/M.2_"), "old\r\n");
    write_file(work("lbl/M.3_"), "same\r\n");
    write_file(work("lbl/M.9_"), "stale\r\n");
    for (const char* name : {"M._", "X.3_", "lbl/M.2_", "lbl/M.3_"}) {
      age(work(name));
    }
    config(c.config);
    const auto before = snapshot(tmp_.path() / "work");
    std::vector<std::string> args = c.args;
    args.push_back("-n");
    const RunResult dry = run(args);
    EXPECT_EQ(snapshot(tmp_.path() / "work"), before);
    EXPECT_EQ(dry.status, c.status);
    const RunResult real = run(c.args);
    EXPECT_EQ(real.status, c.status);
    std::string dry_out = dry.out;
    // Only the word for a removal tells the two apart.
    for (std::size_t at; (at = dry_out.find("Would remove ")) !=
                         std::string::npos;) {
      dry_out.replace(at, 13, "Removed ");
    }
    EXPECT_EQ(dry_out, real.out);
    EXPECT_EQ(dry.err, real.err);
  }
}

TEST_F(QuorvTest, VerboseTellsWhatBecameOfEachLabel) {
  const std::string menu = kHeader + "\n" + row(" 1 1", "new") + "\n" +
                           row(" 2 1", "changed") + "\n" +
                           row(" 3 1", "same") + "\n" + row(" 4 1", "dir") +
                           "\n";
  for (const int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const auto label = [&](int n) {
      return mode == 0 ? "M." + std::to_string(n) + "_"
                       : "M._0" + std::to_string(n);
    };
    fs::remove_all(tmp_.path() / "work");
    fs::create_directory(tmp_.path() / "work");
    write_file(work("M._"), menu);
    write_file(work(label(2)), "old\r\n");
    write_file(work(label(3)), "same\r\n");
    fs::create_directory(work(label(4)));
    config("md " + std::to_string(mode) + "\r\n");
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(dry ? "dry run" : "real run");
      const RunResult result =
          run(dry ? std::vector<std::string>{"-nv"}
                  : std::vector<std::string>{"--verbose"});
      EXPECT_EQ(result.status, 1);
      std::string out = result.out;
      // The system's words for a directory differ between hosts.
      const std::size_t reason = out.find("can't create (");
      ASSERT_NE(reason, std::string::npos) << out;
      out.erase(reason + 14, out.find(')', reason) - reason - 14);
      // A dry run says what would happen.
      EXPECT_EQ(out, kBanner + "M._ :\n 1 (    1) : new\n  => " + label(1) +
                         (dry ? ": would create" : ": new") +
                         "\n 2 (    1) : changed\n  => " + label(2) +
                         (dry ? ": would change" : ": changed") +
                         "\n 3 (    1) : same\n  => " + label(3) +
                         ": unchanged\n 4 (    1) : dir\nCan't create " +
                         label(4) + "\n  => " + label(4) +
                         (dry ? ": would fail: can't create ()\n"
                              : ": can't create ()\n"));
      const std::string tally =
          dry ? "quorv: labels 1 to create, 1 to change, 1 unchanged, 0 to "
                "remove, 1 to fail\n"
              : "quorv: labels 1 new, 1 changed, 1 unchanged, 0 removed, 1 "
                "failed\n";
      EXPECT_EQ(result.err.substr(0, tally.size()), tally) << result.err;
      if (!kWindows) {
        EXPECT_NE(result.out.find("(Is a directory)"), std::string::npos);
      }
    }
  }
}

TEST_F(QuorvTest, PruneRemovesOnlyLabelsNoEntryNames) {
  // Entry 2 now has count 0, entry 3 is gone.
  write_file(work("MAIN._"), kHeader + "\n" + row(" 1 1", "one") + "\n" +
                                 row(" 2 0", "two") + "\n" +
                                 row(" 4 1", "four") + "\n");
  // B._ cannot be read: none of its labels may go.
  fs::create_symlink("/proc/sys/vm/drop_caches", work("B._"));
  const Tree kept = {{"MAIN._03", "x"},   {"MAIN.x_", "x"},
                     {"MAIN.03_", "x"},   {"MAIN.3_.bak", "x"},
                     {"OTHER.3_", "x"},   {"B.1_", "x"},
                     {".MAIN.3_", "x"},   {"MAIN.5_", "<dir>"}};
  for (const auto& [name, bytes] : kept) {
    if (bytes == "<dir>") {
      fs::create_directory(work(name));
    } else {
      write_file(work(name), bytes);
    }
  }
  write_file(work("MAIN.2_"), "two\r\n");
  write_file(work("MAIN.3_"), "three\r\n");
  write_file(work("MAIN.-7_"), "minus seven\r\n");
  if (!kWindows) fs::create_symlink(work("MAIN.x_"), work("MAIN.6_"));
  config("");

  RunResult result = run({"--prune", "-n"});
  EXPECT_EQ(result.status, 1);  // B._ could not be read.
  EXPECT_EQ(result.out, kBanner +
                            "B._ :\nCan't open B._\n"
                            "MAIN._ :\n 1 (    1) : one\n 4 (    1) : four\n"
                            "Would remove MAIN.-7_\nWould remove MAIN.2_\n"
                            "Would remove MAIN.3_\n");
  EXPECT_TRUE(fs::exists(work("MAIN.3_")));

  result = run({"--prune"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner +
                            "B._ :\nCan't open B._\n"
                            "MAIN._ :\n 1 (    1) : one\n 4 (    1) : four\n"
                            "Removed MAIN.-7_\nRemoved MAIN.2_\n"
                            "Removed MAIN.3_\n");
  Tree want = kept;
  want["MAIN._"] = read_file(work("MAIN._"));
  want["B._"] = "<link>";
  want["MAIN.1_"] = "one\r\n";
  want["MAIN.4_"] = "four\r\n";
  if (!kWindows) want["MAIN.6_"] = "<link>";
  EXPECT_EQ(tree(), want);
}

TEST_F(QuorvTest, FailedRunSumsUpOnStandardError) {
  write_file(work("M._"), kHeader + "\n" + row(" 1 1", "one") + "\n" +
                              row(" 2 1", "two") + "\n");
  fs::create_symlink("/proc/sys/vm/drop_caches", work("B._"));
  config("ld missing\r\n");
  RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  // The host's own words for each failure, taken where it happened.
  const std::string first =
      "quorv: 2 labels not written, 1 menu file not read; first: B._: ";
  const std::string denied = kWindows ? "" : "Permission denied\n";
  EXPECT_EQ(result.err.substr(0, first.size() + denied.size()),
            first + denied);
  const std::string dir_line = "quorv: label directory " + native("missing/") +
                               " (ld in " + reported_path(bin("ulvex.cfg")) +
                               "): ";
  EXPECT_NE(result.err.find(dir_line), std::string::npos) << result.err;
  if (!kWindows) {
    EXPECT_EQ(result.err.substr(result.err.find(dir_line) + dir_line.size()),
              "No such file or directory\n");
  }

  fs::remove(work("B._"));
  result = run({});
  EXPECT_EQ(result.status, 1);
  if (!kWindows) {
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "quorv: 2 labels not written, 0 menu files not read; first: "
              "missing/M.1_: No such file or directory\n");
  }

  // An ld that names a file is no directory, and the summary says so.
  write_file(work("missing"), "a file");
  result = run({});
  EXPECT_EQ(result.status, 1);
  if (!kWindows) {
    EXPECT_EQ(result.err,
              "quorv: 2 labels not written, 0 menu files not read; first: "
              "missing/M.1_: Not a directory\n" +
                  dir_line + "Not a directory\n");
  }
}

// café in UTF-8, a name Linux keeps as bytes; Windows has no Shift JIS for
// é, so the Windows build gets the plain spelling.
const std::string kCafe = kWindows ? "cafe" : "caf\xC3\xA9";

// Two menus whose names and texts a terminal must be shown with care: a
// UTF-8 name, a Shift JIS name ending in the byte of a backslash, ① (an
// NEC character), 表 and ソ (trail byte 0x5C), a byte that is no character
// and an escape sequence.
void write_display_menus(const std::function<std::string(const std::string&)>&
                             work_path) {
  write_file(work_path(kCafe + "._"),
             kHeader + "\n" + row(" 1 1", "ok") + "\n");
  write_file(work_path(host_name(kTable + "._")),
             kHeader + "\n" + row(" 1 1", "\x87\x40") + "\n" +
                 row(" 2 1", kTable + "\x83\x5C") + "\n" +
                 row(" 3 1", "\x80x") + "\n" + row(" 4 1", "\x1B[31m") + "\n");
}

// The report as the files hold it: Shift JIS bytes, the escape byte raw.
const std::string kRawReport =
    kBanner + kCafe + "._ :\n 1 (    1) : ok\n" + kTable +
    "._ :\n 1 (    1) : \x87\x40\n 2 (    1) : " + kTable +
    "\x83\x5C\n 3 (    1) : \x80x\n 4 (    1) : \x1B[31m\n";
// The same in UTF-8, for a reader.
const std::string kUtf8Report =
    kBanner + kCafe +
    "._ :\n 1 (    1) : ok\n"
    "\xE8\xA1\xA8._ :\n 1 (    1) : \xE2\x91\xA0\n"
    " 2 (    1) : \xE8\xA1\xA8\xE3\x82\xBD\n"
    " 3 (    1) : \xEF\xBF\xBDx\n 4 (    1) : ^[[31m\n";

TEST_F(QuorvTest, ReportOnATerminalIsShownInItsCharacterSet) {
  if (kWindows) GTEST_SKIP() << "Wine gives a pseudo-terminal no console";
  write_display_menus([&](const std::string& name) { return work(name); });
  config("");
  struct Case {
    std::string lang;
    std::vector<std::string> args;
    std::string shown;
  };
  const Case cases[] = {
      {"C.UTF-8", {"-n"}, kUtf8Report},
      {"C.UTF-8", {"-n", "--encoding=auto"}, kUtf8Report},
      // The bytes asked for, but never a raw control byte on a terminal,
      // nor a byte that starts no character.
      {"C.UTF-8",
       {"-n", "--encoding=cp932"},
       kRawReport.substr(0, kRawReport.size() - 22) +
           "<80>x\n 4 (    1) : ^[[31m\n"},
      // A terminal that shows ASCII only: '?' for what it cannot show.
      {"C",
       {"-n"},
       kBanner +
           "caf?._ :\n 1 (    1) : ok\n?._ :\n 1 (    1) : ?\n"
           " 2 (    1) : ??\n 3 (    1) : ?x\n 4 (    1) : ^[[31m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang + ::testing::PrintToString(c.args));
    const auto [shown, status] = run_on_terminal(c.lang, c.args);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The terminal turns each line feed into CR LF.
    std::string plain;
    for (const char byte : shown) {
      if (byte != '\r') plain.push_back(byte);
    }
    EXPECT_EQ(plain, c.shown);
  }
}

TEST_F(QuorvTest, EncodingChoosesTheReportsBytesInFilesToo) {
  write_display_menus([&](const std::string& name) { return work(name); });
  config("");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  std::vector<Case> cases = {
      // Through a pipe or into a file: the bytes the menus hold.
      {{"-n"}, 0, kRawReport},
      {{"-n", "--encoding=cp932"}, 0, kRawReport},
      {{"-n", "--encoding=UTF-8"}, 0, kUtf8Report},
      {{"-n", "--encoding", "utf-8"}, 0, kUtf8Report},
      // Unknown, or no room for the program's own ASCII words.
      {{"-n", "--encoding=no-such-set"}, 2, ""},
      {{"-n", "--encoding="}, 2, ""},
      {{"-n", "--encoding=UTF-16"}, 2, ""},
      {{"-n", "--encoding=utf-32le"}, 2, ""},
  };
  if (!kWindows) {
    // Any character set iconv knows; ① has no EUC-JP form, é has one.
    cases.push_back({{"-n", "--encoding=EUC-JP"},
                     0,
                     kBanner +
                         "caf\x8F\xAB\xB1._ :\n 1 (    1) : ok\n"
                         "\xC9\xBD._ :\n 1 (    1) : ?\n"
                         " 2 (    1) : \xC9\xBD\xA5\xBD\n"
                         " 3 (    1) : ?x\n 4 (    1) : ^[[31m\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    if (c.status == 2) {
      const std::string name = c.args.back().substr(c.args.back().find('=') + 1);
      EXPECT_EQ(result.err, "quorv: the encoding '" + name +
                                "' is unknown, or does not keep ASCII as "
                                "ASCII\nTry 'quorv --help' for more "
                                "information.\n");
    }
  }
}

TEST_F(QuorvTest, SearchThatFindsNothingSaysSo) {
  config("");
  fs::create_directory(work("menus"));
  fs::create_directory(work("empty"));
  write_file(work("menus/MAIN._"), kHeader + "\n" + row(" 1 1", "one") + "\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // Natively; under Wine only up to the reason.
  };
  const Case cases[] = {
      {{}, 0, "quorv: no menu file matches *._ in the current directory\n"},
      {{"menus"}, 0, "quorv: no menu file matches menus in the current "
                     "directory\n"},
      {{native("empty/*._")}, 0,
       "quorv: no menu file matches " + native("empty/*._") + " in " +
           native("empty/") + "\n"},
      {{native("nosuchdir/x._")}, 1,
       "quorv: can't search " + native("nosuchdir/") + " for " +
           native("nosuchdir/x._") + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    // The report is what it always was: the banner alone.
    EXPECT_EQ(result.out, kBanner);
    const std::string line = c.err.substr(0, c.err.rfind(':') + 1);
    if (c.status == 0 || !kWindows) {
      EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
    } else {
      EXPECT_EQ(result.err.substr(0, line.size()), line) << result.err;
    }
  }
  EXPECT_EQ(tree().size(), 3u);
}

}  // namespace

// A menu of entries 1..`entries`, each with count 1 and the text "text N".
std::string numbered_menu(int entries) {
  std::string menu = kHeader + "\r\n";
  for (int e = 1; e <= entries; ++e) {
    menu += row(" " + std::to_string(e) + " 1 (", "text " + std::to_string(e)) +
            "\r\n";
  }
  return menu;
}

bool have_strace() {
  return !kWindows && !under_valgrind() &&
         std::system("strace -V >/dev/null 2>&1") == 0;
}

TEST_F(QuorvTest, ReaderThatGoesAwayEndsNoRun) {
  // Far more report than a pipe holds, so the reader's leaving is met.
  constexpr int kEntries = 3000;
  write_file(work("MAIN._"), numbered_menu(kEntries));
  write_file(work("MAIN.9999_"), "stale\r\n");
  config("");
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Launch launch;
  launch.args = {"--prune"};
  // The child opens its own copy of the write end, which outlives exec.
  launch.out = "/proc/self/fd/" + std::to_string(fds[1]);
  const pid_t pid = start(launch);
  ::close(fds[1]);
  // As `head -n 1` does: one line, then the reader is gone.
  std::string first;
  char byte;
  while (::read(fds[0], &byte, 1) == 1 && byte != '\n') first += byte;
  ::close(fds[0]);
  stdout_path_ = "/dev/null";
  const RunResult result = finish(pid, "/dev/null");
  EXPECT_EQ(from_text_mode(first + "\n"), kBanner);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  const std::string said = "quorv: can't write standard output: ";
  EXPECT_EQ(result.err.substr(0, said.size()), said) << result.err;
  if (!kWindows) {
    EXPECT_EQ(result.err, said + "Broken pipe\n");
  }
  int labels = 0;
  for (const auto& entry : fs::directory_iterator(work(""))) {
    if (entry.path().filename() != "MAIN._") ++labels;
  }
  EXPECT_EQ(labels, kEntries);
  EXPECT_EQ(read_file(work("MAIN.3000_")), "text 3000\r\n");
  EXPECT_FALSE(fs::exists(work("MAIN.9999_")));
}

TEST_F(QuorvTest, ConfigurationThatIsThereButUnusableStopsTheRun) {
  write_file(work("MAIN._"), kHeader + "\n" + row(" 1 1", "one") + "\n");
  write_file(work("MAIN.9_"), "stale\r\n");
  const Tree before = tree();
  const bool root = ::geteuid() == 0;
  const uid_t nobody = 65534;
  const std::string cfg = bin("ulvex.cfg");
  struct Case {
    std::string name;
    std::function<bool()> make;  // False: this case cannot be shown here.
    std::vector<std::string> args;
    std::string said;    // On standard output, after the banner.
    std::string reason;  // On standard error; natively only.
    uid_t uid = 0;
    std::vector<std::string> wrapper;
  };
  const std::vector<Case> cases = {
      {"another user's file",
       [&] {
         if (kWindows || !root) return false;
         config("ld .\r\n");
         EXPECT_EQ(::chmod(cfg.c_str(), 0600), 0);
         // The user may write labels here: only the configuration stops it.
         EXPECT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
         EXPECT_EQ(::chown(work("").c_str(), nobody, nobody), 0);
         return true;
       },
       {},
       "Can't open " + cfg,
       "Permission denied",
       nobody,
       {}},
      {"another user's stand-in spelled in capitals",
       [&] {
         if (kWindows || !root) return false;
         write_file(bin("ULVEX.CFG"), "ld .\r\n");
         EXPECT_EQ(::chmod(bin("ULVEX.CFG").c_str(), 0600), 0);
         EXPECT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
         EXPECT_EQ(::chown(work("").c_str(), nobody, nobody), 0);
         return true;
       },
       {},
       "Can't open " + bin("ULVEX.CFG"),
       "Permission denied",
       nobody,
       {}},
      {"a read error",
       [&] {
         if (!have_strace()) return false;
         config("ld .\r\n");
         return true;
       },
       {},
       "Can't read " + cfg,
       "Input/output error",
       0,
       {"strace", "-o", "/dev/null", "-P", cfg, "-e", "trace=read", "-e",
        "inject=read:error=EIO"}},
      {"a directory beside the program",
       [&] { return fs::create_directory(cfg); },
       {},
       "Can't open " + reported_path(cfg),
       "Is a directory",
       0,
       {}},
      {"a FIFO beside the program",
       [&] { return !kWindows && ::mkfifo(cfg.c_str(), 0644) == 0; },
       {},
       "Can't open " + cfg,
       "not an ordinary file",
       0,
       {}},
      {"-c naming a directory",
       [&] { return true; },
       {"-c", native(bin(""))},
       "Can't open " + native(bin("")),
       "Is a directory",
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cfg);
    fs::remove_all(bin("ULVEX.CFG"));
    if (!c.make()) continue;
    for (const char* mode : {"--prune", "-n"}) {
      Launch launch;
      launch.args = c.args;
      launch.args.push_back(mode);
      launch.uid = c.uid;
      launch.wrapper = c.wrapper;
      const RunResult result = finish(start(launch));
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, kBanner + c.said + "\n");
      const std::string config_path =
          !c.args.empty() ? c.args.back()
                          : c.said.substr(std::string("Can't open ").size());
      const std::string said = "quorv: can't read the configuration " +
                               config_path + ": ";
      EXPECT_EQ(result.err.substr(0, said.size()), said) << result.err;
      if (!kWindows) {
        EXPECT_EQ(result.err, said + c.reason + "; nothing done\n");
      }
      EXPECT_EQ(tree(), before);
    }
    if (c.wrapper.empty()) {
      Launch launch;
      launch.args = c.args;
      launch.args.push_back("--help");
      launch.uid = c.uid;
      const RunResult help = finish(start(launch));
      EXPECT_EQ(help.status, 0);
      EXPECT_NE(help.out.find("(can't be read: "), std::string::npos)
          << help.out;
      if (!kWindows) {
        EXPECT_NE(help.out.find("(can't be read: " + c.reason + ")\n"),
                  std::string::npos)
            << help.out;
      }
    }
  }
}

TEST_F(QuorvTest, ConfigurationIsReadFromStreamsAndAMissingOneIsSaid) {
  write_file(work("MAIN._"), kHeader + "\n" + row(" 1 1", "one") + "\n");
  write_file(work("MAIN.9_"), "stale\r\n");

  // Missing beside the program: said on both streams, the defaults hold.
  RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "Can't open " +
                            reported_path(bin("ulvex.cfg")) + "\n" +
                            "MAIN._ :\n 1 (    1) : one\n");
  EXPECT_EQ(result.err, "quorv: no configuration at " +
                            reported_path(bin("ulvex.cfg")) +
                            ": the defaults hold, and labels go into the "
                            "current directory (-c FILE names one)\n");
  EXPECT_EQ(read_file(work("MAIN.1_")), "one\r\n");

  // Pruning among the menus on defaults could cost files that only look
  // like labels: the labels are written, nothing is removed.
  fs::remove(work("MAIN.1_"));
  result = run({"--prune"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("quorv: --prune removed nothing: no "
                            "configuration was read"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(work("MAIN.1_")), "one\r\n");
  EXPECT_EQ(read_file(work("MAIN.9_")), "stale\r\n");
  if (kWindows) return;  // Wine cannot open a FIFO or a pipe by name.

  // Streams: a FIFO with its writer, standard input by "-" and by name.
  const std::string fifo = tmp_ / "fifo.cfg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ::_exit(fd >= 0 && ::write(fd, "md 1\r\n", 6) == 6 ? 0 : 1);
  }
  write_file(work("MAIN._09"), "stale\r\n");
  result = run({"-c", fifo, "--prune"});
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(work("MAIN._01")), "one\r\n");
  EXPECT_FALSE(fs::exists(work("MAIN._09")));  // Pruned: it was read.
  EXPECT_TRUE(fs::exists(work("MAIN.9_")));    // No label in mode 1.
  for (const char* name : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], "ld lbl\r\n", 8), 8);
    ::close(fds[1]);
    fs::create_directory(work("lbl"));
    Launch launch;
    launch.args = {"-c", name};
    launch.in = "/proc/self/fd/" + std::to_string(fds[0]);
    result = finish(start(launch));
    ::close(fds[0]);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 1 (    1) : one\n");
    EXPECT_EQ(read_file(work("lbl/MAIN.1_")), "one\r\n");
    fs::remove_all(work("lbl"));
  }
}

TEST_F(QuorvTest, LabelNeverOverwritesAMenuFileByAnyName) {
  const std::string top = kHeader + "\n" + row(" 5 1", "top") + "\n";
  // A menu larger than any label, whose header stands after other lines
  // and has a CR among its bytes, as the menu reader would still take it.
  const std::string sub = std::string(300, 'x') + "\r\n" +
                          kHeader.substr(0, 4) + "\r" + kHeader.substr(4) +
                          "\n" + row(" 6 1", "sub") + "\n";
  struct Case {
    std::string name;
    std::string config;
    std::string pattern;
    std::function<void()> make;
    std::vector<std::string> refused;  // Labels that are menu files.
  };
  const std::vector<Case> cases = {
      {"*.* in mode 1: a label named like a later menu",
       "md 1\r\n",
       "*.*",
       [&] {
         write_file(work("A._"), kHeader + "\n" + row(" 1 1", "one") + "\n");
         write_file(work("A._01"), top);
       },
       {"A._01"}},
      {"*.* in mode 0: a label named like an earlier menu",
       "",
       "*.*",
       [&] {
         write_file(work("A._"), kHeader + "\n" + row(" 1 1", "one") + "\n");
         write_file(work("A.1_"), sub);
       },
       {"A.1_"}},
      {"a hard link and a symbolic link in the label directory",
       "ld lbl\r\n",
       "MAIN._",
       [&] {
         write_file(work("MAIN._"), kHeader + "\n" + row(" 1 1", "one") +
                                        "\n" + row(" 2 1", "two") + "\n" +
                                        row(" 3 1", "three") + "\n");
         write_file(work("SUB._"), sub);
         write_file(work("TOP._"), top);
         fs::create_directory(work("lbl"));
         fs::create_hard_link(work("SUB._"), work("lbl/MAIN.1_"));
         if (!kWindows) fs::create_symlink("../TOP._", work("lbl/MAIN.2_"));
       },
       kWindows ? std::vector<std::string>{native("lbl/MAIN.1_")}
                : std::vector<std::string>{native("lbl/MAIN.1_"),
                                           native("lbl/MAIN.2_")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work(""));
    fs::create_directory(work(""));
    c.make();
    config(c.config);
    Tree menus;
    for (const auto& [name, bytes] : tree()) {
      if (bytes.find(kHeader.substr(4)) != std::string::npos) {
        menus[name] = bytes;
      }
    }
    for (const char* mode : {"-v", "-nv"}) {
      SCOPED_TRACE(mode);
      const RunResult result = run({mode, c.pattern});
      EXPECT_EQ(result.status, 1);
      const std::string would = mode == std::string("-nv") ? "would fail: " : "";
      for (const std::string& label : c.refused) {
        EXPECT_NE(result.out.find("Can't create " + label + "\n  => " +
                                  label + ": " + would +
                                  "can't create (a menu file)\n"),
                  std::string::npos)
            << result.out;
      }
      Tree after = tree();
      for (const auto& [name, bytes] : menus) {
        EXPECT_EQ(after[name], bytes) << name;
      }
    }
  }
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

TEST_F(QuorvTest, NewLabelsAppearWholeOrNotAtAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::create_directory(work("lbl"));
  Mount small(work("lbl"));
  small.mounted =
      ::mount("tmpfs", small.path.c_str(), "tmpfs", 0, "size=64k") == 0;
  if (!small.mounted) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  // Each label takes a page of the 64 KiB: most cannot be written.
  const Tree labels = write_menus(work(""), 2, 20, "a text");
  config("ld lbl\r\n");
  const RunResult full = run({});
  EXPECT_EQ(full.status, 1);
  int made = 0;
  for (const auto& [name, bytes] : labels) {
    if (!fs::exists(work(name))) continue;
    EXPECT_EQ(read_file(work(name)), bytes) << name;
    ++made;
  }
  EXPECT_GT(made, 0);
  EXPECT_LT(made, 40);
  const std::string failed = std::to_string(40 - made) + " labels not written";
  EXPECT_NE(full.err.find(failed), std::string::npos) << full.err;
  EXPECT_NE(full.err.find(kWindows ? "Disk full" : "No space left on device"),
            std::string::npos)
      << full.err;

  // Killed at any moment of a first run: every label there is whole.
  ASSERT_EQ(::umount2(small.path.c_str(), MNT_DETACH), 0);
  small.mounted = false;
  const Tree many = write_menus(work(""), 20, 50, "a text");
  const RunResult whole = run({});
  ASSERT_EQ(whole.status, 0);
  std::mt19937 random(19970621);
  std::uniform_int_distribution<long> delay_us(
      0, static_cast<long>(whole.seconds * 1.2e6));
  int partial = 0;
  for (int round = 0; round < 30; ++round) {
    // Wine may still be removing the killed run's lock file meanwhile.
    std::error_code busy;
    for (int tries = 0; fs::remove_all(work("lbl"), busy), busy && tries < 100;
         ++tries) {
      ::usleep(10000);
    }
    fs::create_directory(work("lbl"));
    const pid_t pid = start(Launch());
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, SIGKILL);
    finish(pid);
    int present = 0;
    for (const auto& entry : fs::directory_iterator(work("lbl"))) {
      const std::string name = "lbl/" + entry.path().filename().string();
      // A killed quorv.exe leaves the hidden file it was writing, and its
      // lock file until Wine has seen to its handles.
      if (kWindows && name.rfind("lbl/.quorv-", 0) == 0) continue;
      ASSERT_TRUE(many.count(name)) << name;
      EXPECT_EQ(read_file(entry.path().string()), many.at(name)) << name;
      ++present;
    }
    if (present > 0 && present < static_cast<int>(many.size())) ++partial;
  }
  EXPECT_GT(partial, 0) << "no kill came while labels were written";
  // The next run into the folder makes the rest and leaves no temporary.
  EXPECT_EQ(run({}).status, 0);
  Tree want = many;
  want["lbl"] = "<dir>";
  Tree after = tree();
  for (auto it = after.begin(); it != after.end();) {
    it = it->first.rfind("lbl/", 0) == 0 || it->first == "lbl" ? std::next(it)
                                                                : after.erase(it);
  }
  EXPECT_EQ(after, want);
}

TEST_F(QuorvTest, ReadOnlyLabelIsReadOnlyForRootToo) {
  write_file(work("A._"), kHeader + "\n" + row(" 1 1", "new") + "\n" +
                              row(" 2 1", "same") + "\n");
  write_file(work("A.1_"), "old\r\n");
  write_file(work("A.2_"), "same\r\n");
  fs::permissions(work("A.1_"), fs::perms::owner_read | fs::perms::group_read);
  fs::permissions(work("A.2_"), fs::perms::owner_read | fs::perms::group_read);
  config("");
  for (const char* mode : {"-nv", "-v"}) {
    SCOPED_TRACE(mode);
    age(work("A.2_"));
    const RunResult result = run({mode});
    EXPECT_EQ(result.status, 1);
    const std::string would = mode == std::string("-nv") ? "would fail: " : "";
    EXPECT_EQ(result.out, kBanner +
                              "A._ :\n 1 (    1) : new\nCan't create A.1_\n"
                              "  => A.1_: " + would +
                              "can't create (read-only)\n"
                              " 2 (    1) : same\n  => A.2_: unchanged\n");
    EXPECT_EQ(read_file(work("A.1_")), "old\r\n");
    EXPECT_EQ(read_file(work("A.2_")), "same\r\n");
  }
  // An unchanged read-only label gets its times like any other.
  EXPECT_GT(stat_of(work("A.2_")).st_mtime, 1000);
}

TEST_F(QuorvTest, FailedListingIsReportedAndStopsPruning) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  const bool root = ::geteuid() == 0;
  if (!root) GTEST_SKIP() << "the listings are refused to another user";
  const uid_t nobody = 65534;
  fs::create_directory(work("menus"));
  fs::create_directory(work("lbl"));
  write_file(work("menus/MAIN._"), kHeader + "\n" + row(" 1 1", "one") + "\n");
  write_file(work("lbl/MAIN.9_"), "stale\r\n");
  config("ld lbl\r\n");
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  for (const char* name : {"work", "work/lbl", "work/lbl/MAIN.9_"}) {
    ASSERT_EQ(::chown((tmp_ / name).c_str(), nobody, nobody), 0);
  }
  const Tree before = tree();

  // Searchable, not listable: the menu can be opened, never found.
  ASSERT_EQ(::chmod(work("menus").c_str(), 0333), 0);
  Launch launch;
  launch.uid = nobody;
  launch.args = {"--prune", "menus/*._"};
  RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner + "Can't read directory menus/\n");
  EXPECT_EQ(result.err,
            "quorv: --prune removed nothing: the search for menu files did "
            "not get through menus/\n"
            "quorv: 0 labels not written, 0 menu files not read, 1 directory "
            "not read; first: menus/: Permission denied\n");
  EXPECT_EQ(tree(), before);

  // The label directory: the menu is read, its labels made, none pruned.
  ASSERT_EQ(::chmod(work("menus").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work("lbl").c_str(), 0333), 0);
  result = finish(start(launch));
  ASSERT_EQ(::chmod(work("lbl").c_str(), 0755), 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner +
                            "menus/MAIN._ :\n 1 (    1) : one\n"
                            "Can't read directory lbl/\n");
  EXPECT_NE(result.err.find("first: lbl/: Permission denied\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(work("lbl/MAIN.1_")), "one\r\n");
  EXPECT_EQ(read_file(work("lbl/MAIN.9_")), "stale\r\n");
}

TEST_F(QuorvTest, ListingThatFailsPartWayReadsWhatItFound) {
  if (!have_strace()) GTEST_SKIP() << "strace injects the failure";
  fs::create_directory(work("lbl"));
  for (const char* menu : {"A._", "B._"}) {
    write_file(work(menu), kHeader + "\n" + row(" 1 1", "one") + "\n");
  }
  write_file(work("lbl/A.9_"), "stale\r\n");
  config("ld lbl\r\n");
  Launch launch;
  launch.args = {"--prune"};
  // The first batch of names comes, the next read of the directory fails.
  launch.wrapper = {"strace", "-o", "/dev/null", "-P", work(""),
                    "-e", "trace=getdents64",
                    "-e", "inject=getdents64:error=EIO:when=2"};
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner +
                            "Can't read directory .\n"
                            "A._ :\n 1 (    1) : one\n"
                            "B._ :\n 1 (    1) : one\n");
  EXPECT_NE(result.err.find("first: .: Input/output error\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(work("lbl/A.9_")), "stale\r\n");
}

TEST_F(QuorvTest, MenuRewrittenWhileReadIsNotPruned) {
  if (!have_strace()) GTEST_SKIP() << "strace holds the read back";
  const std::string whole = numbered_menu(100);
  write_file(work("MAIN._"), whole);
  config("");
  ASSERT_EQ(run({}).status, 0);
  Launch launch;
  launch.args = {"--prune", "-v", "MAIN._"};
  // The menu's first read waits; meanwhile another program rewrites it
  // and has written only part of it yet.
  launch.wrapper = {"strace", "-o", "/dev/null", "-P", work("MAIN._"),
                    "-e", "trace=read",
                    "-e", "inject=read:delay_enter=2000000:when=1"};
  const pid_t pid = start(launch);
  // Once quorv (strace's child) holds the menu open, its read is waiting.
  const auto holds_menu = [&] {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" +
                           std::to_string(pid) + "/children");
    pid_t child = 0;
    if (!(children >> child)) return false;
    const fs::path fds = "/proc/" + std::to_string(child) + "/fd";
    std::error_code gone;
    for (const auto& fd : fs::directory_iterator(fds, gone)) {
      if (fs::read_symlink(fd.path(), gone) == work("MAIN._")) return true;
    }
    return false;
  };
  for (int tries = 0; !holds_menu() && tries < 1000; ++tries) ::usleep(5000);
  write_file(work("MAIN._"), whole.substr(0, whole.size() / 2));
  const RunResult result = finish(pid);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("  => MAIN._: changed while it was read; no "
                            "label of MAIN is pruned\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("Removed"), std::string::npos) << result.out;
  EXPECT_TRUE(fs::exists(work("MAIN.100_")));

  // Read whole and unchanged, the same menu is pruned.
  const RunResult again = run({"--prune", "MAIN._"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("Removed MAIN.100_\n"), std::string::npos);
}

TEST_F(QuorvTest, ArgumentThatShiftJisCannotSpellIsRefusedOnWindows) {
  write_file(work("cafe._"), kHeader + "\n" + row(" 1 1", "e") + "\n");
  write_file(work("cafx._"), kHeader + "\n" + row(" 1 1", "x") + "\n");
  config("");
  const RunResult result = run({"-v", "caf\xC3\xA9._"});
  if (kWindows) {
    // A '?' in its place would be a wildcard that matches both menus.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quorv: argument 2 (caf?._) holds a character that Shift JIS "
              "(code page 932) cannot spell\n"
              "Try 'quorv --help' for more information.\n");
    EXPECT_EQ(tree().size(), 2u);
  } else {
    // Linux names are bytes: this one names no file here.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner);
  }
}

TEST_F(QuorvTest, ConfigurationBesideTheProgramInAnyFolder) {
  // é has no Shift JIS spelling: Windows must open the folder by its own
  // UTF-16 path.
  const std::string folder = tmp_ / "caf\xC3\xA9";
  fs::create_directory(folder);
  const std::string program =
      folder + (kWindows ? "/quorv.exe" : "/quorv");
  fs::copy_file(exe(), program);
  write_file(folder + "/ulvex.cfg", "md 1\r\n");
  write_file(work("MAIN._"), kHeader + "\n" + row(" 7 1", "x") + "\n");
  Launch launch;
  launch.program = program;
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 7 (    1) : x\n");
  EXPECT_EQ(read_file(work("MAIN._07")), "x\r\n");
}

TEST_F(QuorvTest, LinksInTheLabelFolderAreFollowedOnlyForTheirOwners) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  if (::geteuid() != 0) GTEST_SKIP() << "the links are owned by another user";
  const uid_t nobody = 65534;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  fs::create_directory(work("lbl"));
  ASSERT_EQ(::chown(work("lbl").c_str(), nobody, nobody), 0);
  std::string menu = kHeader + "\n";
  for (int e = 1; e <= 8; ++e) {
    menu += row(" " + std::to_string(e) + " 1", "text " + std::to_string(e)) +
            "\n";
  }
  write_file(work("M._"), menu);
  config("ld lbl\r\n");
  const auto owned_link = [](const std::string& target,
                             const std::string& link, uid_t owner) {
    fs::create_symlink(target, link);
    EXPECT_EQ(::lchown(link.c_str(), owner, owner), 0);
  };
  // Root's file elsewhere, reached by a link another user planted.
  write_file(tmp_ / "secret", "root's own\n");
  ASSERT_EQ(::chmod((tmp_ / "secret").c_str(), 0600), 0);
  owned_link(tmp_ / "secret", work("lbl/M.1_"), nobody);
  // That user's own file: followed.
  write_file(work("lbl/theirs"), "old\r\n");
  ASSERT_EQ(::chown(work("lbl/theirs").c_str(), nobody, nobody), 0);
  owned_link("theirs", work("lbl/M.2_"), nobody);
  // A chain through a link of root's.
  write_file(tmp_ / "chained", "root's too\n");
  owned_link(tmp_ / "chained", tmp_ / "root-link", 0);
  owned_link(tmp_ / "root-link", work("lbl/M.3_"), nobody);
  // Root's own dangling link: its target is made, as always.
  owned_link(tmp_ / "made", work("lbl/M.4_"), 0);
  // Root's file with a second name in that user's folder.
  write_file(tmp_ / "hard", "root's hard\n");
  fs::create_hard_link(tmp_ / "hard", work("lbl/M.5_"));
  // Devices: a terminal and a block device never; /dev/full as before.
  owned_link("/dev/tty", work("lbl/M.6_"), 0);
  const bool loop = fs::exists("/dev/loop0");
  if (loop) owned_link("/dev/loop0", work("lbl/M.7_"), 0);
  owned_link("/dev/full", work("lbl/M.8_"), 0);

  const Tree before = read_tree(tmp_.path());
  for (const char* mode : {"-nv", "-v"}) {
    SCOPED_TRACE(mode);
    const bool dry = mode == std::string("-nv");
    const RunResult result = run({mode});
    EXPECT_EQ(result.status, 1);
    const auto said = [&](int entry, const std::string& what) {
      const std::string label = "lbl/M." + std::to_string(entry) + "_";
      EXPECT_NE(result.out.find("  => " + label + ": " + what + "\n"),
                std::string::npos)
          << label << "\n" << result.out;
    };
    const std::string fail = dry ? "would fail: can't create (" : "can't create (";
    said(1, fail + "a link owned by another user)");
    said(2, dry ? "would change" : "changed");
    said(3, fail + "a link owned by another user)");
    said(4, dry ? "would create" : "new");
    said(5, fail + "it has other names and is not the label folder owner's)");
    said(6, fail + "a device)");
    if (loop) said(7, fail + "a device)");
    said(8, dry ? "would change" : "can't write (No space left on device)");
  }
  EXPECT_EQ(read_file(tmp_ / "secret"), "root's own\n");
  EXPECT_EQ(read_file(tmp_ / "chained"), "root's too\n");
  EXPECT_EQ(read_file(tmp_ / "hard"), "root's hard\n");
  EXPECT_EQ(read_file(work("lbl/theirs")), "text 2\r\n");
  EXPECT_EQ(read_file(tmp_ / "made"), "text 4\r\n");
  if (!loop) std::cout << "[ skipped ] no /dev/loop0 to link to\n";
}

TEST_F(QuorvTest, ReservedDeviceNamesAreNoMenusOrLabelsOnWindows) {
  write_file(work("PRN._"), kHeader + "\n" + row(" 1 1", "to paper") + "\n");
  write_file(work("com3._"), kHeader + "\n" + row(" 1 1", "to a port") + "\n");
  config("");
  const RunResult result = run({"-v", "*.*"});
  if (kWindows) {
    // To Windows PRN._ is the printer, whatever its extension: the menu is
    // no file to read, and its label would be no file either.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kBanner + "PRN._ :\nCan't open PRN._\n"
                                    "com3._ :\nCan't open com3._\n");
    EXPECT_EQ(tree().size(), 2u);
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(work("PRN.1_")), "to paper\r\n");
  }
}

TEST_F(QuorvTest, ShiftJisTerminalGetsCodePage932) {
  if (kWindows) GTEST_SKIP() << "a Linux locale's character set";
  const std::string locales = tmp_ / "locales";
  fs::create_directory(locales);
  // Whether it worked shows in the files it made.
  (void)!std::system(("localedef -f SHIFT_JIS -i ja_JP '" + locales +
               "/ja_JP.SJIS' >/dev/null 2>&1")
                  .c_str());
  if (!fs::exists(locales + "/ja_JP.SJIS/LC_CTYPE")) {
    GTEST_SKIP() << "localedef cannot make a Shift JIS locale here";
  }
  // ① is an NEC character: code page 932 has it, strict Shift JIS not.
  write_file(work("M._"), kHeader + "\n" + row(" 1 1", "\x87\x40 " + kTable) +
                              "\n");
  config("");
  const auto [shown, status] =
      run_on_terminal("ja_JP.SJIS", {"-n"}, locales);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(shown.find(" 1 (    1) : \x87\x40 " + kTable), std::string::npos)
      << shown;
}

// Bytes a terminal would take for a control: C0 but tab, CR and LF, DEL,
// and what `c1` says of the rest (a raw C1 byte, or UTF-8's C1 forms and
// the invisible characters).
std::string first_control(const std::string& shown, bool utf8) {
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

TEST_F(QuorvTest, NothingAFileHoldsDrivesTheTerminal) {
  if (kWindows) GTEST_SKIP() << "Linux file names hold these bytes";
  // CSI and OSC as UTF-8 names hold them, a right-to-left override, a
  // zero-width space, and a line feed that would fake a report line.
  const std::string osc = "\xC2\x9D" "0;OWNED\xC2\x9C";
  const std::string csi = "\xC2\x9B" "2J";
  const std::string rlo = "\xE2\x80\xAE" "x";
  const std::string zwsp = "z\xE2\x80\x8B";
  const std::string feed = "a\n 9 (    1) : fake";
  const std::string menu = kHeader + "\n" + row(" 1 1", "t\x1B[2Jx\x7F") + "\n";
  for (const std::string& name : {osc, csi, rlo, zwsp, feed}) {
    write_file(work(name + "._"), menu);
  }
  config("ld missing\r\n");
  const std::string shown_names[] = {
      "<U+009D>0;OWNED<U+009C>._ :", "<U+009B>2J._ :", "<U+202E>x._ :",
      "z<U+200B>._ :", "a^J 9 (    1) : fake._ :"};

  // Converted for a reader: a UTF-8 pseudo-terminal, ISO-8859-1 and EUC-JP
  // into a file.
  const auto on_terminal = [&](const std::vector<std::string>& args) {
    return run_on_terminal("C.UTF-8", args).first;
  };
  // The report and the summary on standard error share the terminal.
  const std::string terminal = on_terminal({});
  EXPECT_EQ(first_control(terminal, true), "") << terminal;
  for (const std::string& name : shown_names) {
    EXPECT_NE(terminal.find(name), std::string::npos) << name << terminal;
  }
  EXPECT_NE(terminal.find(" 1 (    1) : t^[[2Jx^?"), std::string::npos);
  // The first failure, in byte order, is the name with the line feed.
  EXPECT_NE(terminal.find("first: missing/a^J 9 (    1) : fake.1_: No such"),
            std::string::npos)
      << terminal;

  for (const char* encoding : {"--encoding=ISO-8859-1", "--encoding=EUC-JP"}) {
    SCOPED_TRACE(encoding);
    const RunResult result = run({encoding});
    EXPECT_EQ(first_control(result.out, false), "");
    for (const std::string& name : shown_names) {
      EXPECT_NE(result.out.find(name), std::string::npos) << name;
    }
    // No C1 byte: EUC-JP's own single shifts 0x8E and 0x8F aside.
    for (const char byte : result.out) {
      const auto value = static_cast<unsigned char>(byte);
      EXPECT_FALSE(value >= 0x80 && value <= 0x9F && value != 0x8E &&
                   value != 0x8F)
          << static_cast<int>(value);
    }
  }

  // The bytes asked for on a Shift JIS terminal: no control, no byte that
  // starts no character.
  const std::string bytes = on_terminal({"--encoding=cp932"});
  EXPECT_EQ(first_control(bytes, false), "") << bytes;
  EXPECT_NE(bytes.find("<9B>2J._ :"), std::string::npos) << bytes;

  // Standard error into a file is escaped too; the report keeps its bytes.
  const RunResult plain = run({});
  EXPECT_EQ(first_control(plain.err, true), "") << plain.err;
  EXPECT_NE(plain.err.find("first: missing/a^J 9 (    1) : fake.1_: No such"),
            std::string::npos)
      << plain.err;
  EXPECT_NE(plain.out.find(osc + "._ :\n 1 (    1) : t\x1B[2Jx\x7F\n"),
            std::string::npos);
  EXPECT_NE(plain.out.find("\n" + feed + "._ :\n"), std::string::npos);
}

TEST_F(QuorvTest, ConfigurationValuesAreShownEscaped) {
  const std::string dir = "\x1B]0;OWNED\x07lbl";
  write_file(work("M._"), kHeader + "\n" + row(" 1 1", "one") + "\n");
  config("ld " + dir + "\r\n");
  const std::string shown = "^[]0;OWNED^Glbl" + native("/");
  // The summary names the missing directory.
  RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("quorv: label directory " + shown + " (ld in "),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find('\x1B'), std::string::npos);
  // --help, converted for a reader.
  result = run({"--help", "--encoding=utf-8"});
  EXPECT_NE(result.out.find("Label directory (ld): " + shown + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find('\x1B'), std::string::npos);
  if (kWindows) return;  // The lock of quorv.exe is no flock.

  // The line that says a run waits for another.
  fs::create_directory(work(dir));
  // Not inherited: quorv must not hold the lock it waits for.
  const int held =
      ::open(work(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const pid_t pid = start(Launch());
  std::string err;
  for (int tries = 0; tries < 500 && err.find("waiting") == std::string::npos;
       ++tries) {
    ::usleep(10000);
    err = read_file(tmp_ / "stderr");
  }
  ::close(held);
  result = finish(pid);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "quorv: another run is writing labels in " + shown +
                            "; waiting for it to finish\n");
}

TEST_F(QuorvTest, WindowsConsoleShowsTheReportFiltered) {
  if (!kWindows) GTEST_SKIP() << "a pseudo-terminal shows the native report";
  if (std::system("tmux -V >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "tmux renders the console";
  }
  // ① (NEC), 表 (trail byte 0x5C), an escape sequence and DEL.
  write_file(work(host_name(kTable + "._")),
             kHeader + "\n" + row(" 1 1", "\x87\x40 " + kTable) + "\n" +
                 row(" 2 1", "t\x1B[2Jx\x7F") + "\n");
  config("");
  // Wine's services start off the terminal, so that the console they give
  // quorv.exe is the pane's.
  wine("'" + std::string(kWine) + "' cmd /c exit");
  const std::string socket = "quorv-test-" + std::to_string(::getpid());
  const std::string tmux = "tmux -L " + socket + " ";
  const std::string command =
      "cd '" + work("") + "' && env WINEPREFIX='" + wine_prefix() +
      "' WINEDEBUG=-all WINEDLLOVERRIDES='" + kWineDllOverrides +
      "' LANG=C.UTF-8 '" + std::string(kWine) + "' '" + exe() +
      "' -n; tmux -L " + socket + " wait-for -S done; sleep 60";
  ASSERT_EQ(std::system((tmux + "new-session -d -x 100 -y 20 \"" + command +
                         "\"").c_str()),
            0);
  ASSERT_EQ(std::system(("timeout 60 " + tmux + "wait-for done").c_str()), 0);
  const std::string screen_file = tmp_ / "screen";
  EXPECT_EQ(
      std::system((tmux + "capture-pane -p > '" + screen_file + "'").c_str()),
      0);
  (void)!std::system((tmux + "kill-server").c_str());
  // The screen as drawn, without the blanks that end its lines.
  std::string screen;
  std::istringstream lines(read_file(screen_file));
  for (std::string line; std::getline(lines, line);) {
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) screen += line + "\n";
  }
  EXPECT_EQ(screen, kBanner +
                        "\xE8\xA1\xA8._ :\n"
                        " 1 (    1) : \xE2\x91\xA0 \xE8\xA1\xA8\n"
                        " 2 (    1) : t^[[2Jx^?\n");
}
