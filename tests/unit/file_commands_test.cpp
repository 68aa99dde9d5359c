/*
 * Tests the host's file commands (write_gdt_file, read_gdt_file, read_binary_file,
 * delete_gdt_file, ensure_directory), both through the in-process command surface and through the
 * bridge executable's invoke mode. The fixture builds a command surface over a fresh HostState and
 * gives each test its own temporary directory. Each test drives commands by name with JSON
 * arguments, then checks the bytes, modes and directory listings left on disk. Failure cases
 * compare the exact error text, which follows a "message (os error N)" form.
 */
#include "host/commands/file_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "host/commands/host_commands.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Fixture whose helpers wrap dispatch by command name, so each test only supplies paths, content
// and encoding labels.
class FileCommands : public ::testing::Test {
 protected:
  core::Result<Json> call(const std::string& name, Json args) { return surface_.dispatch(name, args); }
  core::Result<Json> write(const fs::path& path, const std::string& content, const std::string& encoding) {
    return call("write_gdt_file", {{"path", path.string()}, {"content", content}, {"encoding", encoding}});
  }
  core::Result<Json> read(const fs::path& path, const std::string& encoding) {
    return call("read_gdt_file", {{"path", path.string()}, {"encoding", encoding}});
  }
  // Sorted file names in one directory, non-recursive; tests compare this against the expected
  // names to prove no temporary file was left behind.
  std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type bits. The stat
  // result is ignored, so a missing path yields 0 from the zeroed struct.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  // state_ is declared before surface_, so it is constructed first and is ready when
  // make_host_commands takes it.
  HostState state_;
  CommandSurface surface_ = make_host_commands(state_);
  test::TempDir dir_;
};

// Each case writes one file, checks its exact bytes, reads it back and checks that CR LF line ends
// survive unchanged.
TEST_F(FileCommands, WrittenBytesPerSettingAndReadBackWithTheSameLineEnds) {
  struct Case {
    std::string encoding;
    std::string content;
    std::string bytes;
  };
  // Characters that an encoding cannot hold are expected as "?" under IBM850 and as a numeric
  // character reference under CP1252. The empty UTF-8 case must produce an empty file.
  const std::vector<Case> cases = {
      {"IBM850", "Müller\r\nStraße €\r\n",
       "M\x81ller\r\nStra\xE1"
       "e ?\r\n"},
      {"ISO-8859-15", "Müller\r\nStraße €\r\n",
       "M\xFCller\r\nStra\xDF"
       "e \xA4\r\n"},
      {"CP1252", "Müller\r\nStraße €\r\n",
       "M\xFCller\r\nStra\xDF"
       "e \x80\r\n"},
      {"UTF-8", "Müller\r\nStraße €\r\n", "Müller\r\nStraße €\r\n"},
      {"CP1252", "č\r\n", "&#269;\r\n"},
      {"UTF-8", "č", "\xC4\x8D"},
      {"UTF-8", "", ""},
  };
  for (const auto& c : cases) {
    fs::path file = dir_ / "out.gdt";
    ASSERT_TRUE(write(file, c.content, c.encoding).ok()) << c.encoding;
    EXPECT_EQ(test::read_file(file), c.bytes) << c.encoding;
    auto back = read(file, c.encoding);
    ASSERT_TRUE(back.ok()) << back.error();
    // Cases that contained a substitution are lossy, so the round trip is only compared when
    // neither "&#" nor "?" appears in the written bytes.
    if (c.bytes.find("&#") == std::string::npos && c.bytes.find('?') == std::string::npos) {
      EXPECT_EQ(back.value(), c.content) << c.encoding;
    }
    // The same path is rewritten on every pass, so this listing also shows that replacing an
    // existing file leaves nothing extra.
    EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"out.gdt"}) << "no temporary file stays behind";
  }
}

TEST_F(FileCommands, ReadDecodesPerSetting) {
  struct Case {
    std::string encoding;
    std::string bytes;
    Json text;
  };
  // A UTF-8 byte order mark is expected to stay in the text, and IBM850 decodes those same bytes
  // as ordinary characters. The CP1252 case expects a UTF-16LE mark to take precedence over the
  // setting.
  const std::vector<Case> cases = {
      {"UTF-8",
       "\xEF\xBB\xBF"
       "8000",
       "\xEF\xBB\xBF"
       "8000"},
      {"UTF-8", "3101M\xE4rz", "3101März"},
      {"CP1252",
       "\xFF\xFE"
       "A\x00"s,
       "A"},
      {"IBM850", "\xEF\xBB\xBF", "´╗┐"},
      {"latin1", "\x80", "€"},
  };
  for (const auto& c : cases) {
    test::write_file(dir_ / "in.gdt", c.bytes);
    auto r = read(dir_ / "in.gdt", c.encoding);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), c.text) << c.encoding;
  }
}

// With umask 027, a new file gets 0666 & ~027 = 0640 and each new directory 0777 & ~027 = 0750.
// The umask is restored before any ASSERT can return early.
TEST_F(FileCommands, WriteCreatesTheDirectoryChainWithUmaskedModes) {
  mode_t old = ::umask(027);
  fs::path file = dir_ / "a" / "b" / "c" / "x.gdt";
  auto r = write(file, "8000", "UTF-8");
  ::umask(old);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_file(file), "8000");
  EXPECT_EQ(mode_of(file), 0640u);
  EXPECT_EQ(mode_of(dir_ / "a"), 0750u);
  EXPECT_EQ(mode_of(dir_ / "a" / "b" / "c"), 0750u);
}

// The old content is far longer than the new one, so any leftover tail would show. The 0604 mode
// must carry over instead of the umask-derived mode of a new file.
TEST_F(FileCommands, ReplacingAFileKeepsItsModeAndReplacesItWhole) {
  fs::path file = dir_ / "x.gdt";
  test::write_file(file, std::string(10000, 'o'));
  ::chmod(file.c_str(), 0604);
  ASSERT_TRUE(write(file, "short", "CP1252").ok());
  EXPECT_EQ(test::read_file(file), "short");
  EXPECT_EQ(mode_of(file), 0604u);
  EXPECT_EQ(entries(dir_.path()), std::vector<std::string>{"x.gdt"});
}

// A directory named like a record and a regular file used as a path prefix provoke the errors. The
// closing checks confirm that no failed command created, changed or removed anything.
TEST_F(FileCommands, FailuresReportTheSystemErrorTextAndLeaveNoTemporaryFile) {
  fs::create_directory(dir_ / "target.gdt");
  test::write_file(dir_ / "plain", "keep");
  struct Case {
    std::string command;
    Json args;
    std::string error;
  };
  auto p = [&](const char* name) { return (dir_ / name).string(); };
  const std::vector<Case> cases = {
      {"write_gdt_file",
       {{"path", p("target.gdt")}, {"content", "x"}, {"encoding", "UTF-8"}},
       "Is a directory (os error 21)"},
      {"write_gdt_file",
       {{"path", p("plain/x.gdt")}, {"content", "x"}, {"encoding", "UTF-8"}},
       "Not a directory (os error 20)"},
      {"read_gdt_file", {{"path", p("missing.gdt")}, {"encoding", "UTF-8"}}, "No such file or directory (os error 2)"},
      {"read_gdt_file", {{"path", p("target.gdt")}, {"encoding", "UTF-8"}}, "Is a directory (os error 21)"},
      {"read_binary_file", {{"path", p("missing.pdf")}}, "No such file or directory (os error 2)"},
      {"delete_gdt_file", {{"path", p("missing.gdt")}}, "No such file or directory (os error 2)"},
      {"delete_gdt_file", {{"path", p("target.gdt")}}, "Is a directory (os error 21)"},
      {"ensure_directory", {{"path", p("plain/sub")}}, "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.command << " " << c.args.dump();
  }
  // The parentheses keep the comma inside the braced vector from splitting the macro arguments.
  EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"plain", "target.gdt"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "target.gdt"));
  EXPECT_EQ(test::read_file(dir_ / "plain"), "keep");
}

// A FIFO or a device named like a record is refused at once: opening a FIFO that no one writes
// would block the command thread for good, and a device like /dev/zero never ends.
TEST_F(FileCommands, ReadingRefusesWhatIsNotARegularFile) {
  // The FIFO has no writer, so a plain blocking open of it would never return.
  const fs::path fifo = dir_ / "x.gdt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), "/dev/null"s}) {
    // Arguments with an encoding go to read_gdt_file and those without go to read_binary_file, so
    // both readers are checked against both paths.
    for (const Json& args : {Json{{"path", path}, {"encoding", "UTF-8"}}, Json{{"path", path}}}) {
      const std::string command = args.contains("encoding") ? "read_gdt_file" : "read_binary_file";
      // Running the call on its own thread lets a hang show up as a test failure rather than
      // stalling the whole run.
      auto pending = std::async(std::launch::async, [&] { return call(command, args); });
      if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << command << " " << path << " blocks";
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // a writer that leaves at once ends it
      }
      // get waits for the thread. If it blocked, the writer opened above has already released it.
      auto r = pending.get();
      EXPECT_FALSE(r.ok()) << command << " " << path;
      EXPECT_EQ(r.error(), "Operation not supported (os error 95)") << command << " " << path;
    }
  }
}

// Deletion is expected to work whatever the name or extension, including uppercase and none.
TEST_F(FileCommands, DeleteRemovesAFileOfAnyName) {
  for (const char* name : {"a.gdt", "b.GDT", "report.pdf", "noext"}) {
    test::write_file(dir_ / name, "x");
    EXPECT_TRUE(call("delete_gdt_file", {{"path", (dir_ / name).string()}}).ok()) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(FileCommands, EnsureDirectoryCreatesOnlyTheDirectoryAGdtPathDenotes) {
  // A last component ending in .gdt, in either case, names a file, so only its parent is created.
  // The repeated path shows that an existing directory is accepted.
  for (const char* path : {"in/Patient.GDT", "out/x.gdt", "deep/er/dir", "deep/er/dir"}) {
    auto r = call("ensure_directory", {{"path", (dir_ / path).string()}});
    EXPECT_TRUE(r.ok()) << path << ": " << r.error();
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "in"));
  EXPECT_FALSE(fs::exists(dir_ / "in" / "Patient.GDT"));
  EXPECT_TRUE(fs::is_directory(dir_ / "out"));
  EXPECT_FALSE(fs::exists(dir_ / "out" / "x.gdt"));
  EXPECT_TRUE(fs::is_directory(dir_ / "deep" / "er" / "dir"));

  // Something that exists at the path is left as it is, even a regular file.
  test::write_file(dir_ / "file", "content");
  EXPECT_TRUE(call("ensure_directory", {{"path", (dir_ / "file").string()}}).ok());
  EXPECT_EQ(test::read_file(dir_ / "file"), "content");
}

// An empty file must give an empty JSON array, not null.
TEST_F(FileCommands, ReadBinaryFileGivesOneNumberPerByte) {
  test::write_file(dir_ / "empty", "");
  auto empty = call("read_binary_file", {{"path", (dir_ / "empty").string()}});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), Json::array());

  std::string bytes;
  // Every byte value appears once, from 255 down to 0, followed by a long run, so both the value
  // mapping and large inputs are covered.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  bytes += std::string(100000, '\x7F');
  test::write_file(dir_ / "all", bytes);
  auto all = call("read_binary_file", {{"path", (dir_ / "all").string()}});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.value().size(), bytes.size());
  // Comparing as unsigned char expects 0 to 255 rather than negative values. ASSERT stops at the
  // first mismatch instead of reporting thousands.
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(all.value()[i], static_cast<unsigned char>(bytes[i])) << i;
}

TEST(FileCommandsCli, InvokeRunsTheFileCommands) {
  test::TempDir dir;
  std::string file = (dir / "sub" / "p.gdt").string();
  // Lowercase ibm850 here and CP850 below are expected to be accepted as labels for the same
  // encoding.
  Json write_args = {{"path", file}, {"content", "01380006310\r\n0143101Müller\r\n"}, {"encoding", "ibm850"}};
  auto written = test::run_bridge({"invoke", "write_gdt_file", write_args.dump()});
  EXPECT_EQ(written.exit_code, 0) << written.err;
  // A successful invoke prints its JSON result and a newline on stdout. The write command's result
  // is null.
  EXPECT_EQ(written.out, "null\n");
  EXPECT_EQ(test::read_file(file), "01380006310\r\n0143101M\x81ller\r\n");

  auto read = test::run_bridge({"invoke", "read_gdt_file", Json{{"path", file}, {"encoding", "CP850"}}.dump()});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "\"01380006310\\r\\n0143101Müller\\r\\n\"\n");

  test::write_file(dir / "b.bin", "\x00\xFF\x41"s);
  auto binary = test::run_bridge({"invoke", "read_binary_file", Json{{"path", (dir / "b.bin").string()}}.dump()});
  EXPECT_EQ(binary.out, "[0,255,65]\n");

  auto missing = test::run_bridge({"invoke", "delete_gdt_file", Json{{"path", (dir / "none.gdt").string()}}.dump()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  // A failing invoke exits with 1, prints nothing on stdout, and writes the error text to stderr.
  EXPECT_EQ(missing.err, "No such file or directory (os error 2)\n");
}

// A write that fails half-way (here: the file size limit) leaves the earlier file exactly as it
// was and no temporary file behind.
TEST(FileCommandsCli, AFailedWriteLeavesTheOldFileWhole) {
  test::TempDir dir;
  std::string file = (dir / "export.gdt").string();
  test::write_file(file, "old record\r\n");
  Json args = {{"path", file}, {"content", std::string(100000, 'x')}, {"encoding", "CP1252"}};
  // Ignoring SIGXFSZ turns an over-limit write into an EFBIG error instead of killing the process.
  // The limit of 8 shell blocks is well below 100000 bytes. exec makes the exit code the bridge's
  // own. $0 and $1 carry the executable and the JSON arguments.
  auto r = test::run_process(
      {"sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" invoke write_gdt_file \"$1\"", VX_BRIDGE_EXE, args.dump()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "File too large (os error 27)\n");
  EXPECT_EQ(test::read_file(file), "old record\r\n");
  std::vector<std::string> names;
  // This test has no fixture, so the directory listing is built inline, unsorted, which is fine
  // for a single expected name.
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"export.gdt"});
}

}  // namespace
}  // namespace vx::host
