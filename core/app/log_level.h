#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vx::core {

// The four levels of the activity log: steps, completed steps, degraded paths, failures.
enum class LogLevel { info, success, warning, error };

inline std::string_view logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::info: return "info";
    case LogLevel::success: return "success";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
  }
  return "info";
}

// `addLog(text, level)`: how pipelines and loops report to the operator. Called on the core
// thread.
using AddLog = std::function<void(std::string text, LogLevel level)>;

}  // namespace vx::core
