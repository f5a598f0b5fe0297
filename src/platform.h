#ifndef QUORV_PLATFORM_H_
#define QUORV_PLATFORM_H_

// The few things the host must do for us. Everything here speaks in narrow
// byte strings, exactly as the host spells its names.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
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

struct Arguments {
  std::vector<std::string> words;  // argv[0] first.
  // Why the arguments cannot be taken as they are: on Windows, one holds a
  // character that Shift JIS cannot spell (a '?' in its place would be a
  // wildcard). Empty when they can.
  std::string error;
};

// The program's arguments as byte strings: Shift JIS on Windows, the bytes
// given elsewhere.
Arguments program_arguments(int argc, char** argv);

// A reader that goes away (a closed pipe) makes writes to it fail, instead
// of ending the process: the run goes on and says so at its end.
void ignore_broken_pipes();

// From now on Ctrl-C and termination requests (POSIX: INT, TERM, HUP;
// Windows: Ctrl-C, Ctrl-Break) are noted rather than obeyed at once, so
// that the run can stop after a whole label and a whole report line. A
// second request ends the process at once, though never in the middle of
// a label's bytes. An ignored signal stays ignored.
void note_interruptions();

// The request noted since note_interruptions(), or 0.
int interruption();

// Ends the process by the request noted, as the request itself would have.
[[noreturn]] void end_by_interruption();

// The path of the running executable, with its directory. POSIX derives it
// from `argv0`; Windows asks for the module's own path. Empty only when the
// host cannot tell at all.
std::string own_path(const char* argv0);

// Closes a file when it goes out of scope; for files only read.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// What a file looked like at one moment: a file written to in between shows
// another size or other times.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp& other) const {
    return size == other.size && modified_ns == other.modified_ns &&
           changed_ns == other.changed_ns;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// A file opened for reading, or why it could not be.
struct InputFile {
  FilePtr file;  // nullptr when it could not be opened.
  FileId id;
  FileStamp stamp;  // As it was when opened.
  // There is no such file: its name, or a directory on the way, is missing.
  bool missing = false;
  std::string reason;  // Why it could not be opened, in the host's words.
};

// Opens an ordinary file for reading. Never blocks on a FIFO or a device:
// anything but an ordinary file is refused (not `missing`, with a reason).
InputFile open_input(const std::string& path);

// Opens `path` for reading as a stream, whatever it holds: an ordinary
// file, a FIFO or a pipe (waiting for its writer), a device. "-" and the
// host's name for it ("/dev/stdin") are the standard input the program was
// given, not opened again. A directory is refused.
InputFile open_stream(const std::string& path);

// Opens the ordinary file `name` in the directory of the running program,
// whose path own_path gave as `program_path`. Windows opens it by the
// module's own UTF-16 path, so that a folder Shift JIS cannot spell works.
InputFile open_beside_program(const std::string& program_path,
                              std::string_view name);

// The stamp of an open file, or nullopt when the host cannot tell.
std::optional<FileStamp> stamp_of(std::FILE* file);

struct FoundFile {
  std::string name;
  FileId id;
};

// What a directory listing found, and whether it got through.
struct Listing {
  std::vector<FoundFile> files;
  // False when the directory could not be listed, or not to its end: what
  // was found before the failure is in `files`.
  bool ok = true;
  bool missing = false;  // Not ok because the directory does not exist.
  std::string reason;    // Why not, in the host's words.
};

// The ordinary files in directory `dir` (empty: the current one) that
// `wanted` accepts, in the host's order: what a search for menu files
// shows. Symbolic links are followed; directories, devices, FIFOs and
// sockets are left out, and so are hidden files (POSIX: a name beginning
// with '.'; Windows: the hidden or system attribute). Only the names are
// filled in, not the identities.
Listing list_files(const std::string& dir,
                   const std::function<bool(std::string_view name)>& wanted);

// The ordinary files of `dir` (empty: the current one) that `wanted`
// accepts. Unlike list_files, symbolic links are never followed and never
// listed: these are files that may be removed. Hidden files are left out.
Listing list_plain_files(
    const std::string& dir,
    const std::function<bool(std::string_view name)>& wanted);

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

// Looks at the old bytes of a file that is about to be written over, and
// tells whether that file must be left as it is (a menu file, say).
class OverwriteGuard {
 public:
  virtual ~OverwriteGuard() = default;
  // Forgets what it has seen: the bytes of another file follow.
  virtual void reset() = 0;
  // Takes the next run of the file's bytes, from its first byte on; true
  // once these bytes show that the file must not be overwritten.
  virtual bool feed(std::string_view bytes) = 0;
  // What such a file is, for the reason of the refusal.
  virtual const char* what() const = 0;
};

// What a label write must leave alone.
struct WriteRules {
  const FileId* keep = nullptr;     // The menu file being read.
  OverwriteGuard* guard = nullptr;  // Files whose bytes forbid a write.
};

// Makes the file `path` hold exactly `contents`. A new file appears with
// all its bytes at once, or not at all: it is written unnamed and then
// linked into place (POSIX; created exclusively where the file system has
// no unnamed files, and removed again when its write fails), or written
// under a hidden temporary name and moved into place (Windows). An existing
// file keeps its identity (inode, permissions, owner, links): its bytes are
// compared, and only different bytes are written over the old from the
// start, the file then cut to their length; it is never emptied first, so
// an interrupted write leaves the old or the new first line. Ctrl-C and
// termination requests wait until the bytes are whole. Refused, and left as
// they are: FIFOs and sockets (without waiting for a peer), `rules.keep`, a
// file without any write permission bit (for root too), one whose old
// bytes `rules.guard` objects to, a device other than /dev/null, /dev/zero
// and /dev/full (Windows: a reserved device name such as PRN, or a reparse
// point), a symbolic link that neither the running user nor its target's
// owner made (in a chain, every link must be the running user's), and a
// file with other names that is not the label folder owner's. A file that already
// holds exactly `contents` is taken to be none of these (a menu file always
// holds more than any of its labels) and only gets new times. A file that
// may be written but not read is written over without a look.
WriteStatus replace_file(const std::string& path, std::string_view contents,
                         const WriteRules& rules);

// Looks once at the label directory `dir` (empty: the current one) before
// labels are written into it, so that only names that are no ordinary file
// (links, devices, FIFOs) cost replace_file a closer look, and learns who
// owns it. Without it replace_file still refuses what it must, but a
// device there is opened before it is refused.
void survey_label_directory(const std::string& dir);

// What replace_file would do, as far as it can be told without changing
// anything (for a dry run).
WriteStatus probe_file(const std::string& path, std::string_view contents,
                       const WriteRules& rules);

// Removes the file `path`. False on failure, with the host's reason.
bool remove_file(const std::string& path, std::string* reason);

// Empty when `dir` (empty: the current one) names a directory; otherwise
// the host's reason why it does not ("No such file or directory", "Not a
// directory").
std::string directory_problem(const std::string& dir);

// True when `file` goes to a terminal (a console on Windows).
bool is_terminal(std::FILE* file);

// The character set a terminal shows, by the locale's LC_CTYPE from the
// environment (which is set back at once: no locale touches the data);
// "console" on Windows, whose console shows any character.
std::string terminal_charset();

// True when write_in_charset can write in `charset` and that character set
// keeps ASCII as ASCII (UTF-16, UTF-32 and UTF-7 do not): any such name
// iconv knows on POSIX; "UTF-8" and "console" on Windows.
bool knows_charset(const std::string& charset);

// Shift JIS (code page 932) bytes as UTF-8. A byte sequence that is no
// character of code page 932 becomes U+FFFD; nothing is dropped.
std::string cp932_to_utf8(std::string_view bytes);

// Writes UTF-8 text to `file` in `charset`; a character the charset lacks
// becomes '?'. "console" writes through the console's wide-character
// output. False when the write failed, with the host's reason.
bool write_in_charset(std::FILE* file, std::string_view utf8,
                      const std::string& charset, std::string* reason);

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
