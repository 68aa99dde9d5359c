// The control channel's client on Windows: the user's named pipe, opened only when the process
// serving it runs as this user.
#include "host/control/control_client.h"

#include <windows.h>

#include <algorithm>

#include "host/platform/windows/user_sid.h"

namespace vx::host {

namespace {

// How long a connect waits when every instance of the pipe is busy (the server makes the next
// one right after a client came).
constexpr DWORD kBusyWaitMs = 2000;

}  // namespace

struct ControlClient::Channel {
  HANDLE pipe;
  HANDLE event;  // manual-reset, for the one operation under way
  DWORD answer_limit = INFINITE;
  ~Channel() {
    CloseHandle(pipe);
    CloseHandle(event);
  }
  // Waits for the operation of `ov`, up to `limit`; the bytes moved, or nothing (cancelled when the
  // limit passed, or failed).
  std::optional<DWORD> finish(OVERLAPPED& ov, DWORD limit) {
    DWORD count = 0;
    if (WaitForSingleObject(event, limit) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &ov);
      GetOverlappedResult(pipe, &ov, &count, TRUE);
      return std::nullopt;
    }
    if (!GetOverlappedResult(pipe, &ov, &count, FALSE)) return std::nullopt;
    return count;
  }
};

std::optional<ControlClient> ControlClient::connect(const std::filesystem::path& path) {
  const std::wstring& name = path.native();
  HANDLE pipe = INVALID_HANDLE_VALUE;
  const ULONGLONG deadline = GetTickCount64() + kBusyWaitMs;
  for (;;) {
    // SECURITY_IDENTIFICATION: whoever serves the pipe may learn who calls, never act as this user.
    pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    const ULONGLONG now = GetTickCount64();
    if (GetLastError() != ERROR_PIPE_BUSY || now >= deadline) return std::nullopt;
    WaitNamedPipeW(name.c_str(), static_cast<DWORD>(deadline - now));
  }
  // A pipe of this name made by another user's program first must not hear this user's requests.
  ULONG server_process = 0;
  std::wstring own;
  try {
    own = current_user_sid();
  } catch (const std::exception&) {
  }
  if (!GetNamedPipeServerProcessId(pipe, &server_process) || own.empty() ||
      user_sid_of_process(server_process) != own) {
    CloseHandle(pipe);
    return std::nullopt;
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) {
    CloseHandle(pipe);
    return std::nullopt;
  }
  return ControlClient(std::unique_ptr<Channel>(new Channel{pipe, event}));
}

ControlClient::ControlClient(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
ControlClient::ControlClient(ControlClient&& other) noexcept = default;
ControlClient::~ControlClient() = default;

void ControlClient::set_answer_time_limit(std::chrono::milliseconds limit) {
  channel_->answer_limit = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
}

bool ControlClient::write_all(const std::string& line) {
  for (std::size_t sent = 0; sent < line.size();) {
    OVERLAPPED ov{};
    ov.hEvent = channel_->event;
    if (!WriteFile(channel_->pipe, line.data() + sent, static_cast<DWORD>(line.size() - sent), nullptr, &ov) &&
        GetLastError() != ERROR_IO_PENDING)
      return false;
    auto count = channel_->finish(ov, INFINITE);
    if (!count || *count == 0) return false;
    sent += *count;
  }
  return true;
}

std::size_t ControlClient::read_some(char* buffer, std::size_t size) {
  OVERLAPPED ov{};
  ov.hEvent = channel_->event;
  if (!ReadFile(channel_->pipe, buffer, static_cast<DWORD>(size), nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
    return 0;  // the bridge has gone (ERROR_BROKEN_PIPE) or the pipe failed
  return channel_->finish(ov, channel_->answer_limit).value_or(0);
}

}  // namespace vx::host
