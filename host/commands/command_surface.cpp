/*
 * Keeps the commands in a map ordered by name. dispatch() wraps run(), which looks up the name,
 * builds a CommandArgs with one entry for each declared ArgSpec, and only then calls the handler.
 */
#include "host/commands/command_surface.h"

#include "host/commands/command_error.h"

namespace vx::host {

void CommandSurface::add(std::string name, std::vector<ArgSpec> args, Handler handler) {
  // A second add() under the same name replaces the first entry.
  commands_.insert_or_assign(std::move(name), Entry{std::move(args), std::move(handler)});
}

std::vector<std::string> CommandSurface::names() const {
  // The names come out in ascending byte order, as the map keeps them.
  std::vector<std::string> out;
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

std::string describe_unexpected_type(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
      break;
    case Json::value_t::number_integer:
      found = "integer `" + value.dump() + "`";
      break;
    case Json::value_t::number_unsigned:
      found = "integer `" + value.dump() + "`";
      break;
    case Json::value_t::number_float:
      found = "floating point `" + value.dump() + "`";
      break;
    case Json::value_t::string:
      // dump() keeps the quotes, e.g. string "abc"; arrays and maps are named but not printed.
      found = "string " + value.dump();
      break;
    case Json::value_t::array:
      found = "sequence";
      break;
    case Json::value_t::object:
      found = "map";
      break;
    default:
      found = "value";
      break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

// The arguments are checked first, then the command runs.
core::Result<Json> CommandSurface::run(std::string_view name, const Json& args) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return core::Result<Json>::failure("command " + std::string(name) + " not found");

  const auto& [specs, handler] = it->second;
  CommandArgs parsed;
  for (const ArgSpec& spec : specs) {
    auto prefix = [&] { return "invalid args `" + spec.key + "` for command `" + std::string(name) + "`: "; };
    const Json* value = nullptr;
    // When `args` is not an object, every key counts as absent: a required one fails and an
    // optional one becomes nothing.
    if (args.is_object()) {
      auto found = args.find(spec.key);
      if (found != args.end()) value = &*found;
    }
    // A null required argument is not treated as absent: it reaches the type check and fails as
    // "invalid type: null, expected a string".
    if (value == nullptr || (spec.optional && value->is_null())) {
      if (!spec.optional)
        return core::Result<Json>::failure(prefix() + "command " + std::string(name) + " missing required key " +
                                           spec.key);
      parsed.values_.emplace(spec.key, std::nullopt);
      continue;
    }
    // E.g. {"path":5} for read_binary_file fails with "invalid args `path` for command
    // `read_binary_file`: invalid type: integer `5`, expected a string"; keys without a spec are
    // ignored.
    if (!value->is_string())
      return core::Result<Json>::failure(prefix() + describe_unexpected_type(*value, "a string"));
    parsed.values_.emplace(spec.key, value->get<std::string>());
  }
  return handler(parsed);
}

core::Result<Json> CommandSurface::dispatch(std::string_view name, const Json& args) const {
  return without_exceptions<Json>(name, [&] { return run(name, args); });
}

}  // namespace vx::host
