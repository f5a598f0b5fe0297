#include "language.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "catalog.h"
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
  EXPECT_STREQ(tr(english), "quorv: 標準出力に書けません: %1$s");
  // Japanese has one form for every count.
  EXPECT_STREQ(trn("%1$d label not written", "%1$d labels not written", 2),
               "書けなかったラベル %1$d 個");
  EXPECT_STREQ(tr("no such message"), "no such message");
  // The catalogue is whole: every entry is found by its English, and each
  // translation has the arguments of its English.
  ASSERT_GT(kJapaneseCount, 50u);
  for (std::size_t i = 0; i < kJapaneseCount; ++i) {
    const Translation& entry = kJapanese[i];
    SCOPED_TRACE(entry.english);
    EXPECT_STREQ(tr(entry.english), entry.translated);
    for (const char* argument : {"%1$", "%2$", "%3$", "%4$"}) {
      EXPECT_EQ(std::strstr(entry.english, argument) == nullptr,
                std::strstr(entry.translated, argument) == nullptr);
    }
  }
}

TEST(ReasonMessage, SaysTheProgramsReasonsInTheLanguage) {
  EXPECT_EQ(shown(reason_message("read-only")), "{read-only}");
  const InLanguage japanese(Language::kJapanese);
  struct Case {
    std::string english;
    std::string said;
  };
  const Case cases[] = {
      {"read-only", "読み出し専用です"},
      // A form found again, its values in their places.
      {english_reason(kLineTooLong, {"7", "65536"}),
       "{7} 行目が {65536} バイトを超えています"},
      {english_reason(kNoLocks, {"some reason"}),
       "そのファイルシステムはロックできません: {some reason}"},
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
