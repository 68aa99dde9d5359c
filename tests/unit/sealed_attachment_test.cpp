// The file envelope made piece by piece (PvsFileSealer, SealedAttachment) against the envelope
// encryptPvsFile makes of the whole file: byte for byte the same for the same IV, however the
// file's size and the pieces fall against the envelope's borders.
#include "core/sync/sealed_attachment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fake_attachment_source.h"

namespace vx::core {
namespace {

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::vector<std::uint8_t> fileOf(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

std::array<std::uint8_t, kEnvelopeIvSize> ivOf(const std::vector<std::uint8_t>& envelope) {
  std::array<std::uint8_t, kEnvelopeIvSize> iv{};
  std::copy_n(envelope.begin() + kFileEnvelopePrefix.size(), kEnvelopeIvSize, iv.begin());
  return iv;
}

std::unique_ptr<AttachmentFile> opened(test::FakeAttachmentSource& files, const std::vector<std::uint8_t>& bytes) {
  test::FakeAttachmentSource::File file;
  file.bytes = bytes;
  files.add("/a", std::move(file));
  return files.open("/a");
}

// A whole pass, pulled in pieces of `piece` bytes.
std::vector<std::uint8_t> pull(ByteSource& source, std::size_t piece) {
  std::vector<std::uint8_t> out, buffer(piece);
  while (std::size_t n = source.read(buffer)) {
    EXPECT_TRUE(n == piece || out.size() + n == source.size()) << "a short piece before the end";
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

TEST(SealedAttachment, EqualsTheWholeFileEnvelopeForEverySizeAndPiece) {
  // Sizes around the AES block, the header (28) and the envelope's overhead (44), and around
  // the pieces; pieces that split the header, the blocks and the tag.
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 27, 28, 44, 4095, 4096, 4097, 65536 * 3 + 5};
  const std::size_t pieces[] = {1, 13, 16, 28, 44, 4096, 65536};
  for (std::size_t size : sizes) {
    const std::vector<std::uint8_t> file = fileOf(size);
    const std::vector<std::uint8_t> whole = encryptPvsFile(file, kKey);
    ASSERT_EQ(whole.size(), pvsFileEnvelopeSize(size));
    for (std::size_t piece : pieces) {
      if (size > 4097 && piece < 4096) continue;  // enough cases without a byte at a time over 200 KB
      SCOPED_TRACE("size " + std::to_string(size) + ", piece " + std::to_string(piece));
      test::FakeAttachmentSource files;
      SealedAttachment sealed(opened(files, file), std::string(kKey), ivOf(whole));
      EXPECT_EQ(sealed.plainSize(), size);
      EXPECT_EQ(sealed.size(), whole.size());
      EXPECT_EQ(pull(sealed, piece), whole);
      std::vector<std::uint8_t> more(8);
      EXPECT_EQ(sealed.read(more), 0u) << "the pass is over";
      // A second pass under the same IV gives the same bytes again.
      sealed.restart();
      EXPECT_EQ(pull(sealed, piece), whole);
    }
  }
}

TEST(SealedAttachment, TheSealerAloneMatchesAndRefusesBytesAfterTheTag) {
  const std::vector<std::uint8_t> file = fileOf(1000);
  const std::vector<std::uint8_t> whole = encryptPvsFile(file, kKey);
  const auto iv = ivOf(whole);
  PvsFileSealer sealer(kKey, iv);
  std::vector<std::uint8_t> out(sealer.header().begin(), sealer.header().end());
  std::vector<std::uint8_t> piece(file.begin(), file.begin() + 333);
  sealer.seal(piece, piece.data());  // in place
  out.insert(out.end(), piece.begin(), piece.end());
  piece.assign(file.begin() + 333, file.end());
  std::vector<std::uint8_t> sealedPiece(piece.size());
  sealer.seal(piece, sealedPiece.data());
  out.insert(out.end(), sealedPiece.begin(), sealedPiece.end());
  auto tag = sealer.tag();
  out.insert(out.end(), tag.begin(), tag.end());
  EXPECT_EQ(out, whole);
  EXPECT_THROW(sealer.seal(piece, sealedPiece.data()), PvsCryptoError);
  EXPECT_THROW(sealer.tag(), PvsCryptoError);
}

TEST(SealedAttachment, EveryPassDrawsAFreshIvAndOpensToTheFile) {
  const std::vector<std::uint8_t> file = fileOf(100000);
  test::FakeAttachmentSource files;
  SealedAttachment sealed(opened(files, file), std::string(kKey));
  std::vector<std::uint8_t> first = pull(sealed, 4096);
  sealed.restart();
  std::vector<std::uint8_t> second = pull(sealed, 4096);
  EXPECT_NE(ivOf(first), ivOf(second));
  for (const auto& envelope : {first, second}) {
    auto opened = decryptPvsFile(envelope, kKey);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, file);
  }
}

TEST(SealedAttachment, AFileThatFailsOrEndsEarlyFailsThePass) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> failFrom, endsAt;
    std::string error;
  };
  const Case cases[] = {
      {"read error", 70000, std::nullopt, "Input/output error (os error 5)"},
      {"cut short", std::nullopt, 70000,
       "Die Datei wurde während des Lesens gekürzt und wird nicht übertragen. Bitte die Datei erneut ablegen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeAttachmentSource files;
    test::FakeAttachmentSource::File file;
    file.size = 200000;
    file.failFrom = c.failFrom;
    file.endsAt = c.endsAt;
    files.add("/a", file);
    SealedAttachment sealed(files.open("/a"), std::string(kKey));
    try {
      pull(sealed, 4096);
      ADD_FAILURE() << "the pass went through";
    } catch (const AttachmentError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace vx::core
