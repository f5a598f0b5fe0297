#include "label_writer.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "host-win32.h"
#include "label_rules.h"
#include "path.h"
#include "process.h"
#include "reasons.h"

namespace quorv {

// What this writer has learned of its label folder.
// Workers may learn and name at once: what changes while labels are written
// is atomic.
struct LabelWriter::State {
  std::atomic<unsigned long long> temporaries{0};  // Temporary names used.
  std::once_flag stem_made;
  std::wstring stem;  // Theirs (temporary_stem).
  // The folder, held for the run without sharing deletion: it cannot be
  // moved or removed while labels are written into it.
  Handle folder;
  std::string dir;        // As the run spells it.
  std::wstring wide_dir;  // The same in UTF-16, where it could be spelled.
  bool real = false;      // Held for a real run, which takes the lock.
  Handle lock;            // The hidden lock file, while this run holds it.
};

namespace {

bool write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(
        bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) ||
        written == 0) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// A failure, with `why`, or what the system says of `error`, an error code
// taken right at the failing call.
WriteStatus failure(WriteResult result, const char* why) {
  return {result, why};
}
WriteStatus failure(WriteResult result, DWORD error) {
  return {result, error_text(error)};
}

WriteStatus success(WriteResult result) { return {result, std::string()}; }

// Closes `handle` and gives `status`; a failed close fails a write that had
// succeeded so far.
WriteStatus closed(Handle handle, WriteStatus status) {
  if (!::CloseHandle(handle.release()) && status.reason.empty()) {
    return failure(WriteResult::kCantWrite, ::GetLastError());
  }
  return status;
}

// Beside the labels, hidden so that no search lists it; Windows deletes it
// when its handle closes, also when the process dies.
constexpr wchar_t kLockName[] = L".quorv-lock";

// Temporary files of new labels, hidden beside them until they are whole.
constexpr wchar_t kTemporaryPrefix[] = L".quorv-new-";

// This run's part of a temporary's name: its machine, its process and
// random bytes, so that no run on another machine of a share takes it.
std::wstring temporary_stem() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &length)) length = 0;
  std::wstring stem(name, length);
  stem += L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-";
  std::random_device random;
  static const wchar_t kDigits[] = L"0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    const unsigned int bits = random();
    for (int shift = 0; shift < 16; shift += 4) {
      stem += kDigits[(bits >> shift) & 15];
    }
  }
  return stem + L"-";
}

// Writes a new label under a hidden temporary name beside it, then moves
// it into place without replacing anything: nobody sees the label empty or
// short, and a full disk leaves nothing. A run killed meanwhile leaves the
// hidden file, which the next run into the folder removes (see
// LabelWriter::hold). nullopt when the name exists already.
std::optional<WriteStatus> create_label(LabelWriter::State& host,
                                        const std::wstring& path,
                                        std::string_view contents,
                                        DWORD move_flags = 0) {
  std::call_once(host.stem_made, [&] { host.stem = temporary_stem(); });
  const std::wstring temporary = folder_of(path) + kTemporaryPrefix +
                                 host.stem +
                                 std::to_wstring(++host.temporaries);
  Handle handle(::CreateFileW(temporary.c_str(),
                              GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    handle.release();
    return failure(WriteResult::kCantCreate, ::GetLastError());
  }
  // An ordinary file, as a newly created one would be, before it has its
  // name: a failure here leaves no hidden label that nothing lists.
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  const bool written = write_all(handle.get(), contents) &&
                       ::SetFileInformationByHandle(handle.get(), FileBasicInfo,
                                                    &basic, sizeof basic);
  const DWORD write_error = ::GetLastError();
  const bool closed_ok = ::CloseHandle(handle.release()) != 0;
  const DWORD close_error = ::GetLastError();
  if (!written || !closed_ok) {
    // A hidden temporary left is the next run's to remove, never a label.
    ::DeleteFileW(temporary.c_str());
    return failure(WriteResult::kCantWrite,
                   written ? close_error : write_error);
  }
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), move_flags)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temporary.c_str());
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      return std::nullopt;
    }
    return failure(WriteResult::kCantCreate, error);
  }
  return success(WriteResult::kCreated);
}

// How an existing label could be opened.
enum class Access { kReadWrite, kWriteOnly, kReadOnly };

// Opens an existing label without truncation: the old bytes stay until new
// ones are over them. A read-only file, and one another program holds open
// sharing only its reading, opens for reading (and its times), to learn
// whether it holds its bytes already. nullptr on failure, with the error of
// the first open in `*error`, which is also why a file opened for reading
// only may not be written.
Handle open_existing(const std::wstring& path, Access* access, DWORD* error) {
  *access = Access::kReadWrite;
  Handle handle = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING,
                              kLabelFlags);
  if (handle) return handle;
  *error = ::GetLastError();
  if (*error == ERROR_SHARING_VIOLATION) {
    *access = Access::kReadOnly;
    return open_handle(path, GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                       OPEN_EXISTING, kLabelFlags);
  }
  if (*error != ERROR_ACCESS_DENIED) return handle;
  *access = Access::kWriteOnly;
  handle = open_handle(path, GENERIC_WRITE, OPEN_EXISTING, kLabelFlags);
  if (handle) return handle;
  *access = Access::kReadOnly;
  return open_handle(path, GENERIC_READ | FILE_WRITE_ATTRIBUTES, OPEN_EXISTING,
                     kLabelFlags);
}

// What the first read of an existing file found.
using OldState = LabelFacts::Contents;

// The first bytes of an existing file, in one read: enough to tell whether
// it holds a label's bytes already, and to hold any label whole.
struct OldBytes {
  // A label's text and its CR LF, and a byte more to tell a longer file.
  static_assert(kMaxText + 3 <= 128);
  char data[128];
  DWORD got = 0;
  OldState state = OldState::kUnread;
  DWORD error = 0;  // Of a kCantRead.
  std::string_view bytes() const { return std::string_view(data, got); }
};

OldBytes read_old(HANDLE handle, std::string_view contents) {
  OldBytes old;
  if (!::ReadFile(handle, old.data, sizeof old.data, &old.got, nullptr)) {
    old.error = ::GetLastError();
    old.got = 0;
    old.state = OldState::kCantRead;
    return old;
  }
  old.state = old.bytes() == contents ? OldState::kSame : OldState::kDiffers;
  return old;
}

// The temporary files of new labels that a killed run left in `folder`:
// while this run holds the folder's lock, no other run's can be there.
void remove_temporaries(const std::wstring& folder) {
  const std::wstring pattern = folder + kTemporaryPrefix + L"*";
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // One that cannot go now (open elsewhere) is tried again next run.
    ::DeleteFileW((folder + found.cFileName).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

constexpr const char* kFolder = tr_noop("a folder is in its place");

// Why `path` is refused when it names a file whose own name is another:
// `path` is its 8.3 short name (LONG~C3I.1_ for LONGMENUNAME.1_), and so
// another label's file; empty otherwise. Letter case is no other name, and
// a link keeps its own name.
std::string short_name_of_another(const std::wstring& path) {
  std::wstring long_path(MAX_PATH, L'\0');
  DWORD length = ::GetLongPathNameW(path.c_str(), long_path.data(),
                                    static_cast<DWORD>(long_path.size()));
  if (length >= long_path.size()) {
    long_path.resize(length + 1);
    length = ::GetLongPathNameW(path.c_str(), long_path.data(),
                                static_cast<DWORD>(long_path.size()));
  }
  // Where the system cannot tell, the name is taken as it is.
  if (length == 0 || length >= long_path.size()) return "";
  long_path.resize(length);
  const std::size_t own = long_path.find_last_of(L"\\/:");
  const std::size_t asked = path.find_last_of(L"\\/:");
  const std::wstring own_leaf =
      long_path.substr(own == std::wstring::npos ? 0 : own + 1);
  const std::wstring asked_leaf =
      path.substr(asked == std::wstring::npos ? 0 : asked + 1);
  if (::CompareStringOrdinal(own_leaf.c_str(), -1, asked_leaf.c_str(), -1,
                             TRUE) == CSTR_EQUAL) {
    return "";
  }
  return english_reason(kShortNameOf,
                        {to_narrow(own_leaf.c_str(), own_leaf.size())});
}

// Writes `contents` over the old `old_size` bytes from the start and cuts
// the file to their length; Ctrl-C waits until the bytes are whole.
WriteStatus write_from_start(Handle handle, std::string_view contents,
                             std::uint64_t old_size) {
  bool written;
  DWORD write_error = 0;
  {
    const DeferredInterruptions deferred;
    LARGE_INTEGER start = {};
    written = ::SetFilePointerEx(handle.get(), start, nullptr, FILE_BEGIN) &&
              write_all(handle.get(), contents) &&
              (old_size <= contents.size() || ::SetEndOfFile(handle.get()));
    if (!written) write_error = ::GetLastError();
  }
  return closed(std::move(handle),
                written ? success(WriteResult::kChanged)
                        : failure(WriteResult::kCantWrite, write_error));
}

// What the first read found, as a fact.
void note_contents(const OldBytes& old, LabelFacts* facts) {
  facts->contents = old.state;
  if (old.state == OldState::kCantRead) facts->no_read = error_text(old.error);
}

// The facts of the open file `handle` for judge_label, with its size and
// identity; the old bytes are read unless `access` is write-only.
// What the open file `handle` is, opened as `access` says; `write_error`
// tells why one opened for reading only may not be written.
LabelFacts facts_of(HANDLE handle, Access access, std::string_view contents,
                    const WriteRules& rules, OldBytes* old, std::uint64_t* size,
                    FileId* id, DWORD write_error = ERROR_ACCESS_DENIED) {
  LabelFacts facts;
  const DWORD type = ::GetFileType(handle);
  facts.writable = access != Access::kReadOnly;
  if (!facts.writable) facts.no_write = error_text(write_error);
  if (type == FILE_TYPE_PIPE) {
    facts.kind = LabelFacts::Kind::kRefused;
    facts.refusal = tr_noop("a pipe is in its place");
    return facts;
  }
  if (type != FILE_TYPE_DISK) {
    facts.kind = LabelFacts::Kind::kHarmlessDevice;
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) {
    facts.kind = LabelFacts::Kind::kRefused;
    facts.refusal = error_text(::GetLastError());
    return facts;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    facts.kind = LabelFacts::Kind::kRefused;
    facts.refusal = kReparsePoint;
    return facts;
  }
  facts.kind = LabelFacts::Kind::kOrdinary;
  *id = id_of(info);
  facts.menu_being_read = rules.keep != nullptr && *id == *rules.keep;
  // Windows itself refuses to write a read-only file, but a file system
  // that only maps the attribute (Wine's, for root) may not.
  facts.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  facts.other_names = info.nNumberOfLinks > 1;
  *size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
          info.nFileSizeLow;
  if (access != Access::kWriteOnly) *old = read_old(handle, contents);
  note_contents(*old, &facts);
  return facts;
}

}  // namespace

// What an inspection keeps for the act.
struct LabelFile::Held {
  Handle handle;  // The existing file, opened as `access` says.
  Access access = Access::kReadWrite;
  bool device = false;  // A harmless device, which just takes the bytes.
  std::uint64_t size = 0;
  OldBytes old;  // Its first bytes, where they were read.
};

}  // namespace quorv

#include "label_file-members.h"

namespace quorv {

namespace {

using Held = LabelFile::Held;

// What a folder or a reparse point in a label's place is called; nullptr
// for anything else, and for attributes that could not be had.
const char* refusal_of(DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return kReparsePoint;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kFolder;
  return nullptr;
}

// What a real run's act needs to know of the label `wide`.
void inspect_for_act(const std::wstring& wide, std::string_view contents,
                     const WriteRules& rules, Inspection& seen) {
  Held& held = seen.file.held();
  DWORD error = 0;
  held.handle = open_existing(wide, &held.access, &error);
  if (!held.handle) {
    if (error == ERROR_FILE_NOT_FOUND) return;
    // A folder in its place fails here, and is called what it is.
    const char* why = error == ERROR_ACCESS_DENIED
                          ? refusal_of(::GetFileAttributesW(wide.c_str()))
                          : nullptr;
    note_refused(&seen.facts, why != nullptr ? why : error_text(error).c_str());
    return;
  }
  if (std::string why = short_name_of_another(wide); !why.empty()) {
    note_refused(&seen.facts, std::move(why));
    return;
  }
  seen.facts =
      facts_of(held.handle.get(), held.access, contents, rules, &held.old,
               &held.size, &seen.id, error != 0 ? error : ERROR_ACCESS_DENIED);
  seen.size = static_cast<std::int64_t>(held.size);
  held.device = seen.facts.kind == LabelFacts::Kind::kHarmlessDevice;
}

// What a dry run learns of the label `wide`, opening it for reading only.
// Windows grants writing by the attribute and the file's ACL; the ACL only
// the open for writing itself can tell.
void tell(const std::wstring& wide, std::string_view contents,
          const WriteRules& rules, Inspection& seen) {
  LabelFacts& facts = seen.facts;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a missing name in an existing folder can be made.
    const DWORD error = ::GetLastError();
    facts.may_create = error == ERROR_FILE_NOT_FOUND;
    if (!facts.may_create) facts.no_create = error_text(error);
  } else if (const char* why = refusal_of(attributes)) {
    note_refused(&facts, why);
  } else {
    Held& held = seen.file.held();
    held.handle = open_handle(wide, GENERIC_READ, OPEN_EXISTING, kLabelFlags);
    if (!held.handle) {
      note_refused(&facts, error_text(::GetLastError()).c_str());
      return;
    }
    facts = facts_of(held.handle.get(), Access::kReadWrite, contents, rules,
                     &held.old, &held.size, &seen.id);
    seen.size = static_cast<std::int64_t>(held.size);
    if (std::string other = short_name_of_another(wide); !other.empty()) {
      note_refused(&facts, std::move(other));
    }
  }
}

}  // namespace

LabelWriter::LabelWriter() : state_(std::make_unique<State>()) {}
LabelWriter::~LabelWriter() = default;

Inspection LabelWriter::inspect(const std::string& path,
                                std::string_view contents,
                                const WriteRules& rules, LookFor look) {
  Inspection seen;
  std::wstring wide;
  if (!to_wide(path, &wide)) {
    note_refused(&seen.facts, no_wide(path));
  } else if (reserved_name(wide)) {
    note_refused(&seen.facts, kReservedName);
  } else if (!look.act) {
    // Windows follows no link: a name, as it compares names, is its place.
    seen.place = same_file_key(path);
    tell(wide, contents, rules, seen);
  } else {
    inspect_for_act(wide, contents, rules, seen);
  }
  return seen;
}

long long LabelWriter::read(LabelFile& file, std::int64_t offset, char* buffer,
                            std::size_t size, std::string* reason) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (!::ReadFile(file.held().handle.get(), buffer, static_cast<DWORD>(size),
                  &got, &at)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    *reason = error_text(error);
    return -1;
  }
  return got;
}

// Windows makes a new label whole as it names it, so nothing is written
// ahead: new labels of several workers are made in entry order.
void LabelWriter::prepare(LabelFile&, const std::string&, std::string_view) {}

std::optional<WriteStatus> LabelWriter::create(LabelFile&,
                                               const std::string& path,
                                               std::string_view contents) {
  std::wstring wide;
  if (!to_wide(path, &wide)) {
    return failure(WriteResult::kCantCreate, no_wide(path));
  }
  return create_label(*state_, wide, contents);
}

std::optional<WriteStatus> LabelWriter::set_times(LabelFile& file,
                                                  LabelFacts& facts) {
  Handle& handle = file.held().handle;
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  if (::SetFileTime(handle.get(), nullptr, &now, &now)) {
    return closed(std::move(handle), success(WriteResult::kUnchanged));
  }
  const DWORD error = ::GetLastError();
  if (error != ERROR_ACCESS_DENIED) {
    return closed(std::move(handle), failure(WriteResult::kCantWrite, error));
  }
  facts.times_settable = false;
  facts.times_error = error_text(error);
  return std::nullopt;
}

WriteStatus LabelWriter::write_over(LabelFile& file,
                                    std::string_view contents) {
  Held& held = file.held();
  if (held.device) {
    Handle handle = std::move(held.handle);
    const bool written = write_all(handle.get(), contents);
    return closed(std::move(handle),
                  written ? success(WriteResult::kChanged)
                          : failure(WriteResult::kCantWrite, ::GetLastError()));
  }
  return write_from_start(std::move(held.handle), contents, held.size);
}

WriteStatus LabelWriter::replace(LabelFile& file, const std::string& path,
                                 std::string_view contents) {
  std::wstring wide;
  if (!to_wide(path, &wide)) {
    return failure(WriteResult::kCantCreate, no_wide(path));
  }
  // The old file goes once the new one is whole; this run lets go of it.
  file.held().handle.reset();
  std::optional<WriteStatus> made =
      create_label(*state_, wide, contents, MOVEFILE_REPLACE_EXISTING);
  if (!made) return failure(WriteResult::kCantCreate, kReplaced);
  if (made->result == WriteResult::kCreated)
    made->result = WriteResult::kChanged;
  return *made;
}

Listing LabelWriter::list_labels(
    const std::function<bool(std::string_view name)>& wanted) const {
  return each_name(state_->dir, [&](Listing& listing, const std::wstring& path,
                                    std::string name) {
    if (!wanted(name)) return;
    // Judged by its name, as in list_files; links (reparse points) are
    // never taken.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (kNotOrdinary | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return;
    }
    const HANDLE handle = ::CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    FileId id;
    const bool known =
        ::GetFileType(handle) == FILE_TYPE_DISK && identify(handle, &id);
    ::CloseHandle(handle);
    if (known) listing.files.push_back({std::move(name), id});
  });
}

InputFile LabelWriter::open_label(const std::string& path) const {
  return open_narrow(path, false, false);
}

InputFile LabelWriter::set_aside(const std::string& path) {
  std::wstring wide;
  if (!to_wide(path, &wide)) {
    InputFile refused;
    refused.reason = no_wide(path);
    return refused;
  }
  // Held for its deletion, and nobody may open it for writing meanwhile;
  // one that someone has open for writing already is in use.
  Handle handle(::CreateFileW(
      wide.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    handle.release();
    InputFile failed;
    failed.reason = error_text(::GetLastError());
    return failed;
  }
  return input_of(std::move(handle));
}

bool LabelWriter::finish_removal(const std::string&, InputFile& aside,
                                 bool remove, std::string* reason) {
  bool done = true;
  if (remove) {
    const HANDLE handle =
        reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(aside.file.get())));
    FILE_DISPOSITION_INFO disposition = {TRUE};
    done = ::SetFileInformationByHandle(handle, FileDispositionInfo,
                                        &disposition, sizeof disposition);
    if (!done) *reason = error_text(::GetLastError());
  }
  // The file goes when its last handle closes.
  aside.file.reset();
  return done;
}

RemovalFacts LabelWriter::inspect_removal(const std::string& path,
                                          const FileId& id) {
  RemovalFacts facts;
  std::wstring wide;
  if (!to_wide(path, &wide)) {
    facts.unseen = no_wide(path);
    return facts;
  }
  Handle handle(::CreateFileW(
      wide.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle.get() == INVALID_HANDLE_VALUE) {
    handle.release();
    facts.unseen = error_text(::GetLastError());
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    facts.unseen = error_text(::GetLastError());
    return facts;
  }
  facts.replaced = !(id_of(info) == id);
  // Windows removes no read-only file; what the ACL allows only the
  // removal itself can tell.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    facts.marked = error_text(ERROR_ACCESS_DENIED);
  }
  return facts;
}

namespace {

// Whether the folder `wide` is on a network drive.
bool on_shared_file_system(const std::wstring& wide) {
  wchar_t volume[MAX_PATH + 1];
  if (!::GetVolumePathNameW(wide.empty() ? L"." : wide.c_str(), volume,
                            MAX_PATH + 1)) {
    return false;
  }
  return ::GetDriveTypeW(volume) == DRIVE_REMOTE;
}

// Opens the held folder's lock file, calling `on_wait` once while another
// run has it open. A real run makes it, unshared and gone when closed, so
// that a second run's open fails until this one's closes; a check opens it
// only where it is there, for reading and shared with other checks, so
// that it waits for a real run and keeps one out while it reads. Why a
// real run goes on without it, if it does.
std::string open_lock(LabelWriter::State& host,
                      const std::function<void()>& on_wait) {
  const std::wstring path = host.wide_dir + kLockName;
  bool told = false;
  while (true) {
    const HANDLE handle =
        host.real
            ? ::CreateFileW(
                  path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr)
            : ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      host.lock.reset(handle);
      return std::string();
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) {
      // A check finds no run under way; what it may not open is the real
      // run's to say.
      if (!host.real) return std::string();
      return english_reason(kNoLockFileHere, {error_text(error)});
    }
    if (!told) {
      on_wait();
      told = true;
    }
    ::Sleep(50);
  }
}

// Takes the lock and, for a real run that has it, removes the temporaries
// that killed runs left: while it holds the lock, no other run's can be
// there.
void settle(LabelWriter::State& host, const std::function<void()>& on_wait,
            FolderHold* held) {
  held->not_locked = open_lock(host, on_wait);
  if (host.real && held->not_locked.empty()) remove_temporaries(host.wide_dir);
}

}  // namespace

FolderHold LabelWriter::hold(const std::string& dir) {
  State& host = *state_;
  FolderHold held;
  held.way_judged = true;
  held.place = same_file_key(dir);
  host.dir = dir;
  std::wstring wide;
  if (!to_wide(dir, &wide)) return held;
  const HANDLE folder =
      ::CreateFileW(wide.empty() ? L"." : wide.c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A missing folder: every label fails, and says why.
  if (folder == INVALID_HANDLE_VALUE) return held;
  host.folder.reset(folder);
  host.wide_dir = wide;
  held.shared_file_system = on_shared_file_system(wide);
  // It is there only while a run holds it.
  held.lock_file_missing = ::GetFileAttributesW((wide + kLockName).c_str()) ==
                               INVALID_FILE_ATTRIBUTES &&
                           ::GetLastError() == ERROR_FILE_NOT_FOUND;
  return held;
}

FolderHold LabelWriter::lock(bool shared, const std::function<void()>& on_wait,
                             bool) {
  FolderHold held;
  held.special.emplace();
  state_->real = !shared;
  if (state_->folder) settle(*state_, on_wait, &held);
  return held;
}

}  // namespace quorv
