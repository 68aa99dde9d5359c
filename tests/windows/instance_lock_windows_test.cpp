// One bridge per user on Windows: the named mutex held by another object or another process keeps
// a second bridge out until its holder lets go, ends or is killed.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host/control/instance_lock.h"
#include "tests/support/windows/self_as_child.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A lock path of this run: the mutex's name comes from it, so runs and tests stay apart.
fs::path lock_path(const std::wstring& file) {
  return fs::path(L"C:\\users\\Public\\Velantrix-Test-" + std::to_wstring(GetCurrentProcessId()) + L"\\" + file);
}

// A child process of this program that holds the lock of `path` until told to let go.
class HoldingChild {
 public:
  explicit HoldingChild(const fs::path& path) {
    const std::wstring tag = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count_);
    const std::wstring ready_name = L"Local\\vx-test-lock-ready-" + tag;
    const std::wstring release_name = L"Local\\vx-test-lock-release-" + tag;
    ready_ = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    release_ = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
    started_ = test::start_self(L"InstanceLockChild.*",
                                {{L"VX_LOCK_CHILD_PATH", path.native()},
                                 {L"VX_LOCK_CHILD_READY", ready_name},
                                 {L"VX_LOCK_CHILD_RELEASE", release_name}},
                                process_);
  }
  ~HoldingChild() {
    if (process_.hProcess) {
      TerminateProcess(process_.hProcess, 99);
      test::finish_child(process_);
    }
    CloseHandle(ready_);
    CloseHandle(release_);
  }

  // True once the child holds the lock.
  bool holds() {
    if (!started_) return false;
    HANDLE both[] = {ready_, process_.hProcess};
    return WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0;
  }
  void let_go() { SetEvent(release_); }
  void kill() {
    TerminateProcess(process_.hProcess, 99);
    WaitForSingleObject(process_.hProcess, 60000);
  }
  DWORD exit_code() { return test::finish_child(process_); }

 private:
  static inline int count_ = 0;
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// As on Linux: a second object of the same process is kept out as well (a mutex taken twice by
// one thread would simply be owned twice), and the path only names the mutex.
TEST(InstanceLockWindows, OneHolderAtATimeWithinTheProcess) {
  const fs::path path = lock_path(L"bridge.lock");
  auto first = InstanceLock::acquire(path, 0ms);
  ASSERT_TRUE(first);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(InstanceLock::acquire(path, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms) << "waits for a bridge that is just ending";
  std::jthread release([&] {
    std::this_thread::sleep_for(100ms);
    first.reset();  // on another thread than the one that took it
  });
  auto later = InstanceLock::acquire(path, 5s);
  release.join();
  EXPECT_TRUE(later);
  EXPECT_FALSE(fs::exists(path.parent_path())) << "nothing is created on disk";
}

// Windows compares paths without regard to case: the same file in other letters is the same lock,
// another file another one.
TEST(InstanceLockWindows, ThePathNamesTheLockWithoutRegardToCase) {
  auto held = InstanceLock::acquire(lock_path(L"Bridge.LOCK"), 0ms);
  ASSERT_TRUE(held);
  EXPECT_FALSE(InstanceLock::acquire(lock_path(L"bridge.lock"), 0ms));
  EXPECT_TRUE(InstanceLock::acquire(lock_path(L"other.lock"), 0ms));
}

TEST(InstanceLockWindows, AnotherProcessKeepsItUntilItLetsGo) {
  const fs::path path = lock_path(L"process.lock");
  HoldingChild child(path);
  ASSERT_TRUE(child.holds());
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(InstanceLock::acquire(path, 300ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

  std::jthread release([&] {
    std::this_thread::sleep_for(100ms);
    child.let_go();
  });
  auto taken = InstanceLock::acquire(path, 20s);
  release.join();
  EXPECT_TRUE(taken) << "the holder ended its lock within the patience";
  EXPECT_EQ(child.exit_code(), 0u);
}

// A bridge killed while holding the lock is gone: the next one takes over, whether it was
// already waiting (the mutex is abandoned) or comes after (the mutex went with the last handle).
TEST(InstanceLockWindows, AKilledHolderIsTakenOver) {
  for (bool waiting : {true, false}) {
    SCOPED_TRACE(waiting ? "killed while the next one waits" : "killed before the next one tries");
    const fs::path path = lock_path(waiting ? L"killed-waiting.lock" : L"killed-before.lock");
    HoldingChild child(path);
    ASSERT_TRUE(child.holds());
    ASSERT_FALSE(InstanceLock::acquire(path, 0ms));
    bool taken = false;
    if (waiting) {
      std::jthread killer([&] {
        std::this_thread::sleep_for(200ms);
        child.kill();
      });
      taken = InstanceLock::acquire(path, 20s).has_value();
      killer.join();
    } else {
      child.kill();
      taken = InstanceLock::acquire(path, 0ms).has_value();
    }
    EXPECT_TRUE(taken);
  }
}

// The child of the tests above; does nothing when run on its own.
TEST(InstanceLockChild, HoldsUntilReleased) {
  const std::wstring path = test::environment_value(L"VX_LOCK_CHILD_PATH");
  if (path.empty()) GTEST_SKIP() << "started by the InstanceLockWindows tests";
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, test::environment_value(L"VX_LOCK_CHILD_READY").c_str());
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, test::environment_value(L"VX_LOCK_CHILD_RELEASE").c_str());
  ASSERT_TRUE(ready && release);
  auto held = InstanceLock::acquire(fs::path(path), 5s);
  ASSERT_TRUE(held);
  SetEvent(ready);
  EXPECT_EQ(WaitForSingleObject(release, 60000), WAIT_OBJECT_0);
  CloseHandle(ready);
  CloseHandle(release);
}

}  // namespace
}  // namespace vx::host
