#pragma once

#include <cstdio>
#include <cstdlib>

// A property of a fuzz target that failed: the message goes to standard output (the fuzz runs
// close standard error, which the code under test fills with diagnostics), then the process
// aborts, which libFuzzer and the corpus replay both report with the input.
#define FUZZ_CHECK(condition, what)                                                             \
  do {                                                                                          \
    if (!(condition)) {                                                                         \
      std::printf("fuzz property failed at %s:%d: %s (%s)\n", __FILE__, __LINE__, what, #condition); \
      std::fflush(stdout);                                                                      \
      std::abort();                                                                             \
    }                                                                                           \
  } while (0)
