#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/commands/json.h"

namespace vx::host {

// Outcome of one host command: a JSON value or one error string that reaches the caller
// unchanged.
class CommandResult {
 public:
  static CommandResult success(Json value = nullptr) { return CommandResult(std::move(value), {}, true); }
  static CommandResult failure(std::string error) { return CommandResult(nullptr, std::move(error), false); }

  bool ok() const { return ok_; }
  const Json& value() const { return value_; }
  Json& value() { return value_; }
  const std::string& error() const { return error_; }

 private:
  CommandResult(Json value, std::string error, bool ok)
      : value_(std::move(value)), error_(std::move(error)), ok_(ok) {}
  Json value_;
  std::string error_;
  bool ok_;
};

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

// The table of named commands that the page (and the `invoke` CLI) calls. Names match exactly;
// arguments are read and type-checked before any command code runs.
class CommandSurface {
 public:
  using Handler = std::function<CommandResult(const CommandArgs&)>;

  void add(std::string name, std::vector<ArgSpec> args, Handler handler);
  bool has(std::string_view name) const { return commands_.find(name) != commands_.end(); }
  // The result as the page and the CLI see it: a byte string (a JSON binary value, as
  // read_binary_file answers) becomes an array of numbers 0 to 255. Never throws: an exception
  // of the command becomes its error string (an allocation failure the system error text of
  // ENOMEM); so does dispatch_raw.
  CommandResult dispatch(std::string_view name, const Json& args) const;
  // The result as the handler answered it, byte strings included: the core takes the bytes of a
  // large attachment as they are instead of one JSON number per byte.
  CommandResult dispatch_raw(std::string_view name, const Json& args) const;
  std::vector<std::string> names() const;

 private:
  CommandResult run(std::string_view name, const Json& args) const;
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
