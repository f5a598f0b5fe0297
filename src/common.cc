#include "common.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bytes.h"

namespace quorv {

namespace {

// Wildcard match of one field: '*' any run, '?' one byte. Backtracks only to
// the last '*', which keeps it linear in practice and quadratic at worst.
bool match_field(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                fold_case(pattern[p]) == fold_case(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::pair<std::string_view, std::string_view> split_extension(
    std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

PathParts split_path(std::string_view path, PathStyle style) {
  // '/' is never a trail byte, so the POSIX split may go byte by byte.
  std::size_t end = path.rfind('/') + 1;  // 0 when there is none.
  if (style == PathStyle::kDos) {
    std::size_t separator = 0;
    std::size_t colon = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const unsigned char byte = path[i];
      if (starts_pair(path, i)) {
        ++i;
      } else if (byte == '\\' || byte == '/') {
        separator = i + 1;
      } else if (byte == ':') {
        colon = i + 1;
      }
    }
    end = separator != 0 ? separator : colon;
  }
  return {std::string(path.substr(0, end)), std::string(path.substr(end))};
}

std::string_view base_name(std::string_view name) {
  return name.substr(0, name.find('.'));
}

bool match_pattern(std::string_view pattern, std::string_view name) {
  const auto [pattern_name, pattern_ext] = split_extension(pattern);
  const auto [name_name, name_ext] = split_extension(name);
  return match_field(pattern_name, name_name) &&
         match_field(pattern_ext, name_ext);
}

bool TextReader::fill() {
  // A short read has met the end already: no read more to learn it.
  if (at_end_ || std::feof(file_) != 0) return false;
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
  const char* const start = block_.data() + pos_;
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
