/*
 * Runs the file layer against the real file system: listing a folder, opening input, replacing
 * output, finding the program's own path and reading text in runs and lines. The file tests each
 * fill a ScopedTempDir with ordinary files, links, FIFOs or folders, so none relies on what
 * another left behind. A FileId filled in by open_input is handed to replace_file, which must then
 * refuse that file under other names too. Several cases need Linux's /dev and /proc.
 */
#include "platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "test_util.h"

namespace quorv {
namespace {

using quorv_test::read_file;
using quorv_test::ScopedTempDir;
using quorv_test::write_file;

mode_t mode_of(const std::string& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so a
  // result compares directly with a value such as 0640.
  return info.st_mode & 07777;
}

TEST(ListFiles, ListsVisibleOrdinaryFilesThatAreWanted) {
  ScopedTempDir dir;
  write_file(dir / "file", "x");
  write_file(dir / "other", "x");
  write_file(dir / ".hidden", "x");
  std::filesystem::create_directory(dir / "sub");
  // Links are judged by their target: "link" is listed like the file behind it, "dangling" has no
  // target and is left out.
  std::filesystem::create_symlink(dir / "file", dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const auto all = [](std::string_view) { return true; };
  auto names = list_files(dir.path().string() + "/", all);
  ASSERT_TRUE(names.has_value());
  // Directory order is unspecified, so the names are sorted before the comparison.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"file", "link", "other"}));

  names = list_files(dir.path().string() + "/",
                     [](std::string_view name) { return name != "other"; });
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"file", "link"}));

  // /dev/null is a character device, so it must be missing even though the filter wants every
  // name.
  names = list_files("/dev/", all);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(std::count(names->begin(), names->end(), "null"), 0);
  // A folder that can't be read gives no value, which callers can tell from an empty list.
  EXPECT_FALSE(list_files(dir / "missing", all).has_value());
}

TEST(OpenInput, OpensOrdinaryFilesOnlyAndNeverWaits) {
  ScopedTempDir dir;
  write_file(dir / "file", "abc");
  std::filesystem::create_hard_link(dir / "file", dir / "hardlink");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "sub");

  FileId id;
  FileId other_id;
  std::unique_ptr<std::FILE, FileCloser> file(open_input(dir / "file", &id));
  ASSERT_TRUE(file);
  std::unique_ptr<std::FILE, FileCloser> same(
      open_input(dir / "hardlink", &other_id));
  ASSERT_TRUE(same);
  // Hard links are two names of one inode, so the ids must be equal although the paths differ.
  EXPECT_TRUE(id == other_id);

  // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open_input(dir / "fifo", &id), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(open_input(dir / "sub", &id), nullptr);
  EXPECT_EQ(open_input(dir / "missing", &id), nullptr);
  EXPECT_EQ(open_input("/dev/zero", &id), nullptr);
}

TEST(ReplaceFile, CreatesOrEmptiesAndKeepsAttributes) {
  ScopedTempDir dir;
  EXPECT_EQ(replace_file(dir / "new", "ab\r\n", nullptr),
            WriteResult::kWritten);
  EXPECT_EQ(read_file(dir / "new"), "ab\r\n");

  // The old content is longer than the new, so a write without truncation would leave a visible
  // tail.
  write_file(dir / "old", "a much longer old content\r\n");
  ASSERT_EQ(::chmod((dir / "old").c_str(), 0640), 0);
  EXPECT_EQ(replace_file(dir / "old", "x\r\n", nullptr), WriteResult::kWritten);
  EXPECT_EQ(read_file(dir / "old"), "x\r\n");
  EXPECT_EQ(mode_of(dir / "old"), 0640u);

  // Empty content still has to create the file.
  EXPECT_EQ(replace_file(dir / "empty", "", nullptr), WriteResult::kWritten);
  EXPECT_EQ(read_file(dir / "empty"), "");
}

TEST(ReplaceFile, RefusesWhatIsNoFileWithoutWaiting) {
  ScopedTempDir dir;
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(replace_file(dir / "sub", "x", nullptr), WriteResult::kCantCreate);
  EXPECT_EQ(replace_file(dir / "fifo", "x", nullptr), WriteResult::kCantCreate);
  EXPECT_EQ(replace_file(dir / "missing/x", "x", nullptr),
            WriteResult::kCantCreate);
  // A NUL byte would cut the name short at "file".
  write_file(dir / "file", "keep");
  // The length 3 is needed: built from the bare literal, the string would end at its first NUL and
  // be empty.
  EXPECT_EQ(replace_file(dir / "file" + std::string("\0/x", 3), "x", nullptr),
            WriteResult::kCantCreate);
  EXPECT_EQ(read_file(dir / "file"), "keep");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(ReplaceFile, RefusesFifoEvenWithReader) {
  ScopedTempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // O_NONBLOCK lets this open return without a writer. With a reader present, a non-blocking open
  // for writing would succeed too, so the refusal must come from the file type and not from a
  // failed open.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(replace_file(fifo, "x", nullptr), WriteResult::kCantCreate);
  char byte;
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // Nothing was written into it.
  ::close(reader);
}

TEST(ReplaceFile, ReportsFailedWrites) {
  ScopedTempDir dir;
  // /dev/full opens normally and fails each write with ENOSPC, which separates kCantWrite from
  // kCantCreate.
  std::filesystem::create_symlink("/dev/full", dir / "full");
  EXPECT_EQ(replace_file(dir / "full", "x\r\n", nullptr),
            WriteResult::kCantWrite);
  // A device that takes the bytes counts as written, whereas open_input refuses devices such as
  // /dev/zero.
  std::filesystem::create_symlink("/dev/null", dir / "null");
  EXPECT_EQ(replace_file(dir / "null", "x\r\n", nullptr),
            WriteResult::kWritten);
}

TEST(ReplaceFile, LeavesTheKeptFileUntouchedByAnyName) {
  ScopedTempDir dir;
  write_file(dir / "X.3_", "menu bytes\n");
  std::filesystem::create_hard_link(dir / "X.3_", dir / "alias");
  std::filesystem::create_symlink(dir / "X.3_", dir / "link");
  FileId menu;
  std::unique_ptr<std::FILE, FileCloser> file(open_input(dir / "X.3_", &menu));
  ASSERT_TRUE(file);
  // The same inode is reached directly, by hard link and by symbolic link, so comparing path
  // strings would miss two of the three.
  for (const char* name : {"X.3_", "alias", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(replace_file(dir / name, "label\r\n", &menu),
              WriteResult::kCantCreate);
  }
  // Intact content shows that the refusal comes before any truncation.
  EXPECT_EQ(read_file(dir / "X.3_"), "menu bytes\n");
  EXPECT_EQ(replace_file(dir / "other", "label\r\n", &menu),
            WriteResult::kWritten);
}

TEST(OwnPath, UsesGivenPathOrSearchesPath) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const PathParts parts = split_path(self);
  EXPECT_EQ(own_path("./some/where"), "./some/where");
  EXPECT_EQ(own_path("/abs/quorv"), "/abs/quorv");

  const char* saved = std::getenv("PATH");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved_path = saved ? saved : "";
  ::setenv("PATH", ("/nonexistent:" + parts.dir).c_str(), 1);
  EXPECT_EQ(own_path(parts.name.c_str()), parts.dir + "/" + parts.name);
  // Not on PATH: the executable's own location.
  EXPECT_EQ(own_path("no-such-command-here"), self);
  EXPECT_EQ(own_path(nullptr), self);
  ::setenv("PATH", saved_path.c_str(), 1);
}

// TextReader is driven by real files: its job is what reaches the scanners.
std::vector<std::string> read_lines(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  TextReader reader(file.get());
  std::vector<std::string> lines;
  std::string line;
  while (read_line(reader, &line)) lines.push_back(line);
  // read_line returns false both at the end and on an error; only failed() tells them apart.
  EXPECT_FALSE(reader.failed());
  return lines;
}

TEST(TextReader, DropsCarriageReturnsAndStopsAtEndOfFileByte) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Only a line feed ends a line, and carriage returns vanish anywhere: "a\r\r\nb\rc\r\n" gives
  // "a" and "bc". Byte 0x1A ends the text without adding an empty line. The literals are split
  // after \x1A because a following "a" or "c" would be read as another hex digit.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\r\nb\rc\r\n", {"a", "bc"}},
      {"one\rtwo\rthree\r", {"onetwothree"}},
      {"a\nb\x1A"
       "c\nd\n",
       {"a", "b"}},
      {"a\n\x1A", {"a"}},
      {"\x1A"
       "a\n",
       {}},
      {std::string("\0\xFF\n", 3), {std::string("\0\xFF", 2)}},
      {"\x81\n\x95\x5C\r\n", {"\x81", "\x95\x5C"}},
  };
  ScopedTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_file(dir / "text", c.bytes);
    EXPECT_EQ(read_lines(dir / "text"), c.lines);
  }
}

TEST(TextReader, HandsOutLongLinesInBoundedRuns) {
  ScopedTempDir dir;
  const std::string long_line(1000000, 'x');
  // The last line has no line feed, yet must still be reported as ended.
  write_file(dir / "text", long_line + "\r\nshort\n" + long_line);
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen((dir / "text").c_str(), "rb"));
  TextReader reader(file.get());
  std::vector<std::size_t> line_lengths;
  std::size_t length = 0;
  std::size_t longest_run = 0;
  std::string_view bytes;
  bool ends_line = false;
  // Runs are summed until ends_line is set. A line of 1000000 bytes needs at least 16 runs of up
  // to 65536.
  while (reader.next(&bytes, &ends_line)) {
    length += bytes.size();
    longest_run = std::max(longest_run, bytes.size());
    if (ends_line) {
      line_lengths.push_back(length);
      length = 0;
    }
  }
  EXPECT_EQ(line_lengths, (std::vector<std::size_t>{1000000, 5, 1000000}));
  EXPECT_LE(longest_run, 64u * 1024u);
}

TEST(TextReader, ReportsReadErrors) {
  ScopedTempDir dir;
  // Reading a directory stream fails with EISDIR on Linux.
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(dir.path().c_str(), "rb"));
  // Opening a directory for reading succeeds; the error appears only at the first read.
  ASSERT_TRUE(file);
  TextReader reader(file.get());
  std::string line;
  EXPECT_FALSE(read_line(reader, &line));
  EXPECT_TRUE(reader.failed());
}

}  // namespace
}  // namespace quorv
