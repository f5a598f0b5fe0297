#ifndef QUORV_PATTERN_H_
#define QUORV_PATTERN_H_

// The search pattern for menu files, matched as DOS matches it. Pure.

#include <string_view>

namespace quorv {

// Matches a bare file name against a search pattern the way DOS does: both
// are split at their last '.', and the name field and the extension field
// must each match ('*' any run of bytes, '?' one byte, ASCII letters in
// either case). A name without a dot has an empty extension field.
bool match_pattern(std::string_view pattern, std::string_view name);

}  // namespace quorv

#endif  // QUORV_PATTERN_H_
