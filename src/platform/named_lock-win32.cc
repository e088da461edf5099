// The machine-wide lock on Windows: a named mutex (named_lock.h).
#include <windows.h>
#include <sddl.h>

#include "platform/named_lock.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// A mutex made by one user opens for another only when its access rules
// say so: every signed-in user, services included, may wait on it.
HANDLE CreateSharedMutex(const std::wstring& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;;GA;;;AU)", SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  HANDLE mutex = CreateMutexW(&attributes, FALSE, name.c_str());
  DWORD code = GetLastError();
  LocalFree(descriptor);
  SetLastError(code);
  return mutex;
}

}  // namespace

struct NamedLock::State {
  HANDLE mutex = nullptr;
};

NamedLock::NamedLock() : state_(std::make_unique<State>()) {}

NamedLock::~NamedLock() { Release(); }

NamedLock::Result NamedLock::TryTake(std::string_view key, std::string* err) {
  Release();
  const std::wstring name = Widen(NamedLockName(key));
  HANDLE mutex = CreateSharedMutex(L"Global\\" + name);
  if (!mutex && GetLastError() == ERROR_ACCESS_DENIED)
    mutex = CreateSharedMutex(L"Local\\" + name);
  if (!mutex) {
    *err = "CreateMutex " + NamedLockName(key) + ": " +
           LastErrorText(GetLastError());
    return Result::kFailed;
  }
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // the last holder ended without letting go
      state_->mutex = mutex;
      return Result::kTaken;
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      return Result::kBusy;
    default: {
      DWORD code = GetLastError();
      CloseHandle(mutex);
      *err = "WaitForSingleObject " + NamedLockName(key) + ": " +
             LastErrorText(code);
      return Result::kFailed;
    }
  }
}

bool NamedLock::Held() const { return state_->mutex != nullptr; }

void NamedLock::Release() {
  if (!state_->mutex) return;
  ReleaseMutex(state_->mutex);
  CloseHandle(state_->mutex);
  state_->mutex = nullptr;
}

}  // namespace platform
