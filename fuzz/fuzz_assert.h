// Checks for the fuzz targets that stay on in every build type (NDEBUG
// included): a failed check prints where and why, then aborts, which both
// libFuzzer and the replay driver report as a crash.
#ifndef KELVRA_FUZZ_FUZZ_ASSERT_H
#define KELVRA_FUZZ_FUZZ_ASSERT_H

#include <stdio.h>
#include <stdlib.h>

#define KELVRA_FUZZ_ASSERT(cond, ...)                                            \
  do {                                                                           \
    if (!(cond)) {                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                                              \
      fprintf(stderr, "\n");                                                     \
      abort();                                                                   \
    }                                                                            \
  } while (0)

#endif  // KELVRA_FUZZ_FUZZ_ASSERT_H
