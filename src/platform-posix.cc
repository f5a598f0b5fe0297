#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorv {

namespace {

// A NUL byte (say from an "ld" value) would silently cut the name short and
// designate another file, so such a path names nothing.
bool names_nothing(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

FileId id_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The file a PATH search would start for a bare command name, as a shell
// does it: empty PATH elements mean the current directory.
std::string search_path(const std::string& command) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || command.empty()) return std::string();
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + command;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::string();
    rest.remove_prefix(colon + 1);
  }
}

std::string read_link(const char* link) {
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(link, target.data(), target.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(length);
      return target;
    }
    target.resize(target.size() * 2);
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::string own_path(const char* argv0) {
  const std::string given = argv0 == nullptr ? std::string() : argv0;
  if (given.find('/') != std::string::npos) return given;
  std::string found = search_path(given);
  if (!found.empty()) return found;
  return read_link("/proc/self/exe");
}

std::optional<std::vector<std::string>> list_files(
    const std::string& dir,
    const std::function<bool(std::string_view name)>& wanted) {
  if (names_nothing(dir)) return std::nullopt;
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const struct dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    // Hidden, "." and ".." among them. Only wanted names cost a stat.
    if (name[0] == '.' || !wanted(name)) continue;
    const std::string path = dir + std::string(name);
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      names.emplace_back(name);
    }
  }
  ::closedir(stream);
  return names;
}

std::FILE* open_input(const std::string& path, FileId* id) {
  if (names_nothing(path)) return nullptr;
  // O_NONBLOCK so that a FIFO swapped in after the search cannot hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // TextReader reads whole blocks; a second buffer would only copy them.
  std::setvbuf(file, nullptr, _IONBF, 0);
  *id = id_of(info);
  return file;
}

WriteResult replace_file(const std::string& path, std::string_view contents,
                         const FileId* keep) {
  if (names_nothing(path)) return WriteResult::kCantCreate;
  // No O_TRUNC: the file is emptied only once it is known not to be `keep`.
  // O_NONBLOCK makes a FIFO without reader fail at once instead of waiting.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return WriteResult::kCantCreate;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) ||
      (keep != nullptr && id_of(info) == *keep)) {
    ::close(fd);
    return WriteResult::kCantCreate;
  }
  // Devices (a symbolic link to /dev/null, say) are written normally, so
  // they get blocking writes back. Ordinary files ignore the flag.
  if (!S_ISREG(info.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      ::close(fd);
      return WriteResult::kCantCreate;
    }
  }
  if (S_ISREG(info.st_mode) && info.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return WriteResult::kCantCreate;
  }
  const bool written = write_all(fd, contents);
  const bool closed = ::close(fd) == 0;
  return written && closed ? WriteResult::kWritten : WriteResult::kCantWrite;
}

}  // namespace quorv
