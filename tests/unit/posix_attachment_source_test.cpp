// The import's attachments on this machine's file system: regular files only (links followed),
// refused at once with the system's text otherwise, read by position.
#include "host/files/file_attachment_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;

TEST(PosixAttachmentSource, AttachmentThatIsNoRegularFileIsRefusedAtOnce) {
  test::TempDir dir;
  fs::create_directory(dir / "ordner");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "weg", dir / "ins-leere");
  fs::create_symlink(dir / "fifo", dir / "zur-fifo");
  struct Case {
    fs::path path;
    const char* error;
  };
  const Case cases[] = {
      {dir / "ordner", "Is a directory (os error 21)"},
      {dir / "ordner/", "Is a directory (os error 21)"},
      {dir / "fifo", "Operation not supported (os error 95)"},
      {dir / "zur-fifo", "Operation not supported (os error 95)"},
      {"/dev/null", "Operation not supported (os error 95)"},
      {"/dev/zero", "Operation not supported (os error 95)"},
      {dir / "fehlt.pdf", "No such file or directory (os error 2)"},
      {dir / "ins-leere", "No such file or directory (os error 2)"},
  };
  FileAttachmentSource source;
  for (const Case& c : cases) {
    // A FIFO without a writer must not hold the import: the answer comes at once.
    auto pending = std::async(std::launch::async, [&]() -> std::string {
      try {
        source.open(c.path.string());
        return "opened";
      } catch (const core::AttachmentError& e) {
        return e.what();
      }
    });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << " blocks";
      ::close(::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(pending.get(), c.error) << c.path;
  }
}

TEST(PosixAttachmentSource, ARegularFileIsReadByPositionAlsoThroughALink) {
  test::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i % 253));
  test::write_file(dir / "scan.pdf", bytes);
  fs::create_symlink(dir / "scan.pdf", dir / "verweis.pdf");
  test::write_file(dir / "leer.txt", "");

  FileAttachmentSource source;
  for (const char* name : {"scan.pdf", "verweis.pdf"}) {
    SCOPED_TRACE(name);
    auto file = source.open((dir / name).string());
    ASSERT_EQ(file->size(), bytes.size());
    // Backwards, in pieces that do not divide the file: each read lands where it was asked.
    std::string read(bytes.size(), '\0');
    std::vector<std::uint8_t> piece(65537);
    for (std::uint64_t end = bytes.size(); end > 0;) {
      std::uint64_t start = end > piece.size() ? end - piece.size() : 0;
      std::size_t n = file->readAt(start, std::span(piece).first(end - start));
      ASSERT_GT(n, 0u);
      std::copy_n(piece.begin(), n, read.begin() + static_cast<std::ptrdiff_t>(start));
      if (n < end - start) continue;  // a short read: the rest of the piece once more
      end = start;
    }
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(file->readAt(bytes.size(), piece), 0u);
  }
  auto empty = source.open((dir / "leer.txt").string());
  EXPECT_EQ(empty->size(), 0u);
  std::vector<std::uint8_t> piece(16);
  EXPECT_EQ(empty->readAt(0, piece), 0u);
}

}  // namespace
}  // namespace vx::host
