#pragma once

#include <asio/awaitable.hpp>
#include <functional>
#include <string>

#include "core/runtime/result.h"
#include "core/runtime/subscription.h"

namespace vx::core {

// The watch of the inbound GDT directory. Implemented by the host for each system.
//
// start_directory_watcher: as every call of HostFiles (core thread, queued to the host in call
// order, resumes on the core thread, the host's error text unchanged). It watches the directory
// `path` denotes (the parent when `path` names a GDT file), replacing the watch before; the GDT
// files already lying there are reported before the call answers.
//
// on_gdt_file_created: the listener gets the path of every GDT file the watch reports, on the
// core thread, in the order the host reported them and before any answer the host gave later.
// A report that finds no listener is lost: reports are neither queued nor repeated. Register and
// reset the subscription on the core thread.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  virtual asio::awaitable<Result<void>> start_directory_watcher(std::string path) = 0;
  [[nodiscard]] virtual Subscription on_gdt_file_created(std::function<void(const std::string& path)> listener) = 0;
};

}  // namespace vx::core
