#ifndef QUORV_TESTS_TEST_UTIL_H_
#define QUORV_TESTS_TEST_UTIL_H_

// Helpers for tests that work with real files.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quorv_test {

// A fresh directory under the system's temp dir, removed with everything in
// it when the object goes out of scope.
class ScopedTempDir {
 public:
  ScopedTempDir() {
#ifdef _WIN32
    // No mkdtemp: a name of its own, taken by the create that makes it.
    std::random_device random;
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
      const std::filesystem::path candidate =
          std::filesystem::temp_directory_path() /
          ("quorv-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no temporary directory");
#else
    std::string templ =
        (std::filesystem::temp_directory_path() / "quorv-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = templ;
#endif
  }
  ~ScopedTempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return (path_ / name).string();
  }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

// Writes `head`, then `count` copies of `fill`, without holding the whole
// file in memory (which a child forked for a memory test would inherit).
inline void write_big_file(const std::string& path, const std::string& head,
                           std::size_t count, char fill) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(head.data(), static_cast<std::streamsize>(head.size()));
  const std::string block(1 << 20, fill);
  for (; count >= block.size(); count -= block.size()) {
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  file.write(block.data(), static_cast<std::streamsize>(count));
  if (!file) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return std::move(bytes).str();
}

// Every ordinary file below `root`, by relative path, with its bytes;
// directories, links and special files are listed with a marker instead.
inline std::map<std::string, std::string> read_tree(
    const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    const std::string name =
        entry.path().lexically_relative(root).generic_string();
    // The lock file every real run locks in its label folder, which stays
    // (see lock_tests for what it is).
    if (entry.path().filename() == ".quorv-lock") continue;
    if (entry.is_symlink()) {
      tree[name] = "<link>";
    } else if (entry.is_directory()) {
      tree[name] = "<dir>";
    } else if (entry.is_regular_file()) {
      tree[name] = read_file(entry.path().string());
    } else {
      tree[name] = "<special>";
    }
  }
  return tree;
}

}  // namespace quorv_test

#endif  // QUORV_TESTS_TEST_UTIL_H_
