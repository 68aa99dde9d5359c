#include "core/sync/export_session.h"

#include <exception>
#include <set>

#include "core/cloud/session_records.h"
#include "core/crypto/pvs_envelope.h"
#include "core/gdt/device_code.h"
#include "core/gdt/gdt_line.h"
#include "core/gdt/json_text.h"
#include "core/gdt/patient_record.h"
#include "core/gdt/result_record.h"
#include "core/runtime/clock_timer.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/json_nesting.h"
#include "core/sync/export_file_names.h"
#include "core/sync/export_treatment.h"
#include "core/sync/session_age.h"

namespace vx::core {

std::string_view exportStatusName(ExportStatus status) {
  switch (status) {
    case ExportStatus::already_processed:
      return "already_processed";
    case ExportStatus::in_flight:
      return "in_flight";
    case ExportStatus::stale_failed:
      return "stale_failed";
    case ExportStatus::decryption_error:
      return "decryption_error";
    case ExportStatus::no_treatment:
      return "no_treatment";
    case ExportStatus::write_retry_scheduled:
      return "write_retry_scheduled";
    case ExportStatus::write_failed:
      return "write_failed";
    case ExportStatus::exported:
      return "exported";
  }
  return "already_processed";
}

std::string exportEventKey(const nlohmann::json& record) {
  auto field = [&record](const char* key) -> const nlohmann::json* {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it != record.end() && gdt::jsonIsTruthy(*it) ? &*it : nullptr;
  };
  const nlohmann::json* stamp = field("updatedAt");
  if (!stamp) stamp = field("createdAt");
  const nlohmann::json* exportTimestamp = field("exportTimestamp");
  std::string key = jsonText(record, "sessionId").value_or("");
  key += '_';
  if (stamp) key += gdt::jsonToText(*stamp);
  key += '_';
  if (exportTimestamp) key += gdt::jsonToText(*exportTimestamp);
  return key;
}

namespace {

using Result = ProcessExportSessionResult;

// Takes both keys of an export out of the in-flight set on every way out, also when the
// coroutine is destroyed while it waits — unless the state went first (the bridge ended while
// the export waited), when there is nothing left to take them out of.
class InFlightEntry {
 public:
  InFlightEntry(SessionExportState& state, std::string sessionId, std::string eventKey)
      : state_(state),
        state_alive_(state.lifetime()),
        session_id_(std::move(sessionId)),
        event_key_(std::move(eventKey)) {
    state_.inFlight.insert(session_id_);
    state_.inFlight.insert(event_key_);
  }
  ~InFlightEntry() {
    if (state_alive_.expired()) return;
    state_.inFlight.erase(session_id_);
    state_.inFlight.erase(event_key_);
  }
  InFlightEntry(const InFlightEntry&) = delete;
  InFlightEntry& operator=(const InFlightEntry&) = delete;

 private:
  SessionExportState& state_;
  std::weak_ptr<const void> state_alive_;
  std::string session_id_;
  std::string event_key_;
};

// A payload nested deeper than any report is refused before it is read: copying such a value
// would run the stack out (and the next poll would bring it again).
constexpr const char* kPayloadTooDeepText = "nesting too deep";

// Where and what kind of error the JSON reader met, never what it read: the payload is decrypted
// patient text, and nlohmann quotes the token it stopped at ("; last read: '…'"). Everything
// before that quote is the reader's own wording; the "[json.exception.parse_error.101] " prefix
// goes as well. "parse error at line 1, column 7: syntax error while parsing value - invalid
// literal" becomes "Lesefehler in Zeile 1, Spalte 7 (syntax error while parsing value - invalid
// literal)".
std::string parseErrorText(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  if (auto quote = text.find("; last read: "); quote != std::string_view::npos) text = text.substr(0, quote);
  constexpr std::string_view kAtLine = "parse error at line ";
  if (text.starts_with(kAtLine)) {
    std::string_view place = text.substr(kAtLine.size());
    std::size_t comma = place.find(", column ");
    std::size_t colon = place.find(": ");
    if (comma != std::string_view::npos && colon != std::string_view::npos && comma < colon) {
      return "Lesefehler in Zeile " + std::string(place.substr(0, comma)) + ", Spalte " +
             std::string(place.substr(comma + 9, colon - comma - 9)) + " (" + std::string(place.substr(colon + 2)) +
             ")";
    }
  }
  return std::string(text);
}

// A write failure as the log may show it. The GDT writer names a value it cannot fit into a line
// with the whole value (decrypted patient text): only the field is named here.
std::string writeFailureText(const std::exception& e) {
  constexpr std::string_view kTooLong = "GDT line value is too long: ";
  std::string_view text = e.what();
  if (dynamic_cast<const gdt::GdtError*>(&e) && text.starts_with(kTooLong)) {
    std::string_view field = text.substr(kTooLong.size());
    field = field.substr(0, field.find('='));
    return "Ein Wert ist zu lang für eine GDT-Zeile (Feld " + std::string(field) + ")";
  }
  return e.what();
}

void log(const SessionExportDependencies& deps, std::string text, LogLevel level) {
  if (deps.addLog) deps.addLog(std::move(text), level);
}

// Tells the cloud the outcome that the replay store holds for the session (added there
// before), and forgets it there once the cloud took it.
asio::awaitable<bool> sendOutcome(const SessionExportDependencies& deps, const std::string& sessionId,
                                  const std::string& eventKey, const ExportOutcome& outcome) {
  deps.state.outcomeSentAt[sessionId] = deps.clock.steady_now();
  bool took = false;
  if (outcome.status == kSessionStatusSynced) {
    if (deps.markSessionSynced) took = co_await deps.markSessionSynced(sessionId, outcome.exportedCodes);
  } else if (deps.markSessionFailed) {
    took = co_await deps.markSessionFailed(sessionId, outcome.failureReason);
  }
  if (took) {
    deps.state.processedKeys.confirmOutcome({eventKey, sessionId});
    deps.state.outcomeSentAt.erase(sessionId);
  }
  co_return took;
}

// The record is known, yet the cloud still lists it as completed: the update that closed it
// did not arrive. Repeat it, at most once a minute per session.
asio::awaitable<void> repeatLostOutcome(const nlohmann::json& record, const SessionExportDependencies& deps,
                                        const std::string& sessionId, const std::string& eventKey) {
  if (jsonText(record, "status") != std::optional<std::string>(kSessionStatusCompleted)) co_return;
  auto& store = deps.state.processedKeys;
  std::optional<ExportOutcome> outcome = store.pendingOutcome(sessionId);
  std::string outcomeKey = sessionId;
  if (!outcome) {
    outcome = store.pendingOutcome(eventKey);
    outcomeKey = eventKey;
  }
  if (!outcome) co_return;
  if (auto sent = deps.state.outcomeSentAt.find(sessionId);
      sent != deps.state.outcomeSentAt.end() && deps.clock.steady_now() - sent->second < kOutcomeRepeatInterval) {
    co_return;
  }
  // Both keys carry the outcome; confirming under the key found also clears the other.
  if (co_await sendOutcome(deps, sessionId, outcomeKey == sessionId ? eventKey : outcomeKey, *outcome))
    log(deps, "Status der Sitzung " + sessionId + " in der Cloud nachgetragen.", LogLevel::info);
}

// Ends an export for good: both keys into the replay store (with the outcome the cloud is
// about to be told, so a lost update can be repeated), then the cloud.
asio::awaitable<void> finish(const SessionExportDependencies& deps, const std::string& sessionId,
                             const std::string& eventKey, std::optional<ExportOutcome> outcome) {
  deps.state.processedKeys.add({eventKey, sessionId}, outcome);
  if (outcome) co_await sendOutcome(deps, sessionId, eventKey, *outcome);
}

struct WriteFailure {
  std::string error;
};

Result result(ExportStatus status, std::optional<std::string> sessionId = std::nullopt, int attempt = 0,
              std::string error = {}, std::vector<std::string> exportedCodes = {}) {
  return Result{status, std::move(sessionId), attempt, std::move(error), std::move(exportedCodes)};
}

}  // namespace

asio::awaitable<ProcessExportSessionResult> processExportSession(nlohmann::json sessionDoc,
                                                                 SessionExportDependencies deps) {
  SessionExportState& state = deps.state;
  const Clock& clock = deps.clock;

  std::optional<std::string> id = jsonText(sessionDoc, "sessionId");
  if (!id || id->empty()) co_return result(ExportStatus::already_processed);
  const std::string sessionId = *id;
  const std::string eventKey = exportEventKey(sessionDoc);

  if (state.processedKeys.has(eventKey) || state.processedKeys.has(sessionId)) {
    co_await repeatLostOutcome(sessionDoc, deps, sessionId, eventKey);
    co_return result(ExportStatus::already_processed, sessionId);
  }
  if (state.inFlight.contains(sessionId) || state.inFlight.contains(eventKey))
    co_return result(ExportStatus::in_flight, sessionId);

  if (isSessionStale(sessionDoc, clock)) {
    log(deps, "Veraltete Sitzung nicht übertragen - bitte in Velantrix erneut exportieren: " + sessionId,
        LogLevel::warning);
    if (deps.onStaleSessionDetected) deps.onStaleSessionDetected(STALE_SESSION_BANNER_MESSAGE);
    co_await finish(deps, sessionId, eventKey, ExportOutcome::failed(kFailureExpired));
    co_return result(ExportStatus::stale_failed, sessionId);
  }
  if (isSessionOlderThan24h(sessionDoc, clock))
    log(deps, "Ältere Sitzung (>24h) übertragen: " + sessionId, LogLevel::warning);

  InFlightEntry inFlight(state, sessionId, eventKey);
  log(deps, "Exportierbare Session empfangen: " + sessionId, LogLevel::info);

  // Opening and reading the payload.
  std::optional<std::string> sealed = jsonText(sessionDoc, "encryptedSessionData");
  std::string plain =
      decryptPvsData(sealed ? std::optional<std::string_view>(*sealed) : std::nullopt, deps.practiceKey);
  if (plain == kDecryptionErrorMarker) {
    log(deps, "Ältere Sitzung aus früherer Kopplung übersprungen.", LogLevel::info);
    co_await finish(deps, sessionId, eventKey, ExportOutcome::synced({}));
    co_return result(ExportStatus::decryption_error, sessionId);
  }
  nlohmann::json payload;
  std::optional<std::string> parseError;
  if (!jsonNestingWithin(plain)) {
    parseError = kPayloadTooDeepText;
  } else {
    try {
      payload = nlohmann::json::parse(plain);
    } catch (const nlohmann::json::exception& e) {
      parseError = parseErrorText(e);
    }
  }
  if (parseError) {
    log(deps, "Ungültiges Session-JSON: " + *parseError, LogLevel::error);
    co_await finish(deps, sessionId, eventKey, ExportOutcome::failed(kFailureInvalidSessionJson));
    co_return result(ExportStatus::decryption_error, sessionId);
  }
  const nlohmann::json* treatmentJson = nullptr;
  if (payload.is_object()) {
    if (auto it = payload.find("treatment"); it != payload.end() && gdt::jsonIsTruthy(*it)) treatmentJson = &*it;
  }
  if (!treatmentJson) {
    // Nothing to write and nothing to tell the cloud; only remembered here.
    co_await finish(deps, sessionId, eventKey, std::nullopt);
    co_return result(ExportStatus::no_treatment, sessionId);
  }

  gdt::GdtTreatmentPayload treatment = treatmentJson->get<gdt::GdtTreatmentPayload>();
  applyFindingsFallback(treatment, *treatmentJson, payload);

  const nlohmann::json* patientJson = nullptr;
  if (auto it = payload.find("patient"); it != payload.end() && !it->is_null()) patientJson = &*it;
  gdt::PvsPatientContext patient;
  if (patientJson) patient = patientJson->get<gdt::PvsPatientContext>();
  const std::string sender = effectiveSenderId(deps.senderId);
  const std::string receiver = effectiveReceiverId(patient.senderId, deps.receiverId);
  const std::string version = patient.version.value_or(gdt::kDefaultGdtVersion);

  if (auto text = exportPasteText(treatment); text && deps.onUpdateLatestTreatmentText)
    deps.onUpdateLatestTreatmentText(*text);

  auto pause = [&deps](std::chrono::milliseconds ms) -> asio::awaitable<void> {
    if (deps.sleep)
      co_await deps.sleep(ms);
    else
      co_await sleep_for(deps.clock, ms);
  };
  auto buildRecord = [&](const gdt::GdtTreatmentPayload& recordTreatment, std::string_view code) {
    if (!patientJson) throw std::runtime_error(gdt::kMissingPatientError);
    return gdt::serializeGdt6310(patient, sender, receiver, recordTreatment, code, deps.gdtEncoding, version, clock);
  };

  // Writing.
  std::vector<std::string> exportedCodes;
  std::optional<WriteFailure> failure;
  const bool sectioned = treatment.sections && !treatment.sections->empty();
  SectionedExportProgress progress;
  if (sectioned) {
    const auto& sections = *treatment.sections;
    for (const auto& section : sections)
      exportedCodes.push_back(gdt::resolveExportDeviceCode(section.code, std::nullopt, std::nullopt, receiver, true));
    // A retry of the same record state adds only the sections still missing, under the name
    // stamp of its first attempt, so the PVS never receives a section twice — also after a
    // restart, from the journal.
    auto retry = state.retries.find(sessionId);
    auto journaled = state.journal.find(sessionId);
    if (retry != state.retries.end() && retry->second.progress && retry->second.progress->eventKey == eventKey) {
      progress = *retry->second.progress;
    } else if (journaled && journaled->eventKey == eventKey) {
      progress = std::move(*journaled);
    } else {
      progress = {eventKey, state.nextFileMs(unix_millis(clock.now())), {}};
    }
    bool wroteOne = false;
    for (std::size_t i = 0; i < sections.size() && !failure; ++i) {
      if (progress.writtenSections.contains(i)) continue;
      if (wroteOne) co_await pause(kSectionFilePause);
      const std::string& code = exportedCodes[i];
      const std::string fileName = sectionExportFileName(progress.fileMs, i + 1, code);
      try {
        std::string record = buildRecord(sectionTreatment(sections[i], treatment), code);
        auto written =
            co_await deps.writeGdtFile(joinExportPath(deps.gdtOutDir, fileName), std::move(record), deps.gdtEncoding);
        if (!written.ok()) failure = WriteFailure{written.error()};
      } catch (const std::exception& e) {
        failure = WriteFailure{writeFailureText(e)};
      }
      if (failure) break;
      wroteOne = true;
      progress.writtenSections.insert(i);
      state.journal.record(sessionId, progress);
      log(deps, "GDT-Eintragstyp (Feld 8402) gesetzt auf: " + code, LogLevel::info);
      log(deps, "GDT-Abschnitt [" + code + "] exportiert: " + fileName, LogLevel::success);
    }
  } else {
    std::optional<std::string> sessionCode = treatment.deviceCode;
    if (!sessionCode) sessionCode = treatment.code;
    if (!sessionCode) sessionCode = gdt::jsonTextField(payload, "deviceCode");
    const bool completed = jsonText(sessionDoc, "status") == std::optional<std::string>(kSessionStatusCompleted);
    const std::string code =
        gdt::resolveExportDeviceCode(std::nullopt, sessionCode, patient.deviceCode, receiver, completed);
    exportedCodes.push_back(code);
    try {
      std::string record = buildRecord(unsectionedTreatment(treatment), code);
      const std::string path =
          joinExportPath(deps.gdtOutDir, exportFileName(state.nextFileMs(unix_millis(clock.now()))));
      auto written = co_await deps.writeGdtFile(path, std::move(record), deps.gdtEncoding);
      if (!written.ok()) {
        failure = WriteFailure{written.error()};
      } else {
        log(deps, "GDT-Eintragstyp (Feld 8402) gesetzt auf: " + code, LogLevel::info);
        log(deps, "GDT-Rückschreibung erfolgreich: " + path, LogLevel::success);
      }
    } catch (const std::exception& e) {
      failure = WriteFailure{writeFailureText(e)};
    }
  }

  if (failure) {
    ExportRetry& retry = state.retries[sessionId];
    retry.failedAttempts += 1;
    if (sectioned) retry.progress = progress;
    const int attempt = retry.failedAttempts;
    log(deps,
        "GDT-Datei-Schreibfehler bei Sitzung (Versuch " + std::to_string(attempt) + "/" +
            std::to_string(MAX_EXPORT_WRITE_ATTEMPTS) + "): " + failure->error,
        LogLevel::error);
    if (attempt >= MAX_EXPORT_WRITE_ATTEMPTS) {
      state.retries.erase(sessionId);
      state.journal.forget(sessionId);
      co_await finish(deps, sessionId, eventKey, ExportOutcome::failed(kFailureFileWriteError));
      if (deps.onStaleSessionDetected) deps.onStaleSessionDetected(WRITE_FAILURE_BANNER_MESSAGE);
      co_return result(ExportStatus::write_failed, sessionId, attempt, failure->error);
    }
    co_return result(ExportStatus::write_retry_scheduled, sessionId, attempt, failure->error);
  }

  // Commit: the replay store before the cloud, so a delivery arriving meanwhile is answered
  // from the store.
  state.processedKeys.add({eventKey, sessionId}, ExportOutcome::synced(exportedCodes));
  state.retries.erase(sessionId);
  state.journal.forget(sessionId);
  if (deps.onExportedCodes) deps.onExportedCodes(exportedCodes);
  co_await sendOutcome(deps, sessionId, eventKey, ExportOutcome::synced(exportedCodes));
  log(deps, "Session " + sessionId + " in Cloud erfolgreich synchronisiert.", LogLevel::success);
  co_return result(ExportStatus::exported, sessionId, 0, {}, std::move(exportedCodes));
}

}  // namespace vx::core
