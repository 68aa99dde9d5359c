/*
 * Builds an import's dependency set from long-lived services and settings. File, storage, document
 * and backend services are captured by reference in forwarding lambdas, and ids are copied in by
 * value. The direct document save is set only when signedIn; the backend upload is set always.
 * Each save lambda hands its per-call arguments to a coroutine that owns them.
 * sessionUploadFailureText turns a refused backend response into the error text.
 */
#include "core/sync/import_dependencies.h"

#include "core/cloud/session_records.h"

namespace vx::core {

namespace {

// Built outside the coroutines: GCC 12 mis-compiles braced JSON initialisers inside them.
nlohmann::json sessionUploadBody(const std::string& practiceId, const std::string& userId, std::string sessionId,
                                 std::string encryptedSessionData) {
  // Starting from an empty object keeps the body an object even before any field is set. deviceId
  // is always the fixed session device id.
  nlohmann::json body = nlohmann::json::object();
  body["practiceId"] = practiceId;
  body["userId"] = userId;
  body["sessionId"] = std::move(sessionId);
  body["encryptedSessionData"] = std::move(encryptedSessionData);
  body["deviceId"] = kSessionDeviceId;
  return body;
}

// The wiring's lambdas only forward to these coroutines, which keep their arguments in their own
// frames: nothing an import awaits points into a lambda object.
asio::awaitable<Result<void>> saveThroughBackend(PvsApiClient& backend, nlohmann::json body) {
  PvsRequestOptions options;
  options.method = "POST";
  options.body = std::move(body);
  PvsApiResponse response = co_await backend.callPvsApi("/api/pvs/session", std::move(options));
  if (response.ok) co_return Result<void>::success();
  co_return Result<void>::failure(sessionUploadFailureText(response));
}

asio::awaitable<Result<void>> saveAsDocument(DocumentStore& documents, std::string path,
                                             nlohmann::ordered_json fields) {
  // The store's result is passed through unchanged, failure included.
  co_return co_await documents.setDocument(std::move(path), std::move(fields));
}

}  // namespace

std::string sessionUploadFailureText(const PvsApiResponse& response) {
  // For example, data {"error":"quota"} gives "quota". An empty error, a non-string error or
  // non-object data with status 403 gives "HTTP 403".
  if (response.data.is_object()) {
    auto error = response.data.find("error");
    if (error != response.data.end() && error->is_string() && !error->get_ref<const std::string&>().empty())
      return error->get<std::string>();
  }
  return "HTTP " + std::to_string(response.status);
}

GdtImportDependencies wireGdtImportDependencies(const ImportServices& services, const ImportSettings& settings,
                                                std::string practiceKey, bool signedIn, AddLog addLog) {
  HostFiles& host = services.host.files;
  GdtImportDependencies deps;
  deps.practiceId = settings.practiceId;
  deps.userId = settings.userId;
  deps.practiceKey = std::move(practiceKey);
  deps.receiverId = settings.receiverId;
  deps.gdtEncoding = settings.gdtEncoding;
  // The lambdas keep a reference to the host's files, not a copy, so each call reaches that object
  // as it is at call time.
  deps.readGdtFile = [&host](std::string path, std::string encoding) {
    return host.read_gdt_file(std::move(path), std::move(encoding));
  };
  deps.attachments = &services.attachments;
  deps.maxAttachmentMb = services.maxAttachmentMb;
  deps.deleteGdtFile = [&host](std::string path) { return host.delete_gdt_file(std::move(path)); };
  deps.fileStatus = [&host](std::string path) { return host.file_status(std::move(path)); };
  deps.deleteGdtFileIfUnchanged = [&host](std::string path, FileStatus expected) {
    return host.delete_gdt_file_if_unchanged(std::move(path), expected);
  };
  FileStorage& storage = services.storage;
  deps.uploadEncryptedFile = [&storage](std::string storagePath, std::shared_ptr<ByteSource> envelope,
                                        std::string mimeType) {
    return storage.upload(std::move(storagePath), std::move(envelope), std::move(mimeType));
  };
  // When signed out, saveSessionDirectFirestore stays empty, so an import's save goes straight to
  // the backend.
  if (signedIn) {
    DocumentStore& documents = services.documents;
    const Clock& clock = services.clock;
    // practiceId is copied when the lambda is built, while documents and clock are held by
    // reference. The path is built per call as practices/{practiceId}/pvsSessions/{sessionId}.
    deps.saveSessionDirectFirestore = [&documents, &clock, practiceId = settings.practiceId](
                                          std::string sessionId, std::string encryptedSessionData) {
      std::string path = "practices/" + practiceId + "/pvsSessions/" + sessionId;
      return saveAsDocument(
          documents, std::move(path),
          makePendingSessionRecord(std::move(sessionId), std::move(encryptedSessionData), clock).toJson());
    };
  }
  PvsApiClient& backend = services.backend;
  // Both ids are copied at wiring time, so later changes to settings do not reach uploads made
  // with these dependencies.
  deps.saveSessionRestApi = [&backend, practiceId = settings.practiceId, userId = settings.userId](
                                std::string sessionId, std::string encryptedSessionData) {
    return saveThroughBackend(
        backend, sessionUploadBody(practiceId, userId, std::move(sessionId), std::move(encryptedSessionData)));
  };
  deps.addLog = std::move(addLog);
  // With the clock set, the import uses the services' clock rather than its own default.
  deps.clock = &services.clock;
  return deps;
}

}  // namespace vx::core
