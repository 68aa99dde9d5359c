// The entry of the archive module.
#include "host/archive/tar_gz_module.h"

#include <archive.h>

#include <exception>

#include "host/archive/tar_gz_writer.h"

namespace {

// libarchive's C string is copied into a std::string before it leaves the module.
std::string version() { return archive_version_details(); }

bool write_tar_gz(const char* path, const std::vector<std::pair<std::string, std::string>>& members,
                  std::string& error) {
  // No exception leaves this function; a failure becomes the false result, with the message in
  // error.
  try {
    vx::cli::TarGzWriter writer(path);
    // When add or finish throws, the writer's destructor releases whatever it still holds, and the
    // partly written file stays on disk.
    for (const auto& [name, content] : members) writer.add(name, content);
    writer.finish();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// A constexpr object at namespace scope, so the pointer vx_archive_module returns stays valid
// while the module is loaded.
constexpr VxArchiveModule kModule{version, write_tar_gz};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VxArchiveModule* vx_archive_module() { return &kModule; }
