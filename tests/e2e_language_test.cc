// The messages in the reader's language and character set: standard error
// and --help follow the locale, and the report's bytes never do.

#include "e2e.h"

namespace quorv_e2e {
namespace {

// `bytes` from the character set `from` into `to`, or a note of the fault.
std::string converted(const std::string& bytes, const char* from,
                      const char* to) {
  iconv_t convert = ::iconv_open(to, from);
  if (convert == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  std::string in = bytes;
  std::string out(bytes.size() * 4 + 16, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const std::size_t done =
      ::iconv(convert, &in_at, &in_left, &out_at, &out_left);
  ::iconv_close(convert);
  if (done == static_cast<std::size_t>(-1))
    return "<not " + std::string(from) + ">";
  out.resize(out.size() - out_left);
  return out;
}

bool is_ascii(const std::string& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
}

// "番号　発言" in UTF-8: a menu saved by an editor that knew no Shift JIS.
const std::string kUtf8Header =
    "\xE7\x95\xAA\xE5\x8F\xB7\xE3\x80\x80\xE7\x99\xBA\xE8\xA8\x80";
// ゲーム in UTF-8.
const std::string kGameUtf8 = "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0";

class LanguageTest : public QuorvTest {
 protected:
  // Makes the Japanese locales in the test's folder, as Debian's locales
  // package would: false where localedef cannot.
  bool make_locales() {
    locales_ = tmp_ / "locales";
    fs::create_directory(locales_);
    const std::pair<const char*, const char*> made[] = {
        {"UTF-8", "ja_JP.UTF-8"},
        {"EUC-JP", "ja_JP.eucJP"},
        {"SHIFT_JIS", "ja_JP.SJIS"}};
    for (const auto& [charmap, name] : made) {
      const std::string folder = locales_ + "/" + name;
      (void)!std::system(("localedef -f " + std::string(charmap) +
                          " -i ja_JP '" + folder + "' >/dev/null 2>&1")
                             .c_str());
      if (!fs::exists(folder + "/LC_CTYPE")) return false;
    }
    return true;
  }

  RunResult run_in(const std::string& lang, std::vector<std::string> args,
                   std::map<std::string, std::string> env = {},
                   const std::string& out = "") {
    Launch launch;
    launch.args = std::move(args);
    launch.env = std::move(env);
    launch.env["LANG"] = lang;
    if (!locales_.empty()) launch.env.emplace("LOCPATH", locales_);
    // Output into a device of the test's is not read back.
    launch.out = out;
    stdout_path_ = out;
    RunResult result = finish(start(launch));
    stdout_path_.clear();
    return result;
  }

  std::string locales_;
};

// Each kind of message on standard error, in English under C, in Japanese
// under a Japanese locale in that locale's character set (UTF-8, EUC-JP,
// Shift JIS), names and all;
// standard output stays byte for byte what it is under C.
TEST_F(LanguageTest, MessagesFollowTheLocaleAndTheReportDoesNot) {
  if (kWindows) GTEST_SKIP() << "Linux locales; Windows has its own test";
  if (!make_locales()) GTEST_SKIP() << "localedef cannot make ja_JP here";
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string english;   // Part of the English words.
    std::string japanese;  // Part of the Japanese ones, in UTF-8.
  };
  const auto menu = [this] {
    write_file(work("MAIN._"), menu_of({{" 1 1", kGame}}));
  };
  const auto labels_in = [this, menu](const std::string& ld) {
    menu();
    config("ld " + ld + "\n");
  };
  const Case cases[] = {
      {"usage",
       [] {},
       {"--bogus"},
       {},
       "unrecognized option",
       "認識できないオプション"},
      {"encoding",
       [] {},
       {"--encoding=bogus"},
       {},
       "is unknown",
       "エンコーディング 'bogus' は使用できません。指定できるのは auto、"},
      {"encoding from the environment",
       [] {},
       {},
       {{"QUORV_ENCODING", "ISO-2022-JP"}},
       "(from QUORV_ENCODING)",
       "QUORV_ENCODING で指定したエンコーディング 'ISO-2022-JP' は"},
      {"named configuration missing",
       [] {},
       {"-c", "nothere.cfg"},
       {},
       "no such configuration",
       "設定ファイル nothere.cfg が見つかりません。処理を中止しました。"},
      {"no configuration",
       menu,
       {},
       {},
       "no configuration beside the program",
       "設定ファイルがプログラムと同じ場所"},
      {"configuration unusable",
       [this] { config("ld " + std::string(70000, 'x') + "\n"); },
       {},
       {},
       "line 1 is longer than 65536 bytes",
       "1 行目が 65536 バイトを超えています"},
      {"DOS drive",
       [labels_in] { labels_in("C:\\ULVEX\\LBL"); },
       {},
       {},
       "is a DOS drive path",
       "DOS のドライブパス"},
      {"no menu",
       [this] { config(""); },
       {"NONE*._"},
       {},
       "no menu file matches",
       "に合うメニューファイルがありません"},
      {"search failed with the system's words",
       [this] { config(""); },
       {"nodir/*._"},
       {},
       "No such file or directory",
       "そのようなファイルやディレクトリはありません"},
      {"UTF-8 menu, its name converted with its line",
       [this] {
         config("");
         write_file(work(kGame + "._"), kUtf8Header + "\n 1 1 x\n");
       },
       {"--prune"},
       {},
       "holds its header line in UTF-8",
       kGameUtf8 + "._ の見出し行が UTF-8"},
      {"labels not written, and where",
       [labels_in] { labels_in("nodir/"); },
       {"-v"},
       {},
       "1 label not written; first: nodir/MAIN.1_: "
       "No such file or directory",
       "書き込めないラベル 1 個。最初の失敗：nodir/MAIN.1_ "
       "(そのようなファイルや"
       "ディレクトリはありません)"},
      {"tally",
       [labels_in] { labels_in("."); },
       {"-v"},
       {},
       "quorv: labels 1 new",
       "quorv: ラベルは新規 1"},
      // Japanese words in a place spaced for a name lose the spaces.
      {"configuration found, its ld from the current directory",
       [this] { write_file(work("ulvex.cfg"), "ld .\n"); },
       {"-v"},
       {},
       "found from the current directory up; a relative ld is taken from "
       "the current directory",
       "相対パスの ld はカレントディレクトリを基準にします。"},
      {"prune without configuration",
       menu,
       {"--prune"},
       {},
       "--prune removed nothing",
       "quorv: 設定ファイルがなく、既定ではラベルがメニューと同じ場所に置かれる"
       "ため、安全のため --prune では何も削除しませんでした。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(work(""));
    fs::create_directory(work(""));
    fs::remove(bin("ulvex.cfg"));
    c.prepare();
    std::vector<std::string> args = c.args;
    const RunResult english = run_in("C", args, c.env);
    EXPECT_NE(english.err.find(c.english), std::string::npos) << english.err;
    fs::remove_all(work("MAIN.1_"));
    const RunResult utf8 = run_in("ja_JP.UTF-8", args, c.env);
    EXPECT_NE(utf8.err.find(c.japanese), std::string::npos) << utf8.err;
    EXPECT_EQ(utf8.err.find(c.english), std::string::npos) << utf8.err;
    EXPECT_EQ(utf8.out, english.out);
    EXPECT_EQ(utf8.status, english.status);
    fs::remove_all(work("MAIN.1_"));
    const RunResult euc = run_in("ja_JP.eucJP", args, c.env);
    EXPECT_FALSE(is_ascii(euc.err));
    EXPECT_EQ(converted(euc.err, "EUC-JP-MS", "UTF-8"), utf8.err);
    EXPECT_EQ(euc.out, english.out);
    fs::remove_all(work("MAIN.1_"));
    const RunResult sjis = run_in("ja_JP.SJIS", args, c.env);
    EXPECT_FALSE(is_ascii(sjis.err));
    EXPECT_EQ(converted(sjis.err, "CP932", "UTF-8"), utf8.err);
    EXPECT_EQ(sjis.out, english.out);
  }
}

// The C library's words for a failed write come in Japanese too, and a
// standard output that cannot be written is said so.
TEST_F(LanguageTest, OutputFailureIsSaidInTheLanguage) {
  if (kWindows) GTEST_SKIP() << "/dev/full";
  if (!make_locales()) GTEST_SKIP() << "localedef cannot make ja_JP here";
  config("");
  write_file(work("MAIN._"), menu_of({{" 1 1", kGame}}));
  const RunResult result = run_in("ja_JP.UTF-8", {"-n"}, {}, "/dev/full");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("quorv: 標準出力に書き込めません ("
                            "デバイスに空き領域がありません)"),
            std::string::npos)
      << result.err;
}

// The lines a run says while it waits for another and when it is asked to
// stop, in Japanese too.
TEST_F(LanguageTest, WaitingAndInterruptionAreSaidInTheLanguage) {
  if (kWindows) GTEST_SKIP() << "flock and SIGINT";
  if (!make_locales()) GTEST_SKIP() << "localedef cannot make ja_JP here";
  fs::create_directory(work("lbl"));
  config("ld lbl\n");
  write_file(work("MAIN._"), menu_of({{" 1 1", kGame}}));
  { std::ofstream big(work("NEXT._")); }
  // Holes to read for minutes: the run is still reading when it is asked
  // to stop.
  fs::resize_file(work("NEXT._"), 40ull << 30);
  const int held =
      ::open(work("lbl").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Launch launch;
  launch.env = {{"LANG", "ja_JP.UTF-8"}, {"LOCPATH", locales_}};
  const pid_t pid = start(launch);
  std::string err;
  for (int tries = 0;
       tries < 500 && err.find("待っています") == std::string::npos; ++tries) {
    ::usleep(10000);
    err = read_file(tmp_ / "stderr");
  }
  ::close(held);
  for (int tries = 0; tries < 500 && !fs::exists(work("lbl/MAIN.1_"));
       ++tries) {
    ::usleep(10000);
  }
  ::usleep(100000);
  ::kill(pid, SIGINT);
  const RunResult result = finish(pid);
  EXPECT_EQ(result.signal, SIGINT);
  EXPECT_EQ(
      result.err,
      "quorv: 別の quorv が lbl/ に書き込み中です。終了を待っています。\n"
      "quorv: 中断しました。それまでに書き込んだラベルは 1 個 (新規 1、変更 "
      "0)、変更なし 0、失敗 0。削除はしていません。\n");
}

// --help and --version are for a person: in the language and the
// locale's set even into a pipe, and English under C, as before.
TEST_F(LanguageTest, HelpAndVersionAreInTheLanguage) {
  if (kWindows) GTEST_SKIP() << "Linux locales";
  if (!make_locales()) GTEST_SKIP() << "localedef cannot make ja_JP here";
  config("");
  const RunResult english = run_in("C", {"--help"});
  EXPECT_EQ(english.out.rfind("usage: quorv [OPTION]... [PATTERN]...\n", 0),
            0u);
  const RunResult utf8 = run_in("ja_JP.UTF-8", {"--help"});
  EXPECT_EQ(utf8.status, 0);
  EXPECT_EQ(utf8.out.rfind("使い方: quorv [オプション]... [パターン]...\n", 0),
            0u)
      << utf8.out;
  EXPECT_NE(utf8.out.find("ラベルディレクトリ (ld): カレントディレクトリ\n"),
            std::string::npos);
  const RunResult euc = run_in("ja_JP.eucJP", {"--help"});
  EXPECT_EQ(converted(euc.out, "EUC-JP-MS", "UTF-8"), utf8.out);
  EXPECT_NE(run_in("ja_JP.UTF-8", {"--version"}).out.find("MIT ライセンス"),
            std::string::npos);
}

// LANGUAGE goes before the locale, but not over C itself; a Japanese locale
// that is not installed gives English, as it does for cp.
TEST_F(LanguageTest, LanguageVariableAndMissingLocalesAsGettextHasThem) {
  if (kWindows) GTEST_SKIP() << "Linux locales";
  if (!make_locales()) GTEST_SKIP() << "localedef cannot make ja_JP here";
  const std::string japanese = "認識できないオプション";
  EXPECT_EQ(run_in("ja_JP.UTF-8", {"--bogus"}, {{"LANGUAGE", "en"}})
                .err.find(japanese),
            std::string::npos);
  EXPECT_NE(run_in("ja_JP.UTF-8", {"--bogus"}, {{"LANGUAGE", "fr:ja"}})
                .err.find(japanese),
            std::string::npos);
  EXPECT_EQ(run_in("C", {"--bogus"}, {{"LANGUAGE", "ja"}}).err.find(japanese),
            std::string::npos);
  // Only C and POSIX themselves pass LANGUAGE over, not C.UTF-8.
  EXPECT_NE(
      run_in("C.UTF-8", {"--bogus"}, {{"LANGUAGE", "ja"}}).err.find(japanese),
      std::string::npos);
  EXPECT_NE(
      run_in("C", {"--bogus"}, {{"LC_ALL", "ja_JP.UTF-8"}}).err.find(japanese),
      std::string::npos);
  fs::create_directory(tmp_ / "none");
  const RunResult missing =
      run_in("ja_JP.UTF-8", {"--bogus"}, {{"LOCPATH", tmp_ / "none"}});
  EXPECT_EQ(missing.err, "quorv: unrecognized option '--bogus'\n" + kTryHelp);
}

// quorv.exe: Japanese in the ANSI code page into files and pipes (932
// under a Japanese locale), and on the console whatever its code page;
// the report's bytes the same as in English.
TEST_F(LanguageTest, WindowsSaysItsMessagesInJapanese) {
  if (!kWindows) GTEST_SKIP() << "quorv.exe under Wine";
  // Wine takes its code pages from the Unix locale, which must be there.
  if (!make_locales()) GTEST_SKIP() << "localedef cannot make ja_JP here";
  write_file(work("MAIN._"), menu_of({{" 1 1", kGame}}));
  config("ld nodir\\\n");
  const RunResult english = run_in("C.UTF-8", {"-n"});
  EXPECT_NE(english.err.find("1 label not written"), std::string::npos)
      << english.err;
  const RunResult japanese = run_in("ja_JP.UTF-8", {"-n"});
  EXPECT_EQ(japanese.out, english.out);
  const std::string said = converted(japanese.err, "CP932", "UTF-8");
  EXPECT_NE(
      said.find("quorv: 書き込めないラベル 1 個。最初の失敗：nodir\\MAIN.1_"),
      std::string::npos)
      << said;
  // Windows' own word for a folder, as its texts and README-ja.txt say it,
  // and a missing one said missing, not in the words of a missing file.
  EXPECT_NE(said.find("quorv: ラベルフォルダー nodir\\ がありません ("),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("ディレクトリ"), std::string::npos) << said;
  EXPECT_EQ(said.find("ファイルが見つかりません"), std::string::npos) << said;
  // Windows' own reason stands inside our parentheses without its 。.
  EXPECT_EQ(said.find("。)"), std::string::npos) << said;
  const RunResult help = run_in("ja_JP.UTF-8", {"/?"});
  EXPECT_EQ(converted(help.out, "CP932", "UTF-8")
                .rfind("使い方: quorv [オプション]... [パターン]...\n", 0),
            0u)
      << help.out;
  EXPECT_NE(converted(help.out, "CP932", "UTF-8").find("README-ja.txt"),
            std::string::npos);
  EXPECT_NE(converted(help.out, "CP932", "UTF-8")
                .find("ラベルフォルダー (ld): nodir\\ (相対パスの ld は"
                      "カレントフォルダーからのパス)\n"),
            std::string::npos)
      << converted(help.out, "CP932", "UTF-8");
  EXPECT_EQ(converted(help.out, "CP932", "UTF-8").find("ディレクトリ"),
            std::string::npos);

  // A label whose name is another's short name names that other file.
  config("");
  write_file(work("LONGMENUNAME._"), menu_of({{" 1 1", "long"}}));
  write_file(work("LONG~C3I._"), menu_of({{" 1 1", "short"}}));
  // The real run, which makes the long one first.
  const std::string short_name =
      converted(run_in("ja_JP.UTF-8", {"LONG*._"}).err, "CP932", "UTF-8");
  EXPECT_NE(short_name.find("最初の失敗：LONG~C3I.1_ (LONGMENUNAME.1_ の短い"
                            "名前 (8.3 形式) なので書き込みません)"),
            std::string::npos)
      << short_name;
  // The label folder is named, not said to exist.
  EXPECT_NE(
      short_name.find("quorv: ラベルフォルダーはカレントフォルダーです ("),
      std::string::npos)
      << short_name;

  // On the console: the variables choose, the console shows any character.
  const std::string screen =
      run_on_wine_console({"--bogus"}, "LC_MESSAGES=ja_JP.UTF-8");
  if (screen.empty()) GTEST_SKIP() << "tmux renders the console";
  EXPECT_EQ(screen,
            "quorv: 認識できないオプション '--bogus' です\n"
            "詳しくは quorv.exe /? を実行してください。\n");
}

}  // namespace
}  // namespace quorv_e2e
