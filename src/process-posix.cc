#include "process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host-posix.h"

namespace quorv {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The file a PATH search would start for a bare command name, as a shell
// does it: empty PATH elements mean the current directory.
std::string search_path(const std::string& command) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || command.empty()) return std::string();
  std::string_view rest(path);
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + command;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::string();
    rest.remove_prefix(colon + 1);
  }
}

// Ctrl-C, kill and a closed terminal: the first one during a run is noted,
// for the run to stop at the next whole label. Any other is held back
// while a label's bytes change, and takes effect as soon as the bytes are
// whole; at any other time it ends the process as the signal would have.
// The handler only notes, so this costs no system call per label. Workers
// write at once: `writing` counts them, and the signal waits for the last.
std::atomic<int> writing{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> deferred_signal{0};
std::atomic<int> noting{0};
std::atomic<int> noted_signal{0};

// The folders remove_folder_at_end() names, for a handler to remove:
// plain bytes, since it may take nothing else.
constexpr int kEndFolders = 256;
struct EndFolder {
  std::atomic<bool> ready{false};
  int dir = -1;
  char name[160] = {};
};
EndFolder end_folders[kEndFolders];
std::atomic<int> end_folders_taken{0};

// Removes what the run's own folder `name` of `dir` holds: new labels
// written ahead of their names, which they never get now. With the
// system's own calls, as a handler may.
void empty_own_folder(int dir, const char* name) {
  const int fd =
      ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  while (true) {
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // struct linux_dirent64: inode, offset, record length, type, name.
      unsigned short length;
      std::memcpy(&length, buffer + at + 16, sizeof length);
      const char* entry = buffer + at + 19;
      if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0) {
        ::unlinkat(fd, entry, 0);
      }
      at += length;
    }
  }
  ::close(fd);
}

void end_by(int signal) {
  // Every write is whole by now; what the run's own folders hold never
  // got a label's name.
  const int taken = std::min(end_folders_taken.load(), kEndFolders);
  for (int at = 0; at < taken; ++at) {
    const EndFolder& folder = end_folders[at];
    if (!folder.ready.load()) continue;
    empty_own_folder(folder.dir, folder.name);
    // What fails (taken by another file meanwhile) is the next run's.
    ::unlinkat(folder.dir, folder.name, AT_REMOVEDIR);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void defer_or_end(int signal) {
  int none = 0;
  if (noting.load() != 0 &&
      noted_signal.compare_exchange_strong(none, signal)) {
    // Noted: the run stops after a whole label.
  } else if (writing.load() != 0) {
    deferred_signal.store(signal);
    // The last writer may have looked for it just before it was noted.
    if (writing.load() == 0) end_by(signal);
  } else {
    end_by(signal);
  }
}

bool install_deferral() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action;
    // An ignored signal (nohup, a background job) stays ignored.
    if (::sigaction(signal, nullptr, &action) != 0 ||
        action.sa_handler == SIG_IGN) {
      continue;
    }
    action = {};
    action.sa_handler = defer_or_end;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Refused, the signal keeps its own action: it ends the run at once.
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

void install_once() {
  static const bool installed = install_deferral();
  (void)installed;
}

// The main stack's room for a run, grown at the start.
[[gnu::noinline]] void grow_stack() {
  volatile char room[160 * 1024];
  for (std::size_t at = 0; at < sizeof room; at += 4096) room[at] = 0;
}

alignas(16) char fault_stack[16 * 1024];
int short_status = 1;  // For the handler, which may take nothing else.

void out_of_memory_at_start(int) {
  static const char kWords[] = "quorv: out of memory\n";
  [[maybe_unused]] const ssize_t written =
      ::write(STDERR_FILENO, kWords, sizeof kWords - 1);
  ::_exit(short_status);
}

}  // namespace

void prepare_memory(int status) {
  short_status = status;
  // A stack that cannot grow faults on it: the handler runs on one of its
  // own.
  stack_t fault = {};
  fault.ss_sp = fault_stack;
  fault.ss_size = sizeof fault_stack;
  stack_t was_stack;
  const bool alternate = ::sigaltstack(&fault, &was_stack) == 0;
  struct sigaction action = {};
  action.sa_handler = out_of_memory_at_start;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  struct sigaction was;
  const bool handled = alternate && ::sigaction(SIGSEGV, &action, &was) == 0;
  grow_stack();
  if (handled) ::sigaction(SIGSEGV, &was, nullptr);
  if (alternate) {
    stack_t off = {};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
#if defined(__GLIBC__)
  pthread_attr_t small;
  if (::pthread_attr_init(&small) == 0) {
    if (::pthread_attr_setstacksize(&small, 256 * 1024) == 0) {
      ::pthread_setattr_default_np(&small);
    }
    ::pthread_attr_destroy(&small);
  }
#endif
}

std::optional<unsigned long long> address_space_left() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  // What is mapped now: the first number of statm, in pages. Unknown, the
  // whole limit is taken for room, as before any of it was used.
  unsigned long long used = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "re")) {
    unsigned long long pages = 0;
    if (std::fscanf(statm, "%llu", &pages) == 1) {
      used = pages * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
    }
    std::fclose(statm);  // Read only: nothing a close can lose.
  }
  const unsigned long long cap = limit.rlim_cur;
  return used < cap ? cap - used : 0;
}

Arguments program_arguments(int argc, char** argv) {
  return {std::vector<std::string>(argv, argv + argc), 0};
}

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void note_interruptions() {
  install_once();
  noting = 1;
}

int interruption() { return noted_signal; }

void remove_folder_at_end(int dir, const char* name) {
  const std::size_t length = std::strlen(name);
  if (length >= sizeof end_folders[0].name) return;
  const int at = end_folders_taken.fetch_add(1);
  if (at >= kEndFolders) return;
  EndFolder& folder = end_folders[at];
  folder.dir = dir;
  std::memcpy(folder.name, name, length + 1);
  folder.ready.store(true);
}

void forget_folders_at_end() {
  const int taken = std::min(end_folders_taken.load(), kEndFolders);
  for (int at = 0; at < taken; ++at) end_folders[at].ready.store(false);
}

void end_by_interruption() {
  end_by(noted_signal.load() != 0 ? noted_signal.load() : SIGTERM);
  std::abort();  // Not reached: the default action of these ends us.
}

std::string current_directory() {
  std::string path(256, '\0');
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    path.resize(path.size() * 2);
  }
  path.resize(std::char_traits<char>::length(path.data()));
  return path;
}

std::string own_path(const char* argv0) {
  const std::string given = argv0 == nullptr ? std::string() : argv0;
  if (given.find('/') != std::string::npos) return given;
  std::string found = search_path(given);
  if (!found.empty()) return found;
  return read_link(AT_FDCWD, "/proc/self/exe");
}

DeferredInterruptions::DeferredInterruptions() {
  install_once();
  // Nested deferrals (a write inside another) end with the outermost.
  writing.fetch_add(1);
  // A request waits for the writes under way, not for writes begun after
  // it: this one waits for the last of those to end the process.
  if (deferred_signal.load() != 0) {
    if (writing.fetch_sub(1) == 1) end_by(deferred_signal.load());
    while (true) ::pause();
  }
}

DeferredInterruptions::~DeferredInterruptions() {
  if (writing.fetch_sub(1) == 1 && deferred_signal.load() != 0) {
    end_by(deferred_signal.load());
  }
}

}  // namespace quorv
