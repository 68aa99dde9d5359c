#include "core/crypto/aes_gcm.h"

#include <windows.h>
// After windows.h, which bcrypt.h needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

// GCM is put together here from BCrypt's AES block function: counter mode for the text, GHASH
// for the tag. BCrypt's own GCM mode takes a text in pieces only in whole blocks (the core hands
// over pieces of any size, as an upload reads them), and Wine's BCrypt does not chain GCM calls at
// all: it starts every call afresh from the IV. Whole messages come out byte for byte as BCrypt's
// (and OpenSSL's) one-shot GCM gives them; tests/windows checks that against BCrypt itself.

namespace vx::core {

namespace {

constexpr std::size_t kBlock = 16;
// Counter blocks encrypted per BCrypt call.
constexpr std::size_t kKeystreamBlocks = 256;

[[noreturn]] void fail(const char* step, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw std::runtime_error(std::string(step) + " failed (" + code + ")");
}

// AES in the given chaining mode; each mode's provider is opened once for the process.
BCRYPT_ALG_HANDLE openAes(const wchar_t* mode, std::size_t modeSize, const char* step) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_AES_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) fail("BCryptOpenAlgorithmProvider(AES)", status);
  status = BCryptSetProperty(handle, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                             static_cast<ULONG>(modeSize), 0);
  if (!BCRYPT_SUCCESS(status)) {
    BCryptCloseAlgorithmProvider(handle, 0);
    fail(step, status);
  }
  return handle;
}

// BCrypt's own GCM, for texts held whole.
BCRYPT_ALG_HANDLE aesGcm() {
  static BCRYPT_ALG_HANDLE algorithm =
      openAes(BCRYPT_CHAIN_MODE_GCM, sizeof(BCRYPT_CHAIN_MODE_GCM), "BCryptSetProperty(GCM)");
  return algorithm;
}

// AES as a block function.
BCRYPT_ALG_HANDLE aesEcb() {
  static BCRYPT_ALG_HANDLE algorithm =
      openAes(BCRYPT_CHAIN_MODE_ECB, sizeof(BCRYPT_CHAIN_MODE_ECB), "BCryptSetProperty(ECB)");
  return algorithm;
}

std::uint64_t loadBe64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void storeBe64(std::uint64_t v, std::uint8_t* p) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Multiplication by H in GF(2^128) with GCM's bit order, four bits at a time from a table of
// the 16 multiples of H.
class Ghash {
 public:
  explicit Ghash(const std::uint8_t* h) {
    std::uint64_t vh = loadBe64(h), vl = loadBe64(h + 8);
    hl_[8] = vl;
    hh_[8] = vh;
    for (int i = 4; i > 0; i >>= 1) {
      const std::uint64_t t = (vl & 1) * 0xe100000000000000ULL;
      vl = (vh << 63) | (vl >> 1);
      vh = (vh >> 1) ^ t;
      hl_[i] = vl;
      hh_[i] = vh;
    }
    for (int i = 2; i <= 8; i *= 2)
      for (int j = 1; j < i; ++j) {
        hh_[i + j] = hh_[i] ^ hh_[j];
        hl_[i + j] = hl_[i] ^ hl_[j];
      }
  }

  // Takes bytes of the cipher text in pieces of any size.
  void absorb(const std::uint8_t* data, std::size_t n) {
    if (pending_ != 0) {
      const std::size_t take = std::min(n, kBlock - pending_);
      for (std::size_t i = 0; i < take; ++i) y_[pending_ + i] ^= data[i];
      pending_ += take;
      data += take;
      n -= take;
      if (pending_ < kBlock) return;
      multiply();
      pending_ = 0;
    }
    for (; n >= kBlock; data += kBlock, n -= kBlock) {
      for (std::size_t i = 0; i < kBlock; ++i) y_[i] ^= data[i];
      multiply();
    }
    for (std::size_t i = 0; i < n; ++i) y_[i] ^= data[i];
    pending_ = n;
  }

  // The hash over the text and its length in bits (no additional data).
  void finish(std::uint64_t textSize, std::uint8_t* out) {
    if (pending_ != 0) multiply();  // the last block, padded with zeros
    pending_ = 0;
    std::uint8_t lengths[kBlock] = {};
    storeBe64(textSize * 8, lengths + 8);
    absorb(lengths, kBlock);
    std::memcpy(out, y_, kBlock);
  }

  void wipe() {
    SecureZeroMemory(hh_, sizeof hh_);
    SecureZeroMemory(hl_, sizeof hl_);
    SecureZeroMemory(y_, sizeof y_);
  }

 private:
  void multiply() {
    static constexpr std::uint64_t kReduce[16] = {0x0000, 0x1c20, 0x3840, 0x2460, 0x7080, 0x6ca0, 0x48c0, 0x54e0,
                                                  0xe100, 0xfd20, 0xd940, 0xc560, 0x9180, 0x8da0, 0xa9c0, 0xb5e0};
    std::uint64_t zh = hh_[y_[15] & 0xf], zl = hl_[y_[15] & 0xf];
    for (int i = 15; i >= 0; --i) {
      const unsigned lo = y_[i] & 0xf, hi = y_[i] >> 4;
      if (i != 15) {
        const unsigned rem = zl & 0xf;
        zl = (zh << 60) | (zl >> 4);
        zh = (zh >> 4) ^ (kReduce[rem] << 48) ^ hh_[lo];
        zl ^= hl_[lo];
      }
      const unsigned rem = zl & 0xf;
      zl = (zh << 60) | (zl >> 4);
      zh = (zh >> 4) ^ (kReduce[rem] << 48) ^ hh_[hi];
      zl ^= hl_[hi];
    }
    storeBe64(zh, y_);
    storeBe64(zl, y_ + 8);
  }

  std::uint64_t hh_[16] = {}, hl_[16] = {};
  std::uint8_t y_[kBlock] = {};
  std::size_t pending_ = 0;  // bytes of the open block already in y_
};

}  // namespace

struct AesGcm::Context {
  Context(bool sealing, const std::uint8_t* keyBytes, const std::uint8_t* iv) : sealing(sealing), ghash(zeroH()) {
    NTSTATUS status = BCryptGenerateSymmetricKey(aesEcb(), &key, nullptr, 0, const_cast<PUCHAR>(keyBytes),
                                                 static_cast<ULONG>(kAesGcmKeySize), 0);
    if (!BCRYPT_SUCCESS(status)) fail("BCryptGenerateSymmetricKey", status);
    try {
      std::uint8_t h[kBlock] = {};
      encryptBlocks(h, 1);
      ghash = Ghash(h);
      SecureZeroMemory(h, sizeof h);
      // J0 = IV | 1 masks the tag; the text's counter blocks follow from IV | 2.
      std::memcpy(counter, iv, kAesGcmIvSize);
      counter[15] = 1;
      std::memcpy(tagMask, counter, kBlock);
      encryptBlocks(tagMask, 1);
      counter[15] = 2;
    } catch (...) {
      BCryptDestroyKey(key);
      throw;
    }
  }

  ~Context() {
    BCryptDestroyKey(key);
    ghash.wipe();
    SecureZeroMemory(tagMask, sizeof tagMask);
    SecureZeroMemory(keystream, sizeof keystream);
  }

  static const std::uint8_t* zeroH() {
    static const std::uint8_t zero[kBlock] = {};
    return zero;
  }

  void encryptBlocks(std::uint8_t* blocks, std::size_t count) {
    ULONG written = 0;
    const ULONG size = static_cast<ULONG>(count * kBlock);
    NTSTATUS status = BCryptEncrypt(key, blocks, size, nullptr, nullptr, 0, blocks, size, &written, 0);
    if (!BCRYPT_SUCCESS(status) || written != size) fail("BCryptEncrypt(AES)", status);
  }

  // The next stretch of the key stream: the following counter blocks, encrypted.
  void refill() {
    for (std::size_t b = 0; b < kKeystreamBlocks; ++b) {
      std::memcpy(keystream + b * kBlock, counter, kBlock);
      // The last 32 bits count, wrapping around as GCM's inc32 does.
      for (int i = 15; i >= 12 && ++counter[i] == 0; --i) {
      }
    }
    encryptBlocks(keystream, kKeystreamBlocks);
    keystreamAt = 0;
  }

  BCRYPT_KEY_HANDLE key = nullptr;
  bool sealing;
  Ghash ghash;
  std::uint64_t textSize = 0;
  std::uint8_t counter[kBlock] = {};
  std::uint8_t tagMask[kBlock] = {};
  std::uint8_t keystream[kKeystreamBlocks * kBlock] = {};
  std::size_t keystreamAt = sizeof keystream;  // used up: the first update fills it
};

AesGcm::AesGcm(Mode mode, const std::uint8_t* key, const std::uint8_t* iv)
    : context_(new Context(mode == Mode::seal, key, iv)) {}

AesGcm::~AesGcm() { delete context_; }

void AesGcm::update(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  Context& c = *context_;
  c.textSize += n;
  while (n != 0) {
    if (c.keystreamAt == sizeof c.keystream) c.refill();
    const std::size_t run = std::min(n, sizeof c.keystream - c.keystreamAt);
    const std::uint8_t* ks = c.keystream + c.keystreamAt;
    // The hash is over the cipher text: read before it is overwritten when opening in place.
    if (!c.sealing) c.ghash.absorb(in, run);
    for (std::size_t i = 0; i < run; ++i) out[i] = in[i] ^ ks[i];
    if (c.sealing) c.ghash.absorb(out, run);
    c.keystreamAt += run;
    in += run;
    out += run;
    n -= run;
  }
}

void AesGcm::finishSeal(std::uint8_t* tag) {
  Context& c = *context_;
  c.ghash.finish(c.textSize, tag);
  for (std::size_t i = 0; i < kAesGcmTagSize; ++i) tag[i] ^= c.tagMask[i];
}

bool AesGcm::finishOpen(const std::uint8_t* tag) {
  std::uint8_t expected[kAesGcmTagSize];
  finishSeal(expected);
  // Every byte compared, so the time taken tells nothing about where a forged tag goes wrong.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < kAesGcmTagSize; ++i) difference |= static_cast<std::uint8_t>(expected[i] ^ tag[i]);
  SecureZeroMemory(expected, sizeof expected);
  return difference == 0;
}

namespace {

// BCrypt's GCM takes ULONG lengths; a text of 4 GB or more goes the piecewise way.
bool fitsOneCall(std::size_t n) { return n <= 0xFFFFFFF0u; }

class GcmKey {
 public:
  explicit GcmKey(const std::uint8_t* key) {
    NTSTATUS status = BCryptGenerateSymmetricKey(aesGcm(), &handle_, nullptr, 0, const_cast<PUCHAR>(key),
                                                 static_cast<ULONG>(kAesGcmKeySize), 0);
    if (!BCRYPT_SUCCESS(status)) fail("BCryptGenerateSymmetricKey", status);
  }
  ~GcmKey() { BCryptDestroyKey(handle_); }
  GcmKey(const GcmKey&) = delete;
  GcmKey& operator=(const GcmKey&) = delete;
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(const std::uint8_t* iv, const std::uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<PUCHAR>(iv);
  info.cbNonce = static_cast<ULONG>(kAesGcmIvSize);
  info.pbTag = const_cast<PUCHAR>(tag);
  info.cbTag = static_cast<ULONG>(kAesGcmTagSize);
  return info;
}

// BCrypt reads a null input as "tell me the size": an empty text gets a stand-in.
PUCHAR someBuffer(const std::uint8_t* p) {
  static std::uint8_t none[1];
  return const_cast<PUCHAR>(p != nullptr ? p : none);
}

}  // namespace

void sealAesGcm(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in, std::size_t n,
                std::uint8_t* out, std::uint8_t* tag) {
  if (!fitsOneCall(n)) {
    AesGcm gcm(AesGcm::Mode::seal, key, iv);
    gcm.update(in, n, out);
    return gcm.finishSeal(tag);
  }
  GcmKey handle(key);
  auto info = modeInfo(iv, tag);
  ULONG written = 0;
  NTSTATUS status = BCryptEncrypt(handle.get(), someBuffer(in), static_cast<ULONG>(n), &info, nullptr, 0,
                                  someBuffer(out), static_cast<ULONG>(n), &written, 0);
  if (!BCRYPT_SUCCESS(status) || written != n) fail("BCryptEncrypt(GCM)", status);
}

bool openAesGcm(const std::uint8_t* key, const std::uint8_t* iv, const std::uint8_t* in, std::size_t n,
                std::uint8_t* out, const std::uint8_t* tag) {
  if (!fitsOneCall(n)) {
    AesGcm gcm(AesGcm::Mode::open, key, iv);
    gcm.update(in, n, out);
    return gcm.finishOpen(tag);
  }
  GcmKey handle(key);
  auto info = modeInfo(iv, tag);
  ULONG written = 0;
  NTSTATUS status = BCryptDecrypt(handle.get(), someBuffer(in), static_cast<ULONG>(n), &info, nullptr, 0,
                                  someBuffer(out), static_cast<ULONG>(n), &written, 0);
  if (status == static_cast<NTSTATUS>(0xC000A002L)) return false;  // STATUS_AUTH_TAG_MISMATCH
  if (!BCRYPT_SUCCESS(status) || written != n) fail("BCryptDecrypt(GCM)", status);
  return true;
}

}  // namespace vx::core
