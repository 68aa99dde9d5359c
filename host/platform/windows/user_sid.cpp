/*
 * Reads the user SID from a process's token as text: for this process, where a failure throws with
 * the failing call's code, or for another process by ID, where any failure gives an empty string.
 */
#include "host/platform/windows/user_sid.h"

#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <system_error>
#include <vector>

namespace vx::host {

namespace {

// The token's user as text; empty with the failed call's code in `error`.
std::wstring token_user_sid(HANDLE process, DWORD& error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    error = GetLastError();
    return {};
  }
  DWORD size = 0;
  // This first call only asks for the buffer size; a size of 0 is treated as failure below.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    error = GetLastError();
    CloseHandle(token);
    return {};
  }
  CloseHandle(token);
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    error = GetLastError();
    return {};
  }
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}

}  // namespace

std::wstring current_user_sid() {
  DWORD error = 0;
  std::wstring sid = token_user_sid(GetCurrentProcess(), error);
  // token_user_sid returns empty only on failure, so an empty result means `error` holds the code.
  if (sid.empty()) throw std::system_error(static_cast<int>(error), std::system_category(), "TokenUser");
  return sid;
}

std::wstring user_sid_of_process(unsigned long process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!process) return {};
  DWORD error = 0;
  std::wstring sid = token_user_sid(process, error);
  CloseHandle(process);
  return sid;
}

}  // namespace vx::host
