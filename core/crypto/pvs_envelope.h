#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core {

// The sealed forms shared with the cloud product: AES-256-GCM with a fresh 12-byte IV per
// message, no additional data, the 16-byte tag after the ciphertext.
inline constexpr std::string_view kTextEnvelopePrefix = "PVS_SECURE_CIPHER:";
inline constexpr std::string_view kFileEnvelopePrefix = "PVS_FILE_SECURE:";
inline constexpr std::string_view kDecryptionErrorMarker = "[DECRYPTION_ERROR_KEY_MISMATCH]";
inline constexpr std::size_t kEnvelopeIvSize = 12;
inline constexpr std::size_t kEnvelopeTagSize = 16;

inline constexpr const char* kEncryptFailureText = "Zero-Trust Safeguard: E2EE processing failed.";
inline constexpr const char* kFileEncryptFailureText =
    "Zero-Trust Safeguard: E2EE file processing failed to protect PHI.";

// Sealing failed. what() is one of the two fixed texts above; the cause went to the
// diagnostic output.
class PvsCryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using PvsCipherKey = std::array<std::uint8_t, 32>;

// The AES-256 key: the SHA-256 digest of the practice key's UTF-8 bytes (the key text is hashed
// as text, a hexadecimal key is not decoded first).
PvsCipherKey derivePvsCryptoKey(std::string_view practiceKey);

// The text envelope "PVS_SECURE_CIPHER:" + Base64(IV | ciphertext | tag); the empty text for an
// empty clear text. Throws PvsCryptoError.
std::string encryptPvsData(std::string_view clearText, std::string_view practiceKey);

// The plain text of a text envelope. Absent, empty or unprefixed input comes back unchanged;
// an envelope that cannot be opened (wrong key, damaged, truncated, not Base64) gives
// kDecryptionErrorMarker. Never throws.
std::string decryptPvsData(std::optional<std::string_view> cipherText, std::string_view practiceKey);

// The file envelope: "PVS_FILE_SECURE:" | IV | ciphertext | tag, 44 bytes longer than the file.
// Throws PvsCryptoError.
std::vector<std::uint8_t> encryptPvsFile(std::span<const std::uint8_t> file, std::string_view practiceKey);

// The size of the file envelope of a file of `fileSize` bytes.
constexpr std::uint64_t pvsFileEnvelopeSize(std::uint64_t fileSize) {
  return kFileEnvelopePrefix.size() + kEnvelopeIvSize + fileSize + kEnvelopeTagSize;
}

// The file envelope made a piece at a time, for files too large to hold in memory: header()
// (prefix and IV), then seal() over the file's bytes in order in pieces of any size, then tag().
// Together these are byte for byte what encryptPvsFile gives for the same IV. Every failure
// throws PvsCryptoError with the file text (the cause goes to the diagnostic output). One
// thread at a time.
class PvsFileSealer {
 public:
  static constexpr std::size_t kHeaderSize = kFileEnvelopePrefix.size() + kEnvelopeIvSize;

  // Draws a fresh IV.
  explicit PvsFileSealer(std::string_view practiceKey);
  // Seals under the given IV, for checks against a known envelope. Two files sealed with one key
  // under one IV reveal each other: the bridge itself never passes one.
  PvsFileSealer(std::string_view practiceKey, std::span<const std::uint8_t, kEnvelopeIvSize> iv);
  ~PvsFileSealer();
  PvsFileSealer(const PvsFileSealer&) = delete;
  PvsFileSealer& operator=(const PvsFileSealer&) = delete;

  std::span<const std::uint8_t, kHeaderSize> header() const { return header_; }
  // Writes the ciphertext of the next `in.size()` bytes to `out`, which may be `in.data()` itself
  // (but must not overlap it otherwise).
  void seal(std::span<const std::uint8_t> in, std::uint8_t* out);
  // The tag, after the last piece; nothing can be sealed after it.
  std::array<std::uint8_t, kEnvelopeTagSize> tag();

 private:
  struct Cipher;
  void start(std::string_view practiceKey);
  std::array<std::uint8_t, kHeaderSize> header_{};
  std::unique_ptr<Cipher> cipher_;
};

// The bytes of a file envelope, or nothing when it cannot be opened. The cloud product opens
// these; the bridge needs it for checks and tools.
std::optional<std::vector<std::uint8_t>> decryptPvsFile(std::span<const std::uint8_t> envelope,
                                                        std::string_view practiceKey);

// The same four, writing into a buffer the caller keeps: it is overwritten (and cleared on
// failure), and a buffer that already has room is reused, so a caller sealing one large
// attachment after another does not pay for fresh memory each time. The output must not
// overlap the input.
void encryptPvsData(std::string_view clearText, std::string_view practiceKey, std::string& envelope);
void decryptPvsData(std::optional<std::string_view> cipherText, std::string_view practiceKey, std::string& clearText);
void encryptPvsFile(std::span<const std::uint8_t> file, std::string_view practiceKey,
                    std::vector<std::uint8_t>& envelope);
// False (and `file` empty) when the envelope cannot be opened.
bool decryptPvsFile(std::span<const std::uint8_t> envelope, std::string_view practiceKey,
                    std::vector<std::uint8_t>& file);

}  // namespace vx::core
