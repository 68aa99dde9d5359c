#pragma once

#include <string>
#include <vector>

namespace vx::test {

// The login collection of the session's gnome-keyring (the one scripts/with-session.sh starts
// and unlocks), locked through the Secret Service API for as long as this object lives, as a
// desktop's screen lock or a keyring that was never unlocked at login would leave it. Unlocking
// takes the session's password, as the desktop's login does; the destructor unlocks again, so
// the tests after it find the keyring as they expect it.
class LockedKeyring {
 public:
  LockedKeyring();
  ~LockedKeyring();
  LockedKeyring(const LockedKeyring&) = delete;
  LockedKeyring& operator=(const LockedKeyring&) = delete;

  void unlock();
  // The object paths of the items whose attribute "name" has this value, locked or not, as the
  // Secret Service lists them.
  static std::vector<std::string> items_named(const std::string& name);

 private:
  bool locked_ = false;
};

}  // namespace vx::test
