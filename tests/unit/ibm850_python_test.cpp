// The IBM850 table against Python's cp850 codec, a reference the Linux build machine has; the
// table is the same code on every platform, so one comparison covers them. The platform-free
// cases are in ibm850_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "host/charset/ibm850.h"
#include "tests/support/process.h"

namespace vx::host {
namespace {

TEST(Ibm850, AgreesWithPythonsCp850Codec) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  auto python = test::run_process(
      {"python3", "-c", "import sys; sys.stdout.buffer.write(bytes(range(256)).decode('cp850').encode('utf-8'))"});
  ASSERT_EQ(python.exit_code, 0) << python.err;
  EXPECT_EQ(decode_ibm850(all_bytes), python.out);
}

}  // namespace
}  // namespace vx::host
