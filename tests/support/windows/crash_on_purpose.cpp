// A test program that crashes on purpose, with the crash guard linked in as into every Windows
// test program. The test run expects it to fail with the guard's exit code: a crash under Wine
// must never count as a pass.
#include <cstdio>

int main() {
  std::puts("writing through a null pointer");
  std::fflush(stdout);
  volatile int* nowhere = nullptr;
  *nowhere = 42;
  return 0;
}
