/*
 * Uploads one object to the hosted storage with a POST and turns any failure into German operator
 * text. upload() checks the configuration, then loops: it gets a token, builds the request around
 * the shared body source and sends it. A 2xx succeeds; a body-read failure returns its own
 * message. A 401 sent with a token earns one refresh, with the body restarted. Everything else
 * goes through storageFailureText.
 */
#include "core/cloud/storage_uploader.h"

#include <nlohmann/json.hpp>

namespace vx::core {

std::string storageFailureText(const HttpResult& result) {
  constexpr const char* kPrefix = "Hochladen in den Cloud-Speicher fehlgeschlagen: ";
  if (!result.response)
    return std::string(kPrefix) + "keine Verbindung zum Speicherdienst. Bitte Internetverbindung prüfen.";
  std::string message;
  auto json = nlohmann::json::parse(result.response->body, nullptr, false);
  // For example {"error":{"message":"Permission denied."}} with status 403 gives "…Permission
  // denied. (HTTP 403)"; a body without that shape falls back to the generic wording.
  if (json.is_object() && json.contains("error") && json["error"].is_object())
    message = json["error"].value("message", "");
  if (message.empty()) message = "Antwort des Speicherdienstes";
  return kPrefix + message + " (HTTP " + std::to_string(result.response->status) + ")";
}

asio::awaitable<Result<void>> StorageUploader::upload(std::string storagePath, std::shared_ptr<ByteSource> body,
                                                      std::string contentType) {
  // An empty bucket name fails here before any token is requested.
  if (!config_.configured() || config_.storageBucket.empty())
    co_return Result<void>::failure(kStorageNotConfiguredText);
  bool refreshed = false;
  for (;;) {
    auto token = co_await tokens_.idToken(refreshed);
    if (!token.ok()) co_return Result<void>::failure(token.error());
    HttpRequest request{
        "POST", config_.storageUploadUrl(storagePath), {{"Content-Type", contentType}}, std::nullopt, body};
    if (token.value()) request.headers.emplace_back("Authorization", "Firebase " + *token.value());
    HttpResult result = co_await http_.send(std::move(request));
    if (result.response && result.response->status >= 200 && result.response->status < 300)
      co_return Result<void>::success();
    // The file could not be read (or sealed): its own text, as for any unreadable attachment.
    if (result.failure == HttpFailure::body) co_return Result<void>::failure(result.message);
    if (result.response && result.response->status == 401 && token.value() && !refreshed) {
      refreshed = true;
      body->restart();  // the refused attempt may have pulled part of it
      continue;
    }
    co_return Result<void>::failure(storageFailureText(result));
  }
}

}  // namespace vx::core
