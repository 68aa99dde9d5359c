#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::host {

// Turns the bytes of one control connection, in whatever pieces they arrive, into requests: one
// per line ("\n", an optional "\r" before it; empty lines are skipped), each read as JSON. A line
// that is not JSON, or nests deeper than core::kMaxJsonNesting, yields a refusal text instead; a line that grows past kMaxLineBytes without
// its end yields a refusal and ends the reading, since the peer cannot be in step any more.
class ControlRequestReader {
 public:
  static constexpr std::size_t kMaxLineBytes = 1 << 20;
  static constexpr const char* kNotJsonText = "Ungültige Anfrage: keine JSON-Zeile.";
  static constexpr const char* kLineTooLongText = "Ungültige Anfrage: Zeile zu lang.";
  static constexpr const char* kTooDeepText = "Ungültige Anfrage: zu tief verschachtelt.";

  struct Item {
    std::optional<nlohmann::json> request;  // the request, or nothing with `refusal` set
    std::string refusal;
  };

  // The items that the lines completed by `bytes` yield, in order. Nothing once ended().
  std::vector<Item> feed(std::string_view bytes);
  bool ended() const { return ended_; }

 private:
  std::string input_;
  bool ended_ = false;
};

}  // namespace vx::host
