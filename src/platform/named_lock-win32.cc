// The machine-wide lock on Windows: a named mutex (named_lock.h).
#include <windows.h>
#include <sddl.h>

#include "platform/named_lock.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// The rights a taker asks for: to wait on the mutex and to let it go.
constexpr DWORD kTakerAccess = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// Opens the mutex |name|, making it when it is not there yet; nullptr with
// the system's error as the last error.
HANDLE OpenSharedMutex(const std::wstring& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          kNamedLockAccess, SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
  // Only the rights of a taker, which the descriptor gives every taker,
  // whoever made the mutex: CreateMutexW would ask for all rights.
  HANDLE mutex = CreateMutexExW(&attributes, name.c_str(), 0, kTakerAccess);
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
  // Only the machine's namespace excludes runs of other sessions (the
  // scheduler's in session 0, an administrator's at the desktop): a mutex
  // of this name that cannot be opened there leaves the lock unavailable,
  // never replaced by one of this session alone.
  const std::string name = NamedLockName(key);
  HANDLE mutex = OpenSharedMutex(L"Global\\" + Widen(name));
  if (!mutex) {
    *err = "CreateMutex Global\\" + name + ": " + LastErrorText(GetLastError());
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
      *err = "WaitForSingleObject " + name + ": " + LastErrorText(code);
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
