/*
 * Builds a hidden temporary name from the target name and eight random characters from a
 * per-thread generator.
 */
#include "host/files/temporary_name.h"

#include <random>

namespace vx::host {

std::string temporary_name_for(const std::string& file_name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kAlphabet[random() % (sizeof kAlphabet - 1)];
  // Capping the stem at 200 bytes bounds the result at 1 + 200 + 1 + 8 + 5 = 215 bytes.
  const std::string stem = file_name.substr(0, 200);
  return "." + stem + "." + suffix + ".part";
}

}  // namespace vx::host
