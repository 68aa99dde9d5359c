/*
 * Exercises SettingsStore, which keeps string settings in one JSON object file next to a .lock
 * file. Values set or removed through one instance reach a fresh instance. The file has mode 0600,
 * each write replaces it whole, and writes from two instances merge instead of overwriting each
 * other's keys. A file that cannot be read as an object of strings is moved aside and the store
 * starts empty, while failed writes throw StorageError. The tests also cover how the directory
 * follows the environment and the bridge's config get and set commands.
 */
#include "host/stores/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/commands/json.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;

// Sorted so comparisons do not depend on the order in which the directory lists its entries.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SettingsStore, ValuesSurviveANewInstanceInAPrivateFile) {
  test::TempDir dir;
  fs::path file = dir / "conf" / "settings.json";  // the directory is created on first write
  {
    SettingsStore store(file);
    EXPECT_EQ(store.getItem("pvs_gdtInDir"), std::nullopt);
    store.setItem("pvs_gdtInDir", "/srv/gdt/in");
    store.setItem("pvs_senderId", "VELANT");
    // An empty value is stored as a real entry, unlike a removed key.
    store.setItem("pvs_receiverId", "");
    store.setItem("pvs_practiceId", "p-1");
    store.removeItem("pvs_practiceId");
    // Removing a key that was never set is accepted without error.
    store.removeItem("pvs_never_set");
    EXPECT_EQ(store.getItem("pvs_gdtInDir"), "/srv/gdt/in");
  }
  SettingsStore again(file);
  EXPECT_EQ(again.getItem("pvs_gdtInDir"), "/srv/gdt/in");
  EXPECT_EQ(again.getItem("pvs_senderId"), "VELANT");
  EXPECT_EQ(again.getItem("pvs_receiverId"), "");  // stored empty is not absent
  EXPECT_EQ(again.getItem("pvs_practiceId"), std::nullopt);

  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Json::parse(test::read_file(file)),
            Json({{"pvs_gdtInDir", "/srv/gdt/in"}, {"pvs_receiverId", ""}, {"pvs_senderId", "VELANT"}}));
  // Exactly the settings file and its lock remain, so the writes leave no temporary file behind.
  EXPECT_EQ(names_in(dir / "conf"), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

TEST(SettingsStore, WritesReplaceTheFileWholeInsteadOfRewritingIt) {
  test::TempDir dir;
  fs::path file = dir / "settings.json";
  SettingsStore store(file);
  store.setItem("pvs_gdtOutDir", "/old");
  std::string before = test::read_file(file);
  // A reader that opened the file before the write keeps a complete old version.
  int reader = open(file.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  // The new value makes the file far larger, so an in-place rewrite would show through the
  // descriptor opened before.
  store.setItem("pvs_gdtOutDir", std::string(100000, 'n'));
  // Reading ten bytes past the old size lets the check catch a file that grew under the reader,
  // not only one that changed.
  std::string seen(before.size() + 10, '\0');
  ssize_t n = pread(reader, seen.data(), seen.size(), 0);
  close(reader);
  EXPECT_EQ(seen.substr(0, static_cast<std::size_t>(n)), before);
  EXPECT_EQ(SettingsStore(file).getItem("pvs_gdtOutDir"), std::string(100000, 'n'));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

TEST(SettingsStore, UnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
  // The last case shows that a single non-text value rejects the whole file, not just that key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "{\"pvs_gdtInDir\": \"/in\""},
      {"not an object", "[\"pvs_gdtInDir\"]"},
      {"a value that is not text", "{\"pvs_gdtInDir\": \"/in\", \"pvs_senderId\": 42}"},
      {"empty file", ""},
  };
  for (const auto& [what, content] : cases) {
    test::TempDir dir;
    fs::path file = dir / "settings.json";
    test::write_file(file, content);
    // The constructor reports the moved file on stderr, which is captured to check both the notice
    // and the kept file's name.
    testing::internal::CaptureStderr();
    SettingsStore store(file);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.getItem("pvs_gdtInDir"), std::nullopt) << what;
    EXPECT_NE(err.find("beiseitegelegt"), std::string::npos) << what << ": " << err;

    std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u) << what;  // the lock and the kept file
    // The sorted listing puts settings.json.lock before settings.json.unreadable-…, so index 1 is
    // the kept copy, and settings.json itself is absent until the next write.
    const std::string kept = names[1];
    EXPECT_TRUE(kept.starts_with("settings.json.unreadable-")) << kept;
    EXPECT_NE(err.find(kept), std::string::npos) << err;
    EXPECT_EQ(test::read_file(dir / kept), content) << what;

    // Writing afterwards creates a new settings file and leaves the kept copy untouched.
    store.setItem("pvs_gdtInDir", "/neu");
    EXPECT_EQ(SettingsStore(file).getItem("pvs_gdtInDir"), "/neu");
    EXPECT_EQ(test::read_file(dir / kept), content) << what;
  }
}

TEST(SettingsStore, TwoWritersDoNotLoseEachOthersKeys) {
  test::TempDir dir;
  fs::path file = dir / "settings.json";
  SettingsStore bridge(file), technician(file);
  bridge.setItem("pvs_gdtInDir", "/in");
  technician.setItem("pvs_senderId", "PRAXIS");
  bridge.setItem("pvs_gdtOutDir", "/out");
  // The bridge instance holds the technician's key after its own later write, so a write starts
  // from the file's current content rather than only this instance's values.
  EXPECT_EQ(bridge.getItem("pvs_senderId"), "PRAXIS");
  SettingsStore fresh(file);
  EXPECT_EQ(fresh.getItem("pvs_gdtInDir"), "/in");
  EXPECT_EQ(fresh.getItem("pvs_senderId"), "PRAXIS");
  EXPECT_EQ(fresh.getItem("pvs_gdtOutDir"), "/out");
}

TEST(SettingsStore, FailedWriteThrowsAndChangesNothing) {
  test::TempDir dir;
  test::write_file(dir / "plain-file", "x");
  // The parent of this path is a regular file, so the directory cannot be created and setItem
  // throws. The value is not kept in memory either.
  SettingsStore nowhere(dir / "plain-file" / "settings.json");
  EXPECT_THROW(nowhere.setItem("pvs_senderId", "A"), core::StorageError);
  EXPECT_EQ(nowhere.getItem("pvs_senderId"), std::nullopt);

  // A settings path that exists but cannot be read is never replaced.
  fs::create_directories(dir / "odd" / "settings.json" / "inside");
  testing::internal::CaptureStderr();
  // A directory at the settings path makes the constructor warn, and that output is captured only
  // to keep the test quiet.
  SettingsStore odd(dir / "odd" / "settings.json");
  testing::internal::GetCapturedStderr();
  try {
    odd.setItem("pvs_senderId", "A");
    FAIL() << "write went through";
  } catch (const core::StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("Die Einstellungen konnten nicht"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(dir / "odd" / "settings.json" / "inside"));
}

TEST(SettingsStore, DirectoryFollowsTheEnvironment) {
  struct Case {
    const char *override_dir, *xdg, *home, *expected;
  };
  // VELANTRIX_CONFIG_DIR is used as given. Otherwise an absolute XDG_CONFIG_HOME gets
  // velantrix-bridge appended, and a missing or relative one falls back to
  // HOME/.config/velantrix-bridge.
  const std::vector<Case> cases = {
      {"/tmp/vx-conf", "/x/config", "/home/a", "/tmp/vx-conf"},
      {nullptr, "/x/config", "/home/a", "/x/config/velantrix-bridge"},
      {nullptr, nullptr, "/home/a", "/home/a/.config/velantrix-bridge"},
      {nullptr, "relative/ignored", "/home/a", "/home/a/.config/velantrix-bridge"},
  };
  // A null value unsets the variable, so each case sees exactly the listed environment. The
  // variables are not restored afterwards.
  auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
  for (const auto& c : cases) {
    set("VELANTRIX_CONFIG_DIR", c.override_dir);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(settings_directory(), fs::path(c.expected));
  }
}

TEST(ConfigCommand, SetAndGetThroughTheCli) {
  test::TempDir dir;
  test::ProcessOptions options;
  options.env["VELANTRIX_CONFIG_DIR"] = (dir / "conf").string();

  // The value containing a space arrives as one argument and is stored verbatim.
  auto set = test::run_bridge({"config", "set", "pvs_gdtInDir", "/srv/Praxis GDT/in"}, options);
  EXPECT_EQ(set.exit_code, 0) << set.err;
  auto get = test::run_bridge({"config", "get", "pvs_gdtInDir"}, options);
  EXPECT_EQ(get.exit_code, 0) << get.err;
  EXPECT_EQ(get.out, "/srv/Praxis GDT/in\n");
  EXPECT_EQ(SettingsStore(dir / "conf" / "settings.json").getItem("pvs_gdtInDir"), "/srv/Praxis GDT/in");

  // Nothing stored: the default in effect (config_cli_test.cpp has the rest).
  auto absent = test::run_bridge({"config", "get", "pvs_senderId"}, options);
  EXPECT_EQ(absent.exit_code, 0) << absent.err;
  EXPECT_EQ(absent.out, "VELANT\n");

  // Keys of this form are refused by get and set alike with exit code 1, their stored value never
  // reaches stdout, and the error mentions Schlüsselbund.
  SettingsStore(dir / "conf" / "settings.json").setItem("ksa_practice_key_u1", "geheim");
  for (auto args : {std::vector<std::string>{"config", "get", "ksa_practice_key_u1"},
                    std::vector<std::string>{"config", "set", "ksa_practice_key_u1", "x"}}) {
    auto refused = test::run_bridge(args, options);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out.find("geheim"), std::string::npos);
    EXPECT_NE(refused.err.find("Schlüsselbund"), std::string::npos) << refused.err;
  }
  // A set without a value is a usage error with exit code 2.
  EXPECT_EQ(test::run_bridge({"config", "set", "pvs_senderId"}, options).exit_code, 2);
}

}  // namespace
}  // namespace vx::host
