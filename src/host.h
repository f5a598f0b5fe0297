#ifndef QUORV_HOST_H_
#define QUORV_HOST_H_

// What kind of host the program is built for, as the pure code needs to
// know it: how paths are spelled and what file names hold.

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

}  // namespace quorv

#endif  // QUORV_HOST_H_
