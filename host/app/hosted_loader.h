#pragma once

#include "core/cloud/cloud_services.h"

namespace vx::host {

// The document store factory of the running bridge: opens the hosted module (RTLD_LOCAL) on the
// first call and makes its document client. A module that cannot be opened is reported once on
// standard error with the reasons, and the factory then gives nullptr.
core::DocumentStoreFactory hosted_module_documents();

}  // namespace vx::host
