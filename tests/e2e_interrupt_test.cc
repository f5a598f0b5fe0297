// End to end, interruptions and concurrency: a label is always its old or its
// new text.

#include "e2e.h"

#include <array>
#include <chrono>
#include <set>
#include <sstream>

namespace quorv_e2e {
namespace {

TEST_F(QuorvTest, InterruptedRunsLeaveEveryLabelWithItsOldOrNewText) {
  fs::create_directory(work("lbl"));
  // Wine takes some milliseconds per label: fewer there keep it to seconds.
  const int rounds = kWindows ? 2 : 4;
  const Tree fresh = write_menus(work(""), kWindows ? 4 : 20, 50, "new text");
  Tree stale;
  int turn = 0;
  for (const auto& [name, bytes] : fresh) {
    stale[name] =
        ++turn % 2 ? "an old text that is longer than the new\r\n" : "old\r\n";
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
  for (const auto& [name, bytes] : fresh)
    ASSERT_EQ(read_file(work(name)), bytes);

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
  int round = 0;
  for (const int signal : signals) {
    // One worker, and many that finish what they were handed.
    const std::string jobs = ++round % 2 ? "1" : "8";
    SCOPED_TRACE(std::string(::strsignal(signal)) + ", -j " + jobs);
    make_stale();
    Launch launch;
    launch.args = {"-j", jobs};
    const pid_t pid = start(launch);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, signal);
    const RunResult result = finish(pid);
    // Either it was done before the signal came, or the signal ended it.
    // Wine hands SIGINT to quorv.exe as Ctrl-C, which ends it with 130, as
    // a shell gives a process SIGINT ended: a .bat's "if errorlevel 1"
    // sees it, as it does not Windows' own STATUS_CONTROL_C_EXIT.
    const bool windows_ctrl_c =
        kWindows && signal == SIGINT && result.status == 130;
    EXPECT_TRUE(result.status == 0 || result.signal == signal || windows_ctrl_c)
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
        EXPECT_EQ(
            result.err.rfind(
                "quorv: interrupted; " + std::to_string(now_new) + " label", 0),
            0u)
            << result.err;
      }
    }
  }
  EXPECT_GT(interrupted_while_writing, 0)
      << "no signal came while labels were written";
}

// SIGTERM once some labels are written, each write slowed by strace: the
// labels handed out but not yet begun are not put, those under way are
// finished, and the report, the labels and the interruption line agree,
// with one worker and with eight.
TEST_F(QuorvTest, SignalAfterSomeLabelsEndsTheReportAtTheLastLabelWritten) {
  if (kWindows || !have_strace()) GTEST_SKIP() << "strace slows each label";
  fs::create_directory(work("lbl"));
  const Tree fresh = write_menus(work(""), 10, 40, "new text");
  config("ld lbl\r\n");
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    for (const auto& [name, bytes] : fresh) write_file(work(name), "old\r\n");
    Launch launch;
    launch.args = {"-j", jobs, "-v"};
    launch.wrapper = {"strace", "-f",
                      "-o",     "/dev/null",
                      "-e",     "trace=pwrite64",
                      "-e",     "inject=pwrite64:delay_enter=20000"};
    const pid_t pid = start(launch);
    const auto written = [&] {
      int count = 0;
      for (const auto& [name, bytes] : fresh) {
        count += read_file(work(name)) == bytes ? 1 : 0;
      }
      return count;
    };
    for (int tries = 0; written() < 20 && tries < 2000; ++tries) ::usleep(2000);
    ::kill(traced_child(pid), SIGTERM);
    const RunResult result = finish(pid);
    EXPECT_EQ(result.signal, SIGTERM);
    int reported = 0;
    std::set<std::string> said_new;
    std::istringstream lines(result.out);
    std::string last;
    for (std::string line; std::getline(lines, line); last = line) {
      if (line.find(") : ") != std::string::npos) ++reported;
      if (line.rfind("  => ", 0) == 0 && line.size() > 16 &&
          line.compare(line.size() - 9, 9, ": changed") == 0) {
        said_new.insert(line.substr(5, line.size() - 14));
      }
    }
    // The report ends with a label's words, and names exactly the labels
    // that hold their new text, which the interruption line counts.
    EXPECT_EQ(last.rfind("  => ", 0), 0u) << last;
    int now_new = 0;
    for (const auto& [name, bytes] : fresh) {
      const std::string label = read_file(work(name));
      EXPECT_TRUE(label == bytes || label == "old\r\n") << name;
      if (label == bytes) {
        ++now_new;
        EXPECT_EQ(said_new.count(native(name)), 1u) << name;
      }
    }
    EXPECT_GE(now_new, 20);
    EXPECT_LT(now_new, static_cast<int>(fresh.size()));
    EXPECT_EQ(reported, now_new);
    EXPECT_EQ(static_cast<int>(said_new.size()), now_new);
    EXPECT_NE(result.err.find("\nquorv: interrupted; " +
                              std::to_string(now_new) + " labels"),
              std::string::npos)
        << result.err;
  }
}

// A request to stop is heeded between two removals: the prune stops, says
// so, and the run ends by the signal.
TEST_F(QuorvTest, SignalDuringPruneStopsItBeforeTheNextRemoval) {
  if (!have_strace()) GTEST_SKIP() << "strace holds each removal back";
  fs::create_directory(work("lbl"));
  write_file(work("MAIN._"), menu_of({{" 1 1", "one"}}));
  for (int entry = 2; entry <= 9; ++entry) {
    write_file(work("lbl/MAIN." + std::to_string(entry) + "_"), "old\r\n");
  }
  config("ld lbl\r\n");
  Launch launch;
  launch.args = {"--prune"};
  launch.wrapper = {"strace", "-f",
                    "-o",     "/dev/null",
                    "-e",     "trace=unlink,unlinkat",
                    "-e",     "inject=unlink,unlinkat:delay_enter=300000"};
  const pid_t pid = start(launch);
  for (int tries = 0; fs::exists(work("lbl/MAIN.2_")) && tries < 1000; ++tries)
    ::usleep(5000);
  ::kill(traced_child(pid), SIGTERM);
  const RunResult result = finish(pid);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_NE(result.err.find("quorv: interrupted; 1 label written before it "
                            "(1 new, 0 changed), 0 unchanged, 0 failed, "
                            "pruning stopped after "),
            std::string::npos)
      << result.err;
  // The removal under way when the signal came finishes, or, the signal
  // come before its last step, is undone whole; no other starts, and
  // nothing stays set aside.
  EXPECT_TRUE(fs::exists(work("lbl/MAIN.9_")));
  if (fs::exists(work("lbl/MAIN.2_"))) {
    EXPECT_EQ(read_file(work("lbl/MAIN.2_")), "old\r\n");
  }
  EXPECT_FALSE(fs::exists(work("lbl/.quorv-removing.MAIN.2_")));
}

// A stale label that a killed run had set aside for its removal gets its
// name back from the next run that holds the folder, where that name is
// free; a dry run, which holds no lock, leaves it.
TEST_F(QuorvTest, StaleLabelAKilledRunSetAsideGetsItsNameBack) {
  if (kWindows) GTEST_SKIP() << "Windows sets nothing aside by name";
  fs::create_directory(work("lbl"));
  write_file(work("MAIN._"), menu_of({{" 1 1", "one"}}));
  write_file(work("lbl/.quorv-removing.MAIN.5_"), "old\r\n");
  write_file(work("lbl/.quorv-removing.MAIN.6_"), "set aside\r\n");
  write_file(work("lbl/MAIN.6_"), "taken\r\n");
  config("ld lbl\r\n");
  EXPECT_EQ(run({"-n"}).status, 0);
  EXPECT_FALSE(fs::exists(work("lbl/MAIN.5_")));
  EXPECT_EQ(run({}).status, 0);
  EXPECT_EQ(read_file(work("lbl/MAIN.5_")), "old\r\n");
  EXPECT_FALSE(fs::exists(work("lbl/.quorv-removing.MAIN.5_")));
  EXPECT_EQ(read_file(work("lbl/MAIN.6_")), "taken\r\n");
  EXPECT_EQ(read_file(work("lbl/.quorv-removing.MAIN.6_")), "set aside\r\n");
}

// Where the file system cannot move a file aside without replacing
// another (no RENAME_NOREPLACE), stale labels are removed by name, every
// one of them.
TEST_F(QuorvTest, StaleLabelsGoWhereNothingCanBeSetAside) {
  if (kWindows || !have_strace()) GTEST_SKIP() << "strace stands in for it";
  fs::create_directory(work("lbl"));
  write_file(work("MAIN._"), menu_of({{" 1 1", "one"}}));
  for (const char* stale : {"lbl/MAIN.2_", "lbl/MAIN.3_", "lbl/MAIN.4_"}) {
    write_file(work(stale), "old\r\n");
  }
  write_file(work("lbl/MAIN.5_"), menu_of({{" 9 1", "a menu"}}));
  config("ld lbl\r\n");
  Launch launch;
  launch.args = {"--prune"};
  launch.wrapper = {"strace",    "-f", "-o",
                    "/dev/null", "-e", "inject=renameat2:error=EINVAL"};
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  for (const char* stale : {"lbl/MAIN.2_", "lbl/MAIN.3_", "lbl/MAIN.4_"}) {
    EXPECT_FALSE(fs::exists(work(stale))) << stale;
  }
  EXPECT_TRUE(fs::exists(work("lbl/MAIN.5_")));
}

// A large stale label is looked through for a header in blocks, and a
// request to stop heeded between two of them: it is not removed after all,
// nor any other, and the run ends at once.
TEST_F(QuorvTest, SignalDuringTheHeaderCheckOfAStaleLabelRemovesNothing) {
  if (kWindows) GTEST_SKIP() << "a sparse file and SIGTERM";
  fs::create_directory(work("lbl"));
  write_file(work("MAIN._"), menu_of({{" 1 1", "one"}}));
  write_file(work("lbl/MAIN.2_"), "");
  fs::resize_file(work("lbl/MAIN.2_"), 8ull << 30);  // 8 GB of nothing.
  write_file(work("lbl/MAIN.3_"), "old\r\n");
  config("ld lbl\r\n");
  Launch launch;
  launch.args = {"--prune"};
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = start(launch);
  for (int tries = 0; !fs::exists(work("lbl/MAIN.1_")) && tries < 1000; ++tries)
    ::usleep(5000);
  ::usleep(300000);
  ::kill(pid, SIGTERM);
  const RunResult result = finish(pid);
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(result.signal, SIGTERM) << result.err;
  EXPECT_NE(result.err.find("pruning stopped after 0 removed"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(work("lbl/MAIN.2_")));
  EXPECT_TRUE(fs::exists(work("lbl/MAIN.3_")));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// A file with no line feed at all is read in blocks, and a request to stop
// is heeded between two of them, not once the whole file is read.
TEST_F(QuorvTest, SignalDuringALongReadEndsTheRunAtOnce) {
  if (kWindows) GTEST_SKIP() << "SIGINT is Ctrl-C under Wine";
  { std::ofstream big(work("BIG._")); }
  // 40 GB of holes: nothing on disk, gigabytes to read.
  fs::resize_file(work("BIG._"), 40ull << 30);
  config("");
  const pid_t pid = start(Launch());
  ::usleep(300000);
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGINT);
  const RunResult result = finish(pid);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent)
          .count();
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_LT(waited, 1.0);
  EXPECT_EQ(result.err.rfind("quorv: interrupted; ", 0), 0u) << result.err;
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
      const RunResult result =
          finish(pids[t], tmp_ / ("out" + std::to_string(t)),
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

// The lock file is made only by a run that puts or removes a label: one
// that finds nothing to put leaves the folder as it was.
TEST_F(QuorvTest, RunThatPutsNoLabelMakesNoLockFile) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string menu;  // The bytes of M._; empty: no menu at all.
    bool makes_lock;
  };
  const Case cases[] = {
      {"no menu", {}, "", false},
      {"an empty menu", {}, "\x1A", false},
      {"a menu of unmatched lines", {}, menu_of({}) + "words\r\n\r\n", false},
      {"entries of count 0", {}, menu_of({{" 1 0", "none"}}), false},
      {"a pattern whose folder is missing",
       {"nowhere/*._"},
       menu_of({{" 1 1", "one"}}),
       false},
      {"nothing stale to prune",
       {"--prune"},
       menu_of({{" 1 0", "none"}}),
       false},
      {"a label to put", {}, menu_of({{" 1 1", "one"}}), true},
  };
  config("ld lbl\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work("lbl"));
    fs::create_directory(work("lbl"));
    fs::remove(work("M._"));
    if (!c.menu.empty()) write_file(work("M._"), c.menu);
    for (const char* dry : {"-n", ""}) {
      std::vector<std::string> args = c.args;
      if (*dry != '\0') args.push_back(dry);
      run(args);
      EXPECT_EQ(fs::exists(work("lbl/.quorv-lock")),
                c.makes_lock && *dry == '\0' && !kWindows)
          << dry;
    }
  }
}

// A check started while a real run writes the same label folder waits for
// it, says so as a real run does, and then finds every label current. The
// real run is slowed by strace.
TEST_F(QuorvTest, CheckWaitsForARunUnderWay) {
  if (kWindows || !have_strace()) GTEST_SKIP() << "a run slowed by strace";
  write_menus(work(""), 1, 10, "first");
  config("ld lbl\r\n");
  fs::create_directory(work("lbl"));
  Launch slow;
  slow.out = tmp_ / "out0";
  slow.err = tmp_ / "err0";
  slow.wrapper = {
      "strace", "-f",           "-o", "/dev/null",
      "-e",     "trace=linkat", "-e", "inject=linkat:delay_enter=100000"};
  const pid_t real = start(slow);
  for (int tries = 0; !fs::exists(work("lbl/M0.1_")) && tries < 1000; ++tries) {
    ::usleep(5000);
  }
  const RunResult check = run({"--check"});
  const RunResult done = finish(real, tmp_ / "out0", tmp_ / "err0");
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(check.err,
            "quorv: another run is writing labels in lbl/; waiting for it to "
            "finish\n");
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.status, 0);
}

// Every run takes the same lock, whoever runs it: a run of another user
// into the same folder waits until the first has ended, and its labels are
// the ones that stay. The first run is slowed by strace.
TEST_F(QuorvTest, RunsOfEveryUserExcludeEachOther) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  if (::geteuid() != 0 || !have_strace()) {
    GTEST_SKIP() << "runs of two users, one slowed by strace";
  }
  const gid_t group = 2000;
  struct Case {
    const char* what;
    mode_t folder_mode;
    gid_t folder_group;
    uid_t first, second;
    mode_t lock_mode;
  };
  const Case cases[] = {
      {"another user, then root, in a root-owned 0733 folder", 0733, 0, 65534,
       0, 0666},
      {"two users of a setgid group folder", 02775, group, 65534, 65533, 0664},
  };
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work("").c_str(), 0755), 0);
  fs::create_directories(work("a"));
  fs::create_directories(work("b"));
  write_menus(work("a"), 1, 10, "first");
  const Tree second = write_menus(work("b"), 1, 10, "second run's");
  config("ld ../lbl\r\n");
  // Labels the other member of the group may write over.
  const mode_t umask_was = ::umask(002);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work("lbl"));
    fs::create_directory(work("lbl"));
    ASSERT_EQ(::chown(work("lbl").c_str(), 0, c.folder_group), 0);
    ASSERT_EQ(::chmod(work("lbl").c_str(), c.folder_mode), 0);
    Launch slow;
    slow.uid = c.first;
    slow.gid = group;
    slow.dir = work("a");
    slow.out = tmp_ / "out0";
    slow.err = tmp_ / "err0";
    slow.wrapper = {
        "strace", "-f",           "-o", "/dev/null",
        "-e",     "trace=linkat", "-e", "inject=linkat:delay_enter=150000"};
    const pid_t first = start(slow);
    // Under way: the lock is taken before the first label.
    for (int tries = 0; !fs::exists(work("lbl/M0.1_")) && tries < 1000;
         ++tries) {
      ::usleep(5000);
    }
    Launch fast;
    fast.uid = c.second;
    fast.gid = group;
    fast.dir = work("b");
    const RunResult after = finish(start(fast));
    const RunResult before = finish(first, tmp_ / "out0", tmp_ / "err0");
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.err, "");
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.err,
              "quorv: another run is writing labels in ../lbl/; waiting for "
              "it to finish\n");
    for (const auto& [name, bytes] : second) {
      EXPECT_EQ(read_file(work(name)), bytes) << name;
    }
    struct stat lock;
    ASSERT_EQ(::stat(work("lbl/.quorv-lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, c.lock_mode);
  }
  ::umask(umask_was);
}

}  // namespace
// Memory that runs out, anywhere in a run over thousands of menus with
// --prune: a line that says so and exit 1, never an abort, and every label
// there is whole.
TEST_F(QuorvTest, RunOutOfMemoryEndsWithALineAndWholeLabels) {
  if (kWindows || under_valgrind() || QUORV_SANITIZED) {
    GTEST_SKIP() << "an address-space limit of a few megabytes";
  }
  fs::create_directory(work("lbl"));
  for (int menu = 0; menu < 5000; ++menu) {
    std::vector<Row> rows;
    for (int entry = 1; entry <= 10; ++entry) {
      rows.push_back(
          {std::to_string(entry) + " 1",
           "text " + std::to_string(menu) + " " + std::to_string(entry)});
    }
    write_file(work("M" + std::to_string(menu) + "._"), menu_of(rows));
  }
  config("ld lbl\r\n");
  int out_of_memory = 0;
  for (int megabytes = 4; megabytes <= 16; ++megabytes) {
    SCOPED_TRACE(megabytes);
    Launch launch;
    launch.args = {"-q", "--prune"};

    launch.wrapper = {"sh", "-c",
                      "ulimit -v " + std::to_string(megabytes * 1024) +
                          "; exec \"$0\" \"$@\""};
    const RunResult result = finish(start(launch));
    // Too little for the C library to load at all is the loader's word.
    if (result.status == 127) continue;
    EXPECT_EQ(result.signal, 0);
    if (result.status == 1) {
      EXPECT_EQ(result.err, "quorv: out of memory\n");
      ++out_of_memory;
    } else {
      EXPECT_EQ(result.status, 0) << result.err;
    }
  }
  EXPECT_GT(out_of_memory, 0);
  for (const auto& [name, bytes] : read_tree(tmp_.path() / "work/lbl")) {
    const std::size_t dot = name.find('.');
    EXPECT_EQ(bytes, "text " + name.substr(1, dot - 1) + " " +
                         name.substr(dot + 1, name.size() - dot - 2) + "\r\n")
        << name;
  }
}

// On a file system without unnamed files each worker writes its
// temporaries in a hidden folder of the run's own: a run ended by INT,
// TERM or HUP, once or twice, removes them before it ends, as a whole
// run does.
TEST_F(QuorvTest, InterruptedRunLeavesNoFolderOfItsOwn) {
  const DelayMount share(tmp_ / "backing", tmp_ / "share", 100);
  if (!share.why_not.empty()) GTEST_SKIP() << share.why_not;
  const std::string lbl = share.path + "/lbl";
  write_menus(work(""), 4, 50, "a text");
  config("ld " + lbl + "\r\n");
  fs::create_directory(lbl);
  const auto own_folders = [&] {
    int left = 0;
    for (const auto& entry : fs::directory_iterator(lbl)) {
      if (entry.path().filename().string().rfind(".quorv-new-", 0) == 0) {
        ++left;
      }
    }
    return left;
  };
  const RunResult whole = run({"-j", "8"});
  ASSERT_EQ(whole.status, 0);
  EXPECT_EQ(own_folders(), 0);
  std::mt19937 random(19970621);
  std::uniform_int_distribution<long> delay_us(
      0, static_cast<long>(whole.seconds * 0.8e6));
  int ended = 0;
  for (int round = 0; round < 12; ++round) {
    const int signal = std::array<int, 3>{SIGINT, SIGTERM, SIGHUP}[round % 3];
    SCOPED_TRACE(std::to_string(round) + ": signal " + std::to_string(signal));
    fs::remove_all(lbl);
    fs::create_directory(lbl);
    Launch launch;
    launch.args = {"-j", "8"};
    const pid_t pid = start(launch);
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(pid, signal);
    // Every other round a second request, which ends the run sooner.
    if (round % 2 == 1) {
      ::usleep(300);
      ::kill(pid, signal);
    }
    const RunResult result = finish(pid);
    if (result.signal == signal) ++ended;
    EXPECT_EQ(own_folders(), 0);
  }
  EXPECT_GT(ended, 6) << "too few requests came while labels were written";
}

// Labels that are one file through a link, or as hard links, are written
// in entry order with every number of workers: the last entry's text is
// what the file keeps, and each says what one worker says. Labels go out
// in batches of 16, so each pair's second half stands early in the batch
// after its first half's, or right after it; on the delay file system,
// whose answers come late, in several rounds.
TEST_F(QuorvTest, LabelsThatAreOneFileKeepTheLastEntrysText) {
  const DelayMount share(tmp_ / "backing", tmp_ / "share", 200);
  if (!share.why_not.empty()) GTEST_SKIP() << share.why_not;
  const std::string lbl = share.path + "/lbl";
  std::vector<Row> rows;
  for (int entry = 1; entry <= 64; ++entry) {
    rows.push_back(
        {std::to_string(entry) + " 1", "text " + std::to_string(entry)});
  }
  write_file(work("M._"), menu_of(rows));
  config("ld " + lbl + "\r\n");
  struct Pair {
    int first, second;
    bool hard;  // A hard link, else a symbolic one.
  };
  // Hard links in the first batches, symbolic ones (each put alone, which
  // orders every label around it) after them.
  std::vector<Pair> pairs = {{32, 33, true}};
  for (int entry = 9; entry <= 16; ++entry) {
    pairs.push_back({entry, entry + 8, true});
    pairs.push_back({entry + 32, entry + 40, false});
  }
  const auto name = [&](int entry) {
    return "M." + std::to_string(entry) + "_";
  };
  const auto lay_out = [&] {
    fs::remove_all(lbl);
    fs::create_directory(lbl);
    for (const Pair& pair : pairs) {
      write_file(lbl + "/" + name(pair.first), "old\r\n");
      if (pair.hard) {
        fs::create_hard_link(lbl + "/" + name(pair.first),
                             lbl + "/" + name(pair.second));
      } else {
        fs::create_symlink(name(pair.first), lbl + "/" + name(pair.second));
      }
    }
  };
  const Tree want = expect_workers_as_one(lay_out, {"-v"}, lbl);
  for (const Pair& pair : pairs) {
    EXPECT_EQ(want.at(name(pair.first)),
              "text " + std::to_string(pair.second) + "\r\n");
  }
}

// Two menus of one base name name the same labels: with every number of
// workers the second menu's text is what each label keeps, and the run
// says what one worker says. The labels both name stand late in the first
// menu's batch and early in the second's; on the delay file system, in
// rounds.
TEST_F(QuorvTest, LabelNamedByTwoMenusKeepsTheLaterText) {
  const DelayMount share(tmp_ / "backing", tmp_ / "share", 200);
  if (!share.why_not.empty()) GTEST_SKIP() << share.why_not;
  const std::string lbl = share.path + "/lbl";
  for (const char* dir : {"a", "b"}) {
    std::vector<Row> rows;
    for (int entry = *dir == 'a' ? 1 : 9; entry <= 16; ++entry) {
      rows.push_back({std::to_string(entry) + " 1",
                      std::string(dir) + " " + std::to_string(entry)});
    }
    fs::create_directory(work(dir));
    write_file(work(std::string(dir) + "/M._"), menu_of(rows));
  }
  config("ld " + lbl + "\r\n");
  const auto fresh = [&] {
    fs::remove_all(lbl);
    fs::create_directory(lbl);
  };
  const Tree want = expect_workers_as_one(fresh, {"-v", "a/M._", "b/M._"}, lbl);
  EXPECT_EQ(want.at("M.1_"), "a 1\r\n");
  EXPECT_EQ(want.at("M.9_"), "b 9\r\n");
}

// A menu that is a label of the run is read only once that label is
// written: here the label holds a header line by then, so the menu is
// read as one, and its base name's stale label goes, as with one worker.
TEST_F(QuorvTest, MenuThatIsALabelIsReadOnceTheLabelIsWritten) {
  const DelayMount share(tmp_ / "backing", tmp_ / "share", 200);
  if (!share.why_not.empty()) GTEST_SKIP() << share.why_not;
  const std::string lbl = share.path + "/lbl";
  // The label's text is the header itself.
  write_file(work("N._"), menu_of({{" 5 1", kHeader}}));
  config("ld " + lbl + "\r\n");
  const auto lay_out = [&] {
    fs::remove_all(lbl);
    fs::create_directory(lbl);
    write_file(lbl + "/N.5_", "no menu yet\r\n");
    write_file(lbl + "/N.7_", "stale\r\n");
  };
  const Tree left = expect_workers_as_one(
      lay_out, {"-v", "--prune", "N._", lbl + "/N.5_"}, lbl);
  EXPECT_EQ(left.count("N.7_"), 0u);
}

// Hard-linked labels of two menus are one file under names that look
// nothing alike: with four workers the later menu's text is what each
// keeps, and each label says what it says with one worker. Each file holds
// the later text already, so that a later label judged before the earlier
// one acts would find it unchanged. A race, so in rounds.
TEST_F(QuorvTest, HardLinkedLabelsOfTwoMenusKeepTheLaterText) {
  if (kWindows) GTEST_SKIP() << "hard links are made on the Linux side";
  std::vector<Row> a, b;
  for (int entry = 1; entry <= 16; ++entry) {
    const std::string number = std::to_string(entry);
    a.push_back({number + " 1", "AAA" + number});
    b.push_back({number + " 1", "BBB" + number});
  }
  write_file(work("A._"), menu_of(a));
  write_file(work("B._"), menu_of(b));
  config("ld lbl\r\n");
  const auto lay_out = [&] {
    fs::remove_all(work("lbl"));
    fs::create_directory(work("lbl"));
    for (int entry = 1; entry <= 16; ++entry) {
      const std::string number = std::to_string(entry);
      write_file(work("lbl/A." + number + "_"), "BBB" + number + "\r\n");
      fs::create_hard_link(work("lbl/A." + number + "_"),
                           work("lbl/B." + number + "_"));
    }
  };
  const Tree want = expect_workers_as_one(lay_out, {"-v"}, work("lbl"), 8, "4");
  EXPECT_EQ(want.at("A.7_"), "BBB7\r\n");
}

// A label hard-linked to a menu read later is that menu: the menu is read
// as the label leaves it, here holding a header line, so that its base
// name's stale label goes, as with one worker.
TEST_F(QuorvTest, MenuHardLinkedToALabelIsReadAsTheLabelLeavesIt) {
  if (kWindows) GTEST_SKIP() << "hard links are made on the Linux side";
  std::vector<Row> rows;
  for (int entry = 1; entry <= 20; ++entry) {
    rows.push_back({std::to_string(entry) + " 1",
                    entry == 3 ? kHeader : "text " + std::to_string(entry)});
  }
  write_file(work("A._"), menu_of(rows));
  config("ld .\r\n");
  const auto lay_out = [&] {
    for (const auto& entry : fs::directory_iterator(work(""))) {
      const std::string name = entry.path().filename().string();
      if (name != "A._" && name != "ulvex.cfg") fs::remove(entry.path());
    }
    write_file(work("Z._"), "no menu yet\r\n");
    fs::create_hard_link(work("Z._"), work("A.3_"));
    write_file(work("Z.5_"), "stale\r\n");
  };
  const Tree left =
      expect_workers_as_one(lay_out, {"-v", "--prune"}, work(""), 8, "2");
  EXPECT_EQ(left.count("Z.5_"), 0u);
}

// On a share that takes names in other case (ASCII, full width, Greek,
// Cyrillic) for one file, menus of such names name one set of labels:
// eight workers leave the later menu's text in each, and say what one
// worker says.
TEST_F(QuorvTest, LabelsOfNamesAShareFoldsKeepTheLaterText) {
  const DelayMount share(tmp_ / "backing", tmp_ / "share", 0, true);
  if (!share.why_not.empty()) GTEST_SKIP() << share.why_not;
  const std::string lbl = share.path + "/lbl";
  // UTF-8 names: ＧＡＭＥ and ｇａｍｅ, ΑΒΓ and αβγ, ДОМ and дом, Mail and
  // mAIL.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"\xEF\xBC\xA7\xEF\xBC\xA1\xEF\xBC\xAD\xEF\xBC\xA5",
       "\xEF\xBD\x87\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x85"},
      {"\xCE\x91\xCE\x92\xCE\x93", "\xCE\xB1\xCE\xB2\xCE\xB3"},
      {"\xD0\x94\xD0\x9E\xD0\x9C", "\xD0\xB4\xD0\xBE\xD0\xBC"},
      {"Mail", "mAIL"}};
  std::vector<std::string> args = {"-v"};
  for (const auto& [upper, lower] : names) {
    for (const std::string& base : {upper, lower}) {
      std::vector<Row> rows;
      for (int entry = 1; entry <= 10; ++entry) {
        rows.push_back(
            {std::to_string(entry) + " 1", base + " " + std::to_string(entry)});
      }
      write_file(work(base + "._"), menu_of(rows));
      args.push_back(base + "._");
    }
  }
  config("ld " + lbl + "\r\n");
  const auto lay_out = [&] {
    fs::remove_all(lbl);
    fs::create_directory(lbl);
  };
  const Tree want = expect_workers_as_one(lay_out, args, lbl, 6);
  EXPECT_EQ(want.size(), 40u);
  EXPECT_EQ(want.at(names[1].first + ".4_"), names[1].second + " 4\r\n");
}

// Workers that run short of memory give their labels back and end: the
// others, or at last the run's own thread, put them, and the run says,
// leaves and exits as one worker does. A check that runs out of memory
// altogether exits with 2.
TEST_F(QuorvTest, WorkersShortOfMemoryLeaveTheirLabelsToTheRest) {
  if (kWindows || under_valgrind() ||
      std::string(QUORV_SHORT_OF_MEMORY).empty()) {
    GTEST_SKIP() << "operator new that fails on the workers";
  }
  for (int menu = 0; menu < 10; ++menu) {
    std::vector<Row> rows;
    for (int entry = 1; entry <= 40; ++entry) {
      rows.push_back(
          {std::to_string(entry) + " 1",
           "text " + std::to_string(menu) + " " + std::to_string(entry)});
    }
    write_file(work("M" + std::to_string(menu) + "._"), menu_of(rows));
  }
  config("ld lbl\r\n");
  // A check that runs out says trouble (2), never stale labels (1).
  for (const std::string jobs : {"1", "8"}) {
    Launch check;
    check.args = {"--check", "-j", jobs};
    check.env = {{"LD_PRELOAD", QUORV_SHORT_OF_MEMORY},
                 {"QUORV_TEST_NEW_LIMIT", "1000"}};
    const RunResult checked = finish(start(check));
    EXPECT_EQ(checked.status, 2) << jobs;
    EXPECT_EQ(checked.err, "quorv: out of memory\n") << jobs;
  }
  // 3: a few workers end; a million: every one does, at its first label.
  for (const std::string fails : {"3", "1000000"}) {
    for (const std::string option : {"--check", "-v"}) {
      SCOPED_TRACE(fails + " " + option);
      fs::remove_all(work("lbl"));
      fs::create_directory(work("lbl"));
      Launch one;
      one.args = {option, "-j", "1"};
      const RunResult want = finish(start(one));
      const Tree left = tree();
      fs::remove_all(work("lbl"));
      fs::create_directory(work("lbl"));
      Launch eight;
      eight.args = {option, "-j", "8"};
      eight.env = {{"LD_PRELOAD", QUORV_SHORT_OF_MEMORY},
                   {"QUORV_TEST_NEW_FAILS", fails}};
      const RunResult got = finish(start(eight));
      EXPECT_EQ(got.status, want.status) << got.err;
      EXPECT_EQ(got.signal, 0);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.err, want.err);
      EXPECT_EQ(tree(), left);
    }
  }
}

}  // namespace quorv_e2e
