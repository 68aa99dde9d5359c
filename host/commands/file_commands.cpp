/*
 * Registers the page's file commands. Every argument is a required string, so the surface rejects
 * a missing or non-string argument before the typed operation runs, and each result is then turned
 * into JSON.
 */
#include "host/commands/file_commands.h"

#include <cstdint>
#include <vector>

#include "host/commands/file_operations.h"

namespace vx::host {

namespace {

core::Result<Json> to_json(core::Result<void> done) {
  // A successful operation answers JSON null; a failure keeps its error text unchanged.
  return done.ok() ? core::Result<Json>::success(nullptr) : core::Result<Json>::failure(done.error());
}

// The page takes the bytes as an array of numbers 0 to 255.
core::Result<Json> to_json(core::Result<std::vector<std::uint8_t>> read) {
  if (!read.ok()) return core::Result<Json>::failure(read.error());
  Json numbers = Json::array();
  // The array is filled in place after reserving room for all bytes; each uint8_t becomes an
  // unsigned number, e.g. the bytes 0x47 0xFF give [71,255].
  auto& list = numbers.get_ref<Json::array_t&>();
  list.reserve(read.value().size());
  for (std::uint8_t b : read.value()) list.emplace_back(b);
  return core::Result<Json>::success(std::move(numbers));
}

}  // namespace

void register_file_commands(CommandSurface& surface) {
  surface.add("read_gdt_file", {{"path"}, {"encoding"}}, [](const CommandArgs& args) {
    auto text = read_gdt_file(args.text("path"), args.text("encoding"));
    // The decoded text goes out as one JSON string.
    return text.ok() ? core::Result<Json>::success(std::move(text.value())) : core::Result<Json>::failure(text.error());
  });
  surface.add("write_gdt_file", {{"path"}, {"content"}, {"encoding"}}, [](const CommandArgs& args) {
    return to_json(write_gdt_file(args.text("path"), args.text("content"), args.text("encoding")));
  });
  surface.add("delete_gdt_file", {{"path"}},
              [](const CommandArgs& args) { return to_json(delete_gdt_file(args.text("path"))); });
  surface.add("ensure_directory", {{"path"}},
              [](const CommandArgs& args) { return to_json(ensure_directory(args.text("path"))); });
  surface.add("read_binary_file", {{"path"}},
              [](const CommandArgs& args) { return to_json(read_binary_file(args.text("path"))); });
}

}  // namespace vx::host
