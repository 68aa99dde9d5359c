// The entry of the archive module.
#include "host/cli/tar_gz_module.h"

#include <exception>

#include "host/cli/tar_gz_writer.h"

// The symbol keeps its plain C name and default visibility. Members are written in the given
// order, and finish() follows the last add().
extern "C" __attribute__((visibility("default"))) bool vx_write_tar_gz(
    const char* path, const std::vector<std::pair<std::string, std::string>>& members, std::string& error) {
  try {
    vx::cli::TarGzWriter writer(path);
    for (const auto& [name, content] : members) writer.add(name, content);
    writer.finish();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}
