#ifndef QUORV_FILES_H_
#define QUORV_FILES_H_

// The host's files: opening menus and configurations, listing directories,
// writing labels whole, removing them. Everything here speaks in narrow
// byte strings, exactly as the host spells its names (files-posix.cc,
// files-win32.cc).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorv {

// Identifies one file, whatever name it is reached by.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId& other) const {
    return device == other.device && index == other.index;
  }
};

// Closes a file when it goes out of scope; for files only read.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// What a file looked like at one moment: a file written to in between shows
// another size or other times. The times are kept as the host keeps them
// (POSIX: seconds and nanoseconds; Windows: 100 ns ticks, with no fraction)
// and compared field by field, so no date can overflow a sum.
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t modified_fraction = 0;
  std::int64_t changed = 0;
  std::int64_t changed_fraction = 0;
  bool operator==(const FileStamp& other) const {
    return size == other.size && modified == other.modified &&
           modified_fraction == other.modified_fraction &&
           changed == other.changed &&
           changed_fraction == other.changed_fraction;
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
// Without `follow_links`, a symbolic link (Windows: a reparse point) in its
// place is refused too.
InputFile open_input(const std::string& path, bool follow_links = true);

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

// How a run holds its label folder.
struct FolderHold {
  bool locked = false;  // This run's lock on it is taken.
  // Why a run that asked for the lock goes on without one. Empty when it
  // has it, when none was asked, and when the folder is not there (then
  // every label fails and says why).
  std::string not_locked;
};

// Writes the labels of one run into the folder it holds. It remembers what
// it learned of that folder and its file system, so that no label pays
// again for a call that cannot work there: how the last label had to be
// opened (a run's labels are mostly all new or all there already), whether
// unnamed files and links by descriptor work, and what the survey saw.
class LabelWriter {
 public:
  LabelWriter();
  ~LabelWriter();
  LabelWriter(LabelWriter&&) noexcept;
  LabelWriter& operator=(LabelWriter&&) noexcept;
  LabelWriter(const LabelWriter&) = delete;
  LabelWriter& operator=(const LabelWriter&) = delete;

  // Opens the label folder `dir` (empty: the current one) once for the
  // run: every later label of it is reached from that folder, so renaming
  // it or switching a link to it mid-run sends no write elsewhere. With
  // `lock`, first takes the run's lock on it (on the folder itself, or on a
  // hidden lock file in one that cannot be read; Windows: a hidden lock
  // file), calling `on_wait` once while another run holds it, and removes
  // what a killed run left there (Windows: hidden temporaries). Then looks
  // once at what it holds, so that only names that are no ordinary file
  // (links, devices, FIFOs) cost replace_file a closer look; where that
  // look fails, every name gets it. Without a hold, labels are reached by
  // their names as spelled.
  FolderHold hold(const std::string& dir, bool lock,
                  const std::function<void()>& on_wait);

  // Makes the file `path` hold exactly `contents`. A new file appears with
  // all its bytes at once, or not at all: it is written unnamed and then
  // linked into place (POSIX; created exclusively where the file system has
  // no unnamed files, and removed again when its write fails), or written
  // under a hidden temporary name and moved into place (Windows). An existing
  // file keeps its identity (inode, permissions, owner, links): its bytes are
  // compared, and only different bytes are written over the old from the
  // start, the file then cut to their length; it is never emptied first, so
  // an interrupted write leaves the old or the new first line. Ctrl-C and
  // termination requests wait until the bytes are whole. What becomes of
  // the file is judge_label's verdict (label_rules.h) over what the host
  // finds. POSIX walks the name one component at a time from descriptors:
  // every symbolic link on the way must be the running user's or root's,
  // or else the last link, leading to a file of its own owner's; the file
  // at the end is judged before it is opened, and then that very file is
  // opened. Windows opens the name itself, never through a reparse point,
  // and refuses reserved device names such as PRN. A new name that cannot
  // be made is then tried as an existing label; where its times cannot be
  // set, a label that holds `contents` stays unchanged all the same.
  WriteStatus replace_file(const std::string& path, std::string_view contents,
                           const WriteRules& rules);

  // What replace_file would do, as far as it can be told without changing
  // anything (for a dry run): the same judge, asked about the same facts.
  WriteStatus probe_file(const std::string& path, std::string_view contents,
                         const WriteRules& rules) const;

  // The ordinary files of the held folder that `wanted` accepts, with their
  // identities. Symbolic links are never followed and never listed: these
  // are files that may be removed. Hidden files are left out.
  Listing list_labels(
      const std::function<bool(std::string_view name)>& wanted) const;

  // Opens the label `path` for reading, never through a link.
  InputFile open_label(const std::string& path) const;

  // Removes the label `path` if it is still the file `id`. False on
  // failure, with the host's reason.
  bool remove_label(const std::string& path, const FileId& id,
                    std::string* reason);

  struct State;  // Each host's own.

 private:
  std::unique_ptr<State> state_;
};

// Empty when `dir` (empty: the current one) names a directory; otherwise
// the host's reason why it does not ("No such file or directory", "Not a
// directory").
std::string directory_problem(const std::string& dir);

}  // namespace quorv

#endif  // QUORV_FILES_H_
