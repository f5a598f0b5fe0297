// The floor for a quorv run: writes the same label files with the same
// bytes and does nothing else. Reads its work list up front from a file of
// records "name\0bytes\0".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: reference LIST\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string list((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  int status = 0;
  while (pos < list.size()) {
    const std::size_t name_end = list.find('\0', pos);
    const std::size_t bytes_end = list.find('\0', name_end + 1);
    const std::string name = list.substr(pos, name_end - pos);
    const std::string bytes =
        list.substr(name_end + 1, bytes_end - name_end - 1);
    pos = bytes_end + 1;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 ||
        ::write(fd, bytes.data(), bytes.size()) !=
            static_cast<ssize_t>(bytes.size()) ||
        ::close(fd) != 0) {
      status = 1;
    }
  }
  return status;
}
