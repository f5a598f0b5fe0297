#ifndef QUORV_PATH_H_
#define QUORV_PATH_H_

// Paths as the host spells them: where the directory ends, and a file's
// base name. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

namespace quorv {

struct PathParts {
  std::string dir;   // Up to and including the last separator, or empty.
  std::string name;  // Everything after it.
};

// Splits a path after its last separator. POSIX: the last '/'. DOS: the
// last '\' or '/', or else the last ':'; a Shift JIS character is one
// character, so the trail byte 0x5C of 表 is no backslash.
PathParts split_path(std::string_view path, PathStyle style = kHostPathStyle);

// True for a path that starts from the current directory: not empty, and
// not from the root ('/'; DOS: '\' or '/', or a drive such as C:).
bool is_relative(std::string_view path, PathStyle style = kHostPathStyle);

// True for a path written for DOS with a drive: a letter and ':' first
// (C:\ULVEX, C:/ULVEX, C:).
bool is_dos_drive_path(std::string_view path);

// One spelling for every spelling of a path to one folder and name:
// "./" steps and doubled separators go, and on DOS '/' is '\' and ASCII
// letters (never a Shift JIS trail byte) are capitals, as its file
// systems fold them. Links and ".." are not resolved: a hard link under
// another name is another file to a menu search.
std::string same_file_key(std::string_view path,
                          PathStyle style = kHostPathStyle);

// Of the names in a folder, the one that spells `name` in other ASCII case,
// where it is the only one: a DOS tree copied to Linux often spells
// ulvex.cfg as ULVEX.CFG, but between several there is no choosing.
std::optional<std::string> sole_other_spelling(
    const std::vector<std::string>& names, std::string_view name);

// `path` as it reads from anywhere: a relative one after `cwd`, its
// leading "./" and "../" steps taken; any other as it is, and so is a
// relative one where `cwd` is unknown (empty). Empty `path` is `cwd`.
std::string absolute_path(std::string_view cwd, std::string_view path,
                          PathStyle style = kHostPathStyle);

// The bytes of a file name before its first '.', or the whole name.
std::string_view base_name(std::string_view name);

}  // namespace quorv

#endif  // QUORV_PATH_H_
