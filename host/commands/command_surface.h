#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/result.h"
#include "host/commands/json.h"

namespace vx::host {

// One named argument of a command. Every argument of the bridge's commands is a JSON string;
// an optional one may also be absent or null.
struct ArgSpec {
  std::string key;
  bool optional = false;
};

// The arguments of one call, already checked against the command's ArgSpecs.
class CommandArgs {
 public:
  const std::string& text(const std::string& key) const { return values_.at(key).value(); }
  const std::optional<std::string>& optional_text(const std::string& key) const { return values_.at(key); }

 private:
  friend class CommandSurface;
  std::map<std::string, std::optional<std::string>, std::less<>> values_;
};

// The table of named commands that the page (and the `invoke` CLI) calls: the JSON edge of the
// host's ports, whose typed work (file_operations.h, watcher_commands.h, paste_sequence.h) each
// handler calls. Names match exactly; arguments are read and type-checked before any command
// code runs. A result is a JSON value or one error string that reaches the caller unchanged.
class CommandSurface {
 public:
  using Handler = std::function<core::Result<Json>(const CommandArgs&)>;

  void add(std::string name, std::vector<ArgSpec> args, Handler handler);
  bool has(std::string_view name) const { return commands_.find(name) != commands_.end(); }
  // Never throws: an exception of the command becomes its error string (command_error.h).
  core::Result<Json> dispatch(std::string_view name, const Json& args) const;
  std::vector<std::string> names() const;

 private:
  core::Result<Json> run(std::string_view name, const Json& args) const;
  struct Entry {
    std::vector<ArgSpec> args;
    Handler handler;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

// The text that a JSON value of the wrong type is described with in argument errors,
// e.g. "invalid type: integer `5`, expected a string".
std::string describe_unexpected_type(const Json& value, std::string_view expected);

}  // namespace vx::host
