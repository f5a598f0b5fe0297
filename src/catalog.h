#ifndef QUORV_CATALOG_H_
#define QUORV_CATALOG_H_

// The Japanese messages, which CMake writes from po/ja.po into the build
// tree (cmake/catalog.cmake): each English message with its translation,
// in no particular order. For a message with a plural, `english` is its
// singular, and `translated` the one form Japanese has.

#include <cstddef>

namespace quorv {

struct Translation {
  const char* english;
  const char* translated;
};

extern const Translation kJapanese[];
extern const std::size_t kJapaneseCount;

}  // namespace quorv

#endif  // QUORV_CATALOG_H_
