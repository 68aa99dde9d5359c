/*
 * Converts between UTF-8 and UTF-16 and turns a Windows error code into a one-line UTF-8 message.
 * Each conversion first asks for the output length, then converts into a string of exactly that
 * size.
 */
#include "host/platform/windows/wide_text.h"

#include <windows.h>

namespace vx::host {

std::wstring widen(std::string_view utf8) {
  // Empty input returns early, because a zero-length conversion call is reported as a failure.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::string windows_error_text(unsigned long error_code) {
  wchar_t* buffer = nullptr;
  constexpr DWORD kFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // English first, so the texts read the same in a log from any installation; the system's own
  // language where it has no English texts.
  DWORD length = FormatMessageW(kFlags, nullptr, error_code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0)
    length = FormatMessageW(kFlags, nullptr, error_code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0) {
    // System messages end in a line break; the loop below strips trailing line ends and spaces so
    // the text fits on one log line.
    text = narrow(std::wstring_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = "Unknown error";
  // Example: a code N with no system text in either language gives "Unknown error (os error N)".
  return text + " (os error " + std::to_string(error_code) + ")";
}

}  // namespace vx::host
