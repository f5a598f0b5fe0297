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
#ifdef _WIN32
inline constexpr PathStyle kHostPathStyle = PathStyle::kDos;
#else
inline constexpr PathStyle kHostPathStyle = PathStyle::kPosix;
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
  kWritten,
  kCantCreate,  // Could not be opened for writing, or is `keep`.
  kCantWrite,   // Opened, but the bytes or the close failed.
};

// Empties or creates the file `path` and writes `contents` into it. An
// existing file keeps its attributes. FIFOs and sockets are refused without
// waiting for a peer. When `keep` is given and `path` turns out to be that
// very file, it is left untouched and kCantCreate is returned.
WriteResult replace_file(const std::string& path, std::string_view contents,
                         const FileId* keep);

}  // namespace quorv

#endif  // QUORV_PLATFORM_H_
