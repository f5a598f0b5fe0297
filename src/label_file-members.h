#ifndef QUORV_LABEL_FILE_MEMBERS_H_
#define QUORV_LABEL_FILE_MEMBERS_H_

// LabelFile's members, the same on every host: included by each host's
// label writer once its LabelFile::Held is complete. Held lives in the
// LabelFile's own bytes, so that a label's inspection allocates nothing.

#include <cstddef>
#include <new>
#include <utility>

#include "label_writer.h"

namespace quorv {

static_assert(sizeof(LabelFile::Held) <= 320 &&
              alignof(LabelFile::Held) <= alignof(std::max_align_t));

LabelFile::LabelFile() { new (bytes_) Held(); }
LabelFile::~LabelFile() { held().~Held(); }
LabelFile::LabelFile(LabelFile&& other) noexcept {
  new (bytes_) Held(std::move(other.held()));
}
LabelFile& LabelFile::operator=(LabelFile&& other) noexcept {
  held() = std::move(other.held());
  return *this;
}
std::string_view LabelFile::head() const { return held().old.bytes(); }

}  // namespace quorv

#endif  // QUORV_LABEL_FILE_MEMBERS_H_
