// delayfs: a passthrough file system that adds a fixed delay to every
// request the kernel sends it, standing in for a network share, where every
// file call is a round trip. It keeps what a share of that kind lacks: no
// unnamed files (O_TMPFILE), and locks only on the machine that takes them.
//
// usage: delayfs [--fold] SOURCE MOUNTPOINT [DELAY_US [FUSE OPTIONS...]]
//
// With --fold it takes names for one file as a Windows server does: in one
// case (ASCII, full width, Greek, Cyrillic), trailing dots and blanks
// dropped; a name keeps the spelling it was made with.
//
// Files are made as the caller, so that several users may share it (mount
// it as root; it passes -o allow_other,default_permissions to FUSE).

#define FUSE_USE_VERSION 35

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The request handlers sleep through wait or wait_once, make the matching system call under the
// source directory, and return its outcome as FUSE expects it: zero or a count, or a negative
// errno. An open file travels between calls as a descriptor in file->fh, set by on_open or
// on_create and closed by on_release. A thread-local flag links a handler that made or changed
// something to the getattr that follows on the same thread. main sets the source and the delay
// before fuse_main starts, and nothing writes them afterwards.
std::string source;
std::chrono::microseconds delay{300};

// The high-level library answers a create, mkdir, link, symlink or any
// change of attributes with a getattr of its own in the same kernel
// request: that one is not delayed.
thread_local bool answered = false;

// Used by on_getattr alone. The flag is spent on first use, so a mkdir at the default delay costs
// 300 us, not 600, and the next getattr sleeps again.
void wait_once() {
  if (answered) {
    answered = false;
    return;
  }
  std::this_thread::sleep_for(delay);
}

void wait() {
  // Drops a mark that no getattr picked up, so that it cannot make a later, unrelated getattr
  // free.
  answered = false;
  std::this_thread::sleep_for(delay);
}

bool fold = false;

// The code point of the UTF-8 sequence at `at`, which it passes.
unsigned decode(const std::string& name, std::size_t& at) {
  const auto byte = [&](std::size_t i) {
    return i < name.size() ? static_cast<unsigned char>(name[i]) : 0u;
  };
  const unsigned first = byte(at);
  if (first >= 0xE0 && first < 0xF0) {
    const unsigned point = ((first & 0x0F) << 12) |
                           ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    at += 3;
    return point;
  }
  if (first >= 0xC0 && first < 0xE0) {
    const unsigned point = ((first & 0x1F) << 6) | (byte(at + 1) & 0x3F);
    at += 2;
    return point;
  }
  ++at;
  return first;
}

// One spelling for all the names a Windows server takes for one.
std::string folded(std::string name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.pop_back();
  }
  std::string key;
  for (std::size_t at = 0; at < name.size();) {
    unsigned point = decode(name, at);
    if ((point >= 'a' && point <= 'z') ||
        (point >= 0xFF41 && point <= 0xFF5A) ||
        (point >= 0x3B1 && point <= 0x3C9 && point != 0x3C2) ||
        (point >= 0x430 && point <= 0x44F)) {
      point -= 0x20;
    } else if (point >= 0x450 && point <= 0x45F) {
      point -= 0x50;
    }
    key += std::to_string(point) + ',';
  }
  return key;
}

// `path` in the source: with --fold, each name as the folder spells it.
std::string real(const char* path) {
  if (!fold) return source + path;
  std::string resolved = source;
  const std::string whole = path;
  std::size_t at = 1;
  while (at <= whole.size()) {
    std::size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string name = whole.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    std::string spelled = name;
    struct stat info;
    if (::lstat((resolved + '/' + name).c_str(), &info) != 0) {
      if (DIR* dir = ::opendir(resolved.c_str())) {
        const std::string key = folded(name);
        while (const dirent* entry = ::readdir(dir)) {
          if (folded(entry->d_name) == key) {
            spelled = entry->d_name;
            break;
          }
        }
        ::closedir(dir);
      }
    }
    resolved += '/' + spelled;
  }
  return resolved;
}

// errno must be read before another call can change it. A path temporary in the caller's
// expression lives until this has returned, so its destructor cannot come in between.
int result(int value) { return value < 0 ? -errno : value; }

// Gives a new file to the user whose request made it.
int as_caller(const std::string& path, int made) {
  if (made < 0) return -errno;
  const fuse_context* context = fuse_get_context();
  // lchown gives away a new symlink itself, not the file it points to.
  if (::lchown(path.c_str(), context->uid, context->gid) != 0) return -errno;
  answered = true;
  return 0;
}

void* on_init(fuse_conn_info*, fuse_config* config) {
  config->use_ino = 1;
  if (fold) {
    // The kernel keeps names apart: it must ask for each again.
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    config->attr_timeout = 0;
  }
  return nullptr;
}

int on_getattr(const char* path, struct stat* info, fuse_file_info* file) {
  wait_once();
  // With an open handle the descriptor is asked, which still works once the name has been removed
  // or moved.
  if (file != nullptr) return result(::fstat(file->fh, info));
  return result(::lstat(real(path).c_str(), info));
}

int on_readlink(const char* path, char* buffer, size_t size) {
  wait();
  // readlink writes no terminator, so one byte is held back for it; a target that does not fit is
  // cut.
  const ssize_t length = ::readlink(real(path).c_str(), buffer, size - 1);
  if (length < 0) return -errno;
  buffer[length] = '\0';
  // FUSE wants 0 here, not the length.
  return 0;
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
               fuse_file_info*, fuse_readdir_flags) {
  // One delay covers the whole listing, however many entries it has.
  wait();
  DIR* dir = ::opendir(real(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat info = {};
    info.st_ino = entry->d_ino;
    // Only the inode and the type are known here. DTTOIF moves the type into the mode's type bits:
    // DT_DIR, 4, becomes 0040000.
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    // Offset 0 tells the library to gather the whole directory in this one call, which is why the
    // offset parameter goes unused. A nonzero answer means that the buffer takes no more.
    if (fill(buffer, entry->d_name, &info, 0, fuse_fill_dir_flags{}) != 0) {
      break;
    }
  }
  ::closedir(dir);
  return 0;
}

int on_mkdir(const char* path, mode_t mode) {
  wait();
  const std::string name = real(path);
  return as_caller(name, ::mkdir(name.c_str(), mode));
}

int on_mknod(const char* path, mode_t mode, dev_t device) {
  wait();
  const std::string name = real(path);
  return as_caller(name, ::mknod(name.c_str(), mode, device));
}

int on_symlink(const char* target, const char* path) {
  wait();
  const std::string name = real(path);
  return as_caller(name, ::symlink(target, name.c_str()));
}

int on_link(const char* from, const char* to) {
  wait();
  // No change of owner follows: the new name shares its inode with the old one, whose owner must
  // stay.
  if (::link(real(from).c_str(), real(to).c_str()) != 0) return -errno;
  answered = true;
  return 0;
}

int on_unlink(const char* path) {
  wait();
  return result(::unlink(real(path).c_str()));
}

int on_rmdir(const char* path) {
  wait();
  return result(::rmdir(real(path).c_str()));
}

int on_rename(const char* from, const char* to, unsigned int flags) {
  wait();
  // The flags go through unchanged, so no-replace and exchange renames keep their meaning. Both
  // paths are absolute, so AT_FDCWD plays no part.
  return result(::renameat2(AT_FDCWD, real(from).c_str(), AT_FDCWD,
                            real(to).c_str(), flags));
}

// A change of attributes, answered by the library's own getattr.
int changed(int value) {
  // A failed change leaves the flag alone, since the library then asks for no attributes and the
  // next getattr must pay its delay.
  if (value < 0) return -errno;
  answered = true;
  return value;
}

int on_chmod(const char* path, mode_t mode, fuse_file_info* file) {
  wait();
  if (file != nullptr) return changed(::fchmod(file->fh, mode));
  return changed(::chmod(real(path).c_str(), mode));
}

int on_chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* file) {
  wait();
  if (file != nullptr) return changed(::fchown(file->fh, uid, gid));
  // An id of -1 passes through and leaves that owner or group as it is.
  return changed(::lchown(real(path).c_str(), uid, gid));
}

int on_truncate(const char* path, off_t size, fuse_file_info* file) {
  wait();
  if (file != nullptr) return changed(::ftruncate(file->fh, size));
  return changed(::truncate(real(path).c_str(), size));
}

int on_utimens(const char* path, const timespec times[2],
               fuse_file_info* file) {
  wait();
  if (file != nullptr) return changed(::futimens(file->fh, times));
  return changed(
      ::utimensat(AT_FDCWD, real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int on_open(const char* path, fuse_file_info* file) {
  wait();
  // The kernel has already applied O_NOFOLLOW to its own lookup in the mount, so the flag is
  // dropped for the open under the source.
  const int fd = ::open(real(path).c_str(), file->flags & ~O_NOFOLLOW);
  if (fd < 0) return -errno;
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int on_create(const char* path, mode_t mode, fuse_file_info* file) {
  wait();
  const std::string name = real(path);
  const int fd = ::open(name.c_str(), file->flags, mode);
  if (fd < 0) return -errno;
  file->fh = static_cast<uint64_t>(fd);
  const fuse_context* context = fuse_get_context();
  if (::fchown(fd, context->uid, context->gid) != 0) {
    // close may overwrite errno, so the error is saved first. The descriptor must be closed here
    // because a failed create gets no release.
    const int error = errno;
    ::close(fd);
    return -error;
  }
  answered = true;
  return 0;
}

int on_read(const char*, char* buffer, size_t size, off_t offset,
            fuse_file_info* file) {
  wait();
  // pread takes its own offset, so threads sharing a descriptor do not disturb each other. A count
  // below size is passed on as it is, as at the end of a file.
  return result(static_cast<int>(::pread(file->fh, buffer, size, offset)));
}

int on_write(const char*, const char* buffer, size_t size, off_t offset,
             fuse_file_info* file) {
  wait();
  return result(static_cast<int>(::pwrite(file->fh, buffer, size, offset)));
}

int on_statfs(const char* path, struct statvfs* info) {
  wait();
  return result(::statvfs(real(path).c_str(), info));
}

// Comes at each close() of a descriptor, perhaps several times for one open, so the descriptor
// must stay open. on_write keeps nothing back, which leaves only the delay.
int on_flush(const char*, fuse_file_info*) {
  wait();
  return 0;
}

int on_release(const char*, fuse_file_info* file) {
  // Release comes once, after the last use of the handle, so file->fh can be given up here.
  wait();
  ::close(static_cast<int>(file->fh));
  return 0;
}

int on_fsync(const char*, int data_only, fuse_file_info* file) {
  wait();
  return result(data_only ? ::fdatasync(file->fh) : ::fsync(file->fh));
}

// Only checks that the path is a directory. Nothing is kept open, so on_readdir opens it for
// itself and on_releasedir has nothing to free.
int on_opendir(const char* path, fuse_file_info*) {
  wait();
  struct stat info;
  if (::stat(real(path).c_str(), &info) != 0) return -errno;
  return S_ISDIR(info.st_mode) ? 0 : -ENOTDIR;
}

int on_releasedir(const char*, fuse_file_info*) {
  wait();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--fold") == 0) {
    fold = true;
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: delayfs [--fold] SOURCE MOUNTPOINT [DELAY_US [FUSE "
                 "OPTIONS...]]\n");
    return 2;
  }
  char* absolute = ::realpath(argv[1], nullptr);
  if (absolute == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  source = absolute;
  std::free(absolute);
  if (argc > 3) delay = std::chrono::microseconds(std::atol(argv[3]));
  fuse_operations ops = {};
  ops.init = on_init;
  ops.getattr = on_getattr;
  ops.readlink = on_readlink;
  ops.readdir = on_readdir;
  ops.mkdir = on_mkdir;
  ops.mknod = on_mknod;
  ops.symlink = on_symlink;
  ops.link = on_link;
  ops.unlink = on_unlink;
  ops.rmdir = on_rmdir;
  ops.rename = on_rename;
  ops.chmod = on_chmod;
  ops.chown = on_chown;
  ops.truncate = on_truncate;
  ops.utimens = on_utimens;
  ops.open = on_open;
  ops.create = on_create;
  ops.read = on_read;
  ops.write = on_write;
  ops.statfs = on_statfs;
  ops.flush = on_flush;
  ops.release = on_release;
  ops.fsync = on_fsync;
  ops.opendir = on_opendir;
  ops.releasedir = on_releasedir;
  std::vector<char*> args = {
      argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
      const_cast<char*>("allow_other,default_permissions,max_threads=64")};
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &ops, nullptr);
}
