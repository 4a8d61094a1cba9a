// Entry point of brisol-engine.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("brisol-engine %s\n", BRISOL_VERSION);
    return 0;
  }
  std::fprintf(stderr, "brisol-engine: no command given\n");
  return 2;
}
