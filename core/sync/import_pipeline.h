#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/log_level.h"
#include "core/cloud/hosted_services.h"
#include "core/ports/file_status.h"
#include "core/runtime/byte_source.h"
#include "core/runtime/clock.h"
#include "core/runtime/result.h"
#include "core/sync/attachment_limit.h"
#include "core/sync/attachment_source.h"

namespace vx::core {

inline constexpr const char* kMissingPatientDataError = "missing_patient_data";
inline constexpr std::chrono::milliseconds kImportFirstReadWait{400};
inline constexpr std::chrono::milliseconds kImportEmptyRereadWait{300};
// A file that changed while it was read, or whose record is visibly unfinished, is read again
// after this pause, at most kImportMaxRereads times.
inline constexpr std::chrono::milliseconds kImportSettleWait{300};
inline constexpr int kImportMaxRereads = 10;

// What processImportGdtFile is given: the identity and settings of the running watcher loop and
// the ways to the file system, the cloud and the activity log.
struct GdtImportDependencies {
  std::string practiceId;
  std::string userId;  // carried for the backend upload that the wiring builds
  std::string practiceKey;
  std::optional<std::string> receiverId;
  std::string gdtEncoding;

  std::function<asio::awaitable<Result<std::string>>(std::string path, std::string encoding)> readGdtFile;
  // Where the attachments' files are opened; they are read piece by piece while they are sealed
  // and uploaded, never whole. Without it every attachment fails.
  AttachmentSource* attachments = nullptr;
  // Attachments above this many MB are left out with the reason in the log.
  std::uint64_t maxAttachmentMb = kDefaultMaxAttachmentMb;
  std::function<asio::awaitable<Result<void>>(std::string path)> deleteGdtFile;
  // Optional: deletes the file only while it is still the file that was read (`expected`, its
  // status at the parsed read); yields false and keeps it when the name holds a newer record by
  // now. Used instead of deleteGdtFile when offered, together with fileStatus: many PVS write
  // every record under one fixed name, and a newer record must never be deleted unread.
  std::function<asio::awaitable<Result<bool>>(std::string path, FileStatus expected)> deleteGdtFileIfUnchanged;
  // Optional: the file's status, looked at before and after each read, so a record the PVS is
  // still writing is read again instead of being imported cut short.
  std::function<asio::awaitable<Result<std::optional<FileStatus>>>(std::string path)> fileStatus;
  // Optional. `envelope` is the attachment's file envelope, made while it is pulled (off the core
  // thread); a file that cannot be read fails the upload with the file's error text.
  std::function<asio::awaitable<Result<void>>(std::string storagePath, std::shared_ptr<ByteSource> envelope,
                                              std::string mimeType)>
      uploadEncryptedFile;
  // Optional: only while a user is signed in.
  std::function<asio::awaitable<Result<void>>(std::string sessionId, std::string encryptedSessionData)>
      saveSessionDirectFirestore;
  std::function<asio::awaitable<Result<void>>(std::string sessionId, std::string encryptedSessionData)>
      saveSessionRestApi;
  AddLog addLog;
  // Optional: a timer of that many milliseconds by default.
  std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  // Reads the record's dates; the machine's clock when absent.
  const Clock* clock = nullptr;
  // Where attachments are opened, and read and sealed when no uploader pulls them (never the
  // core thread): a thread of the import's own when absent.
  std::optional<asio::any_io_executor> sealingExecutor;
};

// The outcome of one import.
struct GdtImportResult {
  bool success = false;
  std::string sessionId;  // on success
  std::string error;      // on failure: kMissingPatientDataError, else the failure's text
  // For the watcher loop: the file's status at the read that was parsed (when statuses were
  // available), whether the file was removed after the import, and whether it was kept because
  // its name held a newer record by then (to be imported at once).
  std::optional<FileStatus> readStatus;
  bool fileDeleted = false;
  bool fileChanged = false;
};

// Turns one inbound GDT file into a pending session: waits for the PVS to finish writing, reads
// and parses the record, seals and uploads each attachment, seals the patient payload, saves the
// session (hosted database first when offered, else or on failure the practice backend) and
// deletes the file. Every outcome is logged and returned; it never throws. Runs on the core
// thread.
asio::awaitable<GdtImportResult> processImportGdtFile(std::string filePath, GdtImportDependencies deps);

// "***" and the last three characters of a patient number (the whole number when shorter).
std::string maskPatientId(std::string_view id);
// The part of an attachment path after its last "/" or "\", "attachment" when that is empty.
std::string attachmentFileName(std::string_view path);
// The content type by the file name's extension (pdf, jpg/jpeg, png, txt; any other:
// "application/octet-stream").
std::string attachmentContentType(std::string_view fileName);

}  // namespace vx::core
