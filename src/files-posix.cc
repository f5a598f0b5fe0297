#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host-posix.h"
#include "language.h"

namespace quorv {

FileId id_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

Listing each_wanted_name(
    int dir, const char* name,
    const std::function<bool(std::string_view name)>& wanted,
    const std::function<void(Listing& listing, const char* name,
                             unsigned char type)>& visit) {
  Listing listing;
  const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = fd < 0 ? nullptr : ::fdopendir(fd);
  if (stream == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    listing.ok = false;
    listing.missing = error == ENOENT;
    listing.reason = std::strerror(error);
    return listing;
  }
  while (true) {
    // readdir gives nullptr at the end and on a failure; only errno tells.
    errno = 0;
    const struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        listing.ok = false;
        listing.reason = std::strerror(errno);
      }
      break;
    }
    // Only wanted names cost a stat.
    if (entry->d_name[0] == '.' || !wanted(entry->d_name)) continue;
    visit(listing, entry->d_name, entry->d_type);
  }
  ::closedir(stream);
  return listing;
}

namespace {

FileStamp stamp_from(const struct stat& info) {
  return {static_cast<std::int64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec),
          static_cast<std::int64_t>(info.st_mtim.tv_nsec),
          static_cast<std::int64_t>(info.st_ctim.tv_sec),
          static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

}  // namespace

InputFile input_from(int fd, bool stream) {
  InputFile in;
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    in.reason = std::strerror(errno);
    ::close(fd);
    return in;
  }
  if (S_ISDIR(info.st_mode) || (!stream && !S_ISREG(info.st_mode))) {
    in.reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR)
                                      : tr_noop("not an ordinary file");
    ::close(fd);
    return in;
  }
  in.file.reset(::fdopen(fd, "rb"));
  if (!in.file) {
    in.reason = std::strerror(errno);
    ::close(fd);
    return in;
  }
  // TextReader reads whole blocks; a second buffer would only copy them.
  std::setvbuf(in.file.get(), nullptr, _IONBF, 0);
  in.id = id_of(info);
  in.stamp = stamp_from(info);
  return in;
}

InputFile input_refused(const char* why) {
  InputFile in;
  in.reason = why;
  return in;
}

InputFile input_failure(int error) {
  InputFile in;
  in.missing = error == ENOENT;
  in.reason = std::strerror(error);
  return in;
}

Listing list_files(const std::string& dir,
                   const std::function<bool(std::string_view name)>& wanted) {
  if (names_nothing(dir)) {
    Listing listing;
    listing.ok = false;
    listing.reason = kNul;
    return listing;
  }
  return each_wanted_name(
      AT_FDCWD, dir.empty() ? "." : dir.c_str(), wanted,
      [&](Listing& listing, const char* name, unsigned char type) {
        // The directory tells an ordinary file for free; a link or a file
        // system that does not say costs a stat.
        struct stat info;
        if (type == DT_REG || ((type == DT_LNK || type == DT_UNKNOWN) &&
                               ::stat((dir + name).c_str(), &info) == 0 &&
                               S_ISREG(info.st_mode))) {
          listing.files.push_back({name, FileId()});
        }
      });
}

InputFile open_input(const std::string& path, bool follow_links) {
  if (names_nothing(path)) return input_refused(kNul);
  // O_NONBLOCK so that a FIFO swapped in after the search cannot hang us.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC |
                               (follow_links ? 0 : O_NOFOLLOW | O_NOCTTY));
  if (fd < 0) return input_failure(errno);
  return input_from(fd, false);
}

InputFile open_stream(const std::string& path) {
  if (names_nothing(path)) return input_refused(kNul);
  // A copy of the descriptor: standard input as it was given, a pipe
  // included, which opening /dev/stdin anew could not always give.
  const int fd = path == "-" || path == "/dev/stdin"
                     ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return input_failure(errno);
  return input_from(fd, true);
}

InputFile open_beside_program(const std::string& program_path,
                              std::string_view name) {
  const std::string dir = program_path.substr(0, program_path.rfind('/') + 1);
  return open_input(dir + std::string(name));
}

std::optional<FileStamp> stamp_of(std::FILE* file) {
  struct stat info;
  if (::fstat(::fileno(file), &info) != 0) return std::nullopt;
  return stamp_from(info);
}

std::string directory_problem(const std::string& dir) {
  if (names_nothing(dir)) return kNul;
  struct stat info;
  if (::stat(dir.empty() ? "." : dir.c_str(), &info) != 0) {
    return std::strerror(errno);
  }
  return S_ISDIR(info.st_mode) ? std::string() : std::strerror(ENOTDIR);
}

}  // namespace quorv
