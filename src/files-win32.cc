#include "files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host-win32.h"
#include "path.h"

namespace quorv {

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
              info.nFileIndexLow};
}

bool identify(HANDLE handle, FileId* id, bool* other_names) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  *id = id_of(info);
  if (other_names != nullptr) *other_names = info.nNumberOfLinks > 1;
  return true;
}

Handle open_handle(const std::wstring& path, DWORD access, DWORD creation,
                   DWORD flags) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, creation, flags, nullptr);
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Calls `visit` with the UTF-16 path and the Shift JIS name of each entry
// of the folder `dir`; says in the listing whether it got to the end.
Listing each_name(
    const std::string& dir,
    const std::function<void(Listing& listing, const std::wstring& path,
                             std::string name)>& visit) {
  Listing listing;
  std::wstring wide_dir;
  if (!to_wide(dir, &wide_dir)) {
    listing.ok = false;
    listing.reason = no_wide(dir);
    return listing;
  }
  const std::wstring pattern = wide_dir + L"*";
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // No entry at all, not even "." (a drive's root): an empty folder.
    if (error == ERROR_FILE_NOT_FOUND) return listing;
    listing.ok = false;
    listing.missing = error == ERROR_PATH_NOT_FOUND;
    listing.reason = error_text(error);
    return listing;
  }
  do {
    visit(listing, wide_dir + found.cFileName, to_narrow(found.cFileName));
  } while (::FindNextFileW(search, &found));
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES) {
    listing.ok = false;
    listing.reason = error_text(error);
  }
  ::FindClose(search);
  return listing;
}

namespace {

// The stamp of an open file.
std::optional<FileStamp> stamp_of_handle(HANDLE handle) {
  FILE_BASIC_INFO basic;
  LARGE_INTEGER size;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic,
                                      sizeof basic) ||
      !::GetFileSizeEx(handle, &size)) {
    return std::nullopt;
  }
  // Raw ticks: in nanoseconds every date after 1893 would overflow.
  return FileStamp{std::int64_t{size.QuadPart},
                   std::int64_t{basic.LastWriteTime.QuadPart}, 0,
                   std::int64_t{basic.ChangeTime.QuadPart}, 0};
}

// Makes an InputFile of `handle`, which it then owns.
InputFile input_from(Handle handle, bool stream) {
  InputFile in;
  const DWORD type = ::GetFileType(handle.get());
  FileId id;
  if (type == FILE_TYPE_DISK) {
    const std::optional<FileStamp> stamp = stamp_of_handle(handle.get());
    if (!identify(handle.get(), &id, &in.other_names) || !stamp) {
      in.reason = error_text(::GetLastError());
      return in;
    }
    in.stamp = *stamp;
  } else if (!stream) {
    in.reason = tr_noop("not an ordinary file");
    return in;
  }
  const int fd = ::_open_osfhandle(
      reinterpret_cast<std::intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    in.reason = tr_noop("no descriptor for the file");
    return in;
  }
  handle.release();  // The descriptor owns it now.
  in.file.reset(::_fdopen(fd, "rb"));
  if (!in.file) {
    ::_close(fd);
    in.reason = tr_noop("no stream for the file");
    return in;
  }
  // TextReader reads whole blocks; a second buffer would only copy them.
  std::setvbuf(in.file.get(), nullptr, _IONBF, 0);
  in.id = id;
  return in;
}

InputFile open_wide(const std::wstring& wide, bool stream,
                    bool follow_links = true) {
  Handle handle =
      open_handle(wide, GENERIC_READ, OPEN_EXISTING,
                  follow_links ? FILE_ATTRIBUTE_NORMAL : kLabelFlags);
  if (handle && !follow_links) {
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic,
                                        sizeof basic) ||
        (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      InputFile in;
      in.reason = kReparsePoint;
      return in;
    }
  }
  if (!handle) {
    InputFile in;
    const DWORD error = ::GetLastError();
    in.missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    in.reason = attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? tr_noop("a folder")
                    : error_text(error);
    return in;
  }
  return input_from(std::move(handle), stream);
}

}  // namespace

InputFile input_of(Handle handle) {
  return input_from(std::move(handle), false);
}

// Opens the Shift JIS `path` as open_wide does.
InputFile open_narrow(const std::string& path, bool stream, bool follow_links) {
  std::wstring wide;
  if (!to_wide(path, &wide)) {
    InputFile in;
    in.reason = no_wide(path);
    return in;
  }
  // CON._ would be read from the console, and PRN._ wait for a printer.
  if (reserved_name(wide)) {
    InputFile in;
    in.reason = kReservedName;
    return in;
  }
  return open_wide(wide, stream, follow_links);
}

Listing list_files(const std::string& dir,
                   const std::function<bool(std::string_view name)>& wanted) {
  return each_name(
      dir, [&](Listing& listing, const std::wstring& path, std::string name) {
        if (!wanted(name)) return;
        // Judged by its UTF-16 name, not by the search's data, in which Wine
        // shows a FIFO or a socket as a file. A name with a character Shift JIS
        // lacks is kept, with '?' for it, so that the failure to open it is
        // reported.
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & kNotOrdinary) == 0) {
          listing.files.push_back({std::move(name), FileId()});
        }
      });
}

InputFile open_input(const std::string& path, bool follow_links) {
  return open_narrow(path, false, follow_links);
}

InputFile open_stream(const std::string& path) {
  if (path == "-") {
    InputFile in;
    // A copy of standard input as it was given, never opened again.
    const int fd = ::_dup(0);
    if (fd >= 0) in.file.reset(::_fdopen(fd, "rb"));
    if (!in.file) {
      if (fd >= 0) ::_close(fd);
      in.reason = tr_noop("no standard input");
      return in;
    }
    ::_setmode(::_fileno(in.file.get()), _O_BINARY);
    return in;
  }
  return open_narrow(path, true, true);
}

InputFile open_beside_program(const std::string& program_path,
                              std::string_view name) {
  // The module's own UTF-16 path: its folder may hold characters that
  // `program_path`, in Shift JIS, could only show as '?'.
  const std::wstring own = own_wide_path();
  if (own.empty()) {
    return open_input(split_path(program_path).dir + std::string(name));
  }
  std::wstring wide_name;
  to_wide(std::string(name), &wide_name);
  return open_wide(folder_of(own) + wide_name, false);
}

namespace {

// The full path `wide` names, or empty.
std::wstring full_path(const std::wstring& wide) {
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  const DWORD length =
      ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(length < size ? length : 0);
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) {
    full.pop_back();
  }
  return full;
}

bool same_folder(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()),
                                b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

FoundAbove find_above(std::string_view name,
                      const std::vector<std::string>& ceilings) {
  // Windows' file systems fold case themselves, and its folders carry no
  // mode bits: the walk goes by the folders' full paths.
  FoundAbove found;
  std::vector<std::wstring> stops;
  for (const std::string& ceiling : ceilings) {
    std::wstring wide;
    if (!ceiling.empty() && to_wide(ceiling, &wide)) {
      const std::wstring full = full_path(wide);
      if (!full.empty()) stops.push_back(full);
    }
  }
  const auto ended = [&](SearchEnd::Why why, std::string last, DWORD error) {
    found.end = {why, std::move(last), error != 0 ? error_text(error) : ""};
    return std::move(found);
  };
  std::string prefix;
  std::wstring here = full_path(L".");
  if (here.empty()) return ended(SearchEnd::kUnreadable, "", ::GetLastError());
  while (!here.empty()) {
    if (!prefix.empty()) {
      for (const std::wstring& stop : stops) {
        if (same_folder(stop, here)) {
          return ended(SearchEnd::kCeiling, prefix.substr(3), 0);
        }
      }
    }
    const std::string path = prefix + std::string(name);
    InputFile in = open_narrow(path, false, true);
    if (!in.missing) {
      found.found = true;
      found.path = path;
      found.dir = prefix;
      found.in = std::move(in);
      return found;
    }
    std::wstring up_wide;
    if (!to_wide(prefix + "..", &up_wide)) {
      return ended(SearchEnd::kUnreadable, prefix, ERROR_INVALID_NAME);
    }
    const std::wstring up = full_path(up_wide);
    if (up.empty()) {
      return ended(SearchEnd::kUnreadable, prefix, ::GetLastError());
    }
    // The root is its own parent.
    if (same_folder(up, here)) return ended(SearchEnd::kRoot, prefix, 0);
    here = up;
    prefix += "..\\";
  }
  return found;
}

InputFile input_of_bytes(std::string_view bytes) {
  InputFile in;
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH ||
      ::GetTempFileNameW(folder, L"qrv", 0, name) == 0) {
    in.reason = error_text(::GetLastError());
    return in;
  }
  // "D": gone once closed.
  in.file.reset(::_wfopen(name, L"w+bD"));
  if (!in.file ||
      std::fwrite(bytes.data(), 1, bytes.size(), in.file.get()) !=
          bytes.size() ||
      std::fseek(in.file.get(), 0, SEEK_SET) != 0) {
    in.file.reset();
    ::DeleteFileW(name);
    in.reason = error_text(ERROR_WRITE_FAULT);
    return in;
  }
  in.stamp.size = static_cast<std::int64_t>(bytes.size());
  return in;
}

std::optional<FileStamp> stamp_of(std::FILE* file) {
  return stamp_of_handle(
      reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file))));
}

std::string directory_problem(const std::string& dir, bool* missing) {
  if (missing != nullptr) *missing = false;
  std::wstring wide;
  if (!to_wide(dir.empty() ? "." : dir, &wide)) return no_wide(dir);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (missing != nullptr) {
      *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    return error_text(error);
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
             ? std::string()
             : error_text(ERROR_DIRECTORY);
}

FileToReplace open_to_replace(const std::string& path) {
  FileToReplace file;
  InputFile in = open_narrow(path, false, false);
  if (!in.file) {
    file.reason = in.reason;
    return file;
  }
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, in.file.get())) > 0) {
    file.bytes.append(buffer, got);
  }
  if (std::ferror(in.file.get())) {
    file.reason = error_text(ERROR_READ_FAULT);
    return file;
  }
  file.id = in.id;
  file.stamp = in.stamp;
  file.other_names = in.other_names;
  std::wstring wide;
  to_wide(path, &wide);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  file.writable = attributes != INVALID_FILE_ATTRIBUTES &&
                  (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  return file;
}

std::string replace_whole(const std::string& path, const FileToReplace& old,
                          std::string_view bytes) {
  std::wstring target;
  if (!to_wide(path, &target)) return no_wide(path);
  const PathParts parts = split_path(path);
  // A name of its own in the same folder, so that the move stays on its
  // volume.
  std::wstring temporary;
  Handle out;
  for (unsigned attempt = 0; !out; ++attempt) {
    const std::string name = parts.dir + ".quorv-sjis." +
                             std::to_string(::GetCurrentProcessId()) + "." +
                             std::to_string(attempt);
    if (!to_wide(name, &temporary)) return no_wide(name);
    out = open_handle(temporary, GENERIC_WRITE, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL);
    const DWORD error = ::GetLastError();
    if (!out && (error != ERROR_FILE_EXISTS || attempt > 100)) {
      return error_text(error);
    }
  }
  const auto failed = [&](DWORD error) {
    out.reset();
    ::DeleteFileW(temporary.c_str());
    return error_text(error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!::WriteFile(out.get(), bytes.data() + done, chunk, &wrote, nullptr)) {
      return failed(::GetLastError());
    }
    done += wrote;
  }
  if (!::FlushFileBuffers(out.get())) return failed(::GetLastError());
  out.reset();
  // Still the file that was read.
  {
    const Handle now =
        open_handle(target, FILE_READ_ATTRIBUTES, OPEN_EXISTING, kLabelFlags);
    FileId id;
    const std::optional<FileStamp> stamp =
        now ? stamp_of_handle(now.get()) : std::nullopt;
    if (!now || !identify(now.get(), &id) || !(id == old.id) || !stamp ||
        !(*stamp == old.stamp)) {
      ::DeleteFileW(temporary.c_str());
      return tr_noop("it changed while it was converted");
    }
  }
  // ReplaceFileW keeps the old file's attributes and ACL; where the file
  // system will not (Wine answers ERROR_DIRECTORY), the move takes the new
  // file's.
  if (::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) ||
      ::MoveFileExW(temporary.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::string();
  }
  const DWORD error = ::GetLastError();
  ::DeleteFileW(temporary.c_str());
  return error_text(error);
}

// Windows names its users by security identifiers, which no run here
// needs: only a POSIX host tells whose a label is.
std::string user_name(unsigned long uid) {
  return "uid " + std::to_string(uid);
}

std::string group_name(unsigned long gid) {
  return "gid " + std::to_string(gid);
}

// Windows grants by ACLs, which no mode bits sum up.
std::optional<DirectoryOwner> directory_owner(const std::string&) {
  return std::nullopt;
}

}  // namespace quorv
