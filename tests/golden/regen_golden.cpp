// Rewrites the golden-output file: kelvra-golden-regen <file>.
#include <stdio.h>

#include "tests/golden/golden_sessions.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <golden file>\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[1], "w");
  if (f == nullptr) {
    perror(argv[1]);
    return 1;
  }
  size_t n = 0;
  for (const std::string& line : kelvra::golden::runAllSessions()) {
    fprintf(f, "%s\n", line.c_str());
    ++n;
  }
  if (fclose(f) != 0) {
    perror(argv[1]);
    return 1;
  }
  printf("wrote %zu lines to %s\n", n, argv[1]);
  return 0;
}
