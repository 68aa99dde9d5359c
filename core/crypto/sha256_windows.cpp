#include "core/crypto/sha256.h"

#include <windows.h>
// After windows.h, which bcrypt.h needs.
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace vx::core {

namespace {

// BCrypt's ready-made SHA-256 provider (Windows 10 and later); MinGW's headers lack its name.
const BCRYPT_ALG_HANDLE kSha256Algorithm = reinterpret_cast<BCRYPT_ALG_HANDLE>(0x41);

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
  Sha256Digest digest{};
  // BCrypt takes ULONG lengths: larger inputs go through in slices.
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(kSha256Algorithm, &hash, nullptr, 0, nullptr, 0, 0)))
    throw std::runtime_error("SHA-256: BCryptCreateHash");
  NTSTATUS status = 0;
  for (std::size_t done = 0; done < bytes.size() && BCRYPT_SUCCESS(status);) {
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 0x80000000u));
    status = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done)), n, 0);
    done += n;
  }
  if (BCRYPT_SUCCESS(status)) status = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  BCryptDestroyHash(hash);
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error("SHA-256: BCryptHashData");
  return digest;
}

}  // namespace vx::core
