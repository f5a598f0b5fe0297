#ifndef QUORV_LATER_ENTRIES_H_
#define QUORV_LATER_ENTRIES_H_

// Labels that several entries of a run name, learned before any of them is
// written, so that each is written once, by the last (Run::named_again).

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "run.h"
#include "text_reader.h"

namespace quorv {

// Counts the entries of the menu `path`, open as `file`, whose base name is
// its own, before it is read: from memory where it fits in the block of
// `ahead` (which then reads it from its start), else by reading `ahead` to
// its end; then `again` reads it from its start.
void count_ahead(Run& run, const std::string& path, std::FILE* file,
                 TextReader& ahead, std::unique_ptr<TextReader>& again);

// The menus of a base name that several share (they alone name its
// labels): their entries are counted, read without a word, before the
// first of them is read, so that a label several of them name is written
// once. after() tells when the last of them is read: what was counted may
// go then.
class SharedBases {
 public:
  // Notes in `run` the base names that several of `menus` share.
  SharedBases(Run& run, const std::vector<std::string>& menus);
  void before(const std::string& path);
  bool after(const std::string& path);

 private:
  struct Group {
    std::vector<std::string> menus;
    std::size_t read = 0;  // Of them, read so far.
  };
  Group* group_of(const std::string& path);

  Run& run_;
  std::map<std::string, Group> bases_;
};

}  // namespace quorv

#endif  // QUORV_LATER_ENTRIES_H_
