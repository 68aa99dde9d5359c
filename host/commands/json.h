#pragma once

#include <nlohmann/json.hpp>

namespace vx::host {
using Json = nlohmann::json;
}
