/*
 * Makes a uniquely named directory under the system temporary directory, restricted to its owner.
 * It removes the directory with everything in it on destruction. read_file and write_file move
 * whole files as raw bytes and throw when the file cannot be opened.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vx::test {

// A new name until one is free, the directory made for the owner only: what mkdtemp does, in a
// form both platforms have.
TempDir::TempDir() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "vx-test-";
    // sizeof minus one leaves out the terminating NUL, so each of the 10 characters is drawn from
    // 36.
    for (int i = 0; i < 10; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    std::error_code ec;
    // create_directory returns false with no error when the name exists, which means another try;
    // any other failure throws. After 100 taken names it gives up.
    if (std::filesystem::create_directory(base / name, ec)) {
      path_ = base / name;
      // replace sets exactly read, write and search for the owner, whatever the umask gave.
      std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
      return;
    }
    if (ec) throw std::runtime_error("cannot create a temporary directory: " + ec.message());
  }
  throw std::runtime_error("no free temporary directory name");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added back to the top directory before removal in case a test narrowed them.
  // Errors are ignored, so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // trunc replaces any earlier content; binary mode writes the bytes without newline translation.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vx::test
