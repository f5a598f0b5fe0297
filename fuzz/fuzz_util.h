#ifndef QUORV_FUZZ_UTIL_H_
#define QUORV_FUZZ_UTIL_H_

// Shared pieces of the fuzz harnesses: a failed invariant aborts with a
// message, so libFuzzer keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace quorv_fuzz {

inline void check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// The lines of a DOS text, worked out the slow, obvious way: the text ends
// at the first 0x1A, CRs vanish, a last line needs no line feed.
inline std::vector<std::string> dos_lines(std::string_view data) {
  data = data.substr(0, data.find('\x1A'));
  std::vector<std::string> lines(1);
  for (char byte : data) {
    if (byte == '\r') continue;
    if (byte == '\n') {
      lines.emplace_back();
    } else {
      lines.back().push_back(byte);
    }
  }
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// A read-only stream over bytes in memory.
class MemoryFile {
 public:
  explicit MemoryFile(std::string_view data) : copy_(data) {
    // fmemopen wants a non-empty buffer; the size still says how much.
    copy_.push_back('\0');
    file_ = fmemopen(copy_.data(), data.size(), "rb");
    check(file_ != nullptr, "fmemopen");
  }
  ~MemoryFile() { std::fclose(file_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::string copy_;
  std::FILE* file_ = nullptr;
};

// A write stream whose bytes can be read back at any moment.
class Capture {
 public:
  Capture() {
    file_ = open_memstream(&buffer_, &size_);
    check(file_ != nullptr, "open_memstream");
  }
  ~Capture() {
    std::fclose(file_);
    std::free(buffer_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* get() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_ = nullptr;
};

}  // namespace quorv_fuzz

#endif  // QUORV_FUZZ_UTIL_H_
