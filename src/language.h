#ifndef QUORV_LANGUAGE_H_
#define QUORV_LANGUAGE_H_

// The language of the program's messages: which one a person reads, and
// each message in it. The messages are whole format strings with numbered
// arguments ("%1$s"), so that a language puts the names where its grammar
// wants them. The translations come from po/ja.po, compiled in at build
// time: every host shows them, with no library and no installed file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reasons.h"
#include "report.h"

namespace quorv {

enum class Language { kEnglish, kJapanese };

// What the host tells of the language asked for, as GNU gettext reads it.
struct LanguageFacts {
  // LANGUAGE: languages by preference, separated by colons; empty: unset.
  std::string languages;
  // The locale that messages take from LC_ALL, LC_MESSAGES or LANG (the
  // first one set), "C" when it names no installed locale. On Windows with
  // none of them set: the user's interface language ("ja" for Japanese).
  std::string locale;
  // Whether standard error's character set spells Japanese (UTF-8, EUC-JP,
  // Shift JIS, a Windows console): a language it cannot spell gives way to
  // English.
  bool spells_japanese = false;
};

// The language the facts ask for. LANGUAGE is heeded only when the locale
// is not C; its first language with a catalogue wins, and a "C" in it ends
// the search. English has no catalogue: it is what the code holds.
Language choose_language(const LanguageFacts& facts);

// The language of every message from now on; English until it is set.
void set_language(Language language);
Language current_language();

// The message `english` in the current language (itself in English, or
// when it has no translation). The argument is what xgettext extracts:
// pass a string literal.
const char* tr(const char* english);

// The message for a count `n`: `one` or `many` in English; Japanese has a
// single form.
const char* trn(const char* one, const char* many, long n);

// tr and trn for a message whose wording differs by host: Japanese says
// ディレクトリ on Linux and フォルダー on Windows, as each system's own
// texts do. Windows takes the translation of the context "windows"
// (msgctxt), which po/update.sh makes for every message marked so.
const char* tr_host(const char* english);
const char* trn_host(const char* one, const char* many, long n);

// tr for a message that only Windows says: it has the context "windows"
// alone.
const char* tr_windows(const char* english);

// `form` with its arguments in place: "%1$s" (or "%1$d" for a count) is
// `args[0]`, and so on; "%%" is a percent sign. Each argument keeps its
// kind (a name, a text, words); the form's own text becomes words.
Message format(std::string_view form, const std::vector<Message>& args);

// A reason the host or the program gave in English (a label's refusal, a
// system error), as standard error says it in the current language: the
// program's own reasons from the catalogue, the system's errors in the
// system's language where it has them (see system_reason), the rest as
// it came.
Message reason_message(std::string_view english);

}  // namespace quorv

#endif  // QUORV_LANGUAGE_H_
