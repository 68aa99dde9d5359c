#pragma once

// A Windows test program that starts itself again as a second process: the child runs only the
// tests `filter` selects, with the given variables added to its environment (the child tests
// skip when they are missing, so a normal run passes over them).
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace vx::test {

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// The started child; false when CreateProcessW failed (GetLastError() says why).
inline bool start_self(const std::wstring& filter, const Environment& added, PROCESS_INFORMATION& process) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return false;
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + filter;
  // This process's environment with the additions, as the block CreateProcessW takes (each
  // variable NUL-terminated, one more NUL at the end). The parent's own stays untouched.
  std::wstring block;
  wchar_t* inherited = GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; *entry; entry += wcslen(entry) + 1) block.append(entry).push_back(L'\0');
  FreeEnvironmentStringsW(inherited);
  for (const auto& [name, value] : added) block.append(name + L"=" + value).push_back(L'\0');
  block.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  process = {};
  return CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                        nullptr, &startup, &process);
}

// Waits for the child to end (at most `limit_ms`) and closes its handles: its exit code, or
// WAIT_TIMEOUT's value when it did not end (it is then terminated).
inline DWORD finish_child(PROCESS_INFORMATION& process, DWORD limit_ms = 60000) {
  DWORD code = WAIT_TIMEOUT;
  if (WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0)
    GetExitCodeProcess(process.hProcess, &code);
  else
    TerminateProcess(process.hProcess, 99);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  process = {};
  return code;
}

// The value of an environment variable, empty when it is not set.
inline std::wstring environment_value(const wchar_t* name) {
  wchar_t value[1024];
  DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

}  // namespace vx::test
