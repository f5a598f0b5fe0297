#ifndef QUORV_PLATFORM_H_
#define QUORV_PLATFORM_H_

// The few things the host must do for us. Everything here speaks in narrow
// byte strings, exactly as the host spells its names.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorv {

// How the host spells paths: POSIX separates with '/' only; DOS and
// Windows with '\' or '/', and a drive letter's ':'.
enum class PathStyle { kPosix, kDos };
// Whether the host's file names are Shift JIS like every other narrow
// string (Windows), or whatever bytes the file system holds (POSIX).
#ifdef _WIN32
inline constexpr PathStyle kHostPathStyle = PathStyle::kDos;
inline constexpr bool kNamesAreShiftJis = true;
#else
inline constexpr PathStyle kHostPathStyle = PathStyle::kPosix;
inline constexpr bool kNamesAreShiftJis = false;
#endif

// Identifies one file, whatever name it is reached by.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && index == other.index;
  }
};

// The program's arguments, argv[0] first, as Shift JIS byte strings.
std::vector<std::string> program_arguments(int argc, char** argv);

// The path of the running executable, with its directory. POSIX derives it
// from `argv0`; Windows asks for the module's own path. Empty only when the
// host cannot tell at all.
std::string own_path(const char* argv0);

// The names of the ordinary files in directory `dir` (empty: the current
// one) that `wanted` accepts, in the host's order: what a search for menu
// files shows. Symbolic links are followed; directories, devices, FIFOs and
// sockets are left out, and so are hidden files (POSIX: a name beginning
// with '.'; Windows: the hidden or system attribute). nullopt when the
// directory cannot be listed.
std::optional<std::vector<std::string>> list_files(
    const std::string& dir,
    const std::function<bool(std::string_view name)>& wanted);

// Opens an ordinary file for reading. Never blocks on a FIFO or a device:
// anything but an ordinary file is refused. Returns nullptr on failure;
// otherwise stores the file's identity in `*id`. The caller closes the file.
std::FILE* open_input(const std::string& path, FileId* id);

enum class WriteResult {
  kCreated,     // A new file now holds the bytes.
  kChanged,     // An existing file held other bytes and now holds these.
  kUnchanged,   // An existing file held these bytes already; only its times
                // were set to now.
  kCantCreate,  // Could not be opened for writing or read, or is `keep`.
  kCantWrite,   // Opened, but the bytes, the cut, the times or the close
                // failed.
};

struct WriteStatus {
  WriteResult result = WriteResult::kCantCreate;
  std::string reason;  // Why it failed, in the host's words; empty if not.
};

// Makes the file `path` hold exactly `contents`. A new file is created
// exclusively and written. An existing one keeps its identity (inode,
// permissions, owner, links): its bytes are compared, and only different
// bytes are written over the old from the start, the file then cut to their
// length; it is never emptied first, so an interrupted write leaves the old
// or the new first line. Ctrl-C and termination requests wait until the
// bytes are whole. FIFOs and sockets are refused without waiting for a peer;
// devices are written. When `keep` is given and `path` turns out to be that
// very file, it is left untouched and kCantCreate is returned; a file that
// already holds exactly `contents` is taken to be another one (a menu file
// always holds more than any of its labels) and only gets new times.
WriteStatus replace_file(const std::string& path, std::string_view contents,
                         const FileId* keep);

// What replace_file would do, as far as it can be told without changing
// anything (for a dry run): a missing directory, a directory or FIFO in the
// label's place, `keep`, a file that may not be written.
WriteStatus probe_file(const std::string& path, std::string_view contents,
                       const FileId* keep);

struct FoundFile {
  std::string name;
  FileId id;
};

// The ordinary files of `dir` (empty: the current one) that `wanted`
// accepts, with their identities. Unlike list_files, symbolic links are
// never followed and never listed: these are files that may be removed.
// Hidden files are left out. nullopt when the directory cannot be listed.
std::optional<std::vector<FoundFile>> list_plain_files(
    const std::string& dir,
    const std::function<bool(std::string_view name)>& wanted);

// Removes the file `path`. False on failure, with the host's reason.
bool remove_file(const std::string& path, std::string* reason);

// True when `dir` (empty: the current one) names a directory.
bool is_directory(const std::string& dir);

// True when `file` goes to a terminal (a console on Windows).
bool is_terminal(std::FILE* file);

// The character set a terminal shows, by the locale's LC_CTYPE from the
// environment (which is set back at once: no locale touches the data);
// "console" on Windows, whose console shows any character.
std::string terminal_charset();

// True when write_in_charset can write in `charset`: any name iconv knows
// on POSIX; "UTF-8" and "console" on Windows.
bool knows_charset(const std::string& charset);

// Shift JIS (code page 932) bytes as UTF-8. A byte sequence that is no
// character of code page 932 becomes U+FFFD; nothing is dropped.
std::string cp932_to_utf8(std::string_view bytes);

// Writes UTF-8 text to `file` in `charset`; a character the charset lacks
// becomes '?'. "console" writes through the console's wide-character
// output.
void write_in_charset(std::FILE* file, std::string_view utf8,
                      const std::string& charset);

// A run's hold on its label directory, so that two runs never write the
// same labels at once. Released when destroyed, and by the host when the
// process dies.
class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(DirectoryLock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNone;
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  DirectoryLock& operator=(DirectoryLock&&) = delete;

  bool held() const { return handle_ != kNone; }

 private:
  friend DirectoryLock lock_directory(const std::string&,
                                      const std::function<void()>&);
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

// Takes the lock on directory `dir` (empty: the current one). While another
// run holds it, calls `on_wait` once and waits. When the directory cannot be
// locked for another reason (it is missing, or its file system has no
// locks), returns a lock that is not held: the run goes on without one.
DirectoryLock lock_directory(const std::string& dir,
                             const std::function<void()>& on_wait);

}  // namespace quorv

#endif  // QUORV_PLATFORM_H_
