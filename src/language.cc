#include "language.h"

#include <algorithm>
#include <cstring>

#include "catalog.h"
#include "terminal.h"

namespace quorv {

namespace {

// The one setting every message reads, as gettext's locale is: set once,
// before the first word is said.
Language chosen_language = Language::kEnglish;

// The language part of a locale or LANGUAGE name: "ja" of "ja_JP.UTF-8".
std::string_view language_of(std::string_view name) {
  return name.substr(0, name.find_first_of("_.@"));
}

// Only C and POSIX themselves make gettext pass LANGUAGE over: C.UTF-8 is
// a locale like any other.
bool is_c_locale(std::string_view name) {
  return name.empty() || name == "C" || name == "POSIX";
}

// The languages with a catalogue: Japanese, or none.
std::optional<Language> catalogue_for(std::string_view name) {
  if (language_of(name) == "ja") return Language::kJapanese;
  return std::nullopt;
}

// The Japanese table sorted by the English, made once.
const std::vector<const Translation*>& japanese_by_english() {
  static const std::vector<const Translation*> sorted = [] {
    std::vector<const Translation*> entries;
    for (std::size_t i = 0; i < kJapaneseCount; ++i) {
      entries.push_back(&kJapanese[i]);
    }
    std::sort(entries.begin(), entries.end(),
              [](const Translation* a, const Translation* b) {
                return std::strcmp(a->english, b->english) < 0;
              });
    return entries;
  }();
  return sorted;
}

const char* japanese(const char* english) {
  const auto& entries = japanese_by_english();
  const auto found =
      std::lower_bound(entries.begin(), entries.end(), english,
                       [](const Translation* entry, const char* key) {
                         return std::strcmp(entry->english, key) < 0;
                       });
  if (found == entries.end() || std::strcmp((*found)->english, english) != 0) {
    return nullptr;
  }
  return (*found)->translated;
}

// One part of a form: its own text, or the number of an argument (from 1).
struct FormPart {
  std::string text;
  int argument = 0;
};

std::vector<FormPart> parse_form(std::string_view form) {
  std::vector<FormPart> parts(1);
  for (std::size_t i = 0; i < form.size(); ++i) {
    if (form[i] != '%' || i + 1 >= form.size()) {
      parts.back().text.push_back(form[i]);
      continue;
    }
    if (form[i + 1] == '%') {
      parts.back().text.push_back('%');
      ++i;
      continue;
    }
    std::size_t at = i + 1;
    int number = 0;
    // No message has a hundred arguments; more digits are no argument.
    while (at < form.size() && form[at] >= '0' && form[at] <= '9' &&
           number < 100) {
      number = number * 10 + (form[at] - '0');
      ++at;
    }
    if (number > 0 && at + 1 < form.size() && form[at] == '$' &&
        (form[at + 1] == 's' || form[at + 1] == 'd')) {
      parts.push_back({"", number});
      parts.push_back({});
      i = at + 1;
    } else {
      parts.back().text.push_back('%');
    }
  }
  return parts;
}

// The values that `english` holds in the places of `form`'s arguments, or
// nullopt when it is not of that form.
std::optional<std::vector<std::string>> match_form(std::string_view form,
                                                   std::string_view english) {
  const std::vector<FormPart> parts = parse_form(form);
  std::vector<std::string> values;
  std::size_t at = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const FormPart& part = parts[i];
    if (part.argument == 0) {
      if (english.substr(at, part.text.size()) != part.text) {
        return std::nullopt;
      }
      at += part.text.size();
      continue;
    }
    // An argument runs to where the text after it is found next; the
    // last one to the end.
    const std::string& next = parts[i + 1].text;
    std::size_t end = english.find(next, at);
    if (i + 2 == parts.size()) {
      end = english.size() - at >= next.size() ? english.size() - next.size()
                                               : std::string_view::npos;
    }
    if (end == std::string_view::npos) return std::nullopt;
    if (static_cast<std::size_t>(part.argument) > values.size()) {
      values.resize(part.argument);
    }
    values[part.argument - 1] = std::string(english.substr(at, end - at));
    at = end;
  }
  if (at != english.size()) return std::nullopt;
  return values;
}

}  // namespace

Language choose_language(const LanguageFacts& facts) {
  Language chosen = Language::kEnglish;
  if (is_c_locale(facts.locale)) return chosen;
  if (!facts.languages.empty()) {
    std::string_view list = facts.languages;
    while (!list.empty()) {
      const std::size_t colon = list.find(':');
      const std::string_view name = list.substr(0, colon);
      list = colon == std::string_view::npos ? "" : list.substr(colon + 1);
      if (name == "C" || name == "POSIX") break;
      if (const auto found = catalogue_for(name)) {
        chosen = *found;
        break;
      }
    }
  } else if (const auto found = catalogue_for(facts.locale)) {
    chosen = *found;
  }
  if (chosen == Language::kJapanese && !facts.spells_japanese) {
    return Language::kEnglish;
  }
  return chosen;
}

void set_language(Language language) { chosen_language = language; }

Language current_language() { return chosen_language; }

const char* tr(const char* english) {
  if (chosen_language != Language::kJapanese) return english;
  const char* translated = japanese(english);
  return translated != nullptr ? translated : english;
}

const char* trn(const char* one, const char* many, long n) {
  if (chosen_language == Language::kJapanese) {
    if (const char* translated = japanese(one)) return translated;
  }
  return n == 1 ? one : many;
}

Message format(std::string_view form, const std::vector<Message>& args) {
  Message said;
  for (const FormPart& part : parse_form(form)) {
    if (part.argument == 0) {
      if (!part.text.empty()) said.push_back({Piece::kWords, part.text});
    } else if (static_cast<std::size_t>(part.argument) <= args.size()) {
      const Message& arg = args[part.argument - 1];
      said.insert(said.end(), arg.begin(), arg.end());
    }
  }
  return said;
}

std::string english_reason(std::string_view form,
                           const std::vector<std::string>& args) {
  std::vector<Message> values;
  for (const std::string& arg : args) values.push_back(as_text(arg));
  std::string said;
  for (const Piece& piece : format(form, values)) said += piece.bytes;
  return said;
}

Message reason_message(std::string_view english) {
  if (chosen_language == Language::kEnglish) {
    return as_text(std::string(english));
  }
  const std::string whole(english);
  if (const char* translated = japanese(whole.c_str())) {
    return as_words(translated);
  }
  for (const char* form : kReasonForms) {
    if (const auto values = match_form(form, english)) {
      std::vector<Message> args;
      for (const std::string& value : *values) {
        args.push_back(reason_message(value));
      }
      return format(tr(form), args);
    }
  }
  if (auto system = system_reason(english)) {
    return as_words(std::move(*system));
  }
  return as_text(whole);
}

}  // namespace quorv
