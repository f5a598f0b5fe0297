// quorv: writes the label files of ulvex menus.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.h"
#include "labels.h"
#include "platform.h"

namespace {

constexpr char kBanner[] = "quorv for ulvex ver1.0 by pimo 1997.6.21\n";
constexpr char kDefaultPattern[] = "*._";

// Output is buffered, so a full disk often shows only here.
bool finish_output() {
  const bool ok = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const int error = errno;
  if (!ok) {
    std::fprintf(stderr, "quorv: can't write standard output: %s\n",
                 std::strerror(error));
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::fputs(kBanner, stdout);
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  const quorv::ConfigResult config =
      quorv::read_config(quorv::own_path(argv0), stdout);
  bool ok = !config.read_error;

  // Only the first argument counts; it is used whole, however long.
  const std::string pattern = argc > 1 ? argv[1] : kDefaultPattern;
  for (const std::string& path : quorv::find_files(pattern)) {
    ok = quorv::scan_menu(path, config.settings, stdout) && ok;
  }

  if (!finish_output()) return 1;
  return ok ? 0 : 1;
}
