/*
 * Pulls the user id and optional e-mail out of a JWT without checking its signature. The text
 * between the first two dots is mapped from base64url to the standard alphabet, decoded, parsed as
 * JSON without exceptions, and read for "user_id" or else "sub".
 */
#include "core/cloud/id_token_claims.h"

#include <nlohmann/json.hpp>

#include "core/crypto/base64.h"

namespace vx::core {

std::optional<IdTokenClaims> readIdTokenClaims(std::string_view token) {
  auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  // A token with only one dot, such as "a.b", has no second dot and yields nothing.
  auto second = token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // base64url → the standard alphabet, which the forgiving reader takes without padding.
  std::string payload(token.substr(first + 1, second - first - 1));
  for (char& c : payload) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
  }
  auto bytes = base64Decode(payload);
  if (!bytes) return std::nullopt;
  // With exceptions off, bad JSON becomes a discarded value, which is not an object and so yields
  // nothing below.
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  IdTokenClaims claims;
  if (auto it = json.find("user_id"); it != json.end() && it->is_string())
    claims.uid = *it;
  else if (auto sub = json.find("sub"); sub != json.end() && sub->is_string())
    claims.uid = *sub;
  // A "user_id" that is the empty string is taken, so "sub" is not consulted, and the token then
  // yields nothing.
  if (claims.uid.empty()) return std::nullopt;
  if (auto it = json.find("email"); it != json.end() && it->is_string()) claims.email = it->get<std::string>();
  return claims;
}

}  // namespace vx::core
