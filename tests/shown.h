#ifndef QUORV_TESTS_SHOWN_H_
#define QUORV_TESTS_SHOWN_H_

// A message as text, each name in [] and each menu or host text in {}: so
// the tests see what a Report would escape or convert, and as what.

#include <string>
#include <vector>

#include "report.h"

namespace quorv_test {

inline std::string shown(const quorv::Message& message) {
  std::string out;
  for (const quorv::Piece& piece : message) {
    switch (piece.kind) {
      case quorv::Piece::kWords:
        out += piece.bytes;
        break;
      case quorv::Piece::kName:
        out += "[" + piece.bytes + "]";
        break;
      case quorv::Piece::kText:
        out += "{" + piece.bytes + "}";
        break;
    }
  }
  return out;
}

inline std::vector<std::string> shown(
    const std::vector<quorv::Message>& lines) {
  std::vector<std::string> out;
  for (const quorv::Message& line : lines) out.push_back(shown(line));
  return out;
}

}  // namespace quorv_test

#endif  // QUORV_TESTS_SHOWN_H_
