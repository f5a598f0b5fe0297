// quorv: writes the label files of ulvex menus.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config.h"
#include "labels.h"
#include "platform.h"

namespace {

constexpr char kBanner[] = "quorv for ulvex ver1.0 by pimo 1997.6.21\n";
constexpr char kDefaultPattern[] = "*._";

void print_help(const std::string& config_path) {
  std::printf(
      "usage: quorv [PATTERN]\n"
      "Writes the label files of ulvex menus. Each menu file in the current\n"
      "directory that PATTERN matches (default \"%s\"; * and ? as in DOS)\n"
      "gets a line with its name and one report line per entry, and each\n"
      "entry's text goes into a label file of its own.\n"
      "The label directory (ld) and naming mode (md) are read from\n"
      "%s\n"
      "Example: quorv \"MAIN*._\"\n"
      "  --help     print this text\n"
      "  --version  print the version\n",
      kDefaultPattern, config_path.c_str());
}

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
  const std::vector<std::string> args = quorv::program_arguments(argc, argv);
  const std::string program =
      quorv::own_path(args.empty() ? nullptr : args[0].c_str());
  if (args.size() == 2 && args[1] == "--help") {
    print_help(quorv::config_path(program));
    return finish_output() ? 0 : 1;
  }
  if (args.size() == 2 && args[1] == "--version") {
    std::fputs(kBanner, stdout);
    return finish_output() ? 0 : 1;
  }

  std::fputs(kBanner, stdout);
  const quorv::ConfigResult config = quorv::read_config(program, stdout);
  bool ok = !config.read_error;

  // One run at a time writes into a label directory, or two runs over menus
  // of the same names would mix their texts.
  const quorv::DirectoryLock lock =
      quorv::lock_directory(config.settings.label_dir, [&] {
        const std::string& dir = config.settings.label_dir;
        std::fflush(stdout);
        std::fprintf(stderr,
                     "quorv: another run is writing labels in %s; waiting "
                     "for it to finish\n",
                     dir.empty() ? "the current directory" : dir.c_str());
      });

  // Only the first argument counts; it is used whole, however long.
  const std::string pattern = args.size() > 1 ? args[1] : kDefaultPattern;
  for (const std::string& path : quorv::find_files(pattern)) {
    ok = quorv::scan_menu(path, config.settings, stdout) && ok;
  }

  if (!finish_output()) return 1;
  return ok ? 0 : 1;
}
