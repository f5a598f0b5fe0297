#include "pattern.h"

#include <string>

#include "bytes.h"
#include "host.h"

namespace quorv {

namespace {

// Which bytes of a name are characters of one byte, whose ASCII letters
// fold: a DOS name is Shift JIS, whose second bytes may look like letters
// (遊 is 0x97 'V', 要 0x97 'v') without being any; a Linux name that is
// UTF-8 has no such bytes.
std::string single_bytes(std::string_view name) {
  std::string single(name.size(), '\1');
  if (!kNamesAreShiftJis && is_utf8(name)) return single;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (starts_pair(name, i)) single[++i] = '\0';
  }
  return single;
}

// A field of a name (before or after its last '.'), with the flags of
// single_bytes for its bytes.
struct Field {
  std::string_view bytes;
  std::string_view single;
};

Field field(std::string_view name, std::string_view single, bool extension) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return extension ? Field{} : Field{name, single};
  }
  if (extension) return {name.substr(dot + 1), single.substr(dot + 1)};
  return {name.substr(0, dot), single.substr(0, dot)};
}

// Whether pattern byte `p` stands for text byte `t`: itself, or the other
// case of an ASCII letter where both are characters of one byte.
bool same_byte(const Field& pattern, std::size_t p, const Field& text,
               std::size_t t) {
  if (pattern.bytes[p] == text.bytes[t]) return true;
  return pattern.single[p] != '\0' && text.single[t] != '\0' &&
         fold_case(pattern.bytes[p]) == fold_case(text.bytes[t]);
}

// Wildcard match of one field: '*' any run, '?' one byte. Backtracks only to
// the last '*', which keeps it linear in practice and quadratic at worst.
bool match_field(const Field& pattern_field, const Field& text_field) {
  const std::string_view pattern = pattern_field.bytes;
  const std::string_view text = text_field.bytes;
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                same_byte(pattern_field, p, text_field, t))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool match_pattern(std::string_view pattern, std::string_view name) {
  // Which bytes are characters of their own is a matter of the whole name.
  const std::string pattern_flags = single_bytes(pattern);
  const std::string name_flags = single_bytes(name);
  const Field pattern_name = field(pattern, pattern_flags, false);
  const Field name_name = field(name, name_flags, false);
  const Field pattern_ext = field(pattern, pattern_flags, true);
  const Field name_ext = field(name, name_flags, true);
  return match_field(pattern_name, name_name) &&
         match_field(pattern_ext, name_ext);
}

}  // namespace quorv
