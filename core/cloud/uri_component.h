#pragma once

#include <string>
#include <string_view>

namespace vx::core {

// A text as one component of a URI: every byte other than ASCII letters, digits and
// - _ . ! ~ * ' ( ) becomes "%" and two upper-case hexadecimal digits (so UTF-8 characters
// become the escapes of their bytes), as web pages encode query values.
std::string encodeUriComponent(std::string_view text);

}  // namespace vx::core
