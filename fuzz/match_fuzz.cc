// Matches a pattern against a name and checks the answer against a plain
// dynamic-programming matcher and a few laws every answer obeys.

#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.h"
#include "fuzz_util.h"
#include "host.h"
#include "pattern.h"

namespace {

using quorv_fuzz::check;

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// 1 for each byte that is a character of its own, 0 for the second byte of
// a Shift JIS character, which keeps its case (a UTF-8 Linux name has none).
std::string own_bytes(std::string_view s) {
  std::string own(s.size(), 1);
  if (!quorv::kNamesAreShiftJis && quorv::is_utf8(s)) return own;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (quorv::starts_pair(s, i)) own[++i] = 0;
  }
  return own;
}

bool same(char p, bool p_own, char t, bool t_own) {
  return p == t || (p_own && t_own && upper(p) == upper(t));
}

bool field_matches(std::string_view pattern, std::string_view pattern_own,
                   std::string_view text, std::string_view text_own) {
  // row[j]: the pattern so far matches the first j bytes of the text.
  std::string row(text.size() + 1, 0);
  row[0] = 1;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char p = pattern[i];
    std::string next(text.size() + 1, 0);
    next[0] = p == '*' && row[0];
    for (std::size_t j = 1; j <= text.size(); ++j) {
      if (p == '*') {
        next[j] = row[j] || next[j - 1];
      } else if (p == '?' ||
                 same(p, pattern_own[i], text[j - 1], text_own[j - 1])) {
        next[j] = row[j - 1];
      }
    }
    row.swap(next);
  }
  return row[text.size()];
}

bool plain_match(std::string_view pattern, std::string_view name) {
  const std::string pattern_own = own_bytes(pattern);
  const std::string name_own = own_bytes(name);
  const auto split = [](std::string_view s, std::string_view own, bool ext) {
    const std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) {
      return ext ? std::make_pair(std::string_view(), std::string_view())
                 : std::make_pair(s, own);
    }
    return ext ? std::make_pair(s.substr(dot + 1), own.substr(dot + 1))
               : std::make_pair(s.substr(0, dot), own.substr(0, dot));
  };
  const auto [pn, pn_own] = split(pattern, pattern_own, false);
  const auto [pe, pe_own] = split(pattern, pattern_own, true);
  const auto [nn, nn_own] = split(name, name_own, false);
  const auto [ne, ne_own] = split(name, name_own, true);
  return field_matches(pn, pn_own, nn, nn_own) &&
         field_matches(pe, pe_own, ne, ne_own);
}

// Every letter that is a character of its own in the other case.
std::string swap_case(std::string s) {
  const std::string own = own_bytes(s);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char& c = s[i];
    if (own[i] == 0) continue;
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
  // Where every byte is a character of its own (no Shift JIS second byte
  // keeps a letter's case), letters match in either case.
  if (own_bytes(pattern).find('\0') == std::string::npos &&
      own_bytes(name).find('\0') == std::string::npos) {
    check(quorv::match_pattern(swap_case(pattern), name) == matched &&
              quorv::match_pattern(pattern, swap_case(name)) == matched,
          "letters match in either case");
  }
  check(quorv::match_pattern("*.*", name), "*.* matches every name");
  if (name.find_first_of("*?") == std::string::npos) {
    check(quorv::match_pattern(name, name), "a plain name matches itself");
  }
  check(quorv::match_pattern(pattern, name) == matched,
        "the same input gives the same answer");
  return 0;
}
