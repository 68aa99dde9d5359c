#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/log_level.h"
#include "core/runtime/clock.h"
#include "core/runtime/result.h"
#include "core/sync/session_export_state.h"

// The outbound export: one completed session record in, one GDT result record per report
// section (or one for the whole report) in the export directory, and the outcome reported to
// the cloud.
namespace vx::core {

inline constexpr int MAX_EXPORT_WRITE_ATTEMPTS = 5;
inline constexpr std::chrono::milliseconds kSectionFilePause{150};
// A status update the cloud did not take is sent again at most this often per session.
inline constexpr std::chrono::minutes kOutcomeRepeatInterval{1};
inline constexpr const char* STALE_SESSION_BANNER_MESSAGE =
    "Veraltete Sitzung nicht übertragen - bitte in Velantrix erneut exportieren";
inline constexpr const char* WRITE_FAILURE_BANNER_MESSAGE =
    "GDT-Export fehlgeschlagen (Datei-Schreibfehler nach 5 Versuchen) - bitte in Velantrix prüfen";

enum class ExportStatus {
  already_processed,
  in_flight,
  stale_failed,
  decryption_error,
  no_treatment,
  write_retry_scheduled,
  write_failed,
  exported,
};

std::string_view exportStatusName(ExportStatus status);

struct ProcessExportSessionResult {
  ExportStatus status = ExportStatus::already_processed;
  std::optional<std::string> sessionId;    // absent only for a record without id
  int attempt = 0;                         // write_retry_scheduled: the count so far; write_failed: attempts
  std::string error;                       // write_retry_scheduled, write_failed
  std::vector<std::string> exportedCodes;  // exported
};

struct SessionExportDependencies {
  std::string practiceKey;
  std::optional<std::string> senderId;
  std::optional<std::string> receiverId;
  std::string gdtOutDir;
  std::string gdtEncoding;
  // The replay store, the exports under way and the retry counts of the process.
  SessionExportState& state;
  const Clock& clock;
  // Writes one file whole (the host command `write_gdt_file`).
  std::function<asio::awaitable<Result<void>>(std::string path, std::string content, std::string encoding)>
      writeGdtFile;
  AddLog addLog;
  // Never fail; yield whether the cloud took the update.
  std::function<asio::awaitable<bool>(std::string sessionId, std::vector<std::string> exportedCodes)> markSessionSynced;
  std::function<asio::awaitable<bool>(std::string sessionId, std::string failureReason)> markSessionFailed;
  std::function<void(const std::string& message)> onStaleSessionDetected;
  std::function<void(const std::string& text)> onUpdateLatestTreatmentText;
  std::function<void(const std::vector<std::string>& codes)> onExportedCodes;
  // The pause between two section files; by default a timer on the awaiting executor.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
};

// {sessionId}_{stamp}_{exportTimestamp}: the state of a record, where {stamp} is `updatedAt`,
// else `createdAt`, else empty, and numbers are written as their decimal digits.
std::string exportEventKey(const nlohmann::json& record);

// Exports one session record the cloud reports as completed. Safe to call for the same record
// any number of times, also while an earlier call for it is still running: a record reaches the
// PVS once. Every outcome is logged and returned; nothing is thrown for a fault of the record,
// the payload, the files or the cloud.
asio::awaitable<ProcessExportSessionResult> processExportSession(nlohmann::json sessionDoc,
                                                                 SessionExportDependencies deps);

}  // namespace vx::core
