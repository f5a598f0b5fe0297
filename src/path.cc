#include "path.h"

#include <algorithm>

#include "bytes.h"

namespace quorv {

PathParts split_path(std::string_view path, PathStyle style) {
  // '/' is never a trail byte, so the POSIX split may go byte by byte.
  std::size_t end = path.rfind('/') + 1;  // 0 when there is none.
  if (style == PathStyle::kDos) {
    std::size_t separator = 0;
    std::size_t colon = 0;
    for (std::size_t i = 0; i < path.size(); ++i) {
      const unsigned char byte = path[i];
      if (starts_pair(path, i)) {
        ++i;
      } else if (byte == '\\' || byte == '/') {
        separator = i + 1;
      } else if (byte == ':') {
        colon = i + 1;
      }
    }
    end = separator != 0 ? separator : colon;
  }
  return {std::string(path.substr(0, end)), std::string(path.substr(end))};
}

bool is_relative(std::string_view path, PathStyle style) {
  if (path.empty()) return false;
  if (path[0] == '/') return false;
  if (style == PathStyle::kPosix) return true;
  return path[0] != '\\' && !is_dos_drive_path(path);
}

bool is_dos_drive_path(std::string_view path) {
  const char letter = path.empty() ? '\0' : fold_case(path[0]);
  return path.size() >= 2 && letter >= 'A' && letter <= 'Z' && path[1] == ':';
}

std::string same_file_key(std::string_view path, PathStyle style) {
  const bool dos = style == PathStyle::kDos;
  const char kept_separator = dos ? '\\' : '/';
  const auto is_separator = [&](unsigned char byte) {
    return byte == '/' || (dos && byte == '\\');
  };
  std::string key;
  key.reserve(path.size());
  bool step_start = true;  // At the path's start or after a separator.
  std::size_t i = 0;
  while (i < path.size()) {
    const unsigned char byte = path[i];
    if (dos && starts_pair(path, i)) {
      key.append(path.substr(i, 2));
      step_start = false;
      i += 2;
    } else if (is_separator(byte)) {
      // One separator for a run of them; a leading one is the root.
      if (!step_start || i == 0) key.push_back(kept_separator);
      step_start = true;
      ++i;
    } else if (step_start && byte == '.' && i + 1 < path.size() &&
               is_separator(path[i + 1])) {
      i += 2;  // "./" is the same folder.
    } else {
      key.push_back(static_cast<char>(dos ? fold_case(byte) : byte));
      step_start = false;
      ++i;
    }
  }
  return key;
}

std::string absolute_path(std::string_view cwd, std::string_view path,
                          PathStyle style) {
  if (cwd.empty() || (!path.empty() && !is_relative(path, style))) {
    return std::string(path);
  }
  const bool dos = style == PathStyle::kDos;
  const auto is_separator = [&](char byte) {
    return byte == '/' || (dos && byte == '\\');
  };
  // The root, "/" or "C:\", and on DOS "\": nothing above it.
  const auto is_root = [&](std::string_view dir) {
    return dir.size() == 1 ? is_separator(dir[0])
                           : dos && dir.size() == 3 && is_dos_drive_path(dir) &&
                                 is_separator(dir[2]);
  };
  std::string whole(cwd);
  const auto drop = [&](std::size_t steps) {
    path.remove_prefix(steps);
    while (!path.empty() && is_separator(path[0])) path.remove_prefix(1);
  };
  while (!path.empty()) {
    if (path.size() >= 2 && path[0] == '.' && is_separator(path[1])) {
      drop(2);
    } else if (path.substr(0, 2) == ".." &&
               (path.size() == 2 || is_separator(path[2]))) {
      // Leading steps up are taken from the current directory's spelling,
      // which the host gives with its links resolved.
      const PathParts parts = split_path(whole, style);
      if (!parts.name.empty() && !parts.dir.empty()) {
        whole = is_root(parts.dir) ? parts.dir
                                   : parts.dir.substr(0, parts.dir.size() - 1);
      }
      drop(2);
    } else {
      break;
    }
  }
  // The root ends in its separator already; split_path knows the trail
  // byte 0x5C of a Shift JIS character from one.
  if (!path.empty() && !split_path(whole, style).name.empty()) {
    whole.push_back(dos ? '\\' : '/');
  }
  whole.append(path);
  // One separator on DOS, as its own paths spell it ('/' is no trail byte).
  if (dos) std::replace(whole.begin(), whole.end(), '/', '\\');
  return whole;
}

std::optional<std::string> sole_other_spelling(
    const std::vector<std::string>& names, std::string_view name) {
  std::optional<std::string> other;
  for (const std::string& candidate : names) {
    if (!equal_ignoring_case(candidate, name)) continue;
    if (candidate == name || other) return std::nullopt;
    other = candidate;
  }
  return other;
}

std::string_view base_name(std::string_view name) {
  return name.substr(0, name.find('.'));
}

}  // namespace quorv
