#pragma once

#include <chrono>
#include <cstddef>

#include "host/watcher/directory_watcher.h"

namespace vx::host {

// The size of the buffer each ReadDirectoryChangesW call fills. The system keeps changes that
// happen between two calls in a buffer of the same size; more than fits is lost and the next call
// reports the loss (an Overflow notification). 64 KiB is the most a network share accepts.
inline constexpr std::size_t kDirectoryChangesBufferBytes = 64 * 1024;

// create_directory_watcher with a chosen buffer size (a small one lets a test run the buffer over).
CreatedWatcher create_read_directory_changes_watcher(WatchHandler handler, std::chrono::milliseconds rescan_interval,
                                                     std::size_t buffer_bytes);

}  // namespace vx::host
