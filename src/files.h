#ifndef QUORV_FILES_H_
#define QUORV_FILES_H_

// The host's files as a run reads them: menus and configurations opened,
// directories listed (files-posix.cc, files-win32.cc). Everything here
// speaks in narrow byte strings, exactly as the host spells its names.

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
  bool operator<(const FileId& other) const {
    return device != other.device ? device < other.device : index < other.index;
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
  FileStamp stamp;           // As it was when opened.
  bool other_names = false;  // The file has other names (hard links).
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

// A file looked for in the current directory and then in each parent, and
// what the judge of its trust must know of it.
// Where a search upwards that found nothing ended, and why.
struct SearchEnd {
  enum Why {
    kRoot,             // The root was searched too.
    kOtherFileSystem,  // The folder above is on another file system.
    kCeiling,          // A ceiling folder stands above.
    kUnreadable,       // The folder above could not be opened: `reason`.
  };
  Why why = kRoot;
  std::string last;  // The last folder searched, spelled as FoundAbove::dir.
  std::string reason;
};

struct FoundAbove {
  bool found = false;
  SearchEnd end;  // Without `found`.
  InputFile in;   // Opened when found, or why it could not be.
  // As spelled from the current directory: "ulvex.cfg", "../ULVEX.CFG".
  std::string path;
  std::string dir;  // Its folder so spelled: "", "../".
  // Everyone may write the file, or the folder it was found in or leads
  // to (POSIX mode bits; never set on Windows).
  bool file_open_to_all = false;
  bool folder_open_to_all = false;
};

// Looks for the ordinary file `name` (or the one name that spells it in
// other case, never a guess between several) in the current directory,
// then in each parent, and stops at the first found, at the root, where
// the file system changes, or before a folder of `ceilings` (absolute
// paths). POSIX walks by descriptors, and a link in the file's place meets
// the link-owner rule; the file judged is the file opened.
FoundAbove find_above(std::string_view name,
                      const std::vector<std::string>& ceilings);

// A stream that reads `bytes`, as a file a dry run's record holds: from
// memory (Windows: a temporary file of its own, gone when closed).
InputFile input_of_bytes(std::string_view bytes);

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

// Empty when `dir` (empty: the current one) names a directory; otherwise
// the host's reason why it does not ("No such file or directory", "Not a
// directory"); `missing` (where given) is set when nothing at all is there
// by that name, which is what making it would mend.
std::string directory_problem(const std::string& dir, bool* missing = nullptr);

// A file to be written again whole in its place, as opened: read all of
// it, and what its replacement must keep or may not do.
struct FileToReplace {
  std::string bytes;   // All of it, when `reason` is empty.
  std::string reason;  // Why it cannot be read, or is no file to replace.
  FileId id;
  FileStamp stamp;
  unsigned int mode = 0;       // Its permission bits (POSIX).
  bool writable = true;        // Some write bit is set, or no read-only mark.
  std::string folder_refuses;  // Why its folder takes no new file, or empty.
  // Whose it is where that is not the running user (and not a run of
  // root's), which the replacement will not keep: its name.
  std::string owner;
  // Only its owner or the folder's may replace it (a sticky folder).
  bool sticky = false;
  // It has other names (hard links), which a new file in its place would
  // leave with the old bytes.
  bool other_names = false;
};

// Opens and reads the ordinary file `path`, never through a symbolic link
// (refused as one) and never a FIFO or a device.
FileToReplace open_to_replace(const std::string& path);

// Writes `bytes` into a new file in the folder of `path`, with the old
// one's permission bits and group where the user may (its owner too for
// root), and moves it into `path`'s place; first makes sure that `path`
// is still the file `old` read. Empty when done, else why not, and the
// file is as it was.
std::string replace_whole(const std::string& path, const FileToReplace& old,
                          std::string_view bytes);

// The name of the user `uid` and of the group `gid`, where the host has
// one, else "uid 1001" and "gid 100"; asked once for each.
std::string user_name(unsigned long uid);
std::string group_name(unsigned long gid);

// Whose the directory `dir` is, and its permission bits, where the host has
// them (not Windows), for the closing words of a run whose labels failed.
struct DirectoryOwner {
  unsigned long uid = 0;
  unsigned long gid = 0;
  unsigned int mode = 0;
  std::string user;   // user_name(uid)
  std::string group;  // group_name(gid)
};
std::optional<DirectoryOwner> directory_owner(const std::string& dir);

}  // namespace quorv

#endif  // QUORV_FILES_H_
