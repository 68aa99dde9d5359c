#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vx::test {

// A mount namespace of the test process's own (inside a user namespace that maps the user to
// itself, so D-Bus, the keyring and the control channel still see the same uid), in which a test
// may mount small file systems and turn directories read-only — with or without root, and for
// root too (a read-only mount refuses writes that file modes would let root do). Children started
// afterwards share it. Must be entered while the process has one thread: call it from a static
// initializer. Nothing on success, else why it is not possible here.
std::optional<std::string> enter_private_mounts();
// The answer of the first call, for a test to skip on.
std::optional<std::string> private_mounts_unavailable();

// A tmpfs of `bytes` (rounded up to pages) on `dir` (created when missing). Throws on failure.
void mount_small_tmpfs(const std::filesystem::path& dir, std::size_t bytes);
// Makes the file system mounted on `dir` read-only or writable again. Throws on failure.
void set_read_only(const std::filesystem::path& dir, bool read_only);
// Writes a filler file into `dir` until the file system is full; its size.
std::size_t fill_up(const std::filesystem::path& file);

}  // namespace vx::test
