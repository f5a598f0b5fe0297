#ifndef QUORV_TEXT_READER_H_
#define QUORV_TEXT_READER_H_

// Reading a file as DOS text, in constant memory.

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace quorv {

// Reads a file as DOS text: every 0x0D byte is dropped and a 0x1A byte ends
// the file. Other bytes, NUL and 0xFF included, come through unchanged. The
// reader keeps one fixed block in memory however long the lines are.
class TextReader {
 public:
  explicit TextReader(std::FILE* file) : file_(file) {}
  // Reads `text`, which whole() gave, from memory.
  explicit TextReader(std::string_view text)
      : file_(nullptr), data_(text.data()), end_(text.size()), at_end_(true) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Hands out the next run of bytes of the current line, without its line
  // feed; a long line comes in several runs. `*ends_line` is set on the run
  // that closes a line (a last line without line feed is closed by an empty
  // run). The run stays valid until the next call. Returns false at the end
  // of the text, and on a read error, which failed() then tells.
  bool next(std::string_view* bytes, bool* ends_line);

  // The whole text as next() hands it out, CR bytes dropped, when it fits
  // in the reader's one block; reads that block if nothing was read yet.
  // Reading goes on from the start all the same.
  std::optional<std::string_view> whole();

  bool failed() const { return failed_; }
  // The host's reason for the failed read, or empty.
  const std::string& reason() const { return reason_; }

 private:
  bool fill();

  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::FILE* file_;
  std::array<char, kBlockSize> block_;
  const char* data_ = block_.data();  // The block, or a text in memory.
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
  std::string reason_;
  bool line_open_ = false;
};

// Reads the next whole line into `*line`, without its line feed, keeping at
// most `limit` bytes of it: the rest is read past, and `*cut` (if given)
// tells whether there was any. Returns false when no line is left.
bool read_line(TextReader& reader, std::string* line,
               std::size_t limit = std::string::npos, bool* cut = nullptr);

}  // namespace quorv

#endif  // QUORV_TEXT_READER_H_
