#include "language.h"

#include <algorithm>
#include <cstring>

#include "catalog.h"
#include "host.h"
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

const char* japanese_of(const char* english) {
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

// The Japanese of `english`, as this host words it where it has a wording
// of its own (the context "windows", gettext's msgctxt).
const char* japanese(const char* english) {
  if (kHostPathStyle == PathStyle::kDos) {
    const std::string in_context = std::string("windows\004") + english;
    if (const char* windows = japanese_of(in_context.c_str())) return windows;
  }
  return japanese_of(english);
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

// Kana, kanji, Japanese punctuation and the full-width forms.
bool is_japanese(unsigned long code) {
  return (code >= 0x3000 && code <= 0x30FF) ||
         (code >= 0x3400 && code <= 0x4DBF) ||
         (code >= 0x4E00 && code <= 0x9FFF) ||
         (code >= 0xF900 && code <= 0xFAFF) ||
         (code >= 0xFF01 && code <= 0xFF9F);
}

// Whether the UTF-8 character that `text` begins with is Japanese.
bool starts_japanese(std::string_view text) {
  if (text.size() < 3) return false;
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  if ((byte(0) & 0xF0) != 0xE0 || (byte(1) & 0xC0) != 0x80 ||
      (byte(2) & 0xC0) != 0x80) {
    return false;
  }
  return is_japanese(((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) |
                     (byte(2) & 0x3Fu));
}

// Whether the UTF-8 character that `text` ends with is Japanese.
bool ends_japanese(std::string_view text) {
  return text.size() >= 3 && starts_japanese(text.substr(text.size() - 3));
}

// Takes out the spaces that stand between two Japanese characters of the
// message's own words: a form spaced for a name ("%1$s に") filled with
// Japanese words. Names and texts keep every byte.
void close_up(Message& said) {
  for (std::size_t i = 0; i < said.size(); ++i) {
    if (said[i].kind != Piece::kWords) continue;
    const std::string& text = said[i].bytes;
    if (text.find(' ') == std::string::npos) continue;
    // Views of the pieces themselves, not of copies.
    std::string_view before_piece;
    std::string_view after_piece;
    if (i > 0 && said[i - 1].kind == Piece::kWords) {
      before_piece = said[i - 1].bytes;
    }
    if (i + 1 < said.size() && said[i + 1].kind == Piece::kWords) {
      after_piece = said[i + 1].bytes;
    }
    std::string tidy;
    std::size_t at = 0;
    while (at < text.size()) {
      if (text[at] != ' ') {
        tidy.push_back(text[at++]);
        continue;
      }
      const std::size_t end =
          std::min(text.find_first_not_of(' ', at), text.size());
      const bool japanese_before =
          ends_japanese(at == 0 ? before_piece : std::string_view(tidy));
      const bool japanese_after = starts_japanese(
          end == text.size() ? after_piece
                             : std::string_view(text).substr(end));
      if (!japanese_before || !japanese_after) tidy.append(text, at, end - at);
      at = end;
    }
    said[i].bytes = std::move(tidy);
  }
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

const char* tr_host(const char* english) { return tr(english); }

const char* tr_windows(const char* english) { return tr(english); }

const char* trn_host(const char* one, const char* many, long n) {
  return trn(one, many, n);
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
  close_up(said);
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
