#include "pattern.h"

#include <utility>

#include "bytes.h"

namespace quorv {

namespace {

// Wildcard match of one field: '*' any run, '?' one byte. Backtracks only to
// the last '*', which keeps it linear in practice and quadratic at worst.
bool match_field(std::string_view pattern, std::string_view text) {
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
                fold_case(pattern[p]) == fold_case(text[t]))) {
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

std::pair<std::string_view, std::string_view> split_extension(
    std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

bool match_pattern(std::string_view pattern, std::string_view name) {
  const auto [pattern_name, pattern_ext] = split_extension(pattern);
  const auto [name_name, name_ext] = split_extension(name);
  return match_field(pattern_name, name_name) &&
         match_field(pattern_ext, name_ext);
}

}  // namespace quorv
