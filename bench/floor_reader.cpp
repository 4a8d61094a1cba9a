// The benchmark's floor: opens and reads every regular file under a folder once, the least work
// any command that looks at the whole vault must do. Prints the file count and the bytes read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floor_reader FOLDER\n");
    return 2;
  }
  namespace fs = std::filesystem;
  std::vector<char> buffer(1 << 16);
  unsigned long long files = 0, bytes = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(argv[1], ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += n;
    ::close(fd);
    ++files;
  }
  std::printf("%llu files, %llu bytes\n", files, bytes);
  return ec ? 1 : 0;
}
