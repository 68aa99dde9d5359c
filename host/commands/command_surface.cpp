#include "host/commands/command_surface.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <new>
#include <system_error>

#include "host/commands/system_error.h"

namespace vx::host {

void CommandSurface::add(std::string name, std::vector<ArgSpec> args, Handler handler) {
  commands_.insert_or_assign(std::move(name), Entry{std::move(args), std::move(handler)});
}

std::vector<std::string> CommandSurface::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

std::string describe_unexpected_type(const Json& value, std::string_view expected) {
  std::string found;
  switch (value.type()) {
    case Json::value_t::null: found = "null"; break;
    case Json::value_t::boolean: found = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer: found = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_unsigned: found = "integer `" + value.dump() + "`"; break;
    case Json::value_t::number_float: found = "floating point `" + value.dump() + "`"; break;
    case Json::value_t::string: found = "string " + value.dump(); break;
    case Json::value_t::array: found = "sequence"; break;
    case Json::value_t::object: found = "map"; break;
    default: found = "value"; break;
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

CommandResult CommandSurface::dispatch(std::string_view name, const Json& args) const {
  CommandResult result = dispatch_raw(name, args);
  if (result.ok() && result.value().is_binary()) {
    Json numbers = Json::array();
    auto& list = numbers.get_ref<Json::array_t&>();
    const auto& bytes = result.value().get_binary();
    list.reserve(bytes.size());
    for (std::uint8_t b : bytes) list.emplace_back(b);
    return CommandResult::success(std::move(numbers));
  }
  return result;
}

// The arguments are checked first, then the command runs.
CommandResult CommandSurface::run(std::string_view name, const Json& args) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return CommandResult::failure("command " + std::string(name) + " not found");

  const auto& [specs, handler] = it->second;
  CommandArgs parsed;
  for (const ArgSpec& spec : specs) {
    auto prefix = [&] { return "invalid args `" + spec.key + "` for command `" + std::string(name) + "`: "; };
    const Json* value = nullptr;
    if (args.is_object()) {
      auto found = args.find(spec.key);
      if (found != args.end()) value = &*found;
    }
    if (value == nullptr || (spec.optional && value->is_null())) {
      if (!spec.optional)
        return CommandResult::failure(prefix() + "command " + std::string(name) + " missing required key " + spec.key);
      parsed.values_.emplace(spec.key, std::nullopt);
      continue;
    }
    if (!value->is_string()) return CommandResult::failure(prefix() + describe_unexpected_type(*value, "a string"));
    parsed.values_.emplace(spec.key, value->get<std::string>());
  }
  return handler(parsed);
}

// Commands run from GLib callbacks and executor threads that cannot take an exception: what a
// command throws becomes its error string.
CommandResult CommandSurface::dispatch_raw(std::string_view name, const Json& args) const {
  try {
    return run(name, args);
  } catch (const std::bad_alloc&) {
    return CommandResult::failure(system_error_text(ENOMEM));
  } catch (const std::system_error& e) {
    const auto& category = e.code().category();
    if (category == std::generic_category() || category == std::system_category())
      return CommandResult::failure(system_error_text(e.code()));
    return CommandResult::failure(e.what());
  } catch (const std::exception& e) {
    return CommandResult::failure(e.what());
  } catch (...) {
    return CommandResult::failure("command " + std::string(name) + " failed unexpectedly");
  }
}

}  // namespace vx::host
