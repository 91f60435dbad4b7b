// The Win32 implementation of the folder lock. A folder cannot carry a
// byte-range lock, so the lock is a named mutex whose name is made of the
// folder's identity (volume serial number and file index): every spelling of
// the folder gives the same name. It lives in the global namespace, so that
// two users of the machine meet on it, and falls back to the session's own
// where the global one is refused. A mutex whose holder died is handed to
// the next waiter as abandoned, which counts as taken. It must contain only
// Win32-specific code.

#include <cstdio>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

namespace {

HANDLE OpenNamedMutex(const FileIdentity& identity) {
  wchar_t suffix[96];
  // A full ReFS identity needs its generation too. Any other identity gives
  // the name it always gave: on NTFS both forms give the same one.
  if (identity.generation == 0) {
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L"orvane42-folder-%llx-%llx",
                  static_cast<unsigned long long>(identity.volume),
                  static_cast<unsigned long long>(identity.index));
  } else {
    std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L"orvane42-folder-%llx-%llx-%llx",
                  static_cast<unsigned long long>(identity.volume),
                  static_cast<unsigned long long>(identity.index),
                  static_cast<unsigned long long>(identity.generation));
  }
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    const std::wstring name = std::wstring(space) + suffix;
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex != nullptr) return mutex;
  }
  return nullptr;
}

}  // namespace

FolderLock::FolderLock(const std::string& /*folder*/, const FileIdentity& identity) {
  if (FaultInjected()) {
    ::SetLastError(ERROR_WRITE_FAULT);
    return;
  }
  if (HANDLE mutex = OpenNamedMutex(identity)) native_ = win32::FromHandle(mutex);
}

FolderLock::~FolderLock() {
  Close();
}

bool FolderLock::TryLock() {
  if (native_ == -1) return false;
  if (FaultInjected()) {
    ::SetLastError(ERROR_WRITE_FAULT);
    return false;
  }
  const DWORD result = ::WaitForSingleObject(win32::ToHandle(native_), 0);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
    held_ = true;
    return true;
  }
  if (result == WAIT_TIMEOUT) ::SetLastError(ERROR_LOCK_VIOLATION);
  return false;
}

bool FolderLock::IsBusy(int code) {
  return code == ERROR_LOCK_VIOLATION;
}

// Kept beside the folder lock's: both say what "held by someone else" is. A
// byte range held by another fails with a lock violation; a slot held by
// share modes, with a sharing violation.
bool LockFile::IsBusy(int code) {
  return code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION;
}

void FolderLock::Close() {
  if (native_ == -1) return;
  if (held_) ::ReleaseMutex(win32::ToHandle(native_));
  ::CloseHandle(win32::ToHandle(native_));
  native_ = -1;
  held_ = false;
}

}  // namespace orvane::platform
