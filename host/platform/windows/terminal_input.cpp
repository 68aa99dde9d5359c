#include "host/cli/terminal_input.h"

#include <windows.h>

#include "host/platform/windows/wide_text.h"

namespace vx::cli {

bool input_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// Read as UTF-16 from the console itself: the narrow stdin gives the console's code page, which
// lacks most of what a password may hold.
std::string read_hidden_line() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  GetConsoleMode(input, &saved);
  SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring line;
  wchar_t chunk[256];
  DWORD count = 0;
  while (line.find(L'\n') == std::wstring::npos && ReadConsoleW(input, chunk, 256, &count, nullptr) && count > 0)
    line.append(chunk, count);
  SetConsoleMode(input, saved);
  if (auto end = line.find(L'\n'); end != std::wstring::npos) line.erase(end);
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return host::to_utf8(line);
}

}  // namespace vx::cli
