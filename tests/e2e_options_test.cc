// End to end, options and the configuration: where it is found, what it says,
// and what a run does without one.

#include "e2e.h"

namespace quorv_e2e {
namespace {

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
  write_file(work("MAIN._"), menu_of({{" 7 1", "x"}}));
  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "Can't open " +
                            reported_path(bin("ulvex.cfg")) + "\n" +
                            "MAIN._ :\n 7 (    1) : x\n");
  EXPECT_EQ(read_file(work("MAIN.7_")), "x\r\n");
}

TEST_F(QuorvTest, ConfigurationSpelledInCapitalsIsRead) {
  write_file(work("MAIN._"), menu_of({{" 7 1", "x"}}));
  write_file(bin("ULVEX.CFG"), "md 1\r\n");
  const RunResult result = run({});
  EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 7 (    1) : x\n");
  EXPECT_EQ(read_file(work("MAIN._07")), "x\r\n");
}

TEST_F(QuorvTest, TwoConfigurationsSpelledInCapitalsAreNotGuessedAt) {
  if (kWindows) GTEST_SKIP() << "Windows itself opens one of them";
  write_file(work("MAIN._"), menu_of({{" 7 1", "x"}}));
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
  write_file(work("MAIN._"), menu_of({{" 7 1", "x"}}));
  config("md 1\r\n");
  const RunResult result = run({}, "quorv", "/nonexistent:" + bin(""));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 7 (    1) : x\n");
  EXPECT_EQ(read_file(work("MAIN._07")), "x\r\n");
}

TEST_F(QuorvTest, RandomConfigurationBytesNeverCrash) {
  std::mt19937 random(19970621);
  // No entry: wherever the bytes would send labels, none is written.
  write_file(work("R._"), menu_of({{" 1 0", "none"}}));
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
  write_file(work("MAIN._"), menu_of({{" 7 1", "x"}}));
  RunResult result = run({"--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("usage: quorv [OPTION]... [PATTERN]...\n", 0), 0u)
      << result.out;
  // Where it was looked for, said as no place to put one.
  EXPECT_NE(result.out.find("Configuration: none beside the program (" +
                            reported_path(bin("ulvex.cfg")) +
                            ") nor in the current directory or above it: "
                            "the defaults hold\n"
                            "Encoding (the default): auto\n"),
            std::string::npos)
      << result.out;
  // Every option's words start in one column; the help ends with the exit
  // codes, the environment, examples and where to read on.
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    SCOPED_TRACE(line);
    EXPECT_GE(line.size(), 24u);
    EXPECT_EQ(line.find_first_not_of(' ', line.find("  ", 4)), 23u);
  }
  for (const char* part : {"Exit status: 0 done", "Environment: QUORV_ENCODING",
                           "Examples: quorv"}) {
    EXPECT_NE(result.out.find(part), std::string::npos) << part;
  }
  EXPECT_NE(result.out.find(kWindows ? "(no quotes needed)" : "man quorv\n"),
            std::string::npos);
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
                  "Configuration (beside the program): " +
                  reported_path(bin(kWindows ? "ulvex.cfg" : "ULVEX.CFG")) +
                  "\nEncoding (the default): auto"
                  "\nLabel directory (ld): " +
                  native("lbl/") +
                  " (a relative ld is taken from the current directory)"
                  "\nNaming mode (md): 1, entry 7 of MAIN._ is MAIN._07\n"),
              std::string::npos)
        << result.out;
  }
  EXPECT_EQ(tree().size(), 1u);

  // The version the packages carry, and the licence, as GNU tools say them.
  result = run({"--version"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "quorv " QUORV_VERSION
                        "\nCopyright (c) 2026 the "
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
    EXPECT_EQ(result.out.rfind("usage: quorv [OPTION]... [PATTERN]...\n", 0),
              0u)
        << result.out;
  }
  EXPECT_EQ(tree().size(), 1u);
}

TEST_F(QuorvTest, ArgumentsAreOptionsAnywhereAmongTheOperands) {
  const std::string no_ld =
      "quorv: other.cfg has no ld line, so labels go into the current "
      "directory\n";
  const std::string menu = menu_of({{" 7 1", "seven"}});
  const std::string report = "MAIN._ :\n 7 (    1) : seven\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // After the banner, unless the run is refused.
    std::string err;
    std::string label;  // The label made, if any.
  };
  const std::string try_help = "\n" + kTryHelp;
  const Case cases[] = {
      {{"-x"}, 2, "", "quorv: invalid option -- 'x'" + try_help, ""},
      {{"MAIN._", "--bogus"},
       2,
       "",
       "quorv: unrecognized option '--bogus'" + try_help,
       ""},
      {{"-c"},
       2,
       "",
       "quorv: option requires an argument -- 'c'" + try_help,
       ""},
      // A dry run wherever -n stands.
      {{"MAIN._", "-n"}, 0, report, "", ""},
      {{"--dry-run", "MAIN._"}, 0, report, "", ""},
      // After "--", "-n" is the pattern, and matches nothing.
      {{"--", "-n"},
       0,
       "",
       "quorv: no menu file matches -n in " + searched() + "\n",
       ""},
      // A configuration named without an ld line says where labels go.
      {{"-cother.cfg"}, 0, report, no_ld, "MAIN._07"},
      {{"-c", "other.cfg", "MAIN._"}, 0, report, no_ld, "MAIN._07"},
      {{"--config=other.cfg"}, 0, report, no_ld, "MAIN._07"},
      {{"--config", "missing.cfg"},
       1,
       "Can't open missing.cfg\n",
       "quorv: missing.cfg: no such configuration; nothing done\n",
       ""},
      {{"MAIN._", "B._", "C._"},
       0,
       report,
       "quorv: no menu file matches B._ in " + searched() +
           "\n"
           "quorv: no menu file matches C._ in " +
           searched() + "\n",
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

TEST_F(QuorvTest, ConfigurationThatIsThereButUnusableStopsTheRun) {
  write_file(work("MAIN._"), menu_of({{" 1 1", "one"}}));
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
      // A comment of any length is read past; a cut ld value would name
      // another folder.
      {"an ld line too long to use",
       [&] {
         config(";" + std::string(100000, 'x') + "\r\nld " +
                std::string(70000, 'a') + "\r\n");
         return true;
       },
       {},
       "Can't read " + reported_path(cfg),
       "line 2 is longer than 65536 bytes",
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
      const std::string said =
          "quorv: can't read the configuration " + config_path + ": ";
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

TEST_F(QuorvTest, ConfigurationLineWithoutEndIsReadInConstantMemory) {
  if (kWindows) GTEST_SKIP() << "no /dev/zero for quorv.exe";
  Launch launch;
  launch.args = {"-c", "/dev/zero"};
  const pid_t pid = start(launch);
  ::sleep(1);
  ::kill(pid, SIGINT);
  const RunResult result = finish(pid);
  EXPECT_EQ(result.signal, SIGINT);
  // A second of /dev/zero held whole would be gigabytes.
  EXPECT_LT(result.max_rss_kb, 100 * 1024);
}

// --check tells a script by its status whether the labels are current,
// and prints only what would change: 0 current, 1 stale, 2 trouble.
TEST_F(QuorvTest, CheckSaysWhatWouldChangeAndExitsAsCmpDoes) {
  fs::create_directory(work("lbl"));
  write_file(work("A._"), menu_of({{" 1 1", "one"}, {" 2 1", "two"}}));
  config("ld lbl\r\n");
  ASSERT_EQ(run({}).status, 0);

  RunResult result = run({"--check"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");

  // Stale: one label changed, one gone, one to prune.
  write_file(work("lbl/A.1_"), "old\r\n");
  fs::remove(work("lbl/A.2_"));
  write_file(work("lbl/A.9_"), "nine\r\n");
  const Tree stale = tree();
  result = run({"--check", "--prune", "-v"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "change " + native("lbl/A.1_") + "\ncreate " +
                            native("lbl/A.2_") + "\nremove " +
                            native("lbl/A.9_") + "\n");
  EXPECT_EQ(after_config_line(result.err),
            "quorv: labels 1 to create, 1 to change, 0 unchanged, 1 to "
            "remove, 0 to fail\n");
  EXPECT_EQ(tree(), stale);

  // Trouble: a menu that cannot be read (root too), and a bad option.
  fs::create_symlink("/proc/sys/vm/drop_caches", work("B._"));
  result = run({"--check"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.out.find("Can't open B._\n"), std::string::npos)
      << result.out;
  fs::remove(work("B._"));
  EXPECT_EQ(run({"--check", "--bogus"}).status, 2);
  // A check that finds no menu checked nothing, as from a hook run at the
  // top of a repository; a real run of the same is no failure.
  fs::create_directory(work("top"));
  for (const bool check : {true, false}) {
    Launch launch;
    launch.args = {check ? "--check" : "-q", "A._", "*._"};
    launch.dir = work("top");
    result = finish(start(launch));
    EXPECT_EQ(result.status, check ? 2 : 0);
    EXPECT_EQ(result.err, "quorv: no menu file matches A._ in " +
                              searched("top") +
                              "\nquorv: no menu file matches *._ in " +
                              searched("top") + "\n");
  }
  // A menu file in a label's place would fail: trouble too. Under Wine
  // this file, just written, once read as empty and came out as a change;
  // LabelNeverOverwritesAMenuFileByAnyName shows the refusal there.
  if (kWindows) return;
  write_file(work("lbl/A.2_"), menu_of({{" 7 1", "a menu"}}));
  result = run({"--check"});
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.out.find("Can't create " + native("lbl/A.2_") + "\n"),
            std::string::npos)
      << result.out;
}

// -q keeps only the failure lines on standard output.
TEST_F(QuorvTest, QuietPrintsOnlyTheFailureLines) {
  write_file(work("A._"), menu_of({{" 1 1", "one"}, {" 2 1", "two"}}));
  fs::create_directory(work("A.2_"));
  write_file(work("A.9_"), "nine\r\n");
  config("ld .\r\n");
  const RunResult result = run({"-q", "--prune"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Can't create " + native("./A.2_") + "\n");
  EXPECT_NE(result.err.find("1 label not written"), std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(work("A.1_")), "one\r\n");
  EXPECT_FALSE(fs::exists(work("A.9_")));
}

// QUORV_ENCODING and QUORV_CONFIG stand in for options not given; a bad
// value is the option's own error, naming the variable.
TEST_F(QuorvTest, EnvironmentSetsTheDefaults) {
  write_file(work("A._"), menu_of({{" 1 1", kGame}}));
  write_file(work("other.cfg"), "ld lbl\r\n");
  fs::create_directory(work("lbl"));
  config("");
  Launch launch;
  launch.env = {{"QUORV_ENCODING", "utf-8"}, {"QUORV_CONFIG", "other.cfg"}};
  RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 0) << result.err;
  // ゲーム in UTF-8, into a file: the variable asked for it.
  EXPECT_EQ(
      result.out,
      kBanner + "A._ :\n 1 (    1) : \xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\n");
  EXPECT_TRUE(fs::exists(work("lbl/A.1_")));

  // The command line wins; an empty variable is unset.
  launch.args = {"--encoding=cp932", "-c", native(bin("ulvex.cfg"))};
  result = finish(start(launch));
  EXPECT_EQ(result.out, kBanner + "A._ :\n 1 (    1) : " + kGame + "\n");
  launch.args = {};
  launch.env = {{"QUORV_ENCODING", ""}, {"QUORV_CONFIG", ""}};
  result = finish(start(launch));
  EXPECT_EQ(result.out, kBanner + "A._ :\n 1 (    1) : " + kGame + "\n");

  launch.env = {{"QUORV_ENCODING", "bogus"}};
  result = finish(start(launch));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err.rfind("quorv: the encoding 'bogus' (from "
                             "QUORV_ENCODING) is unknown",
                             0),
            0u)
      << result.err;
  launch.env = {{"QUORV_CONFIG", "missing.cfg"}};
  result = finish(start(launch));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "quorv: missing.cfg (from QUORV_CONFIG): no such configuration; "
            "nothing done\n");

  // --help says where each setting came from.
  launch.env = {{"QUORV_ENCODING", "utf-8"}, {"QUORV_CONFIG", "other.cfg"}};
  launch.args = {"--help"};
  result = finish(start(launch));
  EXPECT_NE(result.out.find("Configuration (from QUORV_CONFIG): other.cfg\n"
                            "Encoding (from QUORV_ENCODING): utf-8\n"),
            std::string::npos)
      << result.out;
}

// An ld copied from a DOS tree names a drive that Linux has not: one line
// says how it is taken and what to write instead.
TEST_F(QuorvTest, DosDrivePathInLdGetsAHint) {
  if (kWindows) GTEST_SKIP() << "a drive path is a drive path there";
  write_file(work("A._"), menu_of({{" 1 1", "one"}}));
  config("ld C:\\ULVEX\\LBL\r\n");
  const RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
            "quorv: ld C:\\ULVEX\\LBL in " + bin("ulvex.cfg") +
                " is a DOS drive path; here it is the folder C:/ULVEX/LBL/ "
                "under the current directory: write this machine's path of "
                "the label folder instead (ld /srv/ulvex/lbl, say)\n");
}

TEST_F(QuorvTest, ConfigurationIsReadFromStreamsAndAMissingOneIsSaid) {
  write_file(work("MAIN._"), menu_of({{" 1 1", "one"}}));
  write_file(work("MAIN.9_"), "stale\r\n");

  // Missing beside the program: said on both streams, the defaults hold.
  RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "Can't open " +
                            reported_path(bin("ulvex.cfg")) + "\n" +
                            "MAIN._ :\n 1 (    1) : one\n");
  // Said as where it was looked for, not where one should be; and where
  // the search above went: the test's ceiling stands above work/.
  EXPECT_EQ(result.err, "quorv: no configuration beside the program (" +
                            reported_path(bin("ulvex.cfg")) +
                            ") nor in the current directory or above it: the "
                            "defaults hold, and labels go into the current "
                            "directory (-c FILE names one)\n"
                            "quorv: ulvex.cfg was looked for in " +
                            searched() +
                            " alone: QUORV_CEILING_DIRECTORIES names the "
                            "folder above it\n");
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

TEST_F(QuorvTest, ArgumentThatShiftJisCannotSpellIsRefusedOnWindows) {
  write_file(work("cafe._"), menu_of({{" 1 1", "e"}}));
  write_file(work("cafx._"), menu_of({{" 1 1", "x"}}));
  config("");
  const RunResult result = run({"-v", "caf\xC3\xA9._"});
  if (kWindows) {
    // A '?' in its place would be a wildcard that matches both menus.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err,
        "quorv: argument 2 (caf<U+00E9>._) holds a character that Shift JIS "
        "(code page 932) cannot spell\n" +
            kTryHelp);
    EXPECT_EQ(tree().size(), 2u);
  } else {
    // Linux names are bytes: this one names no file here.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner);
  }
}

// The DOS way, the program and its ulvex.cfg in the tree's folder, run
// there: the one found beside it is the tree's, and nothing is passed over.
TEST_F(QuorvTest, ConfigurationBesideTheProgramInTheTreeIsTheTreesOwn) {
  const std::string program = work(kWindows ? "quorv.exe" : "quorv");
  fs::copy_file(exe(), program);
  write_file(work("ulvex.cfg"), "md 1\r\n");
  write_file(work("MAIN._"), menu_of({{" 7 1", "x"}}));
  Launch launch;
  launch.program = program;
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(work("MAIN._07")), "x\r\n");
}

TEST_F(QuorvTest, ConfigurationBesideTheProgramInAnyFolder) {
  // é has no Shift JIS spelling: Windows must open the folder by its own
  // UTF-16 path.
  const std::string folder = tmp_ / "caf\xC3\xA9";
  fs::create_directory(folder);
  const std::string program = folder + (kWindows ? "/quorv.exe" : "/quorv");
  fs::copy_file(exe(), program);
  write_file(folder + "/ulvex.cfg", "md 1\r\n");
  write_file(work("MAIN._"), menu_of({{" 7 1", "x"}}));
  Launch launch;
  launch.program = program;
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 7 (    1) : x\n");
  EXPECT_EQ(read_file(work("MAIN._07")), "x\r\n");
}

// Without a ulvex.cfg beside the program, the one where the tree is: from
// the current directory up, its relative ld taken from its own folder, so
// that runs from menus/ and from menus/sub/ write into one label folder.
TEST_F(QuorvTest, ConfigurationIsFoundWhereTheTreeIs) {
  fs::create_directories(work("menus/sub"));
  fs::create_directory(work("lbl"));
  write_file(work("ulvex.cfg"), "ld lbl\r\n");
  // A colleague's, which the group may write: taken all the same.
  if (!kWindows) fs::permissions(work("ulvex.cfg"), fs::perms(0664));
  write_file(work("menus/MAIN._"), menu_of({{" 1 1", "main"}}));
  write_file(work("menus/sub/SUB._"), menu_of({{" 1 1", "sub"}}));
  const std::string up = kWindows ? "..\\" : "../";
  Launch launch;
  launch.dir = work("menus");
  launch.args = {"-v"};
  RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
            "quorv: configuration: " + up +
                "ulvex.cfg, found from the current directory up; a relative "
                "ld is taken from " +
                up + "\n");
  EXPECT_NE(result.out.find("  => " + up + "lbl" + native("/MAIN.1_: new")),
            std::string::npos)
      << result.out;
  launch.dir = work("menus/sub");
  launch.args = {};
  result = finish(start(launch));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(work("lbl/MAIN.1_")), "main\r\n");
  EXPECT_EQ(read_file(work("lbl/SUB.1_")), "sub\r\n");

  // The ceiling stops the search before its folder: then, as before, the
  // defaults and the one beside the program named as missing.
  launch.env["QUORV_CEILING_DIRECTORIES"] =
      (kWindows ? "Z:" : "") + work("menus");
  result = finish(start(launch));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Can't open "), std::string::npos) << result.out;
  EXPECT_NE(result.err.find("quorv: ulvex.cfg was looked for in " +
                            searched("menus/sub") +
                            " alone: QUORV_CEILING_DIRECTORIES names the "
                            "folder above it\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(work("menus/sub/SUB.1_")));
  fs::remove(work("menus/sub/SUB.1_"));
  launch.env.clear();

  // What names one goes first: -c, then QUORV_CONFIG, then the one beside
  // the program; each of them without ld says where labels go.
  write_file(work("other.cfg"), "md 1\r\n");
  config("md 1\r\nld " + reported_path(work("lbl")) + "\r\n");
  result = finish(start(launch));
  // The tree's own is passed over, and the run says so.
  EXPECT_EQ(result.err, "quorv: " + native("../../ulvex.cfg") +
                            " is passed over: the configuration beside the "
                            "program, " +
                            reported_path(bin("ulvex.cfg")) +
                            ", comes first (-c FILE names the one to read)\n");
  EXPECT_TRUE(fs::exists(work("lbl/SUB._01")));
  launch.env["QUORV_CONFIG"] = work("other.cfg");
  result = finish(start(launch));
  EXPECT_EQ(result.err, "quorv: " + work("other.cfg") +
                            " has no ld line, so labels go into the current "
                            "directory\n");
  EXPECT_TRUE(fs::exists(work("menus/sub/SUB._01")));
  launch.args = {"-c", native(work("ulvex.cfg"))};
  result = finish(start(launch));
  // Named with -c, its relative ld is taken from the current directory.
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Can't create lbl"), std::string::npos)
      << result.out;
}

// --to-shift-jis writes a menu an editor saved as UTF-8 back in Shift JIS,
// whole, in its place, and leaves every other file as it was, each with a
// line that says why; -n says the same and writes nothing.
TEST_F(QuorvTest, ToShiftJisWritesUtf8MenusBackWhole) {
  const std::string header =
      "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA"
      "\xE8\xA8\x80\r\n";  // 番号　発言
  // あ〜い as a Linux input method types it, and its Shift JIS with ～.
  const std::string wave = "\xE3\x81\x82\xE3\x80\x9C\xE3\x81\x84";
  const std::string wave_sjis = "\x82\xA0\x81\x60\x82\xA2";
  write_file(work("B._"), "\xEF\xBB\xBF" + header + row(" 1 1", wave) + "\r\n");
  write_file(work("P._"), header + row(" 1 1", "plain") + "\r\n");
  write_file(work("Y._"), header + "\r\n" +
                              row(" 1 1",
                                  "\xC2\xA5"
                                  "100"));
  write_file(work("E._"), header + row(" 1 1", "\xF0\x9F\x98\x80"));
  write_file(work("S._"), menu_of({{" 1 1", "one"}}));
  write_file(work("N._"), "no header\r\n");
  write_file(work("R._"), header);
  fs::permissions(work("R._"), fs::perms::owner_read | fs::perms::group_read);
  if (!kWindows) fs::permissions(work("P._"), fs::perms(0640));
  const std::vector<std::string> files = {"B._", "P._", "Y._", "E._",
                                          "S._", "N._", "R._"};
  const auto said = [&](const std::string& would) {
    return (would.empty() ? "B._: converted to Shift JIS"
                          : "B._: would be converted to Shift JIS") +
           std::string(", its byte order mark dropped\n") +
           (would.empty() ? "P._: converted to Shift JIS\n"
                          : "P._: would be converted to Shift JIS\n") +
           "Y._: left as it is: line 3, column 29: U+00A5 would become the "
           "ASCII byte 0x5C\n"
           "E._: left as it is: line 2, column 29: U+1F600 has no Shift JIS "
           "spelling\n"
           "S._: already Shift JIS\n"
           "N._: left as it is: it holds no menu header line\n"
           "R._: left as it is: it has no write permission\n";
  };
  std::vector<std::string> args = {"--to-shift-jis", "-n", "-v"};
  args.insert(args.end(), files.begin(), files.end());
  const Tree before = tree();
  RunResult result = run(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.out,
      "B._: U+301C is written as U+FF5E, the form code page 932 spells\n" +
          said("would"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(tree(), before);

  args.erase(args.begin() + 1, args.begin() + 3);
  result = run(args);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, said(""));
  Tree want = before;
  want["B._"] = kHeader + "\r\n" + row(" 1 1", wave_sjis) + "\r\n";
  want["P._"] = kHeader + "\r\n" + row(" 1 1", "plain") + "\r\n";
  EXPECT_EQ(tree(), want);
  if (!kWindows) {
    EXPECT_EQ(fs::status(work("P._")).permissions(), fs::perms(0640));
  }
  // Converted, they are Shift JIS menus: a second time finds nothing to do,
  // and a run reads them.
  result = run({"--to-shift-jis", "B._", "P._", "S._"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "B._: already Shift JIS\nP._: already Shift JIS\n"
            "S._: already Shift JIS\n");
  config("ld .\r\n");
  EXPECT_EQ(run({"B._"}).out,
            kBanner + "B._ :\n 1 (    1) : " + wave_sjis + "\n");
  // Windows' shell leaves the pattern to the program.
  if (kWindows) {
    result = run({"--to-shift-jis", "-n", "Z*._"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "quorv: no file matches Z*._\n");
    result = run({"--to-shift-jis", "-n", "?._"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("B._: already Shift JIS\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Y._: left as it is"), std::string::npos)
        << result.out;
    return;
  }
  // A link is no file to write whole; what its folder's sticky bit keeps
  // another's, and whose a group member's file becomes.
  fs::create_symlink("E._", work("L._"));
  EXPECT_EQ(run({"--to-shift-jis", "L._"}).out,
            "L._: left as it is: it is a symbolic link\n");
  write_file(work("H._"), header);
  fs::create_hard_link(work("H._"), work("H2._"));
  EXPECT_EQ(run({"--to-shift-jis", "H._"}).out,
            "H._: left as it is: it has other names (hard links), which would "
            "keep the old bytes\n");
  EXPECT_EQ(read_file(work("H2._")), header);
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chmod(tmp_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(work("").c_str(), 0755), 0);
  for (const char* dir : {"sticky", "shared"}) {
    fs::create_directory(work(dir));
    ASSERT_EQ(::chmod(work(dir).c_str(), dir[1] == 't' ? 01777 : 02777), 0);
    const std::string menu = work(dir) + "/M._";
    write_file(menu, header);
    ASSERT_EQ(::chown(menu.c_str(), 65534, 2000), 0);
    ASSERT_EQ(::chmod(menu.c_str(), 0666), 0);
  }
  Launch member;
  member.uid = 65533;
  member.groups = {2000};
  member.args = {"--to-shift-jis", "sticky/M._", "shared/M._"};
  result = finish(start(member));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            "sticky/M._: left as it is: in a sticky folder only its owner or "
            "the folder's may replace it\n"
            "shared/M._: converted to Shift JIS, and yours now, not "
            "nobody's\n");
  struct stat info;
  ASSERT_EQ(::stat(work("shared/M._").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65533u);
  EXPECT_EQ(info.st_gid, 2000u);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  EXPECT_EQ(read_file(work("shared/M._")), kHeader + "\r\n");
  // Root keeps the owner too.
  write_file(work("shared/R._"), header);
  ASSERT_EQ(::chown(work("shared/R._").c_str(), 65534, 2000), 0);
  EXPECT_EQ(run({"--to-shift-jis", "shared/R._"}).out,
            "shared/R._: converted to Shift JIS\n");
  ASSERT_EQ(::stat(work("shared/R._").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
}

// With no configuration anywhere, the run says where it looked, up to
// where the search stopped and why.
TEST_F(QuorvTest, NoConfigurationAnywhereSaysWhereItWasLookedFor) {
  if (kWindows) GTEST_SKIP() << "no mount under Wine";
  const auto looked = [&](const std::string& dir) {
    Launch launch;
    launch.dir = dir;
    launch.args = {"-q"};
    launch.env["QUORV_CEILING_DIRECTORIES"] = "";
    const RunResult result = finish(start(launch));
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t line = result.err.find('\n') + 1;
    return result.err.substr(line, result.err.find('\n', line) + 1 - line);
  };
  EXPECT_EQ(looked("/"),
            "quorv: ulvex.cfg was looked for in / alone: that is the root\n");
  Mount mount(work("mnt"));
  fs::create_directory(mount.path);
  mount.mounted = ::mount("tmpfs", mount.path.c_str(), "tmpfs", 0, "") == 0;
  if (!mount.mounted) GTEST_SKIP() << "no tmpfs: " << std::strerror(errno);
  fs::create_directories(work("mnt/a/b"));
  EXPECT_EQ(looked(work("mnt/a/b")),
            "quorv: ulvex.cfg was looked for in " + work("mnt/a/b") +
                " and each folder above it up to " + work("mnt") +
                ": the folder above it is on another file system\n");
}

// One that anyone could have written, or that lies in a folder anyone may
// write, decides nothing: the run stops and names it.
TEST_F(QuorvTest, ConfigurationAnyoneCouldHaveWrittenStopsTheRun) {
  if (kWindows) GTEST_SKIP() << "POSIX mode bits";
  fs::create_directories(work("open/menus"));
  write_file(work("open/menus/MAIN._"), menu_of({{" 1 1", "main"}}));
  write_file(work("open/ulvex.cfg"), "ld /etc\r\n");
  fs::permissions(work("open"), fs::perms(0777));
  Launch launch;
  launch.dir = work("open/menus");
  for (const std::string mode : {"", "--check"}) {
    SCOPED_TRACE(mode);
    if (!mode.empty()) launch.args = {mode};
    const RunResult result = finish(start(launch));
    EXPECT_EQ(result.status, mode.empty() ? 1 : 2);
    EXPECT_EQ(result.err,
              "quorv: ../ulvex.cfg is not used: it is in a folder everyone may "
              "write, so anyone could have chosen where its labels go; "
              "nothing done (-c FILE names a configuration to use)\n");
  }
  fs::permissions(work("open"), fs::perms(0755));
  fs::permissions(work("open/ulvex.cfg"), fs::perms(0666));
  launch.args = {};
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("is not used: everyone may write it"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(tree().count("open/menus/MAIN.1_"), 0u);
  // Another user's link in its place, to a file that user does not own,
  // meets the rule of links: not followed.
  if (::geteuid() != 0) return;
  fs::remove(work("open/ulvex.cfg"));
  write_file(work("root.cfg"), "ld /etc\r\n");
  fs::create_symlink(work("root.cfg"), work("open/ulvex.cfg"));
  ASSERT_EQ(::lchown(work("open/ulvex.cfg").c_str(), 65534, 65534), 0);
  const RunResult linked = finish(start(launch));
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err,
            "quorv: can't read the configuration ../ulvex.cfg: a link owned "
            "by another user; nothing done\n");
}

// The search ends where the file system does, as git's does.
TEST_F(QuorvTest, ConfigurationSearchStopsAtTheFileSystemsEnd) {
  if (kWindows || ::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  fs::create_directory(work("mnt"));
  write_file(work("ulvex.cfg"), "ld lbl\r\n");
  if (std::system(
          ("mount -t tmpfs quorv-test '" + work("mnt") + "' 2>/dev/null")
              .c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs mount here";
  }
  write_file(work("mnt/MAIN._"), menu_of({{" 1 1", "main"}}));
  // A folder beside it, on the same file system, finds it.
  fs::create_directories(work("plain"));
  fs::create_directories(work("lbl"));
  write_file(work("plain/MAIN._"), menu_of({{" 1 1", "main"}}));
  Launch launch;
  launch.dir = work("plain");
  const RunResult same = finish(start(launch));
  launch.dir = work("mnt");
  const RunResult result = finish(start(launch));
  const bool label_here = fs::exists(work("mnt/MAIN.1_"));
  (void)!std::system(("umount '" + work("mnt") + "'").c_str());
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_TRUE(fs::exists(work("lbl/MAIN.1_")));
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Can't open "), std::string::npos) << result.out;
  EXPECT_TRUE(label_here);
}

}  // namespace
}  // namespace quorv_e2e
