// The floors for a quorv run: write the same label files with the same bytes
// and do nothing else. Reads its work list up front from a file of records
// "name\0bytes\0".
//
//   reference naive LIST   open with truncation, write, close
//   reference whole LIST   the least work that lets a new label appear only
//                          whole: one lock on the label directory; per label
//                          an unnamed file in it, write, link, close
//   reference least LIST   the least work that never empties a label: one
//                          lock on the label directory; per label open
//                          without truncation, read, compare; same bytes:
//                          set the times; other bytes: write over and cut
//   reference whole-at LIST, least-at LIST
//                          the same, with every label reached from one
//                          descriptor of the label directory (openat,
//                          linkat), as quorv reaches them
//   reference stale LIST   gives every label other bytes, in turn longer
//                          and shorter than its own (to prepare a re-run;
//                          written over, which is much faster than emptying)
//   reference MODE LIST THREADS
//                          the same calls from THREADS threads at once, each
//                          taking every THREADS-th label
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

Labels read_list(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string list((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  Labels labels;
  std::size_t pos = 0;
  while (pos < list.size()) {
    const std::size_t name_end = list.find('\0', pos);
    const std::size_t bytes_end = list.find('\0', name_end + 1);
    labels.emplace_back(list.substr(pos, name_end - pos),
                        list.substr(name_end + 1, bytes_end - name_end - 1));
    pos = bytes_end + 1;
  }
  return labels;
}

bool naive(const std::string& name, const std::string& bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  return fd >= 0 &&
         ::write(fd, bytes.data(), bytes.size()) ==
             static_cast<ssize_t>(bytes.size()) &&
         ::close(fd) == 0;
}

bool whole(const std::string& dir, const std::string& name,
           const std::string& bytes) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY, 0666);
  return fd >= 0 &&
         ::pwrite(fd, bytes.data(), bytes.size(), 0) ==
             static_cast<ssize_t>(bytes.size()) &&
         ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 &&
         ::close(fd) == 0;
}

bool whole_at(int dir, const std::string& leaf, const std::string& bytes) {
  const int fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY, 0666);
  return fd >= 0 &&
         ::pwrite(fd, bytes.data(), bytes.size(), 0) ==
             static_cast<ssize_t>(bytes.size()) &&
         ::linkat(fd, "", dir, leaf.c_str(), AT_EMPTY_PATH) == 0 &&
         ::close(fd) == 0;
}

bool least_fd(int fd, const std::string& bytes) {
  if (fd < 0) return false;
  char old[256];
  const ssize_t got = ::pread(fd, old, sizeof old, 0);
  bool ok = got >= 0;
  if (ok && static_cast<std::size_t>(got) == bytes.size() &&
      std::memcmp(old, bytes.data(), bytes.size()) == 0) {
    ok = ::futimens(fd, nullptr) == 0;
  } else if (ok) {
    ok = ::pwrite(fd, bytes.data(), bytes.size(), 0) ==
             static_cast<ssize_t>(bytes.size()) &&
         (static_cast<std::size_t>(got) <= bytes.size() ||
          ::ftruncate(fd, bytes.size()) == 0);
  }
  return ::close(fd) == 0 && ok;
}

bool least(const std::string& name, const std::string& bytes) {
  return least_fd(::open(name.c_str(), O_RDWR | O_CREAT, 0666), bytes);
}

bool least_at(int dir, const std::string& leaf, const std::string& bytes) {
  return least_fd(
      ::openat(dir, leaf.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0666), bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr,
                 "usage: reference naive|whole|least|whole-at|least-at|stale "
                 "LIST [THREADS]\n");
    return 2;
  }
  const std::size_t threads =
      argc == 4 ? static_cast<std::size_t>(std::atoi(argv[3])) : 1;
  const std::string mode = argv[1];
  const Labels labels = read_list(argv[2]);
  int status = 0;
  int lock = -1;
  std::string dir = ".";
  if (!labels.empty()) {
    const std::string& first = labels.front().first;
    const std::size_t slash = first.rfind('/');
    if (slash != std::string::npos) dir = first.substr(0, slash + 1);
  }
  const bool at = mode == "least-at" || mode == "whole-at";
  if ((mode == "least" || mode == "whole" || at) && !labels.empty()) {
    lock = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) status = 1;
  }
  std::atomic<int> failed{0};
  const auto put = [&](std::size_t first) {
    for (std::size_t i = first; i < labels.size(); i += threads) {
      const auto& [name, bytes] = labels[i];
      bool ok;
      const std::string leaf = name.substr(name.rfind('/') + 1);
      if (mode == "least") {
        ok = least(name, bytes);
      } else if (mode == "least-at") {
        ok = least_at(lock, leaf, bytes);
      } else if (mode == "whole-at") {
        ok = whole_at(lock, leaf, bytes);
      } else if (mode == "whole") {
        ok = whole(dir, name, bytes);
      } else if (mode == "stale") {
        ok = least(name, i % 2 == 0 ? "a stale text, longer than most\r\n"
                                    : "old\r\n");
      } else {
        ok = naive(name, bytes);
      }
      if (!ok) failed = 1;
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(put, t);
  put(0);
  for (std::thread& worker : workers) worker.join();
  if (failed != 0) status = 1;
  if (lock >= 0) ::close(lock);
  return status;
}
