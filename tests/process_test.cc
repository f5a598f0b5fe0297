/*
 * Checks how own_path finds the running program: a name with a slash is returned unchanged, a bare
 * name is searched on PATH, and otherwise /proc/self/exe decides.
 */
#include "process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "path.h"
#include "test_util.h"

namespace quorv {
namespace {

TEST(OwnPath, UsesGivenPathOrSearchesPath) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const PathParts parts = split_path(self);
  EXPECT_EQ(own_path("./some/where"), "./some/where");
  EXPECT_EQ(own_path("/abs/quorv"), "/abs/quorv");

  const char* saved = std::getenv("PATH");
  const std::string saved_path = saved ? saved : "";
  ::setenv("PATH", ("/nonexistent:" + parts.dir).c_str(), 1);
  // split_path leaves a trailing slash on dir, so the expected path holds two slashes before the
  // name.
  EXPECT_EQ(own_path(parts.name.c_str()), parts.dir + "/" + parts.name);
  // Not on PATH: the executable's own location.
  EXPECT_EQ(own_path("no-such-command-here"), self);
  EXPECT_EQ(own_path(nullptr), self);
  ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace quorv
