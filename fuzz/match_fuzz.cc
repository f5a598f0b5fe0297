// Matches a pattern against a name and checks the answer against a plain
// dynamic-programming matcher and a few laws every answer obeys.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "pattern.h"

namespace {

using quorv_fuzz::check;

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool field_matches(std::string_view pattern, std::string_view text) {
  // row[j]: the pattern so far matches the first j bytes of the text.
  std::string row(text.size() + 1, 0);
  row[0] = 1;
  for (char p : pattern) {
    std::string next(text.size() + 1, 0);
    next[0] = p == '*' && row[0];
    for (std::size_t j = 1; j <= text.size(); ++j) {
      if (p == '*') {
        next[j] = row[j] || next[j - 1];
      } else if (p == '?' || upper(p) == upper(text[j - 1])) {
        next[j] = row[j - 1];
      }
    }
    row.swap(next);
  }
  return row[text.size()];
}

bool plain_match(std::string_view pattern, std::string_view name) {
  const auto split = [](std::string_view s) {
    const std::size_t dot = s.rfind('.');
    return dot == std::string_view::npos
               ? std::make_pair(s, std::string_view())
               : std::make_pair(s.substr(0, dot), s.substr(dot + 1));
  };
  const auto [pattern_name, pattern_ext] = split(pattern);
  const auto [name_name, name_ext] = split(name);
  return field_matches(pattern_name, name_name) &&
         field_matches(pattern_ext, name_ext);
}

std::string swap_case(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      c = c - 'a' + 'A';
    } else if (c >= 'A' && c <= 'Z') {
      c = c - 'A' + 'a';
    }
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  if (size == 0 || size > 1024) return 0;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1,
                              size - 1);
  const std::size_t split = bytes[0] % size;
  const std::string pattern(data.substr(0, split));
  const std::string name(data.substr(split));

  const bool matched = quorv::match_pattern(pattern, name);
  check(matched == plain_match(pattern, name),
        "the matcher agrees with the plain matcher");
  check(quorv::match_pattern(swap_case(pattern), name) == matched &&
            quorv::match_pattern(pattern, swap_case(name)) == matched,
        "letters match in either case");
  check(quorv::match_pattern("*.*", name), "*.* matches every name");
  if (name.find_first_of("*?") == std::string::npos) {
    check(quorv::match_pattern(name, name), "a plain name matches itself");
  }
  check(quorv::match_pattern(pattern, name) == matched,
        "the same input gives the same answer");
  return 0;
}
