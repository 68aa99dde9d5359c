/*
 * Tests RunKeyAutostart against a scratch key under HKEY_CURRENT_USER instead of the real Run key.
 * Enabling writes the value named kRunValueName with the command, disabling deletes it, and a
 * value that is present counts as on whatever command it holds. SetUp and TearDown delete the
 * whole test tree, so each test starts with no key at all, and stored_value reads the value
 * straight from the registry, apart from the class.
 */
#include "host/platform/windows/run_key_autostart.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace vx::host {
namespace {

constexpr const wchar_t* kTestKey = L"Software\\Velantrix\\Tests\\Run";

std::wstring stored_value() {
  wchar_t data[512] = {};
  DWORD size = sizeof(data);
  if (::RegGetValueW(HKEY_CURRENT_USER, kTestKey, kRunValueName, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return L"<none>";
  return data;
}

class RunKeyAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Velantrix\\Tests"); }
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Velantrix\\Tests"); }
};

TEST_F(RunKeyAutostartTest, SwitchesTheUsersRunValue) {
  const std::wstring command = L"\"C:\\Program Files\\Velantrix\\PVS Bridge\\velantrix-bridge.exe\"";
  RunKeyAutostart autostart(kTestKey, command);
  // enabled() must report off, not fail, when the key itself is absent.
  EXPECT_FALSE(autostart.enabled());  // not even the key exists yet

  EXPECT_EQ(autostart.setEnabled(true), std::nullopt);
  EXPECT_TRUE(autostart.enabled());
  EXPECT_EQ(stored_value(), command);

  EXPECT_EQ(autostart.setEnabled(false), std::nullopt);
  EXPECT_FALSE(autostart.enabled());
  EXPECT_EQ(stored_value(), L"<none>");
  // Disabling an already absent value still returns no error text.
  EXPECT_EQ(autostart.setEnabled(false), std::nullopt) << "off twice is fine";
}

// A value with a different command than the one this object would write still reads as enabled,
// and disabling removes it.
TEST_F(RunKeyAutostartTest, AValueOfTheInstallersMakingCountsAsOn) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t other[] = L"C:\\anderswo\\velantrix-bridge.exe";
  ::RegSetValueExW(key, kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(other), sizeof(other));
  ::RegCloseKey(key);
  RunKeyAutostart autostart(kTestKey, L"\"C:\\x.exe\"");
  EXPECT_TRUE(autostart.enabled());
  EXPECT_EQ(autostart.setEnabled(false), std::nullopt);
  EXPECT_FALSE(autostart.enabled());
}

}  // namespace
}  // namespace vx::host
