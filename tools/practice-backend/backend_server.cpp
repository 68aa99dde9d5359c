/*
 * Serves the practice backend's HTTP API on a cpp-httplib server. Practice routes pair a bridge by
 * PIN, file sessions, list and settle them, and take heartbeats; a loopback-only admin API creates
 * practices, PINs and completed sessions. Every handler is wrapped by guarded, so the validation
 * helpers throw Refusal to end a request with its status and {"error": text}, and any other
 * exception becomes a 500. A session is pending when the bridge files it, completed through an
 * admin route, then synced or failed through the PATCH; BackendStore holds all state and the clock
 * stamps each change.
 */
#include "backend_server.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <stdexcept>

#include "core/crypto/pvs_envelope.h"

namespace vx::backend {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// One text for any PIN that redeemPin does not accept, whatever the reason.
constexpr const char* kPinRefusedText = "Ungültige oder abgelaufene PIN";
// Byte cap for id fields in required_text and for the session id taken from the admin path.
constexpr std::size_t kMaxIdLength = 200;

// A request the backend refuses: answered with the status and {"error": text}.
struct Refusal : std::runtime_error {
  Refusal(int status, const std::string& text) : std::runtime_error(text), status(status) {}
  int status;
};

void send_json(httplib::Response& res, int status, const OJson& body) {
  res.status = status;
  // The replace handler swaps invalid UTF-8 for U+FFFD instead of throwing, so a stored text with
  // bad bytes still gets an answer.
  res.set_content(body.dump(-1, ' ', false, OJson::error_handler_t::replace), "application/json");
}

Json body_object(const httplib::Request& req) {
  // Parsing without exceptions yields a discarded value on bad JSON; arrays, numbers and other
  // non-objects are refused with the same 400.
  auto body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) throw Refusal(400, "Der Inhalt muss ein JSON-Objekt sein");
  return body;
}

// Missing, non-text and empty values are refused alike; the length is counted in bytes, so a
// 32-byte cap refuses a 33-character PIN and counts each umlaut twice.
std::string required_text(const Json& body, const char* key, std::size_t max_length = kMaxIdLength) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    throw Refusal(400, std::string("Feld fehlt oder ist kein Text: ") + key);
  if (it->get_ref<const std::string&>().size() > max_length) throw Refusal(400, std::string("Feld zu lang: ") + key);
  return it->get<std::string>();
}

// Absent and null both give nullopt, and an empty string comes back as a value; each caller
// decides about empty.
std::optional<std::string> optional_text(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw Refusal(400, std::string("Feld ist kein Text: ") + key);
  return it->get<std::string>();
}

// Accepts an empty list; the checked list is returned as JSON text for storage and parsed again
// when sent out.
std::string text_list_json(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_array()) throw Refusal(400, std::string("Feld fehlt oder ist keine Liste: ") + key);
  for (const auto& item : *it)
    if (!item.is_string()) throw Refusal(400, std::string("Liste enthält andere Werte als Texte: ") + key);
  return it->dump();
}

// A parameter present with no value gives an empty string, not nullopt.
std::optional<std::string> query(const httplib::Request& req, const char* key) {
  if (!req.has_param(key)) return std::nullopt;
  return req.get_param_value(key);
}

// Unknown practice ids end the request with 404.
Practice known_practice(BackendStore& store, const std::string& practiceId) {
  auto practice = store.findPractice(practiceId);
  if (!practice) throw Refusal(404, "Unbekannte Praxis");
  return *practice;
}

// The record as the bridge reads it; the admin view adds who it belongs to.
OJson session_json(const StoredSession& s, bool admin) {
  OJson out = OJson::object();
  out["sessionId"] = s.sessionId;
  if (admin) {
    out["practiceId"] = s.practiceId;
    out["userId"] = s.userId;
  }
  out["deviceId"] = s.deviceId;
  out["status"] = s.status;
  out["createdAt"] = s.createdAt;
  out["updatedAt"] = s.updatedAt;
  out["encryptedSessionData"] = s.encryptedSessionData;
  // These fields are kept as JSON text and parsed back so a number stays a number; absent ones are
  // left out, not sent as null.
  if (s.exportTimestampJson) out["exportTimestamp"] = OJson::parse(*s.exportTimestampJson);
  if (s.exportedCodesJson) out["exportedCodes"] = OJson::parse(*s.exportedCodesJson);
  if (s.failureReason) out["failureReason"] = *s.failureReason;
  return out;
}

// A report of three sections for the patient of a pending session (read from its sealed import
// payload; a payload that cannot be opened yields a report without patient data).
OJson sample_export_payload(const StoredSession& session, const Practice& practice, const std::string& now) {
  // Stays {} if decryption or parsing throws; a payload that decrypts to non-object JSON is caught
  // by the checks below.
  Json imported = Json::object();
  try {
    imported = Json::parse(core::decryptPvsData(session.encryptedSessionData, practice.practiceKey));
  } catch (const std::exception&) {
  }
  OJson patient = OJson::object();
  if (imported.is_object() && imported.contains("patient") && imported["patient"].is_object()) {
    // Only these five keys are copied, and only when their value is text.
    for (const char* key : {"id", "lastName", "firstName", "dateOfBirth", "deviceCode"}) {
      if (auto it = imported["patient"].find(key); it != imported["patient"].end() && it->is_string())
        patient[key] = *it;
    }
  }
  OJson sections = OJson::array();
  sections.push_back({{"code", "ANA"},
                      {"title", "Anamnese"},
                      {"findings", {"Seit drei Tagen Druckgefühl im Oberbauch, kein Fieber, Appetit gemindert."}}});
  sections.push_back({{"code", "BEF"},
                      {"title", "Befund"},
                      {"findings", {"Abdomen weich, Druckschmerz im Epigastrium, keine Abwehrspannung.",
                                    "Sonographie: Leber, Gallenblase und Pankreas unauffällig."}}});
  sections.push_back({{"code", "BEU"},
                      {"title", "Beurteilung"},
                      {"findings", {"Funktionelle Dyspepsie, Kontrolle in zwei Wochen."}},
                      {"diagnoses", {"K30 G"}},
                      {"billingCodes", {"03000", "33042"}}});
  // The first ten characters of the ISO time are the date, e.g. "2026-07-01T08:00:00Z" gives
  // "2026-07-01".
  return {{"patient", patient},
          {"treatment", {{"date", now.substr(0, 10)}, {"sections", sections}}},
          {"summary", "Funktionelle Dyspepsie, Kontrolle in zwei Wochen."}};
}

// Prefix tests: IPv4 127.x.x.x, IPv6 ::1 and IPv4-mapped ::ffff:127.x.
bool is_loopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

template <class Handler>
httplib::Server::Handler guarded(Handler handler) {
  return [handler](const httplib::Request& req, httplib::Response& res) {
    try {
      handler(req, res);
    } catch (const Refusal& refusal) {
      // Refusal derives from std::runtime_error, so it must be caught before std::exception or it
      // would turn into a 500.
      send_json(res, refusal.status, {{"error", refusal.what()}});
    } catch (const std::exception& e) {
      // Details go only to stderr; the client gets the generic text.
      std::fprintf(stderr, "practice backend: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      send_json(res, 500, {{"error", "Interner Fehler des Praxis-Backends"}});
    }
  };
}

}  // namespace

void install_routes(httplib::Server& server, BackendStore& store, const core::Clock& clock, BackendOptions options) {
  // Both lambdas hold the clock by reference, so the clock must outlive the server.
  auto now_ms = [&clock] { return core::unix_millis(clock.now()); };
  auto now_text = [&clock] { return core::format_iso_utc(clock.now()); };

  // The admin API holds the keys to every practice: loopback peers only, and never a request a
  // web page sent (those carry an Origin), so a page in the operator's browser cannot reach it.
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    // Matches "/admin" and everything under "/admin/"; "/administrator" falls through to normal
    // routing.
    if (req.path.rfind("/admin/", 0) != 0 && req.path != "/admin") return httplib::Server::HandlerResponse::Unhandled;
    if (!is_loopback(req.remote_addr) || req.has_header("Origin")) {
      send_json(res, 403, {{"error", "Die Verwaltung ist nur lokal erreichbar"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Leaves bodies a handler already set and fills only empty ones: 404 gets "Unbekannter Pfad",
  // any other error status "Ungültige Anfrage".
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    send_json(res, res.status, {{"error", res.status == 404 ? "Unbekannter Pfad" : "Ungültige Anfrage"}});
  });

  // --- practice endpoints ---

  server.Post("/api/pvs/pair", guarded([&store, now_ms](const httplib::Request& req, httplib::Response& res) {
    Json body = body_object(req);
    std::string pin = required_text(body, "pin", 32);
    // The current time in milliseconds goes with the PIN to the store.
    auto practice = store.redeemPin(pin, now_ms());
    if (!practice) throw Refusal(404, kPinRefusedText);
    send_json(res, 200,
              {{"success", true},
               {"practiceId", practice->practiceId},
               {"userId", practice->userId},
               {"practiceKey", practice->practiceKey},
               {"message", "Kopplung erfolgreich"}});
  }));

  server.Post("/api/pvs/session", guarded([&store, now_text](const httplib::Request& req, httplib::Response& res) {
    Json body = body_object(req);
    std::string practiceId = required_text(body, "practiceId");
    std::string userId = required_text(body, "userId");
    std::string sessionId = required_text(body, "sessionId");
    // Unlike required_text, an empty string is accepted here; only a missing or non-text value is
    // refused.
    auto encrypted = body.find("encryptedSessionData");
    if (encrypted == body.end() || !encrypted->is_string())
      throw Refusal(400, "Feld fehlt oder ist kein Text: encryptedSessionData");
    std::string deviceId = optional_text(body, "deviceId").value_or("");
    Practice practice = known_practice(store, practiceId);
    // The practice id and the user id it was paired with travel together: a session can only
    // be filed by someone who holds both.
    if (practice.userId != userId) throw Refusal(403, "Benutzer gehört nicht zu dieser Praxis");
    std::string now = now_text();
    // New sessions start pending with createdAt equal to updatedAt and no export fields.
    StoredSession session{sessionId, practiceId, userId, deviceId, "pending", encrypted->get<std::string>(), now, now,
                          std::nullopt, std::nullopt, std::nullopt};
    // insertSession returns false for an id already in use, answered with 409.
    if (!store.insertSession(session)) throw Refusal(409, "Eine Sitzung mit dieser ID existiert bereits");
    send_json(res, 201, {{"success", true}, {"sessionId", sessionId}});
  }));

  server.Patch("/api/pvs/session", guarded([&store, now_text](const httplib::Request& req, httplib::Response& res) {
    Json body = body_object(req);
    std::string practiceId = required_text(body, "practiceId");
    std::string sessionId = required_text(body, "sessionId");
    std::string status = required_text(body, "status");
    std::optional<std::string> codes, reason;
    // The status-specific field is checked before the session is looked up: synced needs a text
    // list exportedCodes, failed a failureReason of at most 1000 bytes.
    if (status == "synced") codes = text_list_json(body, "exportedCodes");
    else if (status == "failed") reason = required_text(body, "failureReason", 1000);
    else throw Refusal(400, "Status muss \"synced\" oder \"failed\" sein");
    auto session = store.findSession(sessionId);
    // A session of another practice is answered exactly like a missing one.
    if (!session || session->practiceId != practiceId) throw Refusal(404, "Unbekannte Sitzung");
    // Only completed sessions can be settled, so repeating a PATCH after synced or failed gets
    // 409.
    if (session->status != "completed") throw Refusal(409, "Die Sitzung ist nicht abgeschlossen");
    store.updateSessionStatus(sessionId, status, now_text(), codes, reason);
    send_json(res, 200, {{"success", true}});
  }));

  server.Get("/api/pvs/session", guarded([&store](const httplib::Request& req, httplib::Response& res) {
    auto practiceId = query(req, "practiceId");
    if (!practiceId || practiceId->empty()) throw Refusal(400, "practiceId fehlt");
    known_practice(store, *practiceId);
    OJson sessions = OJson::array();
    // The bridge sees only completed sessions of its practice, without the owner fields.
    for (const auto& s : store.listSessions(*practiceId, std::string("completed"))) sessions.push_back(session_json(s, false));
    send_json(res, 200, {{"success", true}, {"sessions", std::move(sessions)}});
  }));

  server.Post("/api/pvs/heartbeat", guarded([&store, now_text](const httplib::Request& req, httplib::Response& res) {
    Json body = body_object(req);
    Heartbeat h;
    h.practiceId = required_text(body, "practiceId");
    h.deviceId = required_text(body, "deviceId");
    h.status = required_text(body, "status");
    h.bridgeVersion = required_text(body, "bridgeVersion");
    h.capabilitiesJson = text_list_json(body, "capabilities");
    // The practice is checked after all fields are validated, so a malformed body gets 400 even
    // for an unknown practice.
    known_practice(store, h.practiceId);
    h.lastActive = now_text();
    // Both stamps take the same server time; the bridge sends no time of its own.
    h.updatedAt = h.lastActive;
    store.upsertHeartbeat(h);
    send_json(res, 200, {{"success", true}});
  }));

  // --- admin API ---

  server.Post("/admin/practices", guarded([&store](const httplib::Request& req, httplib::Response& res) {
    // An empty body is allowed and gives the name "Praxis" with no key passed to the store.
    Json body = req.body.empty() ? Json::object() : body_object(req);
    std::string name = optional_text(body, "name").value_or("Praxis");
    auto key = optional_text(body, "practiceKey");
    // An empty key is refused; an absent key is passed on as nullopt.
    if (key && key->empty()) throw Refusal(400, "practiceKey darf nicht leer sein");
    Practice p = store.createPractice(name, key);
    send_json(res, 201, {{"practiceId", p.practiceId}, {"userId", p.userId}, {"name", p.name}});
  }));

  server.Post("/admin/pins", guarded([&store, now_ms, options](const httplib::Request& req, httplib::Response& res) {
    Json body = body_object(req);
    Practice p = known_practice(store, required_text(body, "practiceId"));
    std::int64_t ttl_ms = options.default_pin_ttl_ms;
    if (auto it = body.find("ttlSeconds"); it != body.end()) {
      // 366 days are 31622400 seconds; fractions are allowed, e.g. 1.5 gives 1500 ms, while text
      // or negative numbers get 400.
      if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 366.0 * 86400)
        throw Refusal(400, "ttlSeconds muss eine Zahl von 0 bis 31622400 sein");
      ttl_ms = static_cast<std::int64_t>(it->get<double>() * 1000);
    }
    Pin pin = store.createPin(p.practiceId, now_ms(), ttl_ms);
    send_json(res, 201,
              {{"pin", pin.pin},
               {"practiceId", pin.practiceId},
               {"expiresAt", core::format_iso_utc(core::from_unix_millis(pin.expiresAtMs))}});
  }));

  server.Get("/admin/sessions", guarded([&store](const httplib::Request& req, httplib::Response& res) {
    OJson sessions = OJson::array();
    for (const auto& s : store.listSessions(query(req, "practiceId"), query(req, "status")))
      sessions.push_back(session_json(s, true));
    send_json(res, 200, {{"sessions", std::move(sessions)}});
  }));

  // Completes a session as the cloud product does: the export payload is sealed with the
  // practice key. `payload` (any JSON) or `payloadText` (sealed as given, e.g. text that is not
  // JSON) or `encryptedSessionData` (stored as given, e.g. sealed under another key). A session
  // the bridge never filed is created when `practiceId` is given.
  server.Post(R"(/admin/sessions/([^/]+)/complete)",
              guarded([&store, now_text](const httplib::Request& req, httplib::Response& res) {
                // The pattern [^/]+ makes this segment non-empty and free of slashes.
                std::string sessionId = req.matches[1];
                if (sessionId.size() > kMaxIdLength) throw Refusal(400, "Sitzungs-ID zu lang");
                Json body = body_object(req);
                auto session = store.findSession(sessionId);
                auto practiceId = optional_text(body, "practiceId");
                // A practiceId that contradicts the stored session gets 409; an unknown session
                // without practiceId gets 404.
                if (session && practiceId && *practiceId != session->practiceId)
                  throw Refusal(409, "Die Sitzung gehört zu einer anderen Praxis");
                if (!session && !practiceId) throw Refusal(404, "Unbekannte Sitzung (practiceId angeben, um sie anzulegen)");
                Practice practice = known_practice(store, session ? session->practiceId : *practiceId);

                std::string sealed;
                // encryptedSessionData wins over payloadText, which wins over payload.
                if (auto it = body.find("encryptedSessionData"); it != body.end()) {
                  if (!it->is_string()) throw Refusal(400, "Feld ist kein Text: encryptedSessionData");
                  sealed = it->get<std::string>();
                } else {
                  std::string plain;
                  if (auto text = optional_text(body, "payloadText")) plain = *text;
                  else if (auto it = body.find("payload"); it != body.end()) plain = it->dump();
                  else throw Refusal(400, "payload, payloadText oder encryptedSessionData fehlt");
                  sealed = core::encryptPvsData(plain, practice.practiceKey);
                }
                std::optional<std::string> exportTimestamp;
                // Kept as JSON text so session_json returns a number as a number and a string as a
                // string.
                if (auto it = body.find("exportTimestamp"); it != body.end() && !it->is_null()) {
                  if (!it->is_number() && !it->is_string()) throw Refusal(400, "exportTimestamp muss Zahl oder Text sein");
                  exportTimestamp = it->dump();
                }
                std::string now = now_text();
                StoredSession completed{sessionId, practice.practiceId, practice.userId, "velantrix-cloud", "completed",
                                        sealed, now, now, exportTimestamp, std::nullopt, std::nullopt};
                // An existing session is completed in place; if inserting a new one fails because
                // the id turned up meanwhile, it is completed instead.
                if (session) {
                  store.completeSession(completed);
                } else if (!store.insertSession(completed)) {
                  store.completeSession(completed);
                }
                // The answer is read back from the store, so it shows what was actually saved.
                send_json(res, 200, session_json(*store.findSession(sessionId), true));
              }));

  // Completes the newest pending session (of one practice when `practiceId` is given) with a
  // sample report of three sections for the patient the bridge filed, so the outbound half can
  // be tried by hand.
  server.Post("/admin/sessions/complete-newest",
              guarded([&store, now_text](const httplib::Request& req, httplib::Response& res) {
                Json body = req.body.empty() ? Json::object() : body_object(req);
                // The last entry of the store's pending list is taken as the newest.
                auto pending = store.listSessions(optional_text(body, "practiceId"), std::string("pending"));
                if (pending.empty()) throw Refusal(404, "Keine offene Sitzung vorhanden");
                const StoredSession& newest = pending.back();
                Practice practice = known_practice(store, newest.practiceId);
                std::string plain = sample_export_payload(newest, practice, now_text()).dump();
                // The copy keeps id, practice and user; device, status, sealed data and both times
                // are replaced.
                StoredSession completed = newest;
                completed.status = "completed";
                completed.deviceId = "velantrix-cloud";
                completed.encryptedSessionData = core::encryptPvsData(plain, practice.practiceKey);
                completed.createdAt = completed.updatedAt = now_text();
                store.completeSession(completed);
                send_json(res, 200, session_json(*store.findSession(newest.sessionId), true));
              }));

  server.Get("/admin/heartbeats", guarded([&store](const httplib::Request& req, httplib::Response& res) {
    OJson list = OJson::array();
    // Capabilities are stored as JSON text and parsed back into a list here.
    for (const auto& h : store.listHeartbeats(query(req, "practiceId")))
      list.push_back({{"practiceId", h.practiceId},
                      {"deviceId", h.deviceId},
                      {"status", h.status},
                      {"bridgeVersion", h.bridgeVersion},
                      {"capabilities", OJson::parse(h.capabilitiesJson)},
                      {"lastActive", h.lastActive},
                      {"updatedAt", h.updatedAt}});
    send_json(res, 200, {{"heartbeats", std::move(list)}});
  }));
}

}  // namespace vx::backend
