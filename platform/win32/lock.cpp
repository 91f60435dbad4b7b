// The Win32 implementation of advisory file locks (LockFileEx on one byte
// per slot). It must contain only Win32-specific code.
//
// Nobody reads or writes the file: only the locks matter. The system
// releases them when the handle closes, also when the process dies.

#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

using win32::FromHandle;
using win32::ToHandle;

namespace {

constexpr DWORD kSlotLength = 1;

}  // namespace

LockFile::LockFile(const std::string& path) {
  // Every other launcher opens the same file; it is never deleted, so no
  // sharing of deletion is needed. The file lies beside the work folder, not
  // in it: an open file in a folder would keep the folder from being renamed.
  // A link at the name is opened as itself and refused, never followed.
  win32::ScopedKernelHandle file(::CreateFileW(
      win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || ::GetFileInformationByHandle(file.Get(), &info) == FALSE ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return;
  }
  native_ = FromHandle(file.Release());
}

LockFile::~LockFile() {
  Close();
}

bool LockFile::IsOpen() const {
  return native_ != FromHandle(INVALID_HANDLE_VALUE);
}

bool LockFile::Lock(unsigned slot, bool exclusive, bool wait) {
  if (!IsOpen() || slot >= kSlots) return false;
  // A second LockFileEx on the same range would add a lock rather than
  // change the one held (and an exclusive one would wait for our own shared
  // one): the old lock goes first.
  Unlock(slot);
  DWORD flags = exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  OVERLAPPED start{};
  start.Offset = slot;
  if (::LockFileEx(ToHandle(native_), flags, 0, kSlotLength, 0, &start) == FALSE) return false;
  locked_[slot] = true;
  return true;
}

void LockFile::Unlock(unsigned slot) {
  if (!IsOpen() || slot >= kSlots || !locked_[slot]) return;
  OVERLAPPED start{};
  start.Offset = slot;
  ::UnlockFileEx(ToHandle(native_), 0, kSlotLength, 0, &start);
  locked_[slot] = false;
}

void LockFile::Close() {
  if (!IsOpen()) return;
  for (unsigned slot = 0; slot < kSlots; ++slot) Unlock(slot);
  ::CloseHandle(ToHandle(native_));
  native_ = FromHandle(INVALID_HANDLE_VALUE);
}

}  // namespace orvane::platform
