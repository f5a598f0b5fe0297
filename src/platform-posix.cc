#include "platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common.h"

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

// Calls `visit` with the path and the name of each visible entry of `dir`
// (empty: the current one) that `wanted` accepts; a name beginning with '.'
// (hidden, "." and "..") is not even offered. False when the directory
// cannot be listed.
bool each_wanted_name(const std::string& dir,
                      const std::function<bool(std::string_view name)>& wanted,
                      const std::function<void(const std::string& path,
                                               std::string_view name)>& visit) {
  if (names_nothing(dir)) return false;
  DIR* stream = ::opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return false;
  while (const struct dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    // Only wanted names cost a stat.
    if (name[0] == '.' || !wanted(name)) continue;
    visit(dir + std::string(name), name);
  }
  ::closedir(stream);
  return true;
}

// Writes all of `bytes` from `offset` on. Label texts are far below a page,
// so in practice this is one pwrite, which a signal cannot split.
bool write_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(written);
    offset += written;
  }
  return true;
}

// Devices (a symbolic link to /dev/null, say) take plain writes.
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

// True when the file holds exactly `contents`: one read of one byte more.
// nullopt when the read fails (a FIFO or a terminal cannot be read at an
// offset, and so is never drained by it).
std::optional<bool> holds(int fd, std::string_view contents) {
  // Labels are short: a buffer on the stack saves an allocation each.
  char small[128];
  std::string large;
  char* old = small;
  if (contents.size() + 1 > sizeof small) {
    large.resize(contents.size() + 1);
    old = large.data();
  }
  ssize_t got;
  while ((got = ::pread(fd, old, contents.size() + 1, 0)) < 0 &&
         errno == EINTR) {
  }
  if (got < 0) return std::nullopt;
  return std::string_view(old, got) == contents;
}

// Ctrl-C, kill and a closed terminal are held back while a label's bytes
// change, and take effect as usual as soon as the bytes are whole. The
// handler only notes a signal that comes while a label is written, so the
// deferral costs no system call per label; at any other time it ends the
// process as the signal would have.
volatile std::sig_atomic_t writing = 0;
volatile std::sig_atomic_t deferred_signal = 0;

void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void defer_or_end(int signal) {
  if (writing != 0) {
    deferred_signal = signal;
  } else {
    end_by(signal);
  }
}

bool install_deferral() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action;
    // An ignored signal (nohup, a background job) stays ignored.
    if (::sigaction(signal, nullptr, &action) != 0 ||
        action.sa_handler == SIG_IGN) {
      continue;
    }
    action = {};
    action.sa_handler = defer_or_end;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

class DeferredSignals {
 public:
  DeferredSignals() {
    static const bool installed = install_deferral();
    (void)installed;
    writing = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~DeferredSignals() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (deferred_signal != 0) end_by(deferred_signal);
  }
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
};

// A failure, with the host's reason for it: `why`, or what errno says of
// the call that just failed.
WriteStatus failure(WriteResult result, const char* why = nullptr) {
  return {result, why != nullptr ? why : std::strerror(errno)};
}

WriteStatus success(WriteResult result) { return {result, std::string()}; }

// Closes `fd` and gives `status`; a failed close fails a write that had
// succeeded so far.
WriteStatus closed(int fd, WriteStatus status) {
  if (::close(fd) != 0 && status.reason.empty()) {
    return failure(WriteResult::kCantWrite);
  }
  return status;
}

// Creates `path` exclusively and writes it. A file this call creates cannot
// be the menu being read, and nobody else has seen it: create, write, close
// is all it takes. nullopt when the name exists already.
std::optional<WriteStatus> create_label(const std::string& path,
                                        std::string_view contents) {
  const DeferredSignals deferred;
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    return closed(fd, write_at(fd, contents, 0)
                          ? success(WriteResult::kCreated)
                          : failure(WriteResult::kCantWrite));
  }
  if (errno != EEXIST) return failure(WriteResult::kCantCreate);
  return std::nullopt;
}

// Opens an existing label without O_TRUNC: the old bytes stay until new
// ones are over them. O_NONBLOCK makes a FIFO without reader fail at once
// instead of waiting. A label we may write but not read is opened for
// writing only, and `*readable` says so.
int open_existing(const std::string& path, int create, bool* readable) {
  constexpr int kFlags = O_NONBLOCK | O_CLOEXEC;
  *readable = true;
  int fd = ::open(path.c_str(), O_RDWR | kFlags | create, 0666);
  if (fd < 0 && errno == EACCES) {
    *readable = false;
    fd = ::open(path.c_str(), O_WRONLY | kFlags | create, 0666);
  }
  return fd;
}

// What no label may be, whatever the open said: nullptr when `info` is a
// file a label may be written into.
const char* refusal(const struct stat& info, const FileId* keep) {
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return "a FIFO or socket is in its place";
  }
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (keep != nullptr && id_of(info) == *keep) {
    return "it is the menu file being read";
  }
  return nullptr;
}

// A run's labels are mostly all new or all there already, so each label is
// first opened the way the last one needed: that saves a failed open each.
bool last_label_existed = false;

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
  std::vector<std::string> names;
  const bool listed = each_wanted_name(
      dir, wanted, [&](const std::string& path, std::string_view name) {
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
          names.emplace_back(name);
        }
      });
  if (!listed) return std::nullopt;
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

WriteStatus replace_file(const std::string& path, std::string_view contents,
                         const FileId* keep) {
  if (names_nothing(path)) {
    return failure(WriteResult::kCantCreate, "the name holds a NUL byte");
  }
  if (!last_label_existed) {
    if (const auto created = create_label(path, contents)) return *created;
  }
  bool readable;
  int fd = open_existing(path, 0, &readable);
  if (fd < 0 && errno == ENOENT) {
    last_label_existed = false;
    if (const auto created = create_label(path, contents)) return *created;
    // A dangling symbolic link: its target is made, as it always was.
    fd = open_existing(path, O_CREAT, &readable);
  }
  if (fd < 0) return failure(WriteResult::kCantCreate);
  last_label_existed = true;
  // The bytes first: most labels of a re-run hold their text already, and
  // then nothing is written, so no more need be known of the file. A file
  // that holds exactly a label's bytes is no FIFO, socket or device, and no
  // menu file either, which holds more than any label of its own.
  std::optional<bool> same;
  if (readable) {
    same = holds(fd, contents);
    if (same && *same) {
      // To any other program the label looks rewritten, as it always did.
      return closed(fd, ::futimens(fd, nullptr) == 0
                            ? success(WriteResult::kUnchanged)
                            : failure(WriteResult::kCantWrite));
    }
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    return closed(fd, failure(WriteResult::kCantCreate));
  }
  if (const char* why = refusal(info, keep)) {
    return closed(fd, failure(WriteResult::kCantCreate, why));
  }
  if (!S_ISREG(info.st_mode)) {
    // Devices get blocking writes back, and have nothing to compare.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return closed(fd, failure(WriteResult::kCantCreate));
    }
    return closed(fd, write_all(fd, contents)
                          ? success(WriteResult::kChanged)
                          : failure(WriteResult::kCantWrite));
  }
  // Old bytes that could not be read are not written over on a guess.
  if (readable && !same) {
    return closed(fd, failure(WriteResult::kCantCreate));
  }
  bool written;
  {
    const DeferredSignals deferred;
    written = write_at(fd, contents, 0) &&
              (static_cast<std::size_t>(info.st_size) <= contents.size() ||
               ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0);
  }
  return closed(fd, written ? success(WriteResult::kChanged)
                            : failure(WriteResult::kCantWrite));
}

WriteStatus probe_file(const std::string& path, std::string_view contents,
                       const FileId* keep) {
  if (names_nothing(path)) {
    return failure(WriteResult::kCantCreate, "the name holds a NUL byte");
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return failure(WriteResult::kCantCreate);
    // Made only if its directory takes a new file.
    const std::size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return ::access(dir.c_str(), W_OK | X_OK) == 0
               ? success(WriteResult::kCreated)
               : failure(WriteResult::kCantCreate);
  }
  if (const char* why = refusal(info, keep)) {
    return failure(WriteResult::kCantCreate, why);
  }
  if (::access(path.c_str(), W_OK) != 0) {
    return failure(WriteResult::kCantCreate);
  }
  if (!S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) != contents.size()) {
    return success(WriteResult::kChanged);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Write-only: it would be written over without a look.
  if (fd < 0) return success(WriteResult::kChanged);
  const std::optional<bool> same = holds(fd, contents);
  ::close(fd);
  if (!same) return failure(WriteResult::kCantCreate);
  return success(*same ? WriteResult::kUnchanged : WriteResult::kChanged);
}

std::optional<std::vector<FoundFile>> list_plain_files(
    const std::string& dir,
    const std::function<bool(std::string_view name)>& wanted) {
  std::vector<FoundFile> files;
  const bool listed = each_wanted_name(
      dir, wanted, [&](const std::string& path, std::string_view name) {
        struct stat info;
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
          files.push_back({std::string(name), id_of(info)});
        }
      });
  if (!listed) return std::nullopt;
  return files;
}

bool remove_file(const std::string& path, std::string* reason) {
  if (names_nothing(path)) {
    *reason = "the name holds a NUL byte";
    return false;
  }
  if (::unlink(path.c_str()) == 0) return true;
  *reason = std::strerror(errno);
  return false;
}

bool is_directory(const std::string& dir) {
  struct stat info;
  return !names_nothing(dir) &&
         ::stat(dir.empty() ? "." : dir.c_str(), &info) == 0 &&
         S_ISDIR(info.st_mode);
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// One converter per pair of character sets, opened on first use and kept
// for the run (the report converts many short pieces), closed at exit.
iconv_t converter(const std::string& to, const std::string& from) {
  struct Converters {
    std::map<std::pair<std::string, std::string>, iconv_t> opened;
    ~Converters() {
      for (const auto& [names, convert] : opened) {
        if (convert != kNoConverter) ::iconv_close(convert);
      }
    }
  };
  static Converters converters;
  const auto key = std::make_pair(to, from);
  const auto found = converters.opened.find(key);
  if (found != converters.opened.end()) return found->second;
  const iconv_t made = ::iconv_open(to.c_str(), from.c_str());
  converters.opened.emplace(key, made);
  return made;
}

// The length of the UTF-8 character that `lead` opens (1 for a stray
// byte), so that a character a target lacks is skipped whole.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Converts `in` with `convert`; at a sequence it cannot take, `on_bad` is
// appended and one byte of the input skipped, or a whole character when
// the input is UTF-8.
std::string convert_all(iconv_t convert, std::string_view in,
                        std::string_view on_bad, bool utf8_in) {
  std::string out;
  char buffer[256];
  char* from = const_cast<char*>(in.data());
  std::size_t from_left = in.size();
  ::iconv(convert, nullptr, nullptr, nullptr, nullptr);
  while (from_left > 0) {
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const std::size_t done = ::iconv(convert, &from, &from_left, &to, &to_left);
    out.append(buffer, to - buffer);
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out.append(on_bad);
      std::size_t skip =
          utf8_in ? utf8_length(static_cast<unsigned char>(*from)) : 1;
      if (skip > from_left) skip = from_left;
      from += skip;
      from_left -= skip;
    }
  }
  char* to = buffer;
  std::size_t to_left = sizeof buffer;
  ::iconv(convert, nullptr, nullptr, &to, &to_left);
  out.append(buffer, to - buffer);
  return out;
}

}  // namespace

bool is_terminal(std::FILE* file) { return ::isatty(::fileno(file)) == 1; }

std::string terminal_charset() {
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  const std::string restore = saved != nullptr ? saved : "C";
  std::setlocale(LC_CTYPE, "");
  const std::string charset = ::nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, restore.c_str());
  return charset;
}

bool knows_charset(const std::string& charset) {
  return is_utf8_charset(charset) ||
         converter(charset, "UTF-8") != kNoConverter;
}

std::string cp932_to_utf8(std::string_view bytes) {
  const iconv_t convert = converter("UTF-8", "CP932");
  if (convert == kNoConverter) {
    // No converter on this system: ASCII stays, the rest is unknown.
    std::string out;
    for (const char byte : bytes) {
      if (static_cast<unsigned char>(byte) < 0x80) {
        out.push_back(byte);
      } else {
        out.append(kReplacement);
      }
    }
    return out;
  }
  return convert_all(convert, bytes, kReplacement, false);
}

void write_in_charset(std::FILE* file, std::string_view utf8,
                      const std::string& charset) {
  if (is_utf8_charset(charset)) {
    std::fwrite(utf8.data(), 1, utf8.size(), file);
    return;
  }
  const iconv_t convert = converter(charset, "UTF-8");
  if (convert == kNoConverter) return;
  const std::string out = convert_all(convert, utf8, "?", true);
  std::fwrite(out.data(), 1, out.size(), file);
}

DirectoryLock::~DirectoryLock() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

DirectoryLock lock_directory(const std::string& dir,
                             const std::function<void()>& on_wait) {
  DirectoryLock lock;
  if (names_nothing(dir)) return lock;
  const int fd = ::open(dir.empty() ? "." : dir.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return lock;
  lock.handle_ = fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
  if (errno == EWOULDBLOCK) {
    on_wait();
    int result;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result == 0) return lock;
  }
  // No locks on this file system: go on without one.
  return DirectoryLock();
}

}  // namespace quorv
