// The settings store on Windows: the file under %APPDATA%, replaced whole, merged under a lock
// that holds across processes, and a file that cannot be used handled as on Linux.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/app/bridge_settings.h"
#include "host/app/workstation.h"
#include "host/commands/json.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"
#include "host/stores/settings_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watch_inbox.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;
using test::path_from_utf8;
using test::utf8_path;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(utf8_path(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for this test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const std::wstring& value) : name_(name) {
    if (const wchar_t* old = _wgetenv(name)) old_ = old;
    _wputenv_s(name, value.c_str());
  }
  ~ScopedEnv() { _wputenv_s(name_, old_ ? old_->c_str() : L""); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(SettingsStoreWindows, LivesInTheRoamingApplicationDataFolder) {
  ScopedEnv no_override(L"VELANTRIX_CONFIG_DIR", L"");
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  ASSERT_NE(appdata, nullptr);
  EXPECT_EQ(settings_directory(), fs::path(appdata) / L"Velantrix" / L"PVS Bridge");
  EXPECT_EQ(SettingsStore().file(), fs::path(appdata) / L"Velantrix" / L"PVS Bridge" / L"settings.json");
}

// What a fresh Windows installation works with before anything is stored.
TEST(SettingsStoreWindows, TheWorkstationIsWindowsWithItsDefaults) {
  const core::WorkstationProfile workstation = this_workstation();
  EXPECT_EQ(workstation.kind, core::Workstation::windows);
  const core::BridgeSettings defaults = core::defaultSettings(workstation);
  EXPECT_EQ(defaults.gdtInDir, "C:\\GDT\\IN");
  EXPECT_EQ(defaults.gdtOutDir, "C:\\GDT\\OUT");
  EXPECT_EQ(defaults.gdtEncoding, "IBM850");
  EXPECT_STREQ(core::pairingPlatform(workstation.kind), "windows");
}

// A profile folder with umlauts (C:\Users\Jürgen …): every path goes to the system as UTF-16.
TEST(SettingsStoreWindows, ValuesSurviveInAFolderWithUmlautsAndMergeAcrossStores) {
  test::TempDir tmp;
  const fs::path dir = tmp.path() / path_from_utf8("Praxis Müller ß €") / L"Velantrix";
  ScopedEnv override_dir(L"VELANTRIX_CONFIG_DIR", dir.native());
  ASSERT_EQ(settings_directory(), dir);
  {
    SettingsStore store;
    EXPECT_EQ(store.getItem("pvs_gdtInDir"), std::nullopt);
    store.setItem("pvs_gdtInDir", "C:\\GDT\\IN Ärzte");
    store.setItem("pvs_senderId", "VELANT");
    store.setItem("pvs_receiverId", "");
    store.setItem("pvs_practiceId", "p-1");
    store.removeItem("pvs_practiceId");
    store.removeItem("pvs_never_set");

    // A second store (another handle, as another process has) sees the first one's writes and
    // adds to them instead of writing its own old view back.
    SettingsStore other;
    other.setItem("pvs_gdtOutDir", "C:\\GDT\\OUT");
    store.setItem("pvs_senderId", "PRAXIS");
    EXPECT_EQ(store.getItem("pvs_gdtOutDir"), "C:\\GDT\\OUT");
  }
  SettingsStore again;
  EXPECT_EQ(again.getItem("pvs_gdtInDir"), "C:\\GDT\\IN Ärzte");
  EXPECT_EQ(again.getItem("pvs_receiverId"), "");  // stored empty is not absent
  EXPECT_EQ(again.getItem("pvs_practiceId"), std::nullopt);
  EXPECT_EQ(Json::parse(test::read_file(dir / L"settings.json")), Json({{"pvs_gdtInDir", "C:\\GDT\\IN Ärzte"},
                                                                        {"pvs_gdtOutDir", "C:\\GDT\\OUT"},
                                                                        {"pvs_receiverId", ""},
                                                                        {"pvs_senderId", "PRAXIS"}}));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

HANDLE open_for_reading(const fs::path& file) {
  return CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Another program reading the settings (a virus scanner, a backup) keeps the old file whole; the
// replacement waits until it lets go. One that never lets go fails the write, and the old file
// stays as it was, with no temporary file left behind.
TEST(SettingsStoreWindows, WritesReplaceTheFileWholeOnceReadersLetGo) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  SettingsStore store(file);
  store.setItem("pvs_gdtOutDir", "C:\\old");
  const std::string before = test::read_file(file);

  HANDLE reader = open_for_reading(file);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::string seen(before.size() + 10, '\0');
  DWORD n = 0;
  std::thread scanner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ReadFile(reader, seen.data(), static_cast<DWORD>(seen.size()), &n, nullptr);
    CloseHandle(reader);
  });
  store.setItem("pvs_gdtOutDir", std::string(100000, 'n'));
  scanner.join();
  EXPECT_EQ(seen.substr(0, n), before);
  EXPECT_EQ(SettingsStore(file).getItem("pvs_gdtOutDir"), std::string(100000, 'n'));

  const std::string current = test::read_file(file);
  HANDLE holder = open_for_reading(file);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_THROW(store.setItem("pvs_gdtOutDir", "C:\\new"), core::StorageError);
  CloseHandle(holder);
  EXPECT_EQ(test::read_file(file), current);
  EXPECT_EQ(store.getItem("pvs_gdtOutDir"), std::string(100000, 'n'));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.lock"}));
}

// Several writers at once, each with its own store (own lock handle): every key arrives.
TEST(SettingsStoreWindows, WritersAtTheSameTimeLoseNothing) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  constexpr int kWriters = 4, kKeys = 25;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      SettingsStore store(file);
      for (int k = 0; k < kKeys; ++k) store.setItem("k" + std::to_string(w) + "_" + std::to_string(k), "v");
    });
  for (auto& t : writers) t.join();
  const Json stored = Json::parse(test::read_file(file));
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kWriters * kKeys));
}

// The same across processes: this program started twice more, each child writing its own keys.
TEST(SettingsStoreWindows, WritersInOtherProcessesLoseNothing) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::vector<PROCESS_INFORMATION> children;
  for (const wchar_t* prefix : {L"a", L"b"}) {
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=SettingsStoreChild.*";
    ScopedEnv file_env(L"VX_SETTINGS_CHILD_FILE", file.native());
    ScopedEnv prefix_env(L"VX_SETTINGS_CHILD_PREFIX", prefix);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << windows_error_text(GetLastError());
    children.push_back(process);
  }
  for (const auto& child : children) {
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
  }
  const Json stored = Json::parse(test::read_file(file));
  EXPECT_EQ(stored.size(), 2u * 40u) << stored.dump();
}

// The child of the test above; does nothing when run on its own.
TEST(SettingsStoreChild, WritesItsKeys) {
  const wchar_t* file = _wgetenv(L"VX_SETTINGS_CHILD_FILE");
  const wchar_t* prefix = _wgetenv(L"VX_SETTINGS_CHILD_PREFIX");
  if (!file || !*file || !prefix) GTEST_SKIP() << "started by WritersInOtherProcessesLoseNothing";
  SettingsStore store{fs::path(file)};
  for (int k = 0; k < 40; ++k) store.setItem(to_utf8(prefix) + std::to_string(k), "v");
}

TEST(SettingsStoreWindows, AFileThatIsNoJsonObjectOfTextsIsKeptAside) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not JSON", "{\"pvs_gdtInDir\": \"C:\\\\in\""},
      {"not an object", "[\"pvs_gdtInDir\"]"},
      {"a value that is not text", "{\"pvs_gdtInDir\": \"C:\\\\in\", \"pvs_senderId\": 42}"},
      {"empty file", ""},
  };
  for (const auto& [what, content] : cases) {
    test::TempDir dir;
    const fs::path file = dir / "settings.json";
    test::write_file(file, content);
    testing::internal::CaptureStderr();
    SettingsStore store(file);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.getItem("pvs_gdtInDir"), std::nullopt) << what;
    EXPECT_NE(err.find("beiseitegelegt"), std::string::npos) << what << ": " << err;

    const std::vector<std::string> names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u) << what;  // the lock and the kept file
    const std::string kept = names[1];
    EXPECT_TRUE(kept.starts_with("settings.json.unreadable-")) << kept;
    EXPECT_NE(err.find(kept), std::string::npos) << err;
    EXPECT_EQ(test::read_file(dir / kept), content) << what;

    store.setItem("pvs_gdtInDir", "C:\\neu");
    EXPECT_EQ(SettingsStore(file).getItem("pvs_gdtInDir"), "C:\\neu");
    EXPECT_EQ(test::read_file(dir / kept), content) << what;
  }
}

// A settings file another program holds without sharing, or something else in its place, is
// never replaced blindly: writes fail with a German text until it can be read again.
TEST(SettingsStoreWindows, AFileThatCannotBeReadIsNeverReplaced) {
  test::TempDir dir;
  const fs::path file = dir / "settings.json";
  SettingsStore(file).setItem("pvs_senderId", "ALT");
  HANDLE editor = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(editor, INVALID_HANDLE_VALUE);
  testing::internal::CaptureStderr();
  SettingsStore store(file);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kann nicht gelesen werden"), std::string::npos) << err;
  try {
    store.setItem("pvs_senderId", "NEU");
    ADD_FAILURE() << "write went through";
  } catch (const core::StorageError& e) {
    EXPECT_NE(std::string(e.what()).find("Die Einstellungen konnten nicht in"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(windows_error_text(ERROR_SHARING_VIOLATION)), std::string::npos) << e.what();
  }
  CloseHandle(editor);
  store.setItem("pvs_senderId", "NEU");
  EXPECT_EQ(SettingsStore(file).getItem("pvs_senderId"), "NEU");

  fs::create_directories(dir / "odd" / "settings.json" / "inside");
  testing::internal::CaptureStderr();
  SettingsStore odd(dir / "odd" / "settings.json");
  testing::internal::GetCapturedStderr();
  EXPECT_THROW(odd.setItem("pvs_senderId", "A"), core::StorageError);
  EXPECT_TRUE(fs::is_directory(dir / "odd" / "settings.json" / "inside"));

  test::write_file(dir / "plain-file", "x");
  SettingsStore nowhere(dir / "plain-file" / "settings.json");
  EXPECT_THROW(nowhere.setItem("pvs_senderId", "A"), core::StorageError);
  EXPECT_EQ(nowhere.getItem("pvs_senderId"), std::nullopt);
}

}  // namespace
}  // namespace vx::host
