#include "host/control/instance_lock.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/platform/windows/user_sid.h"

namespace vx::host {

namespace {

std::system_error windows_failure(DWORD code, const char* what) {
  return std::system_error(static_cast<int>(code), std::system_category(), what);
}

// "Local\Velantrix.PVSBridge.<SID>.<hash of the path>": a backslash may not appear after the
// namespace, and Windows compares paths without regard to case, so the path enters as a hash
// of its upper-cased form.
std::wstring mutex_name(const std::filesystem::path& file) {
  std::wstring path = file.wstring();
  if (!path.empty()) {
    int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()),
                               nullptr, 0, nullptr, nullptr, 0);
    std::wstring upper(static_cast<std::size_t>(length), L'\0');
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()), upper.data(),
                  length, nullptr, nullptr, 0);
    path = std::move(upper);
  }
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, 64 bits
  for (wchar_t c : path) {
    for (int shift : {0, 8}) {
      hash ^= (static_cast<std::uint16_t>(c) >> shift) & 0xFF;
      hash *= 0x100000001b3ull;
    }
  }
  wchar_t hex[17];
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[i] = L"0123456789abcdef"[hash & 0xF];
  hex[16] = L'\0';
  return L"Local\\Velantrix.PVSBridge." + current_user_sid() + L"." + hex;
}

// How the owner thread's attempt ended.
struct Outcome {
  bool held = false;
  DWORD error = 0;  // the failed call's code; 0 when the lock was taken or another holder kept it
  const char* call = "";
};

}  // namespace

// The thread that owns the mutex, and the event that tells it to let go.
struct InstanceLock::Held {
  HANDLE release = nullptr;
  std::thread owner;
  Held() = default;
  ~Held() {
    if (!release) return;
    SetEvent(release);
    if (owner.joinable()) owner.join();
    CloseHandle(release);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file,
                                                  std::chrono::milliseconds patience) {
  const std::wstring name = mutex_name(file);
  auto held = std::make_unique<Held>();
  held->release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!held->release) throw windows_failure(GetLastError(), "CreateEventW");

  std::promise<Outcome> outcome;
  std::future<Outcome> answer = outcome.get_future();
  const DWORD wait = static_cast<DWORD>(std::clamp<long long>(patience.count(), 0, INFINITE - 1));
  HANDLE release = held->release;
  // The promise travels with the thread: it may still be inside set_value when acquire returns.
  held->owner = std::thread([name, wait, release, outcome = std::move(outcome)]() mutable {
    // Opens the mutex when another process has it (ERROR_ALREADY_EXISTS): then its holder, if
    // any, is waited for like any other.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) {
      outcome.set_value({false, GetLastError(), "CreateMutexW"});
      return;
    }
    DWORD result = WaitForSingleObject(mutex, wait);
    // WAIT_ABANDONED: the previous holder ended without letting go, so that bridge is gone and
    // this one takes over (the mutex is owned now, as after WAIT_OBJECT_0).
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
      Outcome failed{false, result == WAIT_TIMEOUT ? 0 : GetLastError(), "WaitForSingleObject"};
      CloseHandle(mutex);
      outcome.set_value(failed);
      return;
    }
    outcome.set_value({true, 0, ""});
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  Outcome result = answer.get();
  if (result.held) return InstanceLock(std::move(held));
  held->owner.join();
  if (result.error != 0) throw windows_failure(result.error, result.call);
  return std::nullopt;
}

InstanceLock::InstanceLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
InstanceLock::InstanceLock(InstanceLock&& other) noexcept = default;
InstanceLock::~InstanceLock() = default;

}  // namespace vx::host
