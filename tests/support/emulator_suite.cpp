/*
 * Starts the emulators by running scripts/emulators.sh as a child process and reading its output
 * lines. NAME=value lines record each emulator's host, and "EMULATORS READY" or "EMULATORS FAILED:
 * " ends start-up. The recorded hosts feed config() and environment(). The test helpers send REST
 * requests to them through call(), which adds an owner bearer header and throws only when no
 * answer arrives. stop() ends the child once and the destructor runs it too; sharedEmulators keeps
 * one suite for the whole executable.
 */
#include "tests/support/emulator_suite.h"

#include <google/firestore/v1/firestore.pb.h>
#include <google/protobuf/util/json_util.h>
#include <signal.h>

#include <chrono>

#include "core/cloud/grpc/firestore_values.h"
#include "core/crypto/base64.h"

namespace vx::test {

namespace {

constexpr const char* kMissingJarPrefix = "Firestore emulator jar not found: ";

std::string base64Url(std::string_view text) {
  std::string encoded = core::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  std::string out;
  for (char c : encoded) {
    // Standard base64 is moved to the URL-safe alphabet and loses its padding: "ab" encodes as
    // "YWI=" and leaves as "YWI".
    if (c == '=') break;
    out += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

std::string documentsUrl(const EmulatorSuite& suite, const std::string& path) {
  return "http://" + suite.firestoreHost() + "/v1/projects/" + suite.projectId() + "/databases/(default)/documents/" +
         path;
}

// The emulator's JSON answer as the message it encodes; fields this client does not know are
// passed over.
template <typename Message>
Message parsedAnswer(const std::string& body, const std::string& what) {
  Message message;
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = true;
  // A body that does not match the message throws runtime_error carrying the body.
  if (!google::protobuf::util::JsonStringToMessage(body, &message, options).ok())
    throw std::runtime_error("unreadable " + what + ": " + body);
  return message;
}

}  // namespace

std::optional<std::string> EmulatorSuite::firestoreUnavailable() {
  if (std::filesystem::exists(kFirestoreEmulatorJar)) return std::nullopt;
  return std::string(kMissingJarPrefix) + kFirestoreEmulatorJar;
}

EmulatorSuite::EmulatorSuite(Options options) : http_(std::make_unique<core::HttpClient>()) {
  // Only the sign-in-and-storage set runs without the Firestore jar. Any set that includes
  // Firestore fails with EmulatorsUnavailable before the script starts.
  if (options.services != Services::authAndStorage) {
    if (auto missing = firestoreUnavailable()) throw EmulatorsUnavailable(*missing);
  }
  std::vector<std::string> argv{VX_SOURCE_DIR "/scripts/emulators.sh",
                                "start",
                                "--tools-dir",
                                VX_BINARY_DIR "/emulator-tools",
                                "--project",
                                projectId_,
                                "--only",
                                options.services == Services::all         ? "all"
                                : options.services == Services::firestore ? "firestore"
                                                                          : "auth,storage"};
  // Optional flags are added only when set; otherwise the script's own choice holds.
  if (options.firestorePort) {
    argv.push_back("--firestore-port");
    argv.push_back(std::to_string(*options.firestorePort));
  }
  if (options.firestoreData) {
    argv.push_back("--firestore-data");
    argv.push_back(options.firestoreData->string());
  }
  process_ = std::make_unique<RunningProcess>(argv);
  // A first run installs firebase-tools from npm, which can take minutes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(8);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // At least 1 ms, so an expired deadline still gets one last short read rather than a zero or
    // negative wait.
    auto line = process_->next_line(std::max(left, std::chrono::milliseconds(1)));
    if (!line) {
      // stderr is taken before stop(), because stop releases the process object.
      std::string err = process_->err();
      stop();
      throw std::runtime_error("the emulators did not start in time:\n" + err);
    }
    if (*line == "EMULATORS READY") break;
    if (line->starts_with("EMULATORS FAILED: ")) {
      // 18 is the length of the "EMULATORS FAILED: " prefix.
      std::string reason = line->substr(18);
      std::string err = process_->err();
      stop();
      // A missing jar reported by the script also becomes EmulatorsUnavailable, so tests skip
      // rather than fail.
      if (reason.starts_with(kMissingJarPrefix)) throw EmulatorsUnavailable(reason);
      throw std::runtime_error("the emulators did not start: " + reason + "\n" + err);
    }
    auto equals = line->find('=');
    // Lines without '=' or with unknown names are passed over; a host that is never reported stays
    // empty.
    if (equals == std::string::npos) continue;
    std::string name = line->substr(0, equals);
    std::string value = line->substr(equals + 1);
    if (name == core::kFirestoreEmulatorHostVariable)
      firestoreHost_ = value;
    else if (name == core::kFirebaseAuthEmulatorHostVariable)
      authHost_ = value;
    else if (name == core::kFirebaseStorageEmulatorHostVariable)
      storageHost_ = value;
  }
}

EmulatorSuite::~EmulatorSuite() { stop(); }

void EmulatorSuite::stop() {
  // A null process means stop already ran, so the destructor after an explicit stop does nothing.
  if (!process_) return;
  process_->send_signal(SIGTERM);
  process_->wait(std::chrono::seconds(30));
  process_.reset();
}

core::CloudConfig EmulatorSuite::config() const {
  core::CloudConfig config;
  config.projectId = projectId_;
  config.apiKey = "emulator-api-key";
  config.storageBucket = storageBucket();
  // Hosts left empty during start-up are not set, so those fields keep their defaults.
  if (!authHost_.empty()) config.authEmulatorHost = authHost_;
  if (!firestoreHost_.empty()) config.firestoreEmulatorHost = firestoreHost_;
  if (!storageHost_.empty()) config.storageEmulatorHost = storageHost_;
  return config;
}

std::map<std::string, std::string> EmulatorSuite::environment() const {
  std::map<std::string, std::string> env{{"VELANTRIX_FIREBASE_PROJECT_ID", projectId_},
                                         {"VELANTRIX_FIREBASE_API_KEY", "emulator-api-key"},
                                         {"VELANTRIX_FIREBASE_STORAGE_BUCKET", storageBucket()}};
  if (!authHost_.empty()) env[core::kFirebaseAuthEmulatorHostVariable] = authHost_;
  if (!firestoreHost_.empty()) env[core::kFirestoreEmulatorHostVariable] = firestoreHost_;
  if (!storageHost_.empty()) env[core::kFirebaseStorageEmulatorHostVariable] = storageHost_;
  return env;
}

core::HttpResponse EmulatorSuite::call(const std::string& method, const std::string& url,
                                       std::optional<std::string> body) {
  core::HttpRequest request{method, url, {{"Authorization", "Bearer owner"}}, std::move(body)};
  // Content-Type is added only when there is a body. Non-200 statuses are returned for the caller
  // to judge.
  if (request.body) request.headers.emplace_back("Content-Type", "application/json");
  auto result = http_->perform(request);
  if (!result.response) throw std::runtime_error(method + " " + url + ": no answer: " + result.message);
  return *result.response;
}

std::string EmulatorSuite::createUser(const std::string& email, const std::string& password) {
  auto response =
      call("POST", "http://" + authHost_ + "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=emulator-api-key",
           nlohmann::json{{"email", email}, {"password", password}, {"returnSecureToken", true}}.dump());
  if (response.status != 200) throw std::runtime_error("signUp: " + response.body);
  // at throws when the answer has no localId.
  return nlohmann::json::parse(response.body).at("localId");
}

void EmulatorSuite::deleteUser(const std::string& uid) {
  auto response = call(
      "POST", "http://" + authHost_ + "/identitytoolkit.googleapis.com/v1/projects/" + projectId_ + "/accounts:delete",
      nlohmann::json{{"localId", uid}}.dump());
  if (response.status != 200) throw std::runtime_error("accounts:delete: " + response.body);
}

void EmulatorSuite::clearDocuments() {
  // This is the emulator's own endpoint, outside the documents API.
  auto response = call(
      "DELETE", "http://" + firestoreHost_ + "/emulator/v1/projects/" + projectId_ + "/databases/(default)/documents");
  if (response.status != 200) throw std::runtime_error("clearing documents: " + response.body);
}

void EmulatorSuite::writeDocument(const std::string& path, const nlohmann::ordered_json& fields) {
  google::firestore::v1::Document document;
  // The fields become Firestore typed values, the document is serialised as protobuf JSON, and it
  // is PATCHed to its path.
  core::toFirestoreFields(fields, *document.mutable_fields());
  std::string body;
  google::protobuf::util::MessageToJsonString(document, &body);
  auto response = call("PATCH", documentsUrl(*this, path), body);
  if (response.status != 200) throw std::runtime_error("writing " + path + ": " + response.body);
}

void EmulatorSuite::deleteDocument(const std::string& path) {
  auto response = call("DELETE", documentsUrl(*this, path));
  if (response.status != 200) throw std::runtime_error("deleting " + path + ": " + response.body);
}

std::optional<nlohmann::json> EmulatorSuite::readDocument(const std::string& path) {
  auto response = call("GET", documentsUrl(*this, path));
  // 404 means absent, and it is the only non-200 status that does not throw.
  if (response.status == 404) return std::nullopt;
  if (response.status != 200) throw std::runtime_error("reading " + path + ": " + response.body);
  auto document = parsedAnswer<google::firestore::v1::Document>(response.body, "document " + path);
  return core::fromFirestoreFields(document.fields());
}

std::map<std::string, nlohmann::json> EmulatorSuite::listDocuments(const std::string& collection) {
  auto response = call("GET", documentsUrl(*this, collection) + "?pageSize=300");
  if (response.status != 200) throw std::runtime_error("listing " + collection + ": " + response.body);
  auto listed = parsedAnswer<google::firestore::v1::ListDocumentsResponse>(response.body, "list of " + collection);
  std::map<std::string, nlohmann::json> documents;
  for (const auto& document : listed.documents())
    documents[document.name().substr(document.name().rfind('/') + 1)] = core::fromFirestoreFields(document.fields());
  return documents;
}

std::optional<nlohmann::json> EmulatorSuite::storageObject(const std::string& path) {
  auto response = call("GET", config().storageObjectUrl(path));
  if (response.status == 404) return std::nullopt;
  if (response.status != 200) throw std::runtime_error("storage object " + path + ": " + response.body);
  // The metadata answer is parsed as JSON, which throws on a malformed body.
  return nlohmann::json::parse(response.body);
}

std::optional<std::string> EmulatorSuite::storageBytes(const std::string& path) {
  // alt=media asks for the object's content instead of its metadata.
  auto response = call("GET", config().storageObjectUrl(path) + "?alt=media");
  if (response.status == 404) return std::nullopt;
  if (response.status != 200) throw std::runtime_error("storage bytes " + path + ": " + response.body);
  return response.body;
}

std::string emulatorCustomToken(const std::string& uid) {
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::json payload = {
      {"aud", "https://identitytoolkit.googleapis.com/google.identity.identitytoolkit.v1.IdentityToolkit"},
      {"iat", now},
      {"exp", now + 3600},
      {"iss", "test@demo-bridge.iam.gserviceaccount.com"},
      {"sub", "test@demo-bridge.iam.gserviceaccount.com"},
      {"uid", uid}};
  // The header names no algorithm and the signature part stays empty after the final dot. The
  // token is valid from now for 3600 s.
  return base64Url(R"({"alg":"none","typ":"JWT"})") + "." + base64Url(payload.dump()) + ".";
}

EmulatorSuite& sharedEmulators() {
  // Without the Firestore jar the sign-in and storage emulators still serve their tests.
  static EmulatorSuite suite([] {
    EmulatorSuite::Options options;
    if (EmulatorSuite::firestoreUnavailable()) options.services = EmulatorSuite::Services::authAndStorage;
    return options;
  }());
  return suite;
}

}  // namespace vx::test
