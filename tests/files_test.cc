#include "files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "label_writer.h"
#include "run.h"
#include "shadow_disk.h"
#include "test_util.h"
#include "text_reader.h"

namespace quorv {
namespace {

using quorv_test::read_file;
using quorv_test::ScopedTempDir;
using quorv_test::write_file;

// Of the seven entries made here, three come back with the accept-all filter. The link to "file"
// counts because its target is an ordinary file, while the dangling link, the dot file, the folder
// and the FIFO are left out although the filter would take them.
TEST(ListFiles, ListsVisibleOrdinaryFilesThatAreWanted) {
  ScopedTempDir dir;
  write_file(dir / "file", "x");
  write_file(dir / "other", "x");
  write_file(dir / ".hidden", "x");
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const auto all = [](std::string_view) { return true; };
  // Directory order is not defined, so the names are sorted before they are compared. The check on
  // `ok` sits in here so that a failed listing shows its reason and not just an empty list.
  const auto names = [](const Listing& listing) {
    EXPECT_TRUE(listing.ok) << listing.reason;
    std::vector<std::string> found;
    for (const FoundFile& file : listing.files) found.push_back(file.name);
    std::sort(found.begin(), found.end());
    return found;
  };
  EXPECT_EQ(names(list_files(dir.path().string() + "/", all)),
            (std::vector<std::string>{"file", "link", "other"}));
  EXPECT_EQ(
      names(list_files(dir.path().string() + "/",
                       [](std::string_view name) { return name != "other"; })),
      (std::vector<std::string>{"file", "link"}));
  // What /dev holds differs between hosts, so only one name is looked for: "null" is a character
  // device and must be left out even when every name is wanted.
  const std::vector<std::string> devices = names(list_files("/dev/", all));
  EXPECT_EQ(std::count(devices.begin(), devices.end(), "null"), 0);

  // Two failures that callers can tell apart: `missing` is set only when nothing is there, while a
  // path that runs through an ordinary file fails with `missing` left false.
  const Listing missing = list_files(dir / "missing", all);
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.missing);
  EXPECT_EQ(missing.reason, "No such file or directory");
  const Listing file = list_files(dir / "file/", all);
  EXPECT_FALSE(file.ok);
  EXPECT_FALSE(file.missing);
  EXPECT_EQ(file.reason, "Not a directory");
}

TEST(OpenInput, OpensOrdinaryFilesOnlyAndNeverWaits) {
  ScopedTempDir dir;
  write_file(dir / "file", "abc");
  std::filesystem::create_hard_link(dir / "file", dir / "hardlink");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "sub");

  const InputFile file = open_input(dir / "file");
  ASSERT_TRUE(file.file);
  EXPECT_EQ(file.stamp.size, 3);
  // A hard link is a second name for the same inode, so equal ids show that `id` stands for the
  // file and not for the path it was opened by.
  const InputFile same = open_input(dir / "hardlink");
  ASSERT_TRUE(same.file);
  EXPECT_TRUE(file.id == same.id);

  // The time limit covers all the refused opens together. Nobody opens the FIFO for writing, so a
  // plain blocking open for reading would not return at all.
  const auto start = std::chrono::steady_clock::now();
  struct Case {
    std::string path;
    bool missing;
    std::string reason;
  };
  // Of these refusals only a name that does not exist counts as missing; "file/x" fails because
  // "file" is no folder. A directory gets the system's own error text, while a FIFO and a device
  // share one fixed text.
  const Case refused[] = {
      {dir / "fifo", false, "not an ordinary file"},
      {dir / "sub", false, "Is a directory"},
      {dir / "missing", true, "No such file or directory"},
      {dir / "file/x", false, "Not a directory"},
      {"/dev/zero", false, "not an ordinary file"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    const InputFile in = open_input(c.path);
    EXPECT_FALSE(in.file);
    EXPECT_EQ(in.missing, c.missing);
    EXPECT_EQ(in.reason, c.reason);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(OpenInput, StampShowsAWriteBetweenTwoLooks) {
  ScopedTempDir dir;
  write_file(dir / "menu", "abc");
  // The file stays open across the second write, and both looks go through this handle and not
  // through the name.
  const InputFile in = open_input(dir / "menu");
  ASSERT_TRUE(in.file);
  EXPECT_EQ(stamp_of(in.file.get()), std::optional<FileStamp>(in.stamp));
  // The same size as before: only the times tell.
  write_file(dir / "menu", "xyz");
  EXPECT_NE(stamp_of(in.file.get()), std::optional<FileStamp>(in.stamp));
}

// A stamp keeps the host's seconds and nanoseconds apart: as one count of
// nanoseconds, dates past 2262 would overflow (a sanitized build aborts).
TEST(OpenInput, StampKeepsEveryDateTheFileSystemStores) {
  ScopedTempDir dir;
  const std::string menu = dir / "menu";
  write_file(menu, "abc");
  struct Case {
    std::int64_t seconds;
    long nanoseconds;
  };
  // The largest int64 is 9223372036854775807, or about 9223372036.85 seconds in nanoseconds, so
  // 9223372037 is the first whole second that no longer fits as one such count. The negative entry
  // covers dates before 1970.
  const Case dates[] = {
      {-11644473600, 0},           // 1601, where Windows' clock starts.
      {0, 0},                      // 1970.
      {2147483648, 1},             // Past 2038.
      {9223372037, 0},             // Past 2262, beyond int64 nanoseconds.
      {13569465600, 999999999},    // 2400.
      {INT64_MAX / 2, 500000000},  // Far beyond what most file systems keep.
  };
  for (const Case& c : dates) {
    SCOPED_TRACE(c.seconds);
    const struct timespec times[2] = {{c.seconds, c.nanoseconds},
                                      {c.seconds, c.nanoseconds}};
    // Which dates can be set depends on the file system under the temporary folder. A date it
    // refuses is skipped and not failed, so the checks below run just for dates that were really
    // stored.
    if (::utimensat(AT_FDCWD, menu.c_str(), times, 0) != 0) continue;
    struct stat info;
    ASSERT_EQ(::stat(menu.c_str(), &info), 0);
    // A file system that cannot hold the date keeps another one.
    if (info.st_mtim.tv_sec != c.seconds) continue;
    const InputFile in = open_input(menu);
    ASSERT_TRUE(in.file);
    EXPECT_EQ(in.stamp.modified, c.seconds);
    EXPECT_EQ(in.stamp.modified_fraction, c.nanoseconds);
    EXPECT_EQ(stamp_of(in.file.get()), std::optional<FileStamp>(in.stamp));
    const struct timespec later[2] = {{c.seconds, c.nanoseconds + 1},
                                      {c.seconds, c.nanoseconds + 1}};
    // The nanosecond field must stay below 1000000000, so the 2400 entry with 999999999 has no
    // later value within the same second and is left out. For the others a step of one nanosecond,
    // such as 1 to 2 in the 2038 entry, must already change the stamp.
    if (c.nanoseconds < 999999999 &&
        ::utimensat(AT_FDCWD, menu.c_str(), later, 0) == 0) {
      EXPECT_NE(stamp_of(in.file.get()), std::optional<FileStamp>(in.stamp));
    }
  }
}

// Closes a descriptor at the end of its scope.
struct FdCloser {
  // Owned from construction on. A copy of the struct would close the same number twice, so keep
  // one object for each descriptor.
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Whether someone holds the run's lock on the folder `path`: it is on the
// folder itself, so a lock of one's own cannot be had.
bool held_locked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A flock lock belongs to the open file description, so this fresh open conflicts even with a
  // lock held by the same process. LOCK_NB gives the answer at once, and if the lock is obtained
  // after all, the close below drops it again.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

// Holds `path` for a real run and takes its lock.
FolderHold hold_and_lock(LabelWriter& writer, const std::string& path,
                         const std::function<void()>& on_wait) {
  writer.hold(path);
  return writer.lock(false, on_wait);
}

TEST(HoldFolder, SecondHolderWaitsUntilTheFirstLetsGo) {
  ScopedTempDir dir;
  const std::string path = dir.path().string() + "/";
  int go[2];
  int waiting[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(waiting), 0);
  // Forked before the first lock is taken, so that the child holds no copy
  // of it.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(go[1]);
    ::close(waiting[0]);
    char start;
    if (::read(go[0], &start, 1) != 1) ::_exit(2);
    // Says when it starts to wait, then holds the lock once it is free.
    bool waited = false;
    LabelWriter second;
    hold_and_lock(second, path, [&] {
      waited = true;
      (void)!::write(waiting[1], "w", 1);
    });
    ::_exit(held_locked(path) && waited ? 0 : 1);
  }
  // Each side keeps only its own ends: a child that dies early is an end
  // of file here, and a failed assertion here is one for the child.
  ::close(go[0]);
  ::close(waiting[1]);
  const FdCloser close_go{go[1]};
  const FdCloser close_waiting{waiting[0]};
  std::optional<LabelWriter> first;
  first.emplace();
  hold_and_lock(*first, path, [] { ADD_FAILURE() << "waited"; });
  ASSERT_TRUE(held_locked(path));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(waiting[0], &byte, 1), 1) << "the child did not wait";
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "did not wait";
  first.reset();
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The lock is on the directory itself, whoever asks.
  EXPECT_FALSE(held_locked(path));
  LabelWriter again;
  hold_and_lock(again, path, [] {});
  EXPECT_TRUE(held_locked(path));
}

TEST(HoldFolder, MissingFolderGivesNoLockAndNoWait) {
  ScopedTempDir dir;
  const auto never = [] { ADD_FAILURE() << "waited"; };
  // Not there: every label fails and says so, so no notice is due.
  for (const std::string& missing : {dir / "missing/", dir / "file/"}) {
    SCOPED_TRACE(missing);
    write_file(dir / "file", "x");
    LabelWriter writer;
    EXPECT_EQ(hold_and_lock(writer, missing, never).not_locked, "");
  }
  LabelWriter here;
  EXPECT_EQ(hold_and_lock(here, "", never).not_locked, "");
  EXPECT_TRUE(held_locked("."));
  // The hold tells of a missing lock file, and makes it only with the lock.
  const std::string fresh = dir / "fresh";
  ASSERT_EQ(::mkdir(fresh.c_str(), 0755), 0);
  LabelWriter first;
  EXPECT_TRUE(first.hold(fresh + "/").lock_file_missing);
  EXPECT_FALSE(held_locked(fresh));
  EXPECT_FALSE(std::filesystem::exists(fresh + "/.quorv-lock"));
  EXPECT_EQ(first.lock(false, never).not_locked, "");
  EXPECT_TRUE(held_locked(fresh));
  EXPECT_TRUE(std::filesystem::exists(fresh + "/.quorv-lock"));
  // A dry run takes no lock.
  LabelWriter dry;
  dry.hold(dir.path().string() + "/");
  EXPECT_EQ(dry.lock(true, never).not_locked, "");
  EXPECT_FALSE(held_locked(dir.path().string()));
}

TEST(OpenStream, ReadsFifosAndStandardInputButNoDirectory) {
  ScopedTempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opening a FIFO for writing blocks until a reader comes, so one process doing both in turn
  // would hang; the child does the writing.
  const pid_t writer = ::fork();
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ::_exit(fd >= 0 && ::write(fd, "md 1\n", 5) == 5 ? 0 : 1);
  }
  const InputFile in = open_stream(fifo);
  ASSERT_TRUE(in.file) << in.reason;
  char bytes[16] = {};
  // Asks for 16 bytes and gets 5: fread comes back short once the child has exited and closed the
  // writing end. The zeroed array ends the text for the string comparison below.
  EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, in.file.get()), 5u);
  EXPECT_STREQ(bytes, "md 1\n");
  int status = 0;
  ::waitpid(writer, &status, 0);
  EXPECT_EQ(status, 0);

  const InputFile sub = open_stream(dir.path().string());
  EXPECT_FALSE(sub.file);
  EXPECT_EQ(sub.reason, "Is a directory");
  EXPECT_TRUE(open_stream(dir / "missing").missing);
}

struct stat stat_of(const std::string& path) {
  // Symbolic links are followed, so this describes the target. A failed stat is recorded as a test
  // failure along with the path.
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// A label written, or looked at, as a run does it: the host's inspection
// and acts, judged in between.
WriteStatus write_label(Disk& disk, const std::string& path,
                        std::string_view contents, const WriteRules& rules) {
  LabelFolder folder;
  return put_label(disk, folder, path, contents, rules);
}
WriteStatus probe_label(Disk& disk, const std::string& path,
                        std::string_view contents, const WriteRules& rules) {
  LabelFolder folder;
  folder.presume = false;
  ShadowDisk shadow(disk);
  return put_label(shadow, folder, path, contents, rules);
}

// One label file goes through every case. Its inode and mode are fixed before the loop and
// compared after each write, so a label that was swapped for a new file, and not rewritten in
// place, would be noticed.
TEST(ReplaceFile, WritesOnlyBytesThatDifferAndKeepsTheFile) {
  HostDisk writer;
  ScopedTempDir dir;
  const std::string label = dir / "label";
  EXPECT_EQ(write_label(writer, label, "ab\r\n", {}).result,
            WriteResult::kCreated);
  EXPECT_EQ(read_file(label), "ab\r\n");
  ASSERT_EQ(::chmod(label.c_str(), 0640), 0);
  // The second name shows the same thing from outside: if the label were replaced by a new file,
  // "link" would keep the old bytes.
  std::filesystem::create_hard_link(label, dir / "link");
  const ino_t inode = stat_of(label).st_ino;

  struct Case {
    const char* old_bytes;
    const char* new_bytes;
    WriteResult result;
  };
  // The pairs cover growing, shrinking and empty contents on either side. In the last one the new
  // bytes are a prefix of the old, so comparing only the first four bytes would wrongly find them
  // equal; the tail has to be noticed and cut off.
  const Case cases[] = {
      {"ab\r\n", "ab\r\n", WriteResult::kUnchanged},
      {"ab\r\n", "xy\r\n", WriteResult::kChanged},
      {"ab\r\n", "longer text\r\n", WriteResult::kChanged},
      {"a much longer old text\r\n", "x\r\n", WriteResult::kChanged},
      {"", "x\r\n", WriteResult::kChanged},
      {"x\r\n", "", WriteResult::kChanged},
      {"", "", WriteResult::kUnchanged},
      {"ab\r\ntail", "ab\r\n", WriteResult::kChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_bytes) + " -> " + c.new_bytes);
    write_file(label, c.old_bytes);
    // Far in the past, so that a new time cannot be mistaken for it.
    const struct timespec past[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, label.c_str(), past, 0), 0);
    EXPECT_EQ(write_label(writer, label, c.new_bytes, {}).result, c.result);
    EXPECT_EQ(read_file(label), c.new_bytes);
    EXPECT_EQ(read_file(dir / "link"), c.new_bytes);
    const struct stat info = stat_of(label);
    EXPECT_EQ(info.st_ino, inode);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // This holds for the kUnchanged cases too: the bytes stay as they were, yet the modification
    // time must move on from 1000.
    EXPECT_GT(info.st_mtime, 1000);
  }
}

TEST(ReplaceFile, RefusesWhatIsNoFileWithoutWaiting) {
  HostDisk writer;
  ScopedTempDir dir;
  std::filesystem::create_directory(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(write_label(writer, dir / "sub", "x", {}).result,
            WriteResult::kCantCreate);
  EXPECT_EQ(write_label(writer, dir / "fifo", "x", {}).result,
            WriteResult::kCantCreate);
  // The parent folder does not exist, and writing a label does not make it.
  EXPECT_EQ(write_label(writer, dir / "missing/x", "x", {}).result,
            WriteResult::kCantCreate);
  // A NUL byte would cut the name short at "file".
  write_file(dir / "file", "keep");
  // The explicit length 3 keeps the leading NUL in the string; without it the constructor would
  // stop there and add nothing to the path. Seen as a C string the path ends at "file", which
  // exists and must keep its contents.
  EXPECT_EQ(write_label(writer, dir / "file" + std::string("\0/x", 3), "x", {})
                .result,
            WriteResult::kCantCreate);
  EXPECT_EQ(read_file(dir / "file"), "keep");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Without a reader, a non-blocking open for writing fails by itself. With one it succeeds, so here
// the refusal has to come from the kind of file and not from a failed open.
TEST(ReplaceFile, RefusesFifoEvenWithReader) {
  HostDisk writer;
  ScopedTempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // O_NONBLOCK lets this open return although no writer is there yet.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(write_label(writer, fifo, "x", {}).result,
            WriteResult::kCantCreate);
  char byte;
  // A result of 0 is end of file: the FIFO is empty and no writing end is open any more. An end
  // left open would give -1 instead.
  EXPECT_EQ(::read(reader, &byte, 1), 0);  // Nothing was written into it.
  ::close(reader);
}

TEST(ReplaceFile, ReportsFailedWrites) {
  HostDisk writer;
  ScopedTempDir dir;
  // /dev/full can be opened, but writes to it fail for lack of space, so the result is kCantWrite
  // and not kCantCreate.
  std::filesystem::create_symlink("/dev/full", dir / "full");
  EXPECT_EQ(write_label(writer, dir / "full", "x\r\n", {}).result,
            WriteResult::kCantWrite);
  // /dev/null takes any write and reads as empty, so it can't already hold these bytes and the
  // result is kChanged.
  std::filesystem::create_symlink("/dev/null", dir / "null");
  EXPECT_EQ(write_label(writer, dir / "null", "x\r\n", {}).result,
            WriteResult::kChanged);
}

TEST(ReplaceFile, RefusesADeviceNodeThatNoSurveySaw) {
  HostDisk writer;
  if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root";
  ScopedTempDir dir;
  // Devices made after any survey (/dev/urandom's numbers, a loop device):
  // refused once opened, before a byte is written; /dev/null's numbers are
  // harmless.
  ASSERT_EQ(::mknod((dir / "random").c_str(), S_IFCHR | 0666, makedev(1, 9)),
            0);
  ASSERT_EQ(::mknod((dir / "loop").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
  ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  for (const char* name : {"random", "loop"}) {
    SCOPED_TRACE(name);
    const WriteStatus status = write_label(writer, dir / name, "x\r\n", {});
    EXPECT_EQ(status.result, WriteResult::kCantCreate);
    EXPECT_EQ(status.reason, "a device");
    // A look must give the same reason as the write, or a dry run would promise a label that is
    // then refused.
    EXPECT_EQ(probe_label(writer, dir / name, "x\r\n", {}).reason, "a device");
  }
  EXPECT_EQ(write_label(writer, dir / "null", "x\r\n", {}).result,
            WriteResult::kChanged);
}

TEST(ReplaceFile, LeavesTheKeptFileUntouchedByAnyName) {
  HostDisk writer;
  ScopedTempDir dir;
  write_file(dir / "X.3_", "menu bytes\n");
  std::filesystem::create_hard_link(dir / "X.3_", dir / "alias");
  std::filesystem::create_symlink(dir / "X.3_", dir / "link");
  const InputFile menu = open_input(dir / "X.3_");
  ASSERT_TRUE(menu.file);
  WriteRules rules;
  // The rule holds a pointer into `menu`, so `menu` must outlive every write that uses these
  // rules. The match is by file id, which is why the hard link and the symbolic link are refused
  // like the name itself.
  rules.keep = &menu.id;
  for (const char* name : {"X.3_", "alias", "link"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write_label(writer, dir / name, "label\r\n", rules).result,
              WriteResult::kCantCreate);
  }
  EXPECT_EQ(read_file(dir / "X.3_"), "menu bytes\n");
  // The same rules still let another name be created, so the refusals above come from the id.
  EXPECT_EQ(write_label(writer, dir / "other", "label\r\n", rules).result,
            WriteResult::kCreated);
}

// TextReader is driven by real files: its job is what reaches the scanners.
std::vector<std::string> read_lines(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  TextReader reader(file.get());
  std::vector<std::string> lines;
  std::string line;
  while (read_line(reader, &line)) lines.push_back(line);
  // read_line returns false both at the end and on an error; this check keeps a broken read from
  // passing as a short file.
  EXPECT_FALSE(reader.failed());
  return lines;
}

// Carriage returns vanish wherever they stand and only "\n" ends a line, so "one\rtwo\rthree\r" is
// a single line. The byte 0x1A ends the text even in mid-line: what stood before it is still a
// line, but right after a "\n" it adds no empty one.
TEST(TextReader, DropsCarriageReturnsAndStopsAtEndOfFileByte) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Some literals are split after \x1A because a hex escape takes in all hex digits that follow,
  // and "c" or "a" would become part of it. The NUL case needs explicit lengths for the same text
  // to survive as a std::string.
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
  write_file(dir / "text", long_line + "\r\nshort\n" + long_line);
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen((dir / "text").c_str(), "rb"));
  TextReader reader(file.get());
  std::vector<std::size_t> line_lengths;
  std::size_t length = 0;
  std::size_t longest_run = 0;
  std::string_view bytes;
  bool ends_line = false;
  // A long line arrives in pieces, and `ends_line` marks the last of them, so lengths are summed
  // until then. The final line has no "\n" and must be marked as well, or the third length would
  // be lost.
  while (reader.next(&bytes, &ends_line)) {
    length += bytes.size();
    longest_run = std::max(longest_run, bytes.size());
    if (ends_line) {
      line_lengths.push_back(length);
      length = 0;
    }
  }
  EXPECT_EQ(line_lengths, (std::vector<std::size_t>{1000000, 5, 1000000}));
  // With runs of at most 65536 bytes, a line of 1000000 bytes takes at least 16 of them.
  EXPECT_LE(longest_run, 64u * 1024u);
}

// A text that fits in the one block is had whole, and read from memory
// line for line as from the file; the reader goes on from its start.
TEST(TextReader, GivesATextThatFitsItsBlockWhole) {
  ScopedTempDir dir;
  struct Case {
    std::string bytes;
    bool whole;
  };
  // The third text is exactly 65536 bytes and is already not given whole, so a text must be
  // shorter than the block. An end byte after 70000 others does not help either, as it lies beyond
  // the block.
  const Case cases[] = {
      {"", true},
      {"a\r\nb\x1A"
       "c\n",
       true},
      {std::string(64 * 1024 - 1, 'x') + "\n", false},
      {std::string(64 * 1024 + 10, '\n'), false},
      {std::string(70000, 'x') + "\x1A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    write_file(dir / "text", c.bytes);
    std::unique_ptr<std::FILE, FileCloser> file(
        std::fopen((dir / "text").c_str(), "rb"));
    TextReader reader(file.get());
    const std::optional<std::string_view> text = reader.whole();
    ASSERT_EQ(text.has_value(), c.whole);
    std::vector<std::string> lines;
    std::string line;
    if (text) {
      // The view is read to its end before `reader` goes on, so the test does not rely on the view
      // staying valid after that.
      TextReader copy(*text);
      while (read_line(copy, &line)) lines.push_back(line);
    }
    std::vector<std::string> again;
    while (read_line(reader, &line)) again.push_back(line);
    // read_lines uses a fresh reader that was never asked for whole(), so equal lines show that
    // asking used nothing up, whether or not a text was given.
    EXPECT_EQ(again, read_lines(dir / "text"));
    if (text) {
      EXPECT_EQ(lines, again);
    }
  }
}

TEST(TextReader, ReportsReadErrors) {
  ScopedTempDir dir;
  // Reading a directory stream fails with EISDIR on Linux.
  std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(dir.path().c_str(), "rb"));
  // On Linux, fopen in read mode succeeds on a directory and only the reading fails, so the error
  // reaches TextReader and not this check.
  ASSERT_TRUE(file);
  TextReader reader(file.get());
  std::string line;
  EXPECT_FALSE(read_line(reader, &line));
  EXPECT_TRUE(reader.failed());
}

}  // namespace
}  // namespace quorv
