#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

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
// The handler only notes, so this costs no system call per label.
volatile std::sig_atomic_t writing = 0;
volatile std::sig_atomic_t deferred_signal = 0;
volatile std::sig_atomic_t noting = 0;
volatile std::sig_atomic_t noted_signal = 0;

void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void defer_or_end(int signal) {
  if (noting != 0 && noted_signal == 0) {
    noted_signal = signal;
  } else if (writing != 0) {
    deferred_signal = signal;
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
    ::sigaction(signal, &action, nullptr);
  }
  return true;
}

void install_once() {
  static const bool installed = install_deferral();
  (void)installed;
}

}  // namespace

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

void end_by_interruption() {
  end_by(noted_signal != 0 ? noted_signal : SIGTERM);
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
  writing = writing + 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

DeferredInterruptions::~DeferredInterruptions() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  writing = writing - 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (writing == 0 && deferred_signal != 0) end_by(deferred_signal);
}

}  // namespace quorv
