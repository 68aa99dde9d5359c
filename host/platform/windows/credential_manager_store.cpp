#include "host/platform/windows/credential_manager_store.h"

#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>

#include <mutex>

#include "core/crypto/secret_memory.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"
#include "host/stores/credential_store.h"

namespace vx::host {

namespace {

// Serializes the calls of every store object in this process: a create's read and write must not
// have another thread's write between them.
std::mutex g_calls;

// What the operator reads when Credential Manager refuses; `cause` is the system's reason, for
// the technician. Typical: no user profile loaded (a service, or "run as" without a profile).
std::string unreachable_text(DWORD code) {
  return "Die Windows-Anmeldeinformationsverwaltung ist nicht erreichbar, der Praxisschlüssel kann nicht sicher "
         "gespeichert oder gelesen werden. Bitte die Bridge in der eigenen Windows-Sitzung des Benutzers starten "
         "(nicht als Dienst und nicht mit „Ausführen als“ ohne Benutzerprofil) und erneut versuchen. (Ursache: " +
         windows_error_text(code) + ")";
}

std::string already_there_text() {
  return "In der Windows-Anmeldeinformationsverwaltung ist unter diesem Namen inzwischen ein Eintrag vorhanden; "
         "er wird nicht überschrieben. Bitte den Vorgang wiederholen: Dann wird der vorhandene Eintrag verwendet.";
}

std::string too_long_text() {
  return "Das Geheimnis ist für die Windows-Anmeldeinformationsverwaltung zu lang (höchstens " +
         std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) +
         " Bytes) und wurde nicht gespeichert. Bitte den Support der Bridge verständigen.";
}

// The item's blob, or nothing when no item has the name.
std::optional<std::string> read_item(const std::wstring& target) {
  CREDENTIALW* credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return std::nullopt;
    throw core::CredentialStoreError(unreachable_text(error));
  }
  std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  core::wipeSecret(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  return secret;
}

// Writes the item, replacing one of the same name. The blob points into `secret` itself: no copy.
void write_item(const std::wstring& target, const std::string& secret) {
  if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) throw core::CredentialStoreError(too_long_text());
  static wchar_t comment[] = L"Velantrix PVS Bridge";
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<wchar_t*>(target.c_str());
  credential.Comment = comment;
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  credential.CredentialBlob = secret.empty() ? nullptr : reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) throw core::CredentialStoreError(unreachable_text(GetLastError()));
}

}  // namespace

std::optional<std::string> CredentialManagerStore::lookup(const std::string& name) {
  std::lock_guard lock(g_calls);
  return read_item(to_wide(name));
}

void CredentialManagerStore::store(const std::string& name, const std::string& secret) {
  std::lock_guard lock(g_calls);
  write_item(to_wide(name), secret);
}

void CredentialManagerStore::create(const std::string& name, const std::string& secret) {
  std::lock_guard lock(g_calls);
  const std::wstring target = to_wide(name);
  if (auto existing = read_item(target)) {
    core::wipeSecret(*existing);
    throw core::CredentialStoreError(already_there_text());
  }
  write_item(target, secret);
}

void CredentialManagerStore::remove(const std::string& name) {
  std::lock_guard lock(g_calls);
  if (!CredDeleteW(to_wide(name).c_str(), CRED_TYPE_GENERIC, 0)) {
    DWORD error = GetLastError();
    if (error != ERROR_NOT_FOUND) throw core::CredentialStoreError(unreachable_text(error));
  }
}

std::unique_ptr<core::CredentialStore> make_system_credential_store(std::chrono::milliseconds) {
  return std::make_unique<CredentialManagerStore>();
}

}  // namespace vx::host
