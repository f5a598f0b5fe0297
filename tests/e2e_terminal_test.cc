// End to end, what a person sees: the report converted for a terminal,
// --encoding, and nothing that drives a terminal.

#include "e2e.h"

namespace quorv_e2e {
namespace {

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
      // A terminal that shows ASCII only: the code point of what it cannot
      // show, never a '?' that loses which character it was.
      {"C",
       {"-n"},
       kBanner + "caf<U+00E9>._ :\n 1 (    1) : ok\n<U+8868>._ :\n"
                 " 1 (    1) : <U+2460>\n 2 (    1) : <U+8868><U+30BD>\n"
                 " 3 (    1) : <U+FFFD>x\n 4 (    1) : ^[[31m\n"},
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
      // Escape sequences would reach the terminal.
      {{"-n", "--encoding=ISO-2022-JP"}, 2, ""},
  };
  if (!kWindows) {
    // A set that shifts state, however iconv lets it be spelled: the
    // converter is asked, not the name.
    cases.push_back({{"-n", "--encoding= ISO-2022-JP"}, 2, ""});
    cases.push_back({{"-n", "--encoding=ISO!2022!JP"}, 2, ""});
    // Any character set iconv knows; EUC-JP as EUC-JP-MS, which holds ①,
    // and the code point of what it cannot spell (U+FFFD).
    cases.push_back({{"-n", "--encoding=EUC-JP"},
                     0,
                     kBanner +
                         "caf\x8F\xAB\xB1._ :\n 1 (    1) : ok\n"
                         "\xC9\xBD._ :\n 1 (    1) : \xAD\xA1\n"
                         " 2 (    1) : \xC9\xBD\xA5\xBD\n"
                         " 3 (    1) : <U+FFFD>x\n 4 (    1) : ^[[31m\n"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    if (c.status == 2) {
      const std::string name =
          c.args.back().substr(c.args.back().find('=') + 1);
      const std::string said =
          "quorv: the encoding '" + name +
          "' is unknown, shifts state (ISO-2022, UTF-7), or does not keep "
          "ASCII as ASCII; allowed: auto, cp932, utf-8";
      EXPECT_EQ(result.err.substr(0, said.size()), said);
      EXPECT_EQ(result.err.substr(result.err.find('\n')), "\n" + kTryHelp);
    }
  }
}

// A character that an 8-bit set spells with a C1 byte (KOI8-R's ⌡ is
// 0x9B, CSI; CP1252's › too) would be a control to a terminal: it is shown
// as <U+XXXX>, while C1 bytes inside a character of several bytes stay.
TEST_F(QuorvTest, NoLoneC1ByteGoesOutAfterConversion) {
  if (kWindows) GTEST_SKIP() << "quorv.exe converts to utf-8 and cp932 only";
  const std::string header = kHeader + "\r\n";
  write_file(work("b\xE2\x8C\xA1"
                  "2J._"),
             header);                           // b⌡2J._
  write_file(work("c\xE2\x80\xBA._"), header);  // c›._
  write_file(work("\xEF\xBD\xB1._"), header);   // ｱ._, EUC-JP 0x8E 0xB1
  config("");
  struct Case {
    std::string encoding;
    std::string pattern;
    std::string name;
  };
  const Case cases[] = {
      {"KOI8-R", "b*._", "b<U+2321>2J._"},
      {"CP1252", "c*._", "c<U+203A>._"},
      {"EUC-JP", "\xEF\xBD\xB1._", "\x8E\xB1._"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const RunResult result = run({"-n", "--encoding=" + c.encoding, c.pattern});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kBanner + c.name + " :\n");
  }
}

// ① of the NEC rows: EUC-JP by any spelling means its Microsoft form,
// which holds it, and a set that lacks it shows its code point.
TEST_F(QuorvTest, NoCharacterIsLostToAQuestionMark) {
  if (kWindows) GTEST_SKIP() << "quorv.exe converts to utf-8 and cp932 only";
  write_file(work("MAIN._"), menu_of({{" 1 1", "\x87\x40 one"}}));
  config("");
  struct Case {
    std::string encoding;
    std::string text;
  };
  const Case cases[] = {
      {"EUC-JP", "\xAD\xA1 one"},
      {"eucjp", "\xAD\xA1 one"},
      {"ISO-8859-1", "<U+2460> one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const RunResult result = run({"-n", "--encoding=" + c.encoding});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, kBanner + "MAIN._ :\n 1 (    1) : " + c.text + "\n");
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
  write_file(work("M._"), menu_of({{" 1 1", "\x87\x40 " + kTable}}));
  config("");
  const auto [shown, status] = run_on_terminal("ja_JP.SJIS", {"-n"}, locales);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(shown.find(" 1 (    1) : \x87\x40 " + kTable), std::string::npos)
      << shown;
}

TEST_F(QuorvTest, NothingAFileHoldsDrivesTheTerminal) {
  if (kWindows) GTEST_SKIP() << "Linux file names hold these bytes";
  // CSI and OSC as UTF-8 names hold them, a right-to-left override, a
  // zero-width space, and a line feed that would fake a report line.
  const std::string osc =
      "\xC2\x9D"
      "0;OWNED\xC2\x9C";
  const std::string csi =
      "\xC2\x9B"
      "2J";
  const std::string rlo =
      "\xE2\x80\xAE"
      "x";
  const std::string zwsp = "z\xE2\x80\x8B";
  const std::string feed = "a\n 9 (    1) : fake";
  const std::string menu = menu_of({{" 1 1", "t\x1B[2Jx\x7F"}});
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
  write_file(work("M._"), menu_of({{" 1 1", "one"}}));
  config("ld " + dir + "\r\n");
  const std::string shown = "^[]0;OWNED^Glbl" + native("/");
  // The summary names the missing directory.
  RunResult result = run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("quorv: label directory " + shown + " ("),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find('\x1B'), std::string::npos);
  // --help, converted for a reader.
  result = run({"--help", "--encoding=utf-8"});
  EXPECT_NE(result.out.find("Label directory (ld): " + shown + " ("),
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
  write_file(
      work(host_name(kTable + "._")),
      menu_of({{" 1 1", "\x87\x40 " + kTable}, {" 2 1", "t\x1B[2Jx\x7F"}}));
  config("");
  const std::string screen = run_on_wine_console({"-n"});
  EXPECT_EQ(screen, kBanner +
                        "\xE8\xA1\xA8._ :\n"
                        " 1 (    1) : \xE2\x91\xA0 \xE8\xA1\xA8\n"
                        " 2 (    1) : t^[[2Jx^?\n");
}

}  // namespace
}  // namespace quorv_e2e
