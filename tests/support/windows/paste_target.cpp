// paste_target PORT TEXT: a window with an edit field that has the keyboard focus, as the program
// a practice pastes into, which then asks the bridge on 127.0.0.1:PORT to paste TEXT (a Windows
// program of the bridge's user, as a browser page would be). Prints the field's text (UTF-8) once
// something arrived and stayed the same for half a second; exit code 1 when nothing came within
// 30 s, 3 when the endpoint never took the request.
//
// Wine's connection table names the owner of a connection only now and then (often PID 0, which
// the bridge must refuse), so a refusal (403) is asked again, up to 40 times.
#include <winsock2.h>
#include <ws2tcpip.h>
// windows.h after winsock2.h, shellapi.h after windows.h.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "host/platform/windows/wide_text.h"

namespace {

// The status code of one POST /paste, 0 when the endpoint could not be reached.
int post_paste(unsigned short port, const std::string& text) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  int status = 0;
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string body = "{\"text\":\"" + text + "\"}";
    const std::string request = "POST /paste HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Type: application/json\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send(s, request.data(), static_cast<int>(request.size()), 0);
    char answer[64] = {};
    if (recv(s, answer, sizeof answer - 1, 0) > 12) status = std::atoi(answer + 9);  // "HTTP/1.1 200"
  }
  closesocket(s);
  return status;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args || count < 3) return 2;
  const unsigned short port = static_cast<unsigned short>(_wtoi(args[1]));
  const std::string text = vx::host::to_utf8(args[2]);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);

  HWND window = CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE | ES_MULTILINE, 0, 0, 400, 200,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!window) return 2;
  SetForegroundWindow(window);
  SetFocus(window);
  auto pump = [] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  };
  pump();

  int status = 0;
  for (int attempt = 0; attempt < 40 && status != 200; ++attempt) {
    status = post_paste(port, text);
    if (status != 200) Sleep(250);
    pump();
  }
  if (status != 200) {
    std::printf("Endpunkt antwortete %d\n", status);
    return 3;
  }

  std::wstring last;
  ULONGLONG stable_since = 0;
  const ULONGLONG until = GetTickCount64() + 30000;
  while (GetTickCount64() < until) {
    pump();
    wchar_t field[4096] = {};
    GetWindowTextW(window, field, 4096);
    if (last != field) {
      last = field;
      stable_since = GetTickCount64();
    } else if (!last.empty() && GetTickCount64() - stable_since >= 500) {
      std::string utf8 = vx::host::to_utf8(last);
      std::fwrite(utf8.data(), 1, utf8.size(), stdout);
      std::printf("\n");
      return 0;
    }
    Sleep(20);
  }
  return 1;
}
