#include "search.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "bytes.h"
#include "path.h"
#include "pattern.h"
#include "terminal.h"

namespace quorv {

namespace {

// The names that `pattern` (the name part of a search) finds: as it is,
// and, typed on a UTF-8 command line, as the Shift JIS a DOS tree spells
// it (遊戯._ finds the Shift JIS 遊戯._ too).
struct NameMatcher {
  explicit NameMatcher(const std::string& name_pattern)
      : pattern(name_pattern) {
    if (!kNamesAreShiftJis && is_utf8(pattern)) {
      shift_jis = utf8_to_cp932(pattern);
      if (shift_jis == pattern) shift_jis.reset();
    }
  }
  bool operator()(std::string_view name) const {
    return match_pattern(pattern, name) ||
           (shift_jis && match_pattern(*shift_jis, name));
  }
  std::string pattern;
  std::optional<std::string> shift_jis;
};

// One operand's search out of its directory's `listing`, as a pattern:
// what it matches, in ascending byte order.
Search search_in(const Listing& listing, const PathParts& parts) {
  Search search;
  search.dir = parts.dir;
  const NameMatcher matches(parts.name);
  for (const FoundFile& file : listing.files) {
    if (matches(file.name)) search.paths.push_back(parts.dir + file.name);
  }
  std::sort(search.paths.begin(), search.paths.end());
  return search;
}

}  // namespace

std::vector<Search> find_menus(Disk& disk,
                               const std::vector<std::string>& operands) {
  // Several operands are most often what the shell made of one pattern:
  // each the exact name of a menu. Their folder is listed once for all of
  // them, and each name is looked up, not matched against every other.
  const bool exact = operands.size() > 1;
  std::vector<PathParts> parts;
  std::map<std::string, std::vector<std::size_t>> by_dir;
  for (std::size_t i = 0; i < operands.size(); ++i) {
    parts.push_back(split_path(operands[i]));
    by_dir[parts.back().dir].push_back(i);
  }
  std::vector<Search> searches(operands.size());
  for (const auto& [dir, members] : by_dir) {
    std::optional<NameMatcher> only;
    if (!exact) only.emplace(parts[members.front()].name);
    const Listing listing = disk.list_menus(
        dir, [&](std::string_view name) { return !only || (*only)(name); });
    std::set<std::string_view> names;
    if (exact) {
      for (const FoundFile& file : listing.files) names.insert(file.name);
    }
    for (const std::size_t i : members) {
      if (names.count(parts[i].name) != 0) {
        searches[i].dir = parts[i].dir;
        searches[i].paths = {operands[i]};
      } else {
        searches[i] = search_in(listing, parts[i]);
      }
    }
    // A folder that failed is said once, with the first operand in it.
    Search& first = searches[members.front()];
    first.ok = listing.ok || listing.missing;
    first.missing = listing.missing;
    first.reason = listing.reason;
    for (const std::size_t i : members) {
      searches[i].listed = listing.ok;
    }
  }
  return searches;
}

}  // namespace quorv
