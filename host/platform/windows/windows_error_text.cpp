// windows_error_text for the watcher's and the settings store's own Windows build. The command
// surface's Windows build defines it from the C library's texts (host/commands/
// system_error_windows.cpp); where both are linked, that one stays and this file goes.
#include <windows.h>

#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

std::string windows_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // English first, so the texts read the same in a log from any installation.
  DWORD length = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) length = FormatMessageW(kFlags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0) {
    text = to_utf8(std::wstring_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace vx::host
