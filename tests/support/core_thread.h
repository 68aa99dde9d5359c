#pragma once

#include <chrono>
#include <functional>

#include "core/runtime/core_runtime.h"

namespace vx::test {

// Runs `work` on the core thread and waits for it: how a test reads or changes what only the
// core thread may touch.
void on_core(core::CoreRuntime& runtime, const std::function<void()>& work);

// Asks `condition` every few milliseconds until it holds or `limit` has passed; its last answer.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace vx::test
