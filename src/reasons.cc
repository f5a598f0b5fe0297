/*
 * Fills the numbered places of an English form with values in a single pass, so a '%' that a value
 * brings in is never read as a place.
 */
#include "reasons.h"

#include <cctype>
#include <cstddef>

namespace quorv {

std::string english_reason(std::string_view form,
                           const std::vector<std::string>& args) {
  std::string said;
  for (std::size_t at = 0; at < form.size(); ++at) {
    if (form[at] != '%') {
      said += form[at];
      continue;
    }
    if (at + 1 < form.size() && form[at + 1] == '%') {
      said += '%';
      ++at;
      continue;
    }
    // %N$s or %N$d: the Nth value.
    std::size_t end = at + 1;
    std::size_t number = 0;
    while (end < form.size() &&
           std::isdigit(static_cast<unsigned char>(form[end]))) {
      number = number * 10 + static_cast<std::size_t>(form[end] - '0');
      ++end;
    }
    // For "%2$d", end stops on the '$' and at moves on to the final letter, which is not checked.
    // A number past args adds nothing.
    if (end + 1 < form.size() && form[end] == '$' && number >= 1) {
      if (number <= args.size()) said += args[number - 1];
      at = end + 1;
    } else {
      said += form[at];
    }
  }
  return said;
}

}  // namespace quorv
