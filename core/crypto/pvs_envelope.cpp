#include "core/crypto/pvs_envelope.h"

#include <algorithm>
#include <memory>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/base64.h"
#include "core/crypto/base64_kernels.h"
#include "core/crypto/fresh_buffer.h"
#include "core/crypto/secret_memory.h"
#include "core/crypto/sha256.h"
#include "core/crypto/system_random.h"
#include "core/crypto/utf8_text.h"
#include "core/runtime/diagnostics.h"

namespace vx::core {

namespace {

// The reason a step failed, for the diagnostic output only.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The derived key never outlives the operation that needs it.
struct ScopedKey {
  explicit ScopedKey(std::string_view practiceKey) : bytes(derivePvsCryptoKey(practiceKey)) {}
  ~ScopedKey() { wipeSecret(bytes.data(), bytes.size()); }
  PvsCipherKey bytes;
};

void randomIv(std::uint8_t* iv) { fillSystemRandom({iv, kEnvelopeIvSize}); }

static_assert(kEnvelopeIvSize == kAesGcmIvSize && kEnvelopeTagSize == kAesGcmTagSize);
static_assert(std::tuple_size_v<PvsCipherKey> == kAesGcmKeySize);

// One sealing or opening with the key derived from a practice key; the text goes through in
// as many pieces as the caller likes.
class Gcm {
 public:
  Gcm(bool encrypt, std::string_view practiceKey, const std::uint8_t* iv)
      : cipher_(encrypt ? AesGcm::Mode::seal : AesGcm::Mode::open, ScopedKey(practiceKey).bytes.data(), iv) {}

  void update(const std::uint8_t* in, std::size_t n, std::uint8_t* out) { cipher_.update(in, n, out); }

  void writeTag(std::uint8_t* tag) { cipher_.finishSeal(tag); }

  // Throws when the tag does not match; the caller then wipes what it opened.
  void checkTag(const std::uint8_t* tag) {
    if (!cipher_.finishOpen(tag))
      throw Failure("The authentication tag does not match (another key, or a damaged envelope).");
  }

 private:
  AesGcm cipher_;
};

// Writes n bytes of ciphertext and then the tag to `out` (n + 16 bytes).
void seal(std::string_view practiceKey, const std::uint8_t* iv, const std::uint8_t* in, std::size_t n,
          std::uint8_t* out) {
  ScopedKey key(practiceKey);
  sealAesGcm(key.bytes.data(), iv, in, n, out, out + n);
}

// Opens IV | ciphertext | tag into `out` (as long as the ciphertext).
void open(std::string_view practiceKey, std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  if (sealed.size() < kEnvelopeIvSize) throw Failure("Malformed PVS ciphertext length.");
  if (sealed.size() < kEnvelopeIvSize + kEnvelopeTagSize) throw Failure("The envelope is shorter than its tag.");
  const std::uint8_t* iv = sealed.data();
  const std::uint8_t* in = iv + kEnvelopeIvSize;
  std::size_t n = sealed.size() - kEnvelopeIvSize - kEnvelopeTagSize;
  ScopedKey key(practiceKey);
  if (!openAesGcm(key.bytes.data(), iv, in, n, out, in + n)) {
    wipeSecret(out, n);  // nothing unauthenticated leaves this function
    throw Failure("The authentication tag does not match (another key, or a damaged envelope).");
  }
}

std::size_t sealedSize(std::size_t clearSize) { return kEnvelopeIvSize + clearSize + kEnvelopeTagSize; }

// Text envelopes are sealed and opened a step at a time, so each step's bytes are still in the
// cache when they are turned into Base64 (or checked as UTF-8), instead of a second pass over a
// second buffer of the whole size. Small enough that a step and what it becomes fit the
// first-level cache together and that reading the input and writing the output take turns
// often (large texts seal and open faster so); a multiple of 3 (whole Base64 groups) and of
// the AES block.
constexpr std::size_t kTextStep = std::size_t{3} << 10;

// Each thread keeps its step buffer: a fresh one per envelope costs new pages every time. It
// only ever holds ciphertext. A plain array: a thread-local object with a destructor is freed
// twice at thread exit by MinGW's emulated TLS (seen under Wine as heap corruption).
std::uint8_t* stepBuffer() {
  alignas(64) thread_local std::uint8_t buffer[kTextStep + kEnvelopeTagSize];
  return buffer;
}

void sealText(std::string_view clearText, std::string_view practiceKey, std::string& envelope) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(clearText.data());
  const std::size_t n = clearText.size();
  sizeOutputBuffer(envelope, kTextEnvelopePrefix.size() + 4 * ((sealedSize(n) + 2) / 3));
  char* out = std::copy(kTextEnvelopePrefix.begin(), kTextEnvelopePrefix.end(), envelope.data());

  std::uint8_t iv[kEnvelopeIvSize];  // 12 bytes: whole groups, so it encodes on its own
  randomIv(iv);
  out = base64EncodeTo(iv, out);
  Gcm gcm(true, practiceKey, iv);
  std::uint8_t* step = stepBuffer();
  std::size_t done = 0;
  for (; n - done > kTextStep; done += kTextStep) {
    gcm.update(in + done, kTextStep, step);
    out = base64EncodeTo({step, kTextStep}, out);
  }
  // The last step carries the tag, and with it the padding.
  std::size_t last = n - done;
  gcm.update(in + done, last, step);
  gcm.writeTag(step + last);
  base64EncodeTo({step, last + kEnvelopeTagSize}, out);
}

// Opens the Base64 body of a text envelope in steps. Takes only the form sealing produces —
// padded, no white space, long enough for IV and tag — and returns false (with `clearText`
// empty) for anything else, which the general reader then handles and names the fault of.
// `ascii` tells whether the opened text needs no UTF-8 repair; it is set only when this returns
// true, so a text the general reader opens instead is always repaired.
bool openTextDirectly(std::string_view body, std::string_view practiceKey, std::string& clearText, bool& ascii) {
  if (body.size() % 4 != 0 || body.size() < 4) return false;
  std::string_view head = body.substr(0, body.size() - 4), tail = body.substr(body.size() - 4);
  // White space would shift the groups; anything else outside the alphabet the reader refuses.
  if (tail.find_first_of(" \t\n\r\f") != std::string_view::npos) return false;
  auto tailBytes = base64Decode(tail);
  if (!tailBytes) return false;
  const std::size_t total = head.size() / 4 * 3 + tailBytes->size();
  if (total < sealedSize(0)) return false;
  const std::size_t n = total - sealedSize(0);

  // The IV is exactly four groups; decoding it on its own keeps every later step on whole AES
  // blocks of the ciphertext, which the cipher takes in one stretch instead of finishing a
  // block left open by the step before.
  static_assert(kEnvelopeIvSize % 3 == 0);
  constexpr std::size_t kIvChars = kEnvelopeIvSize / 3 * 4;
  std::uint8_t iv[kEnvelopeIvSize];
  if (!base64_kernels::decodeGroups(head.data(), kIvChars, iv)) return false;

  sizeOutputBuffer(clearText, n);
  auto* out = reinterpret_cast<std::uint8_t*>(clearText.data());
  Gcm gcm(false, practiceKey, iv);
  std::uint8_t tag[kEnvelopeTagSize];
  std::size_t pos = 0;  // offset of the next decoded byte in ciphertext | tag
  bool allAscii = true;
  // Hands on decoded bytes: the ciphertext is opened into place, the tag kept for the end.
  auto take = [&](const std::uint8_t* bytes, std::size_t len) {
    if (pos < n) {
      std::size_t openedLen = std::min(len, n - pos);
      gcm.update(bytes, openedLen, out + pos);
      allAscii = allAscii && isAscii(out + pos, openedLen);
    }
    for (std::size_t at = std::max(pos, n); at < pos + len; ++at) tag[at - n] = bytes[at - pos];
    pos += len;
  };

  constexpr std::size_t kStepChars = kTextStep / 3 * 4;
  std::uint8_t* step = stepBuffer();
  for (std::size_t at = kIvChars; at < head.size(); at += kStepChars) {
    std::size_t chars = std::min(kStepChars, head.size() - at);
    if (!base64_kernels::decodeGroups(head.data() + at, chars, step)) {
      wipeSecret(out, n);
      clearText.clear();
      return false;
    }
    take(step, chars / 4 * 3);
  }
  take(tailBytes->data(), tailBytes->size());
  try {
    gcm.checkTag(tag);
  } catch (...) {
    wipeSecret(out, n);
    clearText.clear();
    throw;
  }
  ascii = allAscii;
  return true;
}

}  // namespace

PvsCipherKey derivePvsCryptoKey(std::string_view practiceKey) { return sha256(practiceKey); }

std::string encryptPvsData(std::string_view clearText, std::string_view practiceKey) {
  std::string envelope;
  encryptPvsData(clearText, practiceKey, envelope);
  return envelope;
}

void encryptPvsData(std::string_view clearText, std::string_view practiceKey, std::string& envelope) {
  // Not cleared up front: a buffer of the right size is overwritten without being filled first.
  if (clearText.empty()) return envelope.clear();
  try {
    sealText(clearText, practiceKey, envelope);
  } catch (const std::exception& e) {
    envelope.clear();
    diagnostic(std::string("PVS Encryption Failure: ") + e.what());
    throw PvsCryptoError(kEncryptFailureText);
  }
}

std::string decryptPvsData(std::optional<std::string_view> cipherText, std::string_view practiceKey) {
  std::string clearText;
  decryptPvsData(cipherText, practiceKey, clearText);
  return clearText;
}

void decryptPvsData(std::optional<std::string_view> cipherText, std::string_view practiceKey, std::string& clearText) {
  if (!cipherText) return clearText.clear();
  if (!cipherText->starts_with(kTextEnvelopePrefix)) {
    clearText.assign(*cipherText);
    return;
  }
  try {
    std::string_view body = cipherText->substr(kTextEnvelopePrefix.size());
    bool ascii = false;
    if (!openTextDirectly(body, practiceKey, clearText, ascii)) {
      auto sealed = base64Decode(body);
      if (!sealed) throw Failure("The envelope is not Base64.");
      sizeOutputBuffer(clearText, sealed->size() >= sealedSize(0) ? sealed->size() - sealedSize(0) : 0);
      open(practiceKey, *sealed, reinterpret_cast<std::uint8_t*>(clearText.data()));
    }
    if (!ascii) clearText = decodeUtf8Text(std::move(clearText));
  } catch (const std::exception& e) {
    diagnostic(std::string("PVS Decryption Failure: ") + e.what());
    clearText.assign(kDecryptionErrorMarker);
  }
}

std::vector<std::uint8_t> encryptPvsFile(std::span<const std::uint8_t> file, std::string_view practiceKey) {
  std::vector<std::uint8_t> envelope;
  encryptPvsFile(file, practiceKey, envelope);
  return envelope;
}

void encryptPvsFile(std::span<const std::uint8_t> file, std::string_view practiceKey,
                    std::vector<std::uint8_t>& envelope) {
  try {
    sizeOutputBuffer(envelope, kFileEnvelopePrefix.size() + sealedSize(file.size()));
    std::uint8_t* iv = std::copy(kFileEnvelopePrefix.begin(), kFileEnvelopePrefix.end(), envelope.data());
    randomIv(iv);
    seal(practiceKey, iv, file.data(), file.size(), iv + kEnvelopeIvSize);
  } catch (const std::exception& e) {
    envelope.clear();
    diagnostic(std::string("PVS File Encryption Failure: ") + e.what());
    throw PvsCryptoError(kFileEncryptFailureText);
  }
}

struct PvsFileSealer::Cipher {
  Cipher(std::string_view practiceKey, const std::uint8_t* iv) : gcm(true, practiceKey, iv) {}
  Gcm gcm;
  bool finished = false;
};

namespace {

// The sealer's failures as encryptPvsFile reports its own.
template <class Step>
auto sealingFile(Step step) {
  try {
    return step();
  } catch (const std::exception& e) {
    diagnostic(std::string("PVS File Encryption Failure: ") + e.what());
    throw PvsCryptoError(kFileEncryptFailureText);
  }
}

}  // namespace

PvsFileSealer::PvsFileSealer(std::string_view practiceKey) {
  sealingFile([&] { randomIv(header_.data() + kFileEnvelopePrefix.size()); });
  start(practiceKey);
}

PvsFileSealer::PvsFileSealer(std::string_view practiceKey, std::span<const std::uint8_t, kEnvelopeIvSize> iv) {
  std::copy(iv.begin(), iv.end(), header_.begin() + static_cast<std::ptrdiff_t>(kFileEnvelopePrefix.size()));
  start(practiceKey);
}

PvsFileSealer::~PvsFileSealer() = default;

void PvsFileSealer::start(std::string_view practiceKey) {
  std::copy(kFileEnvelopePrefix.begin(), kFileEnvelopePrefix.end(), header_.begin());
  sealingFile([&] { cipher_ = std::make_unique<Cipher>(practiceKey, header_.data() + kFileEnvelopePrefix.size()); });
}

void PvsFileSealer::seal(std::span<const std::uint8_t> in, std::uint8_t* out) {
  sealingFile([&] {
    if (cipher_->finished) throw Failure("bytes after the tag");
    cipher_->gcm.update(in.data(), in.size(), out);
  });
}

std::array<std::uint8_t, kEnvelopeTagSize> PvsFileSealer::tag() {
  return sealingFile([&] {
    if (cipher_->finished) throw Failure("the tag was already taken");
    cipher_->finished = true;
    std::array<std::uint8_t, kEnvelopeTagSize> tag{};
    cipher_->gcm.writeTag(tag.data());
    return tag;
  });
}

std::optional<std::vector<std::uint8_t>> decryptPvsFile(std::span<const std::uint8_t> envelope,
                                                        std::string_view practiceKey) {
  std::vector<std::uint8_t> file;
  if (!decryptPvsFile(envelope, practiceKey, file)) return std::nullopt;
  return file;
}

bool decryptPvsFile(std::span<const std::uint8_t> envelope, std::string_view practiceKey,
                    std::vector<std::uint8_t>& file) {
  try {
    if (envelope.size() < kFileEnvelopePrefix.size() ||
        !std::equal(kFileEnvelopePrefix.begin(), kFileEnvelopePrefix.end(), envelope.begin()))
      throw Failure("The file envelope does not start with PVS_FILE_SECURE:.");
    auto sealed = envelope.subspan(kFileEnvelopePrefix.size());
    sizeOutputBuffer(file, sealed.size() >= sealedSize(0) ? sealed.size() - sealedSize(0) : 0);
    open(practiceKey, sealed, file.data());
    return true;
  } catch (const std::exception& e) {
    file.clear();
    diagnostic(std::string("PVS File Decryption Failure: ") + e.what());
    return false;
  }
}

}  // namespace vx::core
