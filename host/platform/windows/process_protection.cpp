#include "host/app/process_protection.h"

#include <aclapi.h>
#include <windows.h>

#include <vector>

// MinGW's werapi.h lacks the flags; kernel32 has the function.
extern "C" HRESULT WINAPI WerSetFlags(DWORD flags);

namespace vx::host {

namespace {

constexpr DWORD kWerNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP

// The process's own user may still wait for it, ask its identity (the control channel's client
// checks the bridge by it) and end it (Task Manager); reading or writing its memory, injecting a
// thread or duplicating its handles needs the administrator, or this user changing the rule
// first (an owner keeps that right), which no ordinary program does.
void restrict_process_access() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const bool have_user = size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!have_user) return;
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;

  EXPLICIT_ACCESSW allow{};
  allow.grfAccessPermissions = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE;
  allow.grfAccessMode = SET_ACCESS;
  allow.grfInheritance = NO_INHERITANCE;
  allow.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  allow.Trustee.TrusteeType = TRUSTEE_IS_USER;
  allow.Trustee.ptstrName = static_cast<LPWSTR>(user);
  PACL acl = nullptr;
  if (::SetEntriesInAclW(1, &allow, nullptr, &acl) != ERROR_SUCCESS) return;
  ::SetSecurityInfo(::GetCurrentProcess(), SE_KERNEL_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
  ::LocalFree(acl);
}

}  // namespace

void protect_process_memory() {
  // A crash report leaves the heap (keys, records) out of its dump, and no dialog waits on a
  // desktop nobody watches.
  ::WerSetFlags(kWerNoHeap);
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  restrict_process_access();
}

}  // namespace vx::host
