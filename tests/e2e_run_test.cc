// End to end, the run and its labels: what a menu gives, the search, the
// report, dry runs, -v and --prune.

#include "e2e.h"

namespace quorv_e2e {
namespace {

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
  // The menus as they were; examples/ holds a hook and a crontab besides.
  Tree want;
  for (const char* menu : {"MAIN._", "GAMES._", "TOOLS._"}) {
    want[menu] = read_file((examples / menu).string());
  }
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

TEST_F(QuorvTest, DefaultSearchTakesVisibleOrdinaryMenuFilesInByteOrder) {
  const std::string menu = menu_of({{" 1 1", "one"}});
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
  const std::string menu = menu_of({{" 1 1", "one"}});
  const std::string reported = " 1 (    1) : one\n";
  const Case cases[] = {
      {{"MAIN"}, "main :\n" + reported},
      // The directory "menus" is no menu file.
      {{"*.*"}, "MAIN.TXT :\n" + reported + "main :\n" + reported},
      {{"MAIN.TXT", "main"}, "MAIN.TXT :\n" + reported + "main :\n" + reported},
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

// Several operands, as a shell makes of one pattern or a user types them:
// each menu once, in the operands' order, however they spell it (the file
// is what counts, in the place of its first operand); the exact name of a
// file stands for that file alone, any other operand is a pattern.
TEST_F(QuorvTest, SeveralOperandsReadEveryMenuOnce) {
  fs::create_directory(work("lbl"));
  fs::create_directory(work("sub"));
  // A link to the folder, where the host has them.
  const std::string linked = kWindows ? "sub/../B._" : "here/B._";
  if (!kWindows) fs::create_directory_symlink(".", work("here"));
  for (const char* name : {"A._", "B._", "MAIN._", "C.MNU"}) {
    write_file(work(name), menu_of({{" 1 1", name}}));
  }
  // To Windows main._ is MAIN._ itself.
  const std::vector<std::string> main_menus =
      kWindows ? std::vector<std::string>{"MAIN._"}
               : std::vector<std::string>{"MAIN._", "main._"};
  if (!kWindows) write_file(work("main._"), menu_of({{" 1 1", "main._"}}));
  config("ld lbl\r\n");
  const auto said = [](const std::vector<std::string>& menus) {
    std::string report = kBanner;
    for (const std::string& menu : menus) {
      // Each menu's text is its own file name.
      report +=
          menu + " :\n 1 (    1) : " + menu.substr(menu.rfind('/') + 1) + "\n";
    }
    return report;
  };
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> menus;
    std::string err;
  };
  const Case cases[] = {
      {{"B._", "A._", "./A._", "A._"}, {"B._", "A._"}, ""},
      {{"B._", "sub/../A._", work("A._"), "A._", linked},
       {"B._", "sub/../A._"},
       ""},
      // b._ is no file here: a pattern, which finds B._ read already.
      {{"B._", "b._"}, {"B._"}, ""},
      // A single operand is a pattern, and patterns take either case.
      {{"MAIN._"}, main_menus, ""},
      {{"MAIN._", "B._"}, {"MAIN._", "B._"}, ""},
      {{"*.MNU", "*._"},
       kWindows ? std::vector<std::string>{"C.MNU", "A._", "B._", "MAIN._"}
                : std::vector<std::string>{"C.MNU", "A._", "B._", "MAIN._",
                                           "main._"},
       ""},
      {{"A._", "NONE._", "B*._"},
       {"A._", "B._"},
       "quorv: no menu file matches NONE._ in " + searched() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, said(c.menus));
    EXPECT_EQ(result.err, c.err);
  }
}

// quorv *._ typed in a shell, which hands over the names it matched: every
// menu is read, and a file that is named *._ brings no menu a second time.
TEST_F(QuorvTest, ShellExpandedPatternReadsEveryMenu) {
  if (kWindows) GTEST_SKIP() << "cmd expands no pattern";
  fs::create_directory(work("lbl"));
  for (const char* name : {"A._", "B._", "*._"}) {
    write_file(work(name), menu_of({{" 1 1", name}}));
  }
  write_file(work("lbl/A.2_"), "stale\r\n");
  write_file(work("lbl/B.2_"), "stale\r\n");
  config("ld lbl\r\n");
  Launch launch;
  launch.args = {"-q", "--prune"};
  launch.wrapper = {"sh", "-c", "exec \"$0\" \"$@\" *._"};
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  for (const char* label : {"A.1_", "B.1_", "*.1_"}) {
    EXPECT_EQ(read_file(work(std::string("lbl/") + label)),
              std::string(label).substr(0, 1) + "._\r\n");
  }
  EXPECT_FALSE(fs::exists(work("lbl/A.2_")));
  EXPECT_FALSE(fs::exists(work("lbl/B.2_")));
  // The report names each menu once, in the shell's order.
  launch.args = {"-n"};
  EXPECT_EQ(finish(start(launch)).out,
            kBanner +
                "*._ :\n 1 (    1) : *._\nA._ :\n 1 (    1) : A._\n"
                "B._ :\n 1 (    1) : B._\n");
}

TEST_F(QuorvTest, PatternDirectoryIsWhereTheMenuIsRead) {
  fs::create_directory(work("menus"));
  write_file(work("menus/MAIN._"), menu_of({{" 3 1", "inner"}}));
  write_file(work("MAIN._"), menu_of({{" 3 1", "outer"}}));
  config("");
  const RunResult result = run({"menus/*._"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "menus/MAIN._ :\n 3 (    1) : inner\n");
  EXPECT_EQ(read_file(work("MAIN.3_")), "inner\r\n");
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
  // -v says which texts were cut, and from how long, after each one's
  // report line.
  const std::string said = run({"-v"}).out;
  for (const std::string& line :
       {" 1 (    1) : " + ascii40 +
            "\n  => line 2: text cut to 40 of its 261 bytes\n",
        " 2 (    1) : " + ascii40.substr(0, 39) +
            "\n  => line 3: text cut to 39 of its 261 bytes\n",
        " 3 (    1) : " + std::string(39, '\xB1') +
            "\n  => line 5: text cut to 39 of its 341 bytes\n"}) {
    EXPECT_NE(said.find(line), std::string::npos) << line << said;
  }
  EXPECT_EQ(said.find("line 4: text cut"), std::string::npos) << said;
}

TEST_F(QuorvTest, OutOfRangeNumbersAreUnmatched) {
  write_file(work("R._"), menu_of({{" 32768 1", "a"},
                                   {" -32769 1", "b"},
                                   {" 1 65537", "c"},
                                   {" 32767 -32768", "d"}}));
  config("");
  const RunResult result = run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "R._ :\nunmatched\nunmatched\nunmatched\n" +
                            "32767 (-32768) : d\n");
  EXPECT_EQ(tree().size(), 2u);
}

TEST_F(QuorvTest, MemoryDoesNotGrowWithTheMenu) {
  if (kWindows) GTEST_SKIP() << "Wine's own memory would be measured";
  if (under_valgrind())
    GTEST_SKIP() << "valgrind's own memory would be measured";
  config("");
  write_file(work("S._"), menu_of({{" 1 1", "small"}}));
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

// 表 (0x95 0x5C) ends in the byte of a backslash; ラベル is "label".
TEST_F(QuorvTest, JapaneseMenuNamesAndLabelFolders) {
  const std::string label = "\x83\x89\x83\x78\x83\x8B";
  const std::string menu = menu_of({{" 7 1", kGame}});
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

// A pattern typed on a UTF-8 command line finds the menus a DOS tree
// names in Shift JIS, and the report shows each name as it is.
TEST_F(QuorvTest, Utf8PatternFindsShiftJisNames) {
  if (kWindows) GTEST_SKIP() << "Windows names are Shift JIS to quorv.exe";
  const std::string sjis = "\x97\x56\x8B\x59._";  // 遊戯._ in Shift JIS
  const std::string utf8 = "\xE9\x81\x8A\xE6\x88\xAF._";  // and in UTF-8
  write_file(work(sjis), menu_of({{" 1 1", "one"}}));
  write_file(work(utf8), menu_of({{" 2 1", "two"}}));
  // 要及._: the second bytes of 遊戯 in the other case, and no match.
  write_file(work("\x97\x76\x8B\x79._"), menu_of({{" 3 1", "three"}}));
  config("");
  const RunResult result = run({utf8});
  EXPECT_EQ(result.status, 0) << result.err;
  // In byte order: the UTF-8 spelling (0xE9) after the Shift JIS (0x97).
  EXPECT_EQ(result.out, kBanner + sjis + " :\n 1 (    1) : one\n" + utf8 +
                            " :\n 2 (    1) : two\n");
  // A wildcard pattern in UTF-8 too.
  EXPECT_EQ(run({"\xE9\x81\x8A*._"}).out, result.out);
}

// "café" in UTF-8: Linux reads the bytes as a name like any other; Windows
// has no Shift JIS spelling for é, shows it by its code point and says so.
// A name Windows keeps for a device is refused, not read from the console.
TEST_F(QuorvTest, NameWithoutShiftJisSpellingIsReported) {
  const std::string menu = menu_of({{" 7 1", "x"}});
  write_file(work("caf\xC3\xA9._"), menu);
  config("");
  const RunResult result = run({});
  if (kWindows) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              kBanner + "caf<U+00E9>._ :\nCan't open caf<U+00E9>._\n");
    EXPECT_NE(result.err.find("first: caf<U+00E9>._: its name has no Shift "
                              "JIS spelling\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(tree().size(), 1u);
    // A DOS tree copied from Linux or a share may hold one.
    fs::remove(work("caf\xC3\xA9._"));
    write_file(work("CON._"), menu);
    const RunResult device = run({});
    EXPECT_EQ(device.status, 1);
    EXPECT_EQ(device.out, kBanner + "CON._ :\nCan't open CON._\n");
    EXPECT_NE(device.err.find("first: CON._: a reserved name on Windows\n"),
              std::string::npos)
        << device.err;
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, kBanner + "caf\xC3\xA9._ :\n 7 (    1) : x\n");
    EXPECT_EQ(read_file(work("caf\xC3\xA9.7_")), "x\r\n");
  }
}

// A tree deeper than Windows' MAX_PATH of 260 characters: its menus are
// read and its labels written, by their full paths.
TEST_F(QuorvTest, PathsLongerThanMaxPathAreFilesLikeAnyOther) {
  std::string deep;
  for (int level = 0; deep.size() < 300; ++level) {
    deep += "level" + std::to_string(level) + "_" + std::string(20, 'x') + "/";
  }
  fs::create_directories(work(deep + "lbl"));
  const std::string folder = reported_path(work(deep));
  ASSERT_GT(folder.size(), 300u);
  write_file(work(deep + "M._"), menu_of({{" 1 1", "one"}, {" 2 1", "two"}}));
  write_file(work(deep + "ulvex.cfg"), "ld " + folder + native("lbl") + "\r\n");
  const RunResult result = run({"-c", folder + "ulvex.cfg", folder + "M._"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(work(deep + "lbl/M.1_")), "one\r\n");
  EXPECT_EQ(read_file(work(deep + "lbl/M.2_")), "two\r\n");
  // Again, current now; and the stale one pruned.
  write_file(work(deep + "lbl/M.9_"), "nine\r\n");
  EXPECT_EQ(run({"-c", folder + "ulvex.cfg", "--prune", folder + "M._"}).status,
            0);
  EXPECT_FALSE(fs::exists(work(deep + "lbl/M.9_")));
}

TEST_F(QuorvTest, DriveLetterLabelDirectory) {
  if (!kWindows) GTEST_SKIP() << "drive letters are Windows paths";
  // C: is the prefix's drive_c; a folder of this test's own goes there.
  const std::string folder = "quorv-test-" + std::to_string(::getpid());
  const fs::path drive_c = fs::path(wine_prefix()) / "drive_c";
  fs::create_directories(drive_c / folder / "LBL");
  write_file(work("MAIN._"), menu_of({{" 7 1", "seven"}}));
  config("ld C:\\" + folder + "\\LBL\r\nmd 1\r\n");
  const RunResult result = run({});
  const fs::path made = drive_c / folder / "LBL/MAIN._07";
  const std::string label = fs::exists(made) ? read_file(made) : "<none>";
  fs::remove_all(drive_c / folder);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 7 (    1) : seven\n");
  EXPECT_EQ(label, "seven\r\n");
}

TEST_F(QuorvTest, ExistingLabelsKeepTheirFileAndGetOnlyNewBytes) {
  write_file(work("A._"), menu_of({{" 1 1", "same"},
                                   {" 2 1", "a longer text"},
                                   {" 3 1", "short"},
                                   {" 4 1", "new"}}));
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

TEST_F(QuorvTest, DryRunChangesNothingAndReportsAsARealRun) {
  const std::string menu =
      menu_of({{" 1 1", "new"}, {" 2 1", "changed"}, {" 3 1", "same"}});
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
    for (std::size_t at;
         (at = dry_out.find("Would remove ")) != std::string::npos;) {
      dry_out.replace(at, 13, "Removed ");
    }
    EXPECT_EQ(dry_out, real.out);
    EXPECT_EQ(dry.err, real.err);
  }
}

TEST_F(QuorvTest, VerboseTellsWhatBecameOfEachLabel) {
  const std::string menu = menu_of({{" 1 1", "new"},
                                    {" 2 1", "changed"},
                                    {" 3 1", "same"},
                                    {" 4 1", "dir"}});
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
      const RunResult result = run(dry ? std::vector<std::string>{"-nv"}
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
      EXPECT_EQ(after_config_line(result.err).substr(0, tally.size()), tally)
          << result.err;
      if (!kWindows) {
        EXPECT_NE(result.out.find("(Is a directory)"), std::string::npos);
      }
    }
  }
}

TEST_F(QuorvTest, PruneRemovesOnlyLabelsNoEntryNames) {
  // Entry 2 now has count 0, entry 3 is gone.
  write_file(work("MAIN._"),
             menu_of({{" 1 1", "one"}, {" 2 0", "two"}, {" 4 1", "four"}}));
  // B._ cannot be read: none of its labels may go.
  fs::create_symlink("/proc/sys/vm/drop_caches", work("B._"));
  const Tree kept = {{"MAIN._03", "x"}, {"MAIN.x_", "x"},
                     {"MAIN.03_", "x"}, {"MAIN.3_.bak", "x"},
                     {"OTHER.3_", "x"}, {"B.1_", "x"},
                     {".MAIN.3_", "x"}, {"MAIN.5_", "<dir>"}};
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

TEST_F(QuorvTest, SearchThatFindsNothingSaysSo) {
  config("");
  fs::create_directory(work("menus"));
  fs::create_directory(work("empty"));
  write_file(work("menus/MAIN._"), menu_of({{" 1 1", "one"}}));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // Natively; under Wine only up to the reason.
  };
  const Case cases[] = {
      {{}, 0, "quorv: no menu file matches *._ in " + searched() + "\n"},
      {{"menus"},
       0,
       "quorv: no menu file matches menus in " + searched() + "\n"},
      {{native("empty/*._")},
       0,
       "quorv: no menu file matches " + native("empty/*._") + " in " +
           searched("empty/") + "\n"},
      {{native("nosuchdir/x._")},
       1,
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
    // One line each: no summary repeats the search's failure.
    if (!kWindows) {
      EXPECT_EQ(result.err, c.err);
    } else if (c.status == 0) {
      EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
    } else {
      EXPECT_EQ(result.err.substr(0, line.size()), line) << result.err;
    }
  }
  EXPECT_EQ(tree().size(), 3u);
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
  launch.wrapper = {
      "strace",     "-o",           "/dev/null",
      "-P",         work("MAIN._"), "-e",
      "trace=read", "-e",           "inject=read:delay_enter=2000000:when=1"};
  const pid_t pid = start(launch);
  // Once quorv (strace's child) holds the menu open, its read is waiting.
  const auto holds_menu = [&] {
    const pid_t child = traced_child(pid);
    if (child == 0) return false;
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

// With labels among the menus, a label refused because a menu file is in
// its place (one the operands did not take) keeps that base name's other
// labels from the prune: they may be that menu's.
TEST_F(QuorvTest, LabelThatIsAnUnreadMenuKeepsItsBaseName) {
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  write_file(work("M.1_"), menu_of({{" 1 1", "a menu of its own"}}));
  write_file(work("M.5_"), "five\r\n");
  config("md 0\r\n");
  const RunResult result = run({"--prune"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
            kBanner + "M._ :\n 1 (    1) : one\nCan't create M.1_\n");
  EXPECT_EQ(read_file(work("M.5_")), "five\r\n");
  EXPECT_EQ(read_file(work("M.1_")), menu_of({{" 1 1", "a menu of its own"}}));
}

// Only a menu read whole, header and all, and unchanged since, has its
// stale labels pruned, and only where no other file of its base name holds
// a header line unread; no file that holds one is removed.
TEST_F(QuorvTest, PruneKeepsMenuFilesAndTheLabelsOfMenusItCannotRead) {
  // 番号　発言 as an editor that converted the menu to UTF-8 saves it.
  const std::string utf8 =
      "\xEF\xBB\xBF\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA\xE8\xA8"
      "\x80\r\n";
  write_file(work("A._"), menu_of({{" 2 1", "two"}}));
  write_file(work("A._01"), menu_of({{" 1 1", "a menu named as a label"}}));
  write_file(work("A._03"), "three\r\n");
  write_file(work("U._"), utf8 + row(" 1 1", "one") + "\r\n");
  write_file(work("U._02"), "two\r\n");
  write_file(work("N._"), "no header here\r\n");
  write_file(work("N._02"), "two\r\n");
  config("ld .\r\nmd 1\r\n");
  const std::string said =
      "quorv: U._ holds its header line in UTF-8, and menus are read as "
      "Shift JIS, so it was not read and no label of U is pruned; " +
      std::string(kWindows ? "convert it back with quorv.exe --to-shift-jis U._"
                           : "convert it back with quorv --to-shift-jis U._") +
      "\n";
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    std::vector<std::string> args = {"--prune", "-v"};
    if (dry) args.push_back("-n");
    const RunResult result = run(args);
    // The UTF-8 menu is one not read: a hook must not let it pass.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(after_config_line(result.err).substr(0, said.size()), said);
    EXPECT_NE(result.err.find("quorv: 1 menu file not read; "
                              "first: U._: its header line is in UTF-8, not "
                              "Shift JIS\n"),
              std::string::npos)
        << result.err;
    // A._01, a menu the pattern does not take, keeps A's stale A._03.
    EXPECT_NE(result.out.find("  => A: not pruned: A._01 holds a header line "
                              "and was not read\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  => N._: no header line; no label of N is "
                              "pruned\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("A._03"), std::string::npos) << result.out;
    EXPECT_TRUE(fs::exists(work("A._03")));
    EXPECT_TRUE(fs::exists(work("A._01")));
    EXPECT_TRUE(fs::exists(work("U._02")));
    EXPECT_TRUE(fs::exists(work("N._02")));
  }
  // Without --prune it is still trouble, with or without its BOM, and
  // --check says so by 2; a file without any header line is none.
  write_file(work("V._"), utf8.substr(3) + row(" 1 1", "one") + "\r\n");
  for (const std::string option : {"-q", "--check"}) {
    SCOPED_TRACE(option);
    const RunResult plain = run({option});
    EXPECT_EQ(plain.status, option == "--check" ? 2 : 1);
    for (const char* menu : {"U._", "V._"}) {
      EXPECT_NE(plain.err.find("quorv: " + std::string(menu) +
                               " holds its header line in UTF-8"),
                std::string::npos)
          << plain.err;
    }
    EXPECT_NE(plain.err.find("2 menu files not read"), std::string::npos)
        << plain.err;
  }
  fs::remove(work("U._"));
  fs::remove(work("V._"));
  EXPECT_EQ(run({"-q"}).status, 0);
}

// A label several entries name is written once, by the last of them, in
// one menu or across the menus of one base name; each earlier entry keeps
// its report line, and -v says which entry names the label again. So a
// re-run finds every label current, and a check right after a run too.
TEST_F(QuorvTest, LabelNamedTwiceIsWrittenOnceByTheLastEntry) {
  // Entry 1 twice in A._, and entry 2 in both A._ and A.B._ (one base name).
  write_file(work("A._"),
             menu_of({{" 1 1", "one"}, {" 1 1", "uno"}, {" 2 1", "two"}}));
  write_file(work("A.B._"), menu_of({{" 2 1", "deux"}}));
  config("ld lbl\r\n");
  fs::create_directory(work("lbl"));
  const std::string one = native("lbl/A.1_");
  const std::string two = native("lbl/A.2_");
  // A.B._ is read first, in byte order.
  const auto said = [&](const std::string& verdict_one,
                        const std::string& verdict_two) {
    return kBanner + "A.B._ :\n 2 (    1) : deux\n  => " + two +
           ": a later entry names it again (A._, line 4)\nA._ :\n 1 (    1) "
           ": one\n  => " +
           one +
           ": a later entry names it again (A._, line 3)\n 1 (    1) : uno\n  "
           "=> " +
           one + ": " + verdict_one + "\n 2 (    1) : two\n  => " + two + ": " +
           verdict_two + "\n";
  };
  const RunResult before = run({"--check"});
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.out, "create " + one + "\ncreate " + two + "\n");
  EXPECT_EQ(run({"-nv"}).out, said("would create", "would create"));
  const RunResult real = run({"-v"});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.out, said("new", "new"));
  EXPECT_EQ(read_file(work("lbl/A.1_")), "uno\r\n");
  EXPECT_EQ(read_file(work("lbl/A.2_")), "two\r\n");
  const RunResult check = run({"--check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(run({"-nv"}).out, said("unchanged", "unchanged"));
  const RunResult again = run({"-v"});
  EXPECT_EQ(again.out, said("unchanged", "unchanged"));
  EXPECT_NE(again.err.find("2 unchanged"), std::string::npos) << again.err;
}

// A menu larger than the reader's block is read to its end first, and then
// again: a label it names twice is written once there too.
TEST_F(QuorvTest, LabelNamedTwiceInALargeMenuIsWrittenOnce) {
  std::vector<Row> rows = {{" 5 1", "first"}};
  for (int number = 100; number < 1600; ++number) {
    rows.push_back({" " + std::to_string(number) + " 1",
                    "a text of forty bytes, padded out to it"});
  }
  rows.push_back({" 5 1", "last"});
  const std::string menu = menu_of(rows);
  ASSERT_GT(menu.size(), 64u * 1024);
  write_file(work("BIG._"), menu);
  config("ld lbl\r\n");
  fs::create_directory(work("lbl"));
  const RunResult real = run({"-v"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_NE(
      real.out.find(" 5 (    1) : first\n  => " + native("lbl/BIG.5_") +
                    ": a later entry names it again (BIG._, line 1503)\n"),
      std::string::npos);
  EXPECT_EQ(read_file(work("lbl/BIG.5_")), "last\r\n");
  EXPECT_EQ(fs::exists(work("lbl/BIG.1599_")), true);
  EXPECT_EQ(run({"--check"}).status, 0);
}

// One base name, several menus: its stale labels go only once every file
// that holds a header line under it was read, whatever the operand took.
TEST_F(QuorvTest, BaseNameIsPrunedOnlyWhenEveryMenuOfItWasRead) {
  write_file(work("A._"), menu_of({{" 1 1", "one"}, {" 2 1", "two"}}));
  write_file(work("A.B._"), menu_of({{" 3 1", "three"}}));
  for (const char* label : {"A.1_", "A.2_", "A.9_"}) {
    write_file(work(label), "old\r\n");
  }
  config("");
  struct Case {
    bool backup;  // A.BAK, a copy of a menu, lies beside them.
    std::vector<std::string> args;
    std::string said;  // A -v line, or the removal.
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {false,
       {"A.B._"},
       "  => A: not pruned: A._ holds a header line and was not read\n",
       {"A.1_", "A.2_", "A.9_"}},
      {true,
       {},
       "  => A: not pruned: A.BAK holds a header line and was not read\n",
       {"A.9_"}},
  };
  for (const Case& c : cases) {
    if (c.backup) write_file(work("A.BAK"), menu_of({{" 9 1", "nine"}}));
    for (const bool dry : {true, false}) {
      SCOPED_TRACE(::testing::PrintToString(c.args) + (dry ? " -n" : ""));
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), {"--prune", "-v"});
      if (dry) args.push_back("-n");
      const RunResult result = run(args);
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
      EXPECT_EQ(result.out.find("emove"), std::string::npos) << result.out;
      for (const std::string& label : c.kept) {
        EXPECT_TRUE(fs::exists(work(label))) << label;
      }
    }
  }
  // Without the backup, the stale label goes: a menu is read however the
  // operands spell it.
  fs::remove(work("A.BAK"));
  const RunResult pruned = run({"--prune", "./A._", "A._", "A.B._"});
  EXPECT_NE(pruned.out.find("Removed A.9_\n"), std::string::npos) << pruned.out;
  EXPECT_FALSE(fs::exists(work("A.9_")));
}

// A menu an editor re-saved as UTF-8, with a label's name: never written
// over as a label, never pruned, whatever reads it.
TEST_F(QuorvTest, MenuSavedAsUtf8IsNoLabel) {
  const std::string utf8 =
      "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA\xE8\xA8\x80";
  const std::string bom_menu = "\xEF\xBB\xBF" + utf8 + "\r\n 1 1 x\r\n";
  write_file(work("A._"), menu_of({{" 1 1", "one"}}));
  write_file(work("A._01"), bom_menu);     // In the place of A's label 1.
  write_file(work("A._02"), utf8 + "\n");  // Where a stale label would be.
  config("ld .\r\nmd 1\r\n");
  const RunResult result = run({"--prune", "-v", "A._"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("Can't create " + native("./A._01")),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find(": can't create (a menu file)"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("  => A: not pruned: A._01 holds a header line "
                            "and was not read\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(read_file(work("A._01")), bom_menu);
  EXPECT_EQ(read_file(work("A._02")), utf8 + "\n");
}

// A menu saved in two steps may have held only its header when it was read:
// it is looked at once more just before its labels would go.
TEST_F(QuorvTest, MenuChangedBetweenItsReadAndThePruneIsNotPruned) {
  if (!have_strace()) GTEST_SKIP() << "strace holds the listing back";
  fs::create_directory(work("lbl"));
  write_file(work("MAIN._"), menu_of({{" 1 1", "one"}}));
  write_file(work("lbl/MAIN.2_"), "two\r\n");
  config("ld lbl\r\n");
  Launch launch;
  launch.args = {"--prune", "-v"};
  // The label folder is listed for pruning (after two reads of it by the
  // survey) once the menus were read.
  launch.wrapper = {"strace",
                    "-o",
                    "/dev/null",
                    "-P",
                    work("lbl"),
                    "-e",
                    "trace=getdents64",
                    "-e",
                    "inject=getdents64:delay_enter=1000000:when=3"};
  const pid_t pid = start(launch);
  ::usleep(500000);
  write_file(work("MAIN._"), menu_of({{" 1 1", "one"}, {" 2 1", "two"}}));
  const RunResult result = finish(pid);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("  => MAIN._: changed since it was read; no "
                            "label of MAIN is pruned\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(read_file(work("lbl/MAIN.2_")), "two\r\n");
}

TEST_F(QuorvTest, FailedListingIsReportedAndStopsPruning) {
  if (kWindows) GTEST_SKIP() << "Wine runs no prefix of another user";
  const bool root = ::geteuid() == 0;
  if (!root) GTEST_SKIP() << "the listings are refused to another user";
  const uid_t nobody = 65534;
  fs::create_directory(work("menus"));
  fs::create_directory(work("lbl"));
  write_file(work("menus/MAIN._"), menu_of({{" 1 1", "one"}}));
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
            "quorv: can't search menus/ for menus/*._: Permission denied\n"
            "quorv: --prune removed nothing: the search for menu files did "
            "not get through menus/\n");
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
    write_file(work(menu), menu_of({{" 1 1", "one"}}));
  }
  write_file(work("lbl/A.9_"), "stale\r\n");
  config("ld lbl\r\n");
  Launch launch;
  launch.args = {"--prune"};
  // Named, so that no look for a ulvex.cfg of the tree's lists the folder.
  launch.env["QUORV_CONFIG"] = bin("ulvex.cfg");
  // The first batch of names comes, the next read of the directory fails.
  launch.wrapper = {"strace",
                    "-o",
                    "/dev/null",
                    "-P",
                    work(""),
                    "-e",
                    "trace=getdents64",
                    "-e",
                    "inject=getdents64:error=EIO:when=2"};
  const RunResult result = finish(start(launch));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, kBanner +
                            "Can't read directory .\n"
                            "A._ :\n 1 (    1) : one\n"
                            "B._ :\n 1 (    1) : one\n");
  EXPECT_NE(result.err.find("quorv: can't search the current directory for "
                            "*._: Input/output error\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(read_file(work("lbl/A.9_")), "stale\r\n");
}

TEST_F(QuorvTest, FailedRunSumsUpOnStandardError) {
  write_file(work("M._"), menu_of({{" 1 1", "one"}, {" 2 1", "two"}}));
  fs::create_symlink("/proc/sys/vm/drop_caches", work("B._"));
  config("ld missing\r\n");
  RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  // The host's own words for each failure, taken where it happened.
  const std::string first =
      "quorv: 2 labels not written, 1 menu file not read; first: B._: ";
  const std::string denied = kWindows ? "" : "Permission denied\n";
  EXPECT_EQ(result.err.substr(0, first.size() + denied.size()), first + denied);
  // A relative ld says where it is from the root, and how to make it.
  const std::string missing = reported_path(work("missing/"));
  const std::string dir_head = "quorv: label directory " + native("missing/") +
                               " (" + missing + "; ld in " +
                               reported_path(bin("ulvex.cfg")) + ")";
  const std::string dir_line = dir_head + " is missing\n";
  const std::string make =
      "quorv: to make it: " +
      (kWindows ? "mkdir \"" + missing + "\"" : "mkdir -p " + missing) + "\n";
  ASSERT_NE(result.err.find(dir_line), std::string::npos) << result.err;
  EXPECT_EQ(result.err.substr(result.err.find(dir_line) + dir_line.size()),
            make);
  // The folder is there beside the configuration, which takes a relative
  // ld from the current directory: the keeper is told so, not to make one.
  fs::create_directory(bin("missing"));
  result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.find("to make it"), std::string::npos) << result.err;
  EXPECT_NE(
      result.err.find("quorv: a relative ld is taken from the current "
                      "directory when the configuration is beside the "
                      "program or named, and " +
                      reported_path(bin("missing/")) + " is there beside " +
                      reported_path(bin("ulvex.cfg")) + ": write ld " +
                      reported_path(bin("missing/")) +
                      " in it, or run quorv from its folder\n"),
      std::string::npos)
      << result.err;
  fs::remove(bin("missing"));

  fs::remove(work("B._"));
  result = run({});
  EXPECT_EQ(result.status, 1);
  if (!kWindows) {
    EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
              "quorv: 2 labels not written; first: "
              "missing/M.1_: No such file or directory\n");
  }

  // An ld that names a file is no directory, and the summary says so.
  write_file(work("missing"), "a file");
  result = run({});
  EXPECT_EQ(result.status, 1);
  if (!kWindows) {
    EXPECT_EQ(result.err,
              "quorv: 2 labels not written; first: "
              "missing/M.1_: Not a directory\n" +
                  dir_head + ": Not a directory\n");
  }
}

}  // namespace
}  // namespace quorv_e2e
