#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::core {

inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmIvSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

// One AES-256-GCM sealing or opening with a 12-byte IV, no additional data and a 16-byte tag,
// the text going through in as many pieces of any size as the caller likes (the system's
// cryptography: OpenSSL on Linux, BCrypt on Windows). Every failure of the system's side throws
// std::runtime_error naming the step, never key material. One thread at a time.
class AesGcm {
 public:
  enum class Mode { seal, open };

  // `key` is kAesGcmKeySize bytes, `iv` kAesGcmIvSize bytes; neither is kept past the call.
  AesGcm(Mode mode, const std::uint8_t* key, const std::uint8_t* iv);
  // Wipes what was derived from the key.
  ~AesGcm();
  AesGcm(const AesGcm&) = delete;
  AesGcm& operator=(const AesGcm&) = delete;

  // Writes the next n bytes of cipher text (sealing) or clear text (opening) to `out`, which
  // may be `in` itself but must not overlap it otherwise.
  void update(const std::uint8_t* in, std::size_t n, std::uint8_t* out);
  // Sealing, after the last piece: writes the kAesGcmTagSize-byte tag.
  void finishSeal(std::uint8_t* tag);
  // Opening, after the last piece: whether `tag` authenticates everything opened. A mismatch
  // (another key, damaged text) is no error of the system: the caller wipes what it opened.
  [[nodiscard]] bool finishOpen(const std::uint8_t* tag);

 private:
  // The platform's cipher state, one allocation per operation.
  struct Context;
  Context* context_;
};

// The whole text in one go, byte for byte what AesGcm gives in pieces: n bytes to `out` (which
// must not overlap `in`) and the tag. Where the system has a faster way for a text it holds whole
// (BCrypt's own GCM on Windows), this takes it. Throws std::runtime_error like AesGcm.
void sealAesGcm(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in, std::size_t n,
                std::uint8_t* out, std::uint8_t* tag);
// Opens n bytes into `out`; false when `tag` does not authenticate them, and then `out` holds
// bytes the caller must wipe.
[[nodiscard]] bool openAesGcm(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in, std::size_t n,
                              std::uint8_t* out, const std::uint8_t* tag);

}  // namespace vx::core
