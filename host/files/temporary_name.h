#pragma once

#include <string>

namespace vx::host {

// A hidden name next to the target that no watcher of GDT files picks up: ".NAME.RANDOM.part",
// within the 255 bytes of a name even for a target whose own name is near that limit.
std::string temporary_name_for(const std::string& file_name);

}  // namespace vx::host
