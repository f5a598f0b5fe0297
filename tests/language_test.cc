#include "language.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"
#include "host.h"
#include "shown.h"

namespace quorv {
namespace {

using quorv_test::shown;

// Sets a language for one test and English again after it.
class InLanguage {
 public:
  explicit InLanguage(Language language) { set_language(language); }
  ~InLanguage() { set_language(Language::kEnglish); }
};

TEST(ChooseLanguage, ReadsTheEnvironmentAsGettextDoes) {
  struct Case {
    const char* languages;
    const char* locale;
    bool spells_japanese;
    Language chosen;
  };
  const Case cases[] = {
      {"", "ja_JP.UTF-8", true, Language::kJapanese},
      {"", "ja_JP.eucJP", true, Language::kJapanese},
      {"", "ja", true, Language::kJapanese},  // Windows' interface language.
      {"", "en_US.UTF-8", true, Language::kEnglish},
      // A locale that is not installed is C: LANGUAGE is not heeded then.
      {"", "C", true, Language::kEnglish},
      {"ja", "C", true, Language::kEnglish},
      {"ja", "POSIX", true, Language::kEnglish},
      // C.UTF-8 is no C: LANGUAGE is heeded there, as gettext does.
      {"ja", "C.UTF-8", true, Language::kJapanese},
      {"", "C.UTF-8", true, Language::kEnglish},
      // Otherwise LANGUAGE goes first: its first language with a catalogue.
      {"ja", "en_US.UTF-8", true, Language::kJapanese},
      {"en", "ja_JP.UTF-8", true, Language::kEnglish},
      {"fr:ja_JP", "de_DE.UTF-8", true, Language::kJapanese},
      {"en:ja", "ja_JP.UTF-8", true, Language::kJapanese},
      {"C:ja", "ja_JP.UTF-8", true, Language::kEnglish},
      {"fr", "ja_JP.UTF-8", true, Language::kEnglish},
      // Japanese that standard error cannot spell is English.
      {"", "ja_JP.ISO-8859-1", false, Language::kEnglish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.languages) + " / " + c.locale);
    EXPECT_EQ(choose_language({c.languages, c.locale, c.spells_japanese}),
              c.chosen);
  }
}

TEST(Format, PutsEachArgumentWhereItsNumberSays) {
  const Message name = {{Piece::kName, "MAIN._"}};
  const Message count = {{Piece::kWords, "3"}};
  struct Case {
    const char* form;
    std::string said;
  };
  const Case cases[] = {
      {"%1$s has %2$d", "[MAIN._] has 3"},
      {"%2$d in %1$s", "3 in [MAIN._]"},  // Another language's order.
      {"100%% of %1$s", "100% of [MAIN._]"},
      {"%1$s and %1$s", "[MAIN._] and [MAIN._]"},
      {"no arguments", "no arguments"},
      {"%3$s is none", " is none"},  // An argument not given is nothing.
      {"50% off, %", "50% off, %"},  // Not a conversion: as it stands.
      {"%99999999999$s", "%99999999999$s"},  // No such number: text.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(shown(format(c.form, {name, count})), c.said);
  }
}

TEST(Translation, GivesTheJapaneseOfEveryMessageOnlyInJapanese) {
  const char* english = "quorv: can't write standard output: %1$s";
  EXPECT_STREQ(tr(english), english);
  EXPECT_STREQ(trn("%1$d label not written", "%1$d labels not written", 2),
               "%1$d labels not written");
  const InLanguage japanese(Language::kJapanese);
  EXPECT_STREQ(tr(english), "quorv: 標準出力に書き込めません (%1$s)");
  // Japanese has one form for every count.
  EXPECT_STREQ(trn("%1$d label not written", "%1$d labels not written", 2),
               "書き込めないラベル %1$d 個");
  EXPECT_STREQ(tr("no such message"), "no such message");
  // The catalogue is whole: every entry is found by its English, and each
  // translation has the arguments of its English.
  // Windows takes its own wording (the context "windows") where there is
  // one, Linux never.
  ASSERT_GT(kJapaneseCount, 50u);
  const bool windows_host = kHostPathStyle == PathStyle::kDos;
  std::set<std::string> worded_for_windows;
  for (std::size_t i = 0; i < kJapaneseCount; ++i) {
    const std::string_view key = kJapanese[i].english;
    if (key.rfind("windows\004", 0) == 0) {
      worded_for_windows.emplace(key.substr(8));
    }
  }
  for (std::size_t i = 0; i < kJapaneseCount; ++i) {
    const Translation& entry = kJapanese[i];
    std::string message = entry.english;
    const bool for_windows = message.rfind("windows\004", 0) == 0;
    if (for_windows) message.erase(0, 8);
    SCOPED_TRACE(message);
    if (for_windows == windows_host ||
        (!for_windows && worded_for_windows.count(message) == 0)) {
      EXPECT_STREQ(tr(message.c_str()), entry.translated);
    }
    for (const char* argument : {"%1$", "%2$", "%3$", "%4$"}) {
      EXPECT_EQ(message.find(argument) == std::string::npos,
                std::strstr(entry.translated, argument) == nullptr);
    }
  }
}

// A space or an ASCII colon or comma between two Japanese characters, in
// the UTF-8 `text`: what a native writer never leaves.
std::string misplaced_ascii(std::string_view text) {
  std::vector<unsigned long> codes;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80   ? 1
                               : lead < 0xE0 ? 2
                               : lead < 0xF0 ? 3
                                             : 4;
    unsigned long code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    codes.push_back(code);
    i += length;
  }
  const auto japanese = [](unsigned long code) {
    return (code >= 0x3000 && code <= 0x30FF) ||
           (code >= 0x4E00 && code <= 0x9FFF) ||
           (code >= 0xFF01 && code <= 0xFF9F);
  };
  for (std::size_t i = 0; i + 2 < codes.size(); ++i) {
    if (!japanese(codes[i])) continue;
    std::size_t at = i + 1;
    while (at < codes.size() && (codes[at] == ' ' || codes[at] == '\t')) ++at;
    const bool punctuation =
        at < codes.size() && (codes[at] == ':' || codes[at] == ',');
    if (punctuation) ++at;
    while (at < codes.size() && (codes[at] == ' ' || codes[at] == '\t')) ++at;
    if (at > i + 1 && at < codes.size() && japanese(codes[at])) {
      return punctuation ? "an ASCII colon or comma" : "a space";
    }
  }
  return "";
}

// Every form, with Japanese words in the places of its arguments, reads as
// a native writes: the spaces around a place for a name go when Japanese
// fills it, and no ASCII punctuation stands inside a Japanese sentence.
TEST(Translation, EveryFormFilledWithJapaneseWordsReadsAsJapanese) {
  const InLanguage japanese(Language::kJapanese);
  const std::vector<Message> words = {as_words("カレントディレクトリ"),
                                      as_words("削除はしていません"),
                                      as_words("読み取り専用です"),
                                      as_words("3"),
                                      as_words("既定値"),
                                      as_words("ラベル")};
  for (std::size_t i = 0; i < kJapaneseCount; ++i) {
    const Translation& entry = kJapanese[i];
    SCOPED_TRACE(entry.english);
    // A count where the form has one, Japanese words elsewhere.
    std::vector<Message> args = words;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string count = "%" + std::to_string(k + 1) + "$d";
      if (std::strstr(entry.translated, count.c_str())) args[k] = as_words("3");
    }
    std::string said;
    for (const Piece& piece : format(entry.translated, args)) {
      said += piece.bytes;
    }
    EXPECT_EQ(misplaced_ascii(said), "") << said;
  }
  // The rule itself, on a form spaced for names: a name keeps its spaces
  // and the ones around it.
  EXPECT_EQ(shown(format("%2$s に %1$s に合うメニューファイル",
                         {as_name("a b._"), as_words("カレントディレクトリ")})),
            "カレントディレクトリに [a b._] に合うメニューファイル");
  EXPECT_EQ(misplaced_ascii("ディレクトリ には"), "a space");
  EXPECT_EQ(misplaced_ascii("あります: 代わりに"), "an ASCII colon or comma");
  EXPECT_EQ(misplaced_ascii("シフト JIS の"), "");
}

TEST(ReasonMessage, SaysTheProgramsReasonsInTheLanguage) {
  EXPECT_EQ(shown(reason_message("read-only")), "{read-only}");
  const InLanguage japanese(Language::kJapanese);
  struct Case {
    std::string english;
    std::string said;
  };
  const Case cases[] = {
      {"read-only", "読み取り専用です"},
      // Windows' own reasons too.
      {"a folder", "フォルダーです"},
      {"a link or junction (reparse point)",
       "リンクまたはジャンクション (再解析ポイント) です"},
      // A form found again, its values in their places.
      {english_reason(kLineTooLong, {"7", "65536"}),
       "{7} 行目が {65536} バイトを超えています"},
      {english_reason(kNoLocks, {"some reason"}),
       "ファイルシステムがロックに対応していません ({some reason})"},
      // Words nobody translated stay as they came.
      {"an unknown reason", "{an unknown reason}"},
      {"line 7 is longer", "{line 7 is longer}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.english);
    EXPECT_EQ(shown(reason_message(c.english)), c.said);
  }
}

}  // namespace
}  // namespace quorv
