// The Windows side of the host's file layer: path syntax, the error texts Linux gives for the same
// failures, the atomic write and the claimed deletion with Windows' own calls, and the code-page
// converters. Real files in a temporary directory of the Wine prefix.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/charset/system_converter.h"
#include "host/commands/gdt_paths.h"
#include "host/commands/system_error.h"
#include "host/files/atomic_write.h"
#include "host/files/claimed_delete.h"
#include "host/files/file_system.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {
namespace {

// A fresh directory under %TEMP%, with an umlaut in its name, removed afterwards.
class TempDir {
 public:
  // GetTempPathW returns a directory ending in a backslash, so the name is appended directly; the
  // process id and the tick count keep runs and parallel processes from sharing a directory.
  TempDir() {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ =
        to_utf8(base) + "vx Ärzte " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    EXPECT_EQ(create_directories(path_), 0);
  }
  // Removes only the files directly inside; RemoveDirectoryW fails on a directory that still has
  // subdirectories, which is why the test that creates a\b\c removes those itself.
  ~TempDir() {
    for (const std::string& name : directory_entries(path_).value_or(std::vector<std::string>{}))
      remove_file(join_path(path_, name));
    RemoveDirectoryW(to_wide(path_).c_str());
  }
  std::string file(std::string_view name) const { return join_path(path_, name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The ASSERT inside a helper returns only from the helper, so the test goes on after a failed
// write; an empty text means the write succeeded.
void write(const std::string& path, std::string_view bytes) { ASSERT_EQ(write_file_atomically(path, bytes), ""); }

TEST(WindowsPaths, DirectoryOfAConfiguredPath) {
  struct Case {
    std::string path;
    bool gdt;
    std::string directory;
  };
  // The edge cases: "C:x.gdt" is drive-relative and keeps just "C:", a bare name resolves to ".",
  // a trailing separator after a .gdt name is dropped, a UNC share root keeps its closing
  // backslash, and ".gdt" alone counts as a name rather than an extension, so that path stays the
  // directory.
  const std::vector<Case> cases = {
      {"C:\\GDT\\IN\\patient.gdt", true, "C:\\GDT\\IN"},
      {"C:\\GDT\\IN", false, "C:\\GDT\\IN"},
      {"C:\\GDT\\IN\\", false, "C:\\GDT\\IN\\"},
      {"C:/GDT/IN/PATIENT.GDT", true, "C:/GDT/IN"},
      {"C:\\x.gdt", true, "C:\\"},
      {"C:x.gdt", true, "C:"},
      {"\\x.gdt", true, "\\"},
      {"x.gdt", true, "."},
      {"in\\x.gdt\\", true, "in"},
      {"\\\\praxis\\gdt\\in\\x.gdt", true, "\\\\praxis\\gdt\\in"},
      {"\\\\praxis\\gdt\\x.gdt", true, "\\\\praxis\\gdt\\"},
      {"\\\\?\\C:\\in\\x.gdt", true, "\\\\?\\C:\\in"},
      {"C:\\in\\.gdt", false, "C:\\in\\.gdt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_gdt_extension(c.path), c.gdt) << c.path;
    EXPECT_EQ(resolve_gdt_directory(c.path), c.directory) << c.path;
  }
  // Unlike resolve_gdt_directory, split_path gives an empty directory for a bare name instead of
  // ".".
  EXPECT_EQ(split_path("C:\\in\\x.gdt").directory, "C:\\in");
  EXPECT_EQ(split_path("C:\\x.gdt").directory, "C:\\");
  EXPECT_EQ(split_path("x.gdt").directory, "");
  EXPECT_EQ(join_path("C:\\in", "x.gdt"), "C:\\in\\x.gdt");
  // No separator is added after a bare drive, so the joined path stays relative to that drive's
  // current directory.
  EXPECT_EQ(join_path("C:", "x.gdt"), "C:x.gdt");
}

TEST(WindowsErrors, TheLinuxTextsForTheSameFailures) {
  // The file and the path cases both give the text for Linux error 2; an unmapped code (1234)
  // keeps its own number in both places.
  EXPECT_EQ(windows_error_text(ERROR_FILE_NOT_FOUND), "No such file or directory (os error 2)");
  EXPECT_EQ(windows_error_text(ERROR_PATH_NOT_FOUND), "No such file or directory (os error 2)");
  EXPECT_EQ(windows_error_text(ERROR_ACCESS_DENIED), "Permission denied (os error 13)");
  EXPECT_EQ(windows_error_text(ERROR_SHARING_VIOLATION), "Device or resource busy (os error 16)");
  EXPECT_EQ(windows_error_text(ERROR_ALREADY_EXISTS), "File exists (os error 17)");
  EXPECT_EQ(windows_error_text(ERROR_FILENAME_EXCED_RANGE), "File name too long (os error 36)");
  EXPECT_EQ(system_error_text(ENOTSUP), "Operation not supported (os error 95)");
  EXPECT_EQ(windows_error_text(1234), "Windows error 1234 (os error 1234)");
}

TEST(WindowsFiles, ReadWriteAndTheirErrors) {
  TempDir dir;
  const std::string file = dir.file("Müller.gdt");
  write(file, "first");
  // The length 13 is passed explicitly so the string keeps its NUL byte; the read must return CR,
  // LF and NUL unchanged.
  write(file, std::string("second\r\n\0end", 13));
  std::string bytes;
  EXPECT_EQ(read_regular_file(file, bytes), 0);
  EXPECT_EQ(bytes, std::string("second\r\n\0end", 13));
  // Only the target name may remain, so the atomic write's temporary file must be gone after each
  // write.
  EXPECT_THAT(directory_entries(dir.path()).value_or(std::vector<std::string>{}),
              testing::ElementsAre("Müller.gdt"));  // no temporary file left

  EXPECT_EQ(system_error_text(read_regular_file(dir.file("missing.gdt"), bytes)),
            "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(read_regular_file(dir.path(), bytes)), "Is a directory (os error 21)");
  EXPECT_EQ(system_error_text(remove_file(dir.path())), "Is a directory (os error 21)");
  // The parent "none" does not exist, so the write fails before anything is created.
  EXPECT_EQ(write_file_atomically(dir.file("none\\x.gdt"), "x"), "No such file or directory (os error 2)");

  // A PVS holding the file open without sharing: reading it is refused with the busy text, the
  // removal too, and the file stays.
  HANDLE held = CreateFileW(to_wide(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(system_error_text(read_regular_file(file, bytes)), "Device or resource busy (os error 16)");
  EXPECT_EQ(system_error_text(remove_file(file)), "Device or resource busy (os error 16)");
  CloseHandle(held);
  // Once the handle is closed the same removal succeeds, so the earlier refusal came only from the
  // open handle.
  EXPECT_EQ(remove_file(file), 0);
  EXPECT_FALSE(exists(file));

  EXPECT_EQ(create_directories(dir.file("a\\b\\c")), 0);
  EXPECT_TRUE(is_directory(dir.file("a\\b\\c")));
  // A second create on an existing tree succeeds too.
  EXPECT_EQ(create_directories(dir.file("a\\b\\c")), 0);
  RemoveDirectoryW(to_wide(dir.file("a\\b\\c")).c_str());
  RemoveDirectoryW(to_wide(dir.file("a\\b")).c_str());
  RemoveDirectoryW(to_wide(dir.file("a")).c_str());
}

TEST(WindowsFiles, ClaimedDeleteRemovesOnlyTheFileThatWasRead) {
  TempDir dir;
  const std::string file = dir.file("PVSVELA.GDT");
  write(file, "record one");
  FileIdentity read_one;
  ASSERT_EQ(file_identity(file, read_one), 0);
  // "record one" is 10 bytes; the identity taken here is what a later delete is checked against.
  EXPECT_EQ(read_one.size, 10u);

  // The PVS wrote a newer record under the name meanwhile: it stays.
  Sleep(20);
  write(file, "record two!");
  ClaimedDelete kept = delete_if_unchanged(file, read_one);
  EXPECT_EQ(kept.outcome, ClaimedDeleteOutcome::kept_changed);
  // Kept in place under its own name, not moved aside.
  EXPECT_EQ(kept.kept_at, file);
  std::string bytes;
  EXPECT_EQ(read_regular_file(file, bytes), 0);
  EXPECT_EQ(bytes, "record two!");

  FileIdentity read_two;
  ASSERT_EQ(file_identity(file, read_two), 0);
  EXPECT_EQ(delete_if_unchanged(file, read_two).outcome, ClaimedDeleteOutcome::deleted);
  EXPECT_FALSE(exists(file));
  // The identity matched, but the file is gone, so the call reports the missing-file text instead
  // of deleting.
  EXPECT_EQ(delete_if_unchanged(file, read_two).error, "No such file or directory (os error 2)");

  // A claimed file a killed process left behind goes back under its name, beside a newer one.
  write(dir.file(".PVSVELA.GDT.abcdefgh.claimed"), "left behind");
  write(file, "newest");
  EXPECT_THAT(restore_claimed_files(dir.path()), testing::ElementsAre(dir.file("PVSVELA-1.GDT")));
  EXPECT_EQ(read_regular_file(dir.file("PVSVELA-1.GDT"), bytes), 0);
  EXPECT_EQ(bytes, "left behind");
}

// A PVS holds the record without sharing while it writes it: the read waits for it, and only a
// file held far longer counts as taken.
TEST(WindowsFiles, AReadWaitsForAWriterThatHoldsTheFileExclusively) {
  TempDir dir;
  const std::string path = dir.file("busy.gdt");
  const std::wstring wide = to_wide(path);
  // Creates the file exclusively and writes its first 13 bytes, then returns a thread that writes
  // the last 11 bytes after hold_ms and only then closes the handle.
  auto hold_while_writing = [&](DWORD hold_ms) {
    HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(writer, "01380006301\r\n", 13, &written, nullptr);
    return std::thread([writer, hold_ms] {
      Sleep(hold_ms);
      DWORD more = 0;
      WriteFile(writer, "0143000P1\r\n", 11, &more, nullptr);
      CloseHandle(writer);
    });
  };

  std::thread short_write = hold_while_writing(300);
  std::string bytes;
  // The reader is held off for 300 ms and must still get all 24 bytes, so its wait for a busy file
  // is longer than 300 ms.
  EXPECT_EQ(read_regular_file(path, bytes), 0);
  EXPECT_EQ(bytes, "01380006301\r\n0143000P1\r\n") << "read after the writer, never half-way";
  short_write.join();

  std::thread long_write = hold_while_writing(4000);
  // A 4 s hold outlasts the reader's wait, so it gives up with EBUSY and leaves the buffer empty;
  // its limit lies between 300 ms and 4 s.
  EXPECT_EQ(read_regular_file(path, bytes), EBUSY);
  EXPECT_TRUE(bytes.empty());
  long_write.join();
}

TEST(WindowsCodePages, ExoticEncodingsThroughTheSystem) {
  const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // Привет
  auto bytes = system_encode(WhatwgEncoding::windows_1251, cyrillic + " \xE2\x82\xAC \xF0\x9F\x98\x80");
  ASSERT_TRUE(bytes);
  // The last character has no byte in windows-1251 and is expected as an &#...; reference instead
  // of making the conversion fail.
  EXPECT_EQ(*bytes, "\xCF\xF0\xE8\xE2\xE5\xF2 \x88 &#128512;");
  EXPECT_EQ(system_decode(WhatwgEncoding::windows_1251, "\xCF\xF0\xE8\xE2\xE5\xF2"), cyrillic);
  EXPECT_EQ(system_decode(WhatwgEncoding::iso_8859_14, "x"), std::nullopt);  // no code page: the caller's fallback
}

}  // namespace
}  // namespace vx::host
