#ifndef QUORV_SEARCH_H_
#define QUORV_SEARCH_H_

// The search for menu files that the operands name, asked of a Disk.

#include <string>
#include <vector>

#include "disk.h"

namespace quorv {

struct Search {
  std::string dir;                 // The pattern's directory, as spelled.
  std::vector<std::string> paths;  // What it found, in ascending byte order.
  // False when the directory was there but could not be listed to its end;
  // `paths` then holds what was found before the failure.
  bool ok = true;
  bool missing = false;  // The directory does not exist; `ok` stays true.
  std::string reason;    // Why not, in the host's words.
  // False when the directory's listing failed, here or for an operand
  // before this one in the same directory, which carries the failure.
  bool listed = true;
};

// The searches of the operands, one for each, listing each directory once.
// A single operand is a pattern. Of several, one that is the exact name of
// an ordinary file stands for that file alone (the shell has expanded the
// pattern already: a file named *._ must not bring every menu again, nor
// MAIN._ bring main._), and any other is a pattern.
std::vector<Search> find_menus(Disk& disk,
                               const std::vector<std::string>& operands);

}  // namespace quorv

#endif  // QUORV_SEARCH_H_
