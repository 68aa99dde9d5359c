#include "core/sync/import_pipeline.h"

#include <asio/thread_pool.hpp>
#include <exception>
#include <utility>

#include "core/cloud/session_records.h"
#include "core/crypto/pvs_envelope.h"
#include "core/gdt/device_code.h"
#include "core/gdt/gdt_text.h"
#include "core/gdt/patient_record.h"
#include "core/gdt/record_completeness.h"
#include "core/runtime/clock_timer.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/on_workers.h"
#include "core/sync/sealed_attachment.h"

namespace vx::core {

namespace {

constexpr const char* kTransferFailedPrefix = "Fehler bei GDT-Importübertragung: ";
constexpr const char* kReplacedMeanwhilePrefix =
    "Unter dem Namen der übertragenen GDT-Datei liegt inzwischen ein neuer Datensatz; er bleibt erhalten und wird "
    "jetzt ebenfalls importiert: ";
// Without the status of the read, the file under the name cannot be told from a newer one.
constexpr const char* kStatusUnknownText =
    "Der Zustand der Datei beim Lesen ist unbekannt; sie bleibt liegen, damit kein neuerer Datensatz verloren geht.";

// The steps of one import, with the dependencies filled in where they are optional.
class Import {
 public:
  Import(std::string filePath, GdtImportDependencies deps) : path_(std::move(filePath)), deps_(std::move(deps)) {
    if (!deps_.addLog) deps_.addLog = [](std::string, LogLevel) {};
    if (!deps_.clock) deps_.clock = &system_clock();
    if (!deps_.sleep)
      deps_.sleep = [clock = deps_.clock](std::chrono::milliseconds ms) { return sleep_for(*clock, ms); };
  }

  asio::awaitable<GdtImportResult> run();

 private:
  struct Text {
    Result<std::string> text = Result<std::string>::failure("");
    std::optional<FileStatus> status;
  };
  asio::awaitable<std::optional<FileStatus>> statusOrNothing();
  asio::awaitable<Text> readSettled();
  asio::awaitable<GdtImportResult> transfer();
  asio::awaitable<std::optional<std::string>> attach(const std::string& path, const std::string& sessionId,
                                                     ImportFile& entry);
  asio::awaitable<std::optional<std::string>> save(const std::string& sessionId, const std::string& envelope);
  enum class Removal { deleted, keptChanged, failed };
  asio::awaitable<Removal> removeFile();

  void log(std::string text, LogLevel level) { deps_.addLog(std::move(text), level); }
  GdtImportResult fail(std::string error) {
    log(kTransferFailedPrefix + error, LogLevel::error);
    GdtImportResult result;
    result.error = std::move(error);
    result.readStatus = readStatus_;
    return result;
  }

  std::string path_;
  GdtImportDependencies deps_;
  std::optional<FileStatus> readStatus_;
  // Opening an attachment may block, and reading and sealing one take a while: never on the
  // core thread. Without a pool from the caller, a thread of this import's own (ended with it).
  std::optional<asio::thread_pool> ownSealer_;
  asio::any_io_executor sealer() {
    if (deps_.sealingExecutor) return *deps_.sealingExecutor;
    if (!ownSealer_) ownSealer_.emplace(1);
    return ownSealer_->get_executor();
  }
};

asio::awaitable<std::optional<FileStatus>> Import::statusOrNothing() {
  auto status = co_await deps_.fileStatus(path_);
  co_return status.ok() ? status.value() : std::nullopt;
}

// Reads until the file's status is the same before and after the read and the record looks
// finished, waiting between reads: a PVS that writes in steps is never read half-way.
asio::awaitable<Import::Text> Import::readSettled() {
  for (int reread = 0;; ++reread) {
    std::optional<FileStatus> before, after;
    if (deps_.fileStatus) before = co_await statusOrNothing();
    Text read;
    read.text = co_await deps_.readGdtFile(path_, deps_.gdtEncoding);
    if (!read.text.ok()) co_return read;
    if (deps_.fileStatus) after = co_await statusOrNothing();
    read.status = after;
    bool unchanged = !deps_.fileStatus || (before && after && *before == *after);
    const std::string& text = read.text.value();
    // An empty text has a rule of its own (one more read); only a started record can be unfinished.
    bool finished = gdt::trimGdtWhiteSpace(text).empty() || gdt::gdtRecordLooksComplete(text);
    if ((unchanged && finished) || reread == kImportMaxRereads) co_return read;
    co_await deps_.sleep(kImportSettleWait);
  }
}

asio::awaitable<GdtImportResult> Import::run() {
  std::optional<std::string> unexpected;
  try {
    co_return co_await transfer();
  } catch (const std::exception& e) {
    unexpected = e.what();
  } catch (...) {
    unexpected = "unknown error";
  }
  co_return fail(*unexpected);
}

asio::awaitable<GdtImportResult> Import::transfer() {
  co_await deps_.sleep(kImportFirstReadWait);
  Text read = co_await readSettled();
  if (read.text.ok() && gdt::trimGdtWhiteSpace(read.text.value()).empty()) {
    co_await deps_.sleep(kImportEmptyRereadWait);
    read = co_await readSettled();
  }
  readStatus_ = read.status;
  if (!read.text.ok()) co_return fail(read.text.error());

  gdt::GdtPatientRecord record = gdt::parseGdt6301(read.text.value(), *deps_.clock);
  const gdt::PvsPatientContext& patient = record.patient;
  if (patient.id.empty() || patient.lastName.empty()) {
    log("Ungültiges GDT-Datenformat (Patienten-ID oder Nachname fehlt): " + path_, LogLevel::warning);
    GdtImportResult refused;
    refused.error = kMissingPatientDataError;
    refused.readStatus = readStatus_;
    co_return refused;
  }
  const std::string recordType =
      patient.recordType && !patient.recordType->empty() ? *patient.recordType : gdt::kDefaultRecordType;
  const std::string maskedId = maskPatientId(patient.id);
  log("Patientendaten eingelesen (Satzart " + recordType + ", ID: " + maskedId + ")", LogLevel::info);

  const std::string sessionId = makeSessionId();
  ImportPayload payload;
  if (!record.filePaths.empty()) {
    log("Gefundene Datei-Anhänge im GDT-Record: " + std::to_string(record.filePaths.size()), LogLevel::info);
    for (const std::string& attachmentPath : record.filePaths) {
      ImportFile entry;
      std::optional<std::string> failure;
      try {
        failure = co_await attach(attachmentPath, sessionId, entry);
      } catch (const std::exception& e) {
        failure = e.what();
      }
      if (failure) {
        log("Fehler beim Verarbeiten von Datei-Anhang " + attachmentPath + ": " + *failure, LogLevel::error);
        continue;
      }
      payload.files.push_back(std::move(entry));
    }
  }

  payload.patient = ImportPatient{patient.id,        patient.lastName,
                                  patient.firstName, patient.dateOfBirth,
                                  patient.gender,    gdt::normalizeGdtDeviceCode(patient.deviceCode, deps_.receiverId),
                                  recordType};
  // The session payload is small: sealed right here (PvsCryptoError carries the fixed text).
  const std::string envelope = encryptPvsData(payload.toText(), deps_.practiceKey);

  if (auto failure = co_await save(sessionId, envelope)) co_return fail(*failure);
  log("Patientenakte (ID: " + maskedId + ") sicher verschlüsselt an Velantrix übergeben.", LogLevel::success);

  GdtImportResult done;
  done.success = true;
  done.sessionId = sessionId;
  done.readStatus = readStatus_;
  Removal removal = co_await removeFile();
  done.fileDeleted = removal == Removal::deleted;
  done.fileChanged = removal == Removal::keptChanged;
  co_return done;
}

// One attachment: opened on a worker, then read and sealed piece by piece while the upload
// pulls it, so memory does not grow with the file. The failure's text, or nothing when the entry
// is filled in.
asio::awaitable<std::optional<std::string>> Import::attach(const std::string& path, const std::string& sessionId,
                                                           ImportFile& entry) {
  const std::string fileName = attachmentFileName(path);
  log("Lese Datei für E2EE-Verschlüsselung: " + fileName, LogLevel::info);
  if (!deps_.attachments) co_return std::string("Datei-Anhänge können hier nicht gelesen werden.");

  // Opening may block (a network file system); a file over the limit is refused before a byte
  // of it is read.
  std::function<std::shared_ptr<SealedAttachment>()> open = [source = deps_.attachments, path,
                                                             maxMb = deps_.maxAttachmentMb, key = deps_.practiceKey] {
    std::unique_ptr<AttachmentFile> file = source->open(path);
    if (file->size() > maxMb * kAttachmentMb) throw AttachmentError(attachmentTooLargeText(file->size(), maxMb));
    return std::make_shared<SealedAttachment>(std::move(file), key);
  };
  std::shared_ptr<SealedAttachment> envelope =
      co_await on_workers<std::shared_ptr<SealedAttachment>>(sealer(), std::move(open));
  const std::uint64_t size = envelope->plainSize();

  const std::string storagePath = "practices/" + deps_.practiceId + "/pvsSessions/" + sessionId + "/files/" + fileName;
  const std::string contentType = attachmentContentType(fileName);
  if (deps_.uploadEncryptedFile) {
    log("Lade verschlüsselte Datei " + fileName + " hoch...", LogLevel::info);
    Result<void> uploaded = co_await deps_.uploadEncryptedFile(storagePath, envelope, contentType);
    if (!uploaded.ok()) co_return uploaded.error();
  } else {
    // Nothing takes the envelope, but a file that cannot be read or sealed still fails here.
    std::function<bool()> drain = [envelope] {
      std::vector<std::uint8_t> piece(256 * 1024);
      while (envelope->read(piece) > 0) {
      }
      return true;
    };
    co_await on_workers<bool>(sealer(), std::move(drain));
  }
  entry = ImportFile{fileName, storagePath, contentType, size};
  log("Datei erfolgreich hochgeladen und verschlüsselt: " + fileName, LogLevel::success);
  co_return std::nullopt;
}

// The hosted database first when it is offered, the practice backend when that is not offered
// or fails. The backend's failure text, or nothing when the session is saved.
asio::awaitable<std::optional<std::string>> Import::save(const std::string& sessionId, const std::string& envelope) {
  if (deps_.saveSessionDirectFirestore) {
    Result<void> direct = Result<void>::failure("");
    try {
      direct = co_await deps_.saveSessionDirectFirestore(sessionId, envelope);
    } catch (const std::exception& e) {
      direct = Result<void>::failure(e.what());
    }
    if (direct.ok()) co_return std::nullopt;
    log("Firestore Direct Sync fehlgeschlagen, nutze REST API: " + direct.error(), LogLevel::warning);
  }
  Result<void> rest = co_await deps_.saveSessionRestApi(sessionId, envelope);
  if (rest.ok()) co_return std::nullopt;
  co_return rest.error();
}

// The import has succeeded whatever happens here; a file that stays is only reported. Where the
// host can tell files apart, only the file that was read is deleted: a newer record the PVS wrote
// under the same name meanwhile stays for the next import.
asio::awaitable<Import::Removal> Import::removeFile() {
  std::string error;
  try {
    if (deps_.deleteGdtFileIfUnchanged && deps_.fileStatus) {
      if (!readStatus_) {
        error = kStatusUnknownText;
      } else {
        auto removed = co_await deps_.deleteGdtFileIfUnchanged(path_, *readStatus_);
        if (removed.ok() && !removed.value()) {
          log(kReplacedMeanwhilePrefix + path_, LogLevel::info);
          co_return Removal::keptChanged;
        }
        if (removed.ok()) {
          log("Lokale GDT-Datei entfernt: " + path_, LogLevel::info);
          co_return Removal::deleted;
        }
        error = removed.error();
      }
    } else {
      auto removed = co_await deps_.deleteGdtFile(path_);
      if (removed.ok()) {
        log("Lokale GDT-Datei entfernt: " + path_, LogLevel::info);
        co_return Removal::deleted;
      }
      error = removed.error();
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  log("Fehler beim Entfernen der lokalen Datei: " + error, LogLevel::warning);
  co_return Removal::failed;
}

}  // namespace

asio::awaitable<GdtImportResult> processImportGdtFile(std::string filePath, GdtImportDependencies deps) {
  Import import(std::move(filePath), std::move(deps));
  co_return co_await import.run();
}

std::string maskPatientId(std::string_view id) {
  // Three characters, not bytes: a UTF-8 sequence is never cut.
  std::size_t start = id.size();
  for (int characters = 0; characters < 3 && start > 0;) {
    --start;
    if ((static_cast<unsigned char>(id[start]) & 0xC0) != 0x80) ++characters;
  }
  return "***" + std::string(id.substr(start));
}

std::string attachmentFileName(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  return name.empty() ? "attachment" : std::string(name);
}

std::string attachmentContentType(std::string_view fileName) {
  std::size_t dot = fileName.rfind('.');
  std::string extension(dot == std::string_view::npos ? fileName : fileName.substr(dot + 1));
  // Only ASCII letters can lower-case into the extensions below.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (extension == "pdf") return "application/pdf";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "png") return "image/png";
  if (extension == "txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace vx::core
