// A label's name looked at: the walk to it, the facts of the file at its
// end for judge_label, and that very file kept open for the act.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "host-posix.h"
#include "label_rules.h"
#include "label_writer-posix.h"
#include "process.h"
#include "reasons.h"
#include "walk-posix.h"

namespace quorv {

namespace {

// A device other than /dev/null, /dev/zero and /dev/full (told by their
// numbers), the devices that writing to can do no harm.
bool harmful_device(const struct stat& info) {
  if (S_ISBLK(info.st_mode)) return true;
  if (!S_ISCHR(info.st_mode)) return false;
  const dev_t device = info.st_rdev;
  return major(device) != 1 ||
         (minor(device) != 3 && minor(device) != 5 && minor(device) != 7);
}

constexpr const char* kDevice = tr_noop("a device");

// What no label may be, whatever the open said: nullptr when `info` is a
// file a label may be written into.
const char* refusal(const struct stat& info) {
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    return tr_noop("a FIFO or socket is in its place");
  }
  if (S_ISDIR(info.st_mode)) return error_text(EISDIR);
  if (harmful_device(info)) return kDevice;
  return nullptr;
}

// Opens `name` from `dir` as the flags say, read-write if it may be, else
// write-only, else read-only (to learn whether it holds its bytes already).
// Without O_TRUNC: the old bytes stay until new ones are over them.
// O_NONBLOCK makes a FIFO without reader fail at once instead of waiting;
// no terminal becomes ours. On failure errno is that of the first open.
int open_any(int dir, const char* name, int flags, Access* access) {
  flags |= O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  access->mode = Access::kReadWrite;
  int fd = ::openat(dir, name, O_RDWR | flags);
  if (fd >= 0 || !refuses_writing(errno)) return fd;
  const int first = errno;
  if (first == EACCES) {
    access->mode = Access::kWriteOnly;
    fd = ::openat(dir, name, O_WRONLY | flags);
    if (fd >= 0 || errno != EACCES) return fd;
  }
  access->mode = Access::kReadOnly;
  access->write_error = first;
  fd = ::openat(dir, name, O_RDONLY | flags);
  if (fd < 0) errno = first;
  return fd;
}

// The bytes of a file with no write permission bit stay, for root too.
bool read_only(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// A file with other names that is not the label folder owner's.
bool foreign_hard_link(const LabelWriter::State& host,
                       const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink > 1 &&
         info.st_uid != host.dir_owner;
}

// The facts of a file, `info` as fstat gave it, for judge_label; the
// contents and the access are the caller's.
LabelFacts facts_of(const LabelWriter::State& host, const struct stat& info,
                    const WriteRules& rules) {
  LabelFacts facts;
  if (const char* why = refusal(info)) {
    facts.kind = LabelFacts::Kind::kRefused;
    facts.refusal = why;
    return facts;
  }
  facts.kind = S_ISREG(info.st_mode) ? LabelFacts::Kind::kOrdinary
                                     : LabelFacts::Kind::kHarmlessDevice;
  facts.menu_being_read = rules.keep != nullptr && id_of(info) == *rules.keep;
  facts.read_only = read_only(info);
  facts.foreign_other_names = foreign_hard_link(host, info);
  facts.other_names = S_ISREG(info.st_mode) && info.st_nlink > 1;
  return facts;
}

// What the first read found, as a fact.
void note_contents(const OldBytes& old, std::string_view contents,
                   LabelFacts* facts) {
  facts->contents = old.compare(contents);
  if (facts->contents == OldState::kCantRead) {
    facts->no_read = error_text(old.error());
  }
}

// Whether the file system of the open file `fd` is mounted read-only,
// asked once for each.
bool on_read_only_mount(LabelWriter::State& host, int fd, dev_t device) {
  const std::lock_guard<std::mutex> asking(host.asking);
  for (const auto& [known, read_only] : host.read_only_mounts) {
    if (known == device) return read_only;
  }
  struct statvfs info;
  const bool read_only =
      ::fstatvfs(fd, &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
  host.read_only_mounts.emplace_back(device, read_only);
  return read_only;
}

// Whether the running user may write the open file `fd`, named `name` in
// `dir`, and set its times, as the open for writing and futimens would
// find, done by neither: the mode bits for root and the owner, the
// system's own check (ACLs included) for anyone else and wherever a mark
// or a read-only mount is in the way, for the kernel's order of reasons.
// An append-only file refuses the write and takes the times; an immutable
// one refuses both.
void note_access(LabelWriter::State& host, const Looked& file, int fd, int dir,
                 const char* name, LabelFacts* facts) {
  const struct stat& info = file.info;
  const bool read_only_mount = on_read_only_mount(host, fd, info.st_dev);
  const bool owner = host.me == 0 || info.st_uid == host.me;
  int write_error = 0;
  if (!owner || read_only_mount || file.immutable || file.append_only) {
    if (::faccessat(dir, name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
      write_error = errno;
    }
    // The open meets the mark before a read-only mount (not before a
    // file system that is read-only as a whole, which only the act tells).
    if (file.append_only && (write_error == 0 || write_error == EROFS)) {
      write_error = EPERM;
    }
  } else if (host.me != 0 && (info.st_mode & S_IWUSR) == 0) {
    write_error = EACCES;
  }
  int times_error = 0;
  if (read_only_mount) {
    times_error = EROFS;
  } else if (file.immutable) {
    times_error = EPERM;
  } else if (!owner && write_error != 0) {
    times_error = EACCES;
  }
  facts->writable = write_error == 0;
  if (!facts->writable) facts->no_write = error_text(write_error);
  facts->times_settable = times_error == 0;
  if (times_error != 0) facts->times_error = error_text(times_error);
}

// Whether the held folder takes a new file.
void note_folder(LabelWriter::State& host, LabelFacts* facts) {
  const int error = folder_refuses(host);
  facts->may_create = error == 0;
  if (error != 0) facts->no_create = error_text(error);
}

// What the first read found, as a fact, for an ordinary file that may be
// read.
void note_bytes(Held& held, std::string_view contents, LabelFacts* facts) {
  if (facts->kind != LabelFacts::Kind::kOrdinary ||
      held.access.mode == Access::kWriteOnly) {
    return;
  }
  held.old = OldBytes(held.file.get());
  note_contents(held.old, contents, facts);
}

// A file open for writing only as far as the open could tell.
void note_opened(const Held& held, LabelFacts* facts) {
  if (held.access.mode == Access::kReadOnly) {
    facts->writable = false;
    facts->no_write = error_text(held.access.write_error);
  }
}

}  // namespace

LabelFacts::Foreign foreign_of(const LabelWriter::State& host,
                               const struct stat& info) {
  LabelFacts::Foreign foreign;
  foreign.owner = info.st_uid;
  foreign.me = host.me;
  foreign.mode = info.st_mode & 07777u;
  foreign.owner_name = user_name(info.st_uid);
  foreign.me_name = user_name(host.me);
  return foreign;
}

namespace {

// Whose the file `info` describes is, and, for another user's that the
// running user may not write, whether it may be replaced (`direct`: it is
// a name of the held folder, reached by its own name).
void note_owner(LabelWriter::State& host, const struct stat& info, bool direct,
                LabelFacts* facts) {
  if (host.me == 0 || info.st_uid == host.me ||
      facts->kind != LabelFacts::Kind::kOrdinary) {
    return;
  }
  facts->foreign = foreign_of(host, info);
  if (facts->writable) return;
  const bool sticky =
      (host.dir_mode & S_ISVTX) != 0 && host.dir_owner != host.me;
  if (sticky && direct) {
    facts->foreign->sticky = true;
    facts->foreign->folder_owner_name = user_name(host.dir_owner);
  }
  facts->replaceable =
      direct && info.st_nlink == 1 && folder_refuses(host) == 0 && !sticky;
  if (!facts->replaceable) return;
  // A new file takes the folder's group in a setgid folder, else the
  // user's own (the file systems that do otherwise are told by the act).
  const gid_t new_group =
      (host.dir_mode & S_ISGID) != 0 ? host.dir_group : host.groups.front();
  if (info.st_gid != new_group && !gives_group(host, info.st_gid)) {
    facts->group_loss = LabelFacts::GroupLoss{
        info.st_gid, new_group, group_name(info.st_gid), group_name(new_group)};
  }
}

// The facts of the label open in `seen` as a real run opened it. The bytes
// are compared first: most labels of a re-run hold their text already, and
// that fact alone decides, so nothing else is looked up for them.
void note_open(LabelWriter::State& host, std::string_view contents,
               const WriteRules& rules, bool identify, Inspection& seen) {
  Held& held = seen.file.held();
  LabelFacts& facts = seen.facts;
  held.old =
      OldBytes(held.access.mode == Access::kWriteOnly ? -1 : held.file.get());
  struct stat info;
  if (held.old.compare(contents) == OldState::kSame) {
    facts.kind = LabelFacts::Kind::kOrdinary;
    facts.contents = OldState::kSame;
    if (identify && ::fstat(held.file.get(), &info) == 0) {
      seen.id = id_of(info);
    }
    return;
  }
  if (::fstat(held.file.get(), &info) != 0) {
    note_refused(&facts, error_text(errno));
    return;
  }
  held.size = info.st_size;
  seen.size = info.st_size;
  seen.id = id_of(info);
  facts = facts_of(host, info, rules);
  held.device = facts.kind == LabelFacts::Kind::kHarmlessDevice;
  if (facts.kind == LabelFacts::Kind::kOrdinary) {
    note_contents(held.old, contents, &facts);
  }
  note_opened(held, &facts);
  note_owner(host, info, true, &facts);
}

// A missing name at the end of `walk`, to `label`: where a new file would
// be made, and whether it may be.
void note_missing(LabelWriter::State& host, const At& label, Walk& walk,
                  bool act, Inspection& seen) {
  Held& held = seen.file.held();
  LabelFacts& facts = seen.facts;
  if (!walk.followed()) {
    if (!act) note_folder(host, &facts);
    return;
  }
  held.folder = std::move(walk.parent());
  held.target = walk.last();
  // Where the link leads, which the run keeps from pruning once it made a
  // label there, and a dry run meets again.
  struct stat folder;
  if (::fstat(held.folder.get(), &folder) == 0) {
    seen.place = place_of(folder, held.target);
  }
  // A run makes a new label in the held folder before it looks where a
  // link leads: a folder that takes no new file is what it meets first.
  if (label.dir == host.dir.get()) {
    if (const int error = folder_refuses(host)) {
      facts.may_create = false;
      facts.no_create = error_text(error);
      return;
    }
  }
  if (!walk.may_make_missing()) {
    facts.may_create = false;
    facts.no_create = kForeignLink;
  } else if (!act && ::faccessat(held.folder.get(), ".", W_OK | X_OK,
                                 AT_EACCESS) != 0) {
    facts.may_create = false;
    facts.no_create = error_text(errno);
  }
}

// Opens the very file at the end of `walk`, `file` as it was judged: for
// the act as it may be opened, else for reading. False, with the refusal
// noted, where nothing could be opened.
bool open_judged(Walk& walk, const Looked& file, bool act, Inspection& seen) {
  Held& held = seen.file.held();
  LabelFacts& facts = seen.facts;
  const char* why = nullptr;
  held.file.reset(reopen(
      walk.file(), walk.parent(), walk.last(), file.info,
      [&](int dir, const char* name, int flags) {
        if (act) return open_any(dir, name, flags, &held.access);
        return ::openat(dir, name,
                        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
      },
      &why));
  // A file the user may write but not read (0222) is written unread; one
  // the user may neither read nor write is judged by what is known of it.
  const int open_error = errno;
  if (!held.file && (why != nullptr || (act && open_error != EACCES))) {
    note_refused(&facts, why != nullptr ? why : error_text(open_error));
    return false;
  }
  if (act && !held.file) {
    facts.writable = false;
    facts.no_write = error_text(open_error);
  } else if (act) {
    note_opened(held, &facts);
  }
  return true;
}

// Walks to the label, one component at a time: the facts the walk and the
// file at its end give, judged before anything opens it, and then that
// very file opened, for reading only unless for the `act`. A missing name a
// followed link leads to is noted as the place of a new file. False when
// nothing was opened.
bool walk_to(LabelWriter::State& host, const At& label,
             std::string_view contents, const WriteRules& rules, bool act,
             Inspection& seen) {
  Held& held = seen.file.held();
  LabelFacts& facts = seen.facts;
  Walk walk(host.me);
  if (const char* why = walk.resolve(label.dir, label.name)) {
    note_refused(&facts, why);
    return false;
  }
  if (walk.missing()) {
    note_missing(host, label, walk, act, seen);
    return false;
  }
  Looked file;
  if (!look_at(walk.file().get(), "", &file)) {
    note_refused(&facts, error_text(errno));
    return false;
  }
  facts = facts_of(host, file.info, rules);
  seen.id = id_of(file.info);
  // Where a link leads: a dry run meets there a file the run put in place
  // of the one there, and the run knows the label another link made there.
  struct stat folder;
  if (walk.followed() && ::fstat(walk.parent().get(), &folder) == 0) {
    seen.place = place_of(folder, walk.last());
  }
  if (facts.kind != LabelFacts::Kind::kRefused) {
    if (const char* why = walk.refusal_of_end(file.info))
      note_refused(&facts, why);
  }
  const bool telling = !act;
  if (telling) {
    note_access(host, file, walk.file().get(), walk.parent().get(),
                walk.last().c_str(), &facts);
  }
  // Nothing but an ordinary file or a harmless device gets opened, and a
  // dry run opens only the file it reads.
  if (facts.kind == LabelFacts::Kind::kRefused ||
      (telling && facts.kind != LabelFacts::Kind::kOrdinary)) {
    return false;
  }
  if (!open_judged(walk, file, act, seen)) return false;
  held.size = file.info.st_size;
  seen.size = file.info.st_size;
  held.device = facts.kind == LabelFacts::Kind::kHarmlessDevice;
  note_owner(host, file.info, label.dir == host.dir.get() && !walk.followed(),
             &facts);
  note_bytes(held, contents, &facts);
  return true;
}

// What a dry run learns of a name the survey saw as an ordinary file or
// none, at what a real re-run's calls cost; false for a link or a file
// that may not be read, which the walk must tell.
bool tell_surveyed(LabelWriter::State& host, const At& label,
                   std::string_view contents, const WriteRules& rules,
                   Inspection& seen) {
  Held& held = seen.file.held();
  held.file.reset(
      ::openat(label.dir, label.name.c_str(),
               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!held.file) {
    if (errno == ELOOP || errno == EACCES) return false;
    if (errno == ENOENT) {
      note_folder(host, &seen.facts);
    } else {
      note_refused(&seen.facts, error_text(errno));
    }
    return true;
  }
  Looked file;
  if (!look_at(held.file.get(), "", &file)) {
    note_refused(&seen.facts, error_text(errno));
    return true;
  }
  seen.facts = facts_of(host, file.info, rules);
  seen.id = id_of(file.info);
  note_access(host, file, held.file.get(), label.dir, label.name.c_str(),
              &seen.facts);
  note_owner(host, file.info, true, &seen.facts);
  held.size = file.info.st_size;
  seen.size = file.info.st_size;
  note_bytes(held, contents, &seen.facts);
  return true;
}

// What a real run's act needs to know of the label: a name seen as an
// ordinary file or none is opened by its name alone; anything else, or a
// link after all, is walked to.
void inspect_for_act(LabelWriter::State& host, const At& label,
                     std::string_view contents, const WriteRules& rules,
                     LookFor look, Inspection& seen) {
  Held& held = seen.file.held();
  if (look.by_name) {
    held.file.reset(
        open_any(label.dir, label.name.c_str(), O_NOFOLLOW, &held.access));
    if (held.file) {
      note_open(host, contents, rules, look.identify, seen);
      return;
    }
    if (errno == ENOENT) return;
    // A link, or a file that cannot be opened at all: the walk tells.
    if (errno != ELOOP && errno != EACCES) {
      note_refused(&seen.facts, error_text(errno));
      return;
    }
  }
  walk_to(host, label, contents, rules, true, seen);
}

}  // namespace

// Whether an open for writing failed for a reason that says nothing of the
// file's bytes: no permission, a read-only mount, an immutable or
// append-only file. It may still hold the label's text already.
bool refuses_writing(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

bool look_at(int dir, const char* name, Looked* looked) {
  struct statx x;
  if (::statx(dir, name, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS,
              &x) != 0) {
    return false;
  }
  struct stat& info = looked->info;
  info.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  info.st_ino = x.stx_ino;
  info.st_mode = x.stx_mode;
  info.st_nlink = x.stx_nlink;
  info.st_uid = x.stx_uid;
  info.st_gid = x.stx_gid;
  info.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  info.st_size = static_cast<off_t>(x.stx_size);
  info.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
  info.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
  looked->immutable = (x.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  looked->append_only = (x.stx_attributes & STATX_ATTR_APPEND) != 0;
  return true;
}

// 0 when the held folder takes a new file, else the errno value that says
// why not; asked once.
int folder_refuses(LabelWriter::State& host) {
  const std::lock_guard<std::mutex> asking(host.asking);
  if (!host.folder_refuses) {
    host.folder_refuses =
        ::faccessat(host.dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0
                                                                       : errno;
  }
  return *host.folder_refuses;
}

// 0 when the held folder lets its files be removed, as far as the folder
// goes, else the errno value unlinkat would give; asked once.
int folder_keeps(LabelWriter::State& host) {
  {
    const std::lock_guard<std::mutex> asking(host.asking);
    if (host.folder_keeps) return *host.folder_keeps;
  }
  int error = folder_refuses(host);
  Looked folder;
  if (error == 0 && look_at(host.dir.get(), "", &folder) &&
      (folder.immutable || folder.append_only)) {
    error = EPERM;
  }
  const std::lock_guard<std::mutex> asking(host.asking);
  host.folder_keeps = error;
  return error;
}

Inspection LabelWriter::inspect(const std::string& path,
                                std::string_view contents,
                                const WriteRules& rules, LookFor look) {
  Inspection seen;
  if (names_nothing(path)) {
    note_refused(&seen.facts, kNul);
    return seen;
  }
  State& host = *state_;
  const At label = at(host, path);
  if (!look.act && label.dir == host.dir.get()) {
    seen.place = host.dir_key + label.name;
  }
  if (look.act) {
    inspect_for_act(host, label, contents, rules, look, seen);
  } else if (!look.by_name ||
             !tell_surveyed(host, label, contents, rules, seen)) {
    walk_to(host, label, contents, rules, false, seen);
  }
  return seen;
}

long long LabelWriter::read(LabelFile& file, std::int64_t offset, char* buffer,
                            std::size_t size, std::string* reason) {
  const ssize_t got = read_at(file.held().file.get(), buffer, size, offset);
  if (got < 0) *reason = error_text(errno);
  return got;
}

}  // namespace quorv
