#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common.h"
#include "test_util.h"

namespace quorv {
namespace {

using quorv_test::ScopedTempDir;
using quorv_test::write_file;

// Closes a descriptor at the end of its scope.
struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

TEST(LockDirectory, SecondHolderWaitsUntilTheFirstLetsGo) {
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
    const DirectoryLock second = lock_directory(path, [&] {
      waited = true;
      (void)!::write(waiting[1], "w", 1);
    });
    ::_exit(second.held() && waited ? 0 : 1);
  }
  // Each side keeps only its own ends: a child that dies early is an end
  // of file here, and a failed assertion here is one for the child.
  ::close(go[0]);
  ::close(waiting[1]);
  const FdCloser close_go{go[1]};
  const FdCloser close_waiting{waiting[0]};
  std::optional<DirectoryLock> first;
  first.emplace(lock_directory(path, [] { ADD_FAILURE() << "waited"; }));
  ASSERT_TRUE(first->held());
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(waiting[0], &byte, 1), 1) << "the child did not wait";
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "did not wait";
  first.reset();
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The lock is on the directory itself, whoever asks.
  const DirectoryLock again = lock_directory(path, [] {});
  ASSERT_TRUE(again.held());
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST(LockDirectory, MissingDirectoryGivesNoLockAndNoWait) {
  ScopedTempDir dir;
  const auto never = [] { ADD_FAILURE() << "waited"; };
  EXPECT_FALSE(lock_directory(dir / "missing/", never).held());
  write_file(dir / "file", "x");
  EXPECT_FALSE(lock_directory(dir / "file/", never).held());
  EXPECT_TRUE(lock_directory("", never).held());
}

TEST(OwnPath, UsesGivenPathOrSearchesPath) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const PathParts parts = split_path(self);
  EXPECT_EQ(own_path("./some/where"), "./some/where");
  EXPECT_EQ(own_path("/abs/quorv"), "/abs/quorv");

  const char* saved = std::getenv("PATH");
  const std::string saved_path = saved ? saved : "";
  ::setenv("PATH", ("/nonexistent:" + parts.dir).c_str(), 1);
  EXPECT_EQ(own_path(parts.name.c_str()), parts.dir + "/" + parts.name);
  // Not on PATH: the executable's own location.
  EXPECT_EQ(own_path("no-such-command-here"), self);
  EXPECT_EQ(own_path(nullptr), self);
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace quorv
