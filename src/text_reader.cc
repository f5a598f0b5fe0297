#include "text_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorv {

bool TextReader::fill() {
  // A short read has met the end already: no read more to learn it.
  if (at_end_ || file_ == nullptr || std::feof(file_) != 0) return false;
  errno = 0;
  std::size_t count = std::fread(block_.data(), 1, block_.size(), file_);
  if (count == 0) {
    const int error = errno;
    failed_ = std::ferror(file_) != 0;
    if (failed_) reason_ = std::strerror(error != 0 ? error : EIO);
    at_end_ = true;
    return false;
  }
  if (const void* sub = std::memchr(block_.data(), 0x1A, count)) {
    count = static_cast<const char*>(sub) - block_.data();
    at_end_ = true;
  }
  char* const first = block_.data();
  end_ = std::remove(first, first + count, '\r') - first;
  pos_ = 0;
  return true;
}

bool TextReader::next(std::string_view* bytes, bool* ends_line) {
  while (pos_ == end_) {
    if (!fill()) {
      // A line cut short by a read error is dropped, not taken as whole.
      if (!line_open_ || failed_) return false;
      // The file ended inside a line: close it with an empty run.
      line_open_ = false;
      *bytes = std::string_view();
      *ends_line = true;
      return true;
    }
  }
  const char* const start = data_ + pos_;
  const std::size_t available = end_ - pos_;
  if (const void* feed = std::memchr(start, '\n', available)) {
    const std::size_t length = static_cast<const char*>(feed) - start;
    *bytes = std::string_view(start, length);
    *ends_line = true;
    line_open_ = false;
    pos_ += length + 1;
  } else {
    *bytes = std::string_view(start, available);
    *ends_line = false;
    line_open_ = true;
    pos_ = end_;
  }
  return true;
}

std::optional<std::string_view> TextReader::whole() {
  if (file_ != nullptr && pos_ == 0 && end_ == 0 && !at_end_) fill();
  // Only a first block that ends the file holds it whole.
  if (pos_ != 0 || failed_ ||
      !(at_end_ || (file_ != nullptr && std::feof(file_) != 0))) {
    return std::nullopt;
  }
  return std::string_view(data_, end_);
}

bool read_line(TextReader& reader, std::string* line, std::size_t limit,
               bool* cut) {
  line->clear();
  if (cut != nullptr) *cut = false;
  std::string_view bytes;
  bool ends_line = false;
  while (reader.next(&bytes, &ends_line)) {
    const std::size_t room = limit - line->size();
    if (bytes.size() > room && cut != nullptr) *cut = true;
    line->append(bytes.substr(0, room));
    if (ends_line) return true;
  }
  return false;
}

}  // namespace quorv
