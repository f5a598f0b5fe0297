#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bytes.h"
#include "host-posix.h"
#include "path.h"
#include "reasons.h"
#include "walk-posix.h"

namespace quorv {

namespace {

// strerror_r is the GNU one where _GNU_SOURCE is set, the XSI one elsewhere.
[[maybe_unused]] const char* words_of(char* gnu, char*) { return gnu; }
[[maybe_unused]] const char* words_of(int xsi, char* buffer) {
  return xsi == 0 ? buffer : "Unknown error";
}

}  // namespace

const char* error_text(int error) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
  // The C locale's words, which strerror gives a program that never set one.
  if (const char* known = ::strerrordesc_np(error)) return known;
#endif
  thread_local char buffer[64];
  return words_of(::strerror_r(error, buffer, sizeof buffer), buffer);
}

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
    listing.reason = error_text(error);
    return listing;
  }
  while (true) {
    // readdir gives nullptr at the end and on a failure; only errno tells.
    errno = 0;
    const struct dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) {
        listing.ok = false;
        listing.reason = error_text(errno);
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
    in.reason = error_text(errno);
    ::close(fd);
    return in;
  }
  if (S_ISDIR(info.st_mode) || (!stream && !S_ISREG(info.st_mode))) {
    in.reason = S_ISDIR(info.st_mode) ? error_text(EISDIR)
                                      : tr_noop("not an ordinary file");
    ::close(fd);
    return in;
  }
  in.file.reset(::fdopen(fd, "rb"));
  if (!in.file) {
    in.reason = error_text(errno);
    ::close(fd);
    return in;
  }
  // TextReader reads whole blocks; a second buffer would only copy them.
  std::setvbuf(in.file.get(), nullptr, _IONBF, 0);
  in.id = id_of(info);
  in.stamp = stamp_from(info);
  in.other_names = info.st_nlink > 1;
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
  in.reason = error_text(error);
  return in;
}

InputFile input_of_bytes(std::string_view bytes) {
  InputFile in;
  // A buffer of its own, freed when the stream is closed.
  std::FILE* file =
      ::fmemopen(nullptr, std::max<std::size_t>(bytes.size(), 1), "w+");
  if (file == nullptr) return input_failure(errno);
  in.file.reset(file);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    return input_failure(errno);
  }
  in.stamp.size = static_cast<std::int64_t>(bytes.size());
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
  // O_NONBLOCK so that a FIFO swapped in after the search cannot hang us;
  // no terminal named here becomes ours.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY |
                               (follow_links ? 0 : O_NOFOLLOW));
  if (fd < 0) return input_failure(errno);
  return input_from(fd, false);
}

InputFile open_stream(const std::string& path) {
  if (names_nothing(path)) return input_refused(kNul);
  // A copy of the descriptor: standard input as it was given, a pipe
  // included, which opening /dev/stdin anew could not always give.
  const int fd = path == "-" || path == "/dev/stdin"
                     ? ::fcntl(0, F_DUPFD_CLOEXEC, 3)
                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return input_failure(errno);
  return input_from(fd, true);
}

InputFile open_beside_program(const std::string& program_path,
                              std::string_view name) {
  const std::string dir = program_path.substr(0, program_path.rfind('/') + 1);
  return open_input(dir + std::string(name));
}

namespace {

// The spelling of `name` in the folder `dir`: itself where something has
// that name, else the one other spelling in case; empty when none.
std::string spelling_in(int dir, std::string_view name) {
  const std::string exact(name);
  struct stat info;
  if (::fstatat(dir, exact.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return exact;
  }
  std::vector<std::string> names;
  each_wanted_name(
      dir, ".",
      [&](std::string_view found) { return equal_ignoring_case(found, name); },
      [&](Listing&, const char* found, unsigned char) {
        names.emplace_back(found);
      });
  return sole_other_spelling(names, name).value_or("");
}

// Opens `name` in the folder `dir` for reading, after the walk has judged
// every link on the way; `*found` learns what the judge of its trust asks.
InputFile open_walked(int dir, const std::string& name, FoundAbove* found) {
  Walk walk(::geteuid());
  if (const char* why = walk.resolve(dir, name)) return input_refused(why);
  // A link that leads nowhere is there all the same: no defaults for it.
  if (walk.missing()) return input_refused(error_text(ENOENT));
  struct stat info;
  if (::fstat(walk.file().get(), &info) != 0) return input_failure(errno);
  if (const char* why = walk.refusal_of_end(info)) return input_refused(why);
  const char* why = nullptr;
  const int fd = reopen(
      walk.file(), walk.parent(), walk.last(), info,
      [](int at, const char* spelled, int flags) {
        return ::openat(at, spelled,
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
      },
      &why);
  if (why != nullptr) return input_refused(why);
  if (fd < 0) return input_failure(errno);
  struct stat folder;
  found->file_open_to_all = (info.st_mode & S_IWOTH) != 0;
  found->folder_open_to_all =
      (::fstat(dir, &folder) == 0 && (folder.st_mode & S_IWOTH) != 0) ||
      (::fstat(walk.parent().get(), &folder) == 0 &&
       (folder.st_mode & S_IWOTH) != 0);
  return input_from(fd, false);
}

}  // namespace

FoundAbove find_above(std::string_view name,
                      const std::vector<std::string>& ceilings) {
  FoundAbove found;
  std::vector<FileId> stops;
  for (const std::string& ceiling : ceilings) {
    struct stat info;
    if (!ceiling.empty() && ceiling[0] == '/' &&
        ::stat(ceiling.c_str(), &info) == 0) {
      stops.push_back(id_of(info));
    }
  }
  const auto ended = [&](SearchEnd::Why why, std::string last, int error) {
    found.end = {why, std::move(last), error != 0 ? error_text(error) : ""};
    return std::move(found);
  };
  Fd dir(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat here;
  if (!dir || ::fstat(dir.get(), &here) != 0) {
    return ended(SearchEnd::kUnreadable, "", errno);
  }
  std::string prefix;
  while (true) {
    if (!prefix.empty() &&
        std::find(stops.begin(), stops.end(), id_of(here)) != stops.end()) {
      return ended(SearchEnd::kCeiling, prefix.substr(3), 0);
    }
    const std::string spelled = spelling_in(dir.get(), name);
    if (!spelled.empty()) {
      found.found = true;
      found.path = prefix + spelled;
      found.dir = prefix;
      found.in = open_walked(dir.get(), spelled, &found);
      return found;
    }
    Fd up(::openat(dir.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat above;
    if (!up || ::fstat(up.get(), &above) != 0) {
      return ended(SearchEnd::kUnreadable, prefix, errno);
    }
    // The root is its own parent; another device is another file system.
    if (above.st_ino == here.st_ino && above.st_dev == here.st_dev) {
      return ended(SearchEnd::kRoot, prefix, 0);
    }
    if (above.st_dev != here.st_dev) {
      return ended(SearchEnd::kOtherFileSystem, prefix, 0);
    }
    dir = std::move(up);
    here = above;
    prefix += "../";
  }
}

std::optional<FileStamp> stamp_of(std::FILE* file) {
  struct stat info;
  if (::fstat(::fileno(file), &info) != 0) return std::nullopt;
  return stamp_from(info);
}

std::string directory_problem(const std::string& dir, bool* missing) {
  if (missing != nullptr) *missing = false;
  if (names_nothing(dir)) return kNul;
  struct stat info;
  if (::stat(dir.empty() ? "." : dir.c_str(), &info) != 0) {
    if (missing != nullptr) *missing = errno == ENOENT;
    return error_text(errno);
  }
  return S_ISDIR(info.st_mode) ? std::string() : error_text(ENOTDIR);
}

namespace {

// Names as the system's databases give them, asked once each: a group
// folder's labels are a few members', and the lookup may ask a server.
std::string named(unsigned long id, bool group) {
  static std::mutex asking;
  static std::map<std::pair<bool, unsigned long>, std::string> names;
  const std::lock_guard<std::mutex> lock(asking);
  const auto known = names.find({group, id});
  if (known != names.end()) return known->second;
  std::vector<char> buffer(1024);
  std::string name;
  while (true) {
    int error = 0;
    const char* found = nullptr;
    if (group) {
      struct group entry;
      struct group* result = nullptr;
      error = ::getgrgid_r(static_cast<gid_t>(id), &entry, buffer.data(),
                           buffer.size(), &result);
      if (error == 0 && result != nullptr) found = result->gr_name;
    } else {
      struct passwd entry;
      struct passwd* result = nullptr;
      error = ::getpwuid_r(static_cast<uid_t>(id), &entry, buffer.data(),
                           buffer.size(), &result);
      if (error == 0 && result != nullptr) found = result->pw_name;
    }
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (found != nullptr && *found != '\0') name = found;
    break;
  }
  if (name.empty()) name = (group ? "gid " : "uid ") + std::to_string(id);
  names.emplace(std::make_pair(group, id), name);
  return name;
}

}  // namespace

namespace {

// The folder part of `path` to open, and its last name.
std::pair<std::string, std::string> folder_and_name(const std::string& path) {
  const PathParts parts = split_path(path);
  return {parts.dir.empty() ? "." : parts.dir, parts.name};
}

}  // namespace

FileToReplace open_to_replace(const std::string& path) {
  FileToReplace file;
  if (names_nothing(path)) {
    file.reason = kNul;
    return file;
  }
  const int opened = ::open(
      path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (opened < 0) {
    file.reason =
        errno == ELOOP ? tr_noop("it is a symbolic link") : error_text(errno);
    return file;
  }
  const Fd fd(opened);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    file.reason = error_text(errno);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.reason = S_ISDIR(info.st_mode) ? error_text(EISDIR)
                                        : tr_noop("not an ordinary file");
    return file;
  }
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file.reason = error_text(errno);
      return file;
    }
    if (got == 0) break;
    file.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  file.id = id_of(info);
  file.stamp = stamp_from(info);
  file.mode = info.st_mode & 07777u;
  file.other_names = info.st_nlink > 1;
  // Not even root writes over a file whose keeper took every write bit.
  file.writable = (info.st_mode & 0222) != 0;
  const uid_t me = ::geteuid();
  if (me != 0 && info.st_uid != me) file.owner = user_name(info.st_uid);
  const auto [dir, name] = folder_and_name(path);
  struct stat folder;
  if (::stat(dir.c_str(), &folder) != 0) {
    file.folder_refuses = error_text(errno);
  } else if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    file.folder_refuses = error_text(errno);
  } else if ((folder.st_mode & S_ISVTX) != 0 && me != 0 && info.st_uid != me &&
             folder.st_uid != me) {
    file.sticky = true;
  }
  return file;
}

std::string replace_whole(const std::string& path, const FileToReplace& old,
                          std::string_view bytes) {
  const auto [dir_path, name] = folder_and_name(path);
  const Fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return error_text(errno);
  // A name of its own in the same folder, so that the move is one rename.
  std::string temporary;
  Fd out;
  for (unsigned attempt = 0; !out; ++attempt) {
    temporary = ".quorv-sjis." + std::to_string(::getpid()) + "." +
                std::to_string(attempt);
    out = Fd(::openat(dir.get(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      0600));
    if (!out && (errno != EEXIST || attempt > 100)) return error_text(errno);
  }
  const auto failed = [&](int error) {
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    return std::string(error_text(error));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote =
        ::write(out.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return failed(errno);
    done += static_cast<std::size_t>(wrote);
  }
  struct stat now;
  if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed(errno);
  }
  // Root keeps the owner; anyone else keeps the group where it may.
  if (::geteuid() == 0) {
    if (::fchown(out.get(), now.st_uid, now.st_gid) != 0) return failed(errno);
  } else if (::fchown(out.get(), static_cast<uid_t>(-1), now.st_gid) != 0 &&
             errno != EPERM) {
    return failed(errno);
  }
  if (::fchmod(out.get(), old.mode) != 0 || ::fsync(out.get()) != 0) {
    return failed(errno);
  }
  if (!(id_of(now) == old.id) || !(stamp_from(now) == old.stamp)) {
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    return tr_noop("it changed while it was converted");
  }
  if (::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) {
    return failed(errno);
  }
  ::fsync(dir.get());
  return std::string();
}

std::string user_name(unsigned long uid) { return named(uid, false); }

std::string group_name(unsigned long gid) { return named(gid, true); }

std::optional<DirectoryOwner> directory_owner(const std::string& dir) {
  struct stat info;
  if (names_nothing(dir) ||
      ::stat(dir.empty() ? "." : dir.c_str(), &info) != 0 ||
      !S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  return DirectoryOwner{info.st_uid, info.st_gid, info.st_mode & 07777u,
                        user_name(info.st_uid), group_name(info.st_gid)};
}

}  // namespace quorv
