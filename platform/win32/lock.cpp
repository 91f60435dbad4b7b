// The Win32 implementation of advisory file locks. It must contain only
// Win32-specific code.
//
// Each slot is a file of its own beside the lock file ("<lock file>.<slot>"),
// held by share modes: a shared holder keeps it open letting others read and
// write, an exclusive holder keeps it open letting nobody in, and an open
// that conflicts fails with a sharing violation. Byte-range locks would do
// for a process's own holds, but they die with the process that took them
// and cannot be inherited; a handle can, so a started program can hold a
// slot after its launcher has gone. The system lets go of a hold when the
// last handle closes, also when the process dies.
//
// Nobody reads or writes these files: only who has them open matters.

#include <string>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_identity.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

using win32::FromHandle;
using win32::ToHandle;

namespace {

// How often a waiting Lock tries again: share modes have no wait of their own.
constexpr unsigned kRetryMilliseconds = 10;

// Opens one of the lock's files, creating it when missing. A link or a
// folder at the name is opened as itself and refused, never followed. The
// handle is never inherited unless asked for. Share modes govern reading,
// writing and deleting only: a handle that may also set the file's times
// conflicts with nobody.
win32::ScopedKernelHandle OpenLockPart(const std::string& path, DWORD share,
                                       DWORD access = GENERIC_READ) {
  win32::ScopedKernelHandle file(
      ::CreateFileW(win32::SystemPath(path, PathEncoding::kUtf8).c_str(), access, share, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file) return file;
  if (::GetFileInformationByHandle(file.Get(), &info) == FALSE ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return file;
}

std::string SlotPath(const std::string& lock_path, unsigned slot) {
  return lock_path + "." + std::to_string(slot);
}

[[noreturn]] void RaiseExamineFailure(const std::string& path, DWORD code) {
  throw EInOutError(Format("Cannot examine \"%s\" : %d", {path, static_cast<unsigned>(code)}),
                    static_cast<int>(code));
}

bool NamesNothing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

[[noreturn]] void RaiseHoldFailure(const std::string& path, DWORD code) {
  throw EInOutError(Format("Cannot hold \"%s\" : %d", {path, static_cast<unsigned>(code)}),
                    static_cast<int>(code));
}

DWORD ShareFor(bool exclusive) {
  return exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

}  // namespace

InheritedSlotHold::~InheritedSlotHold() {
  // A started program's inherited copy keeps the hold.
  win32::ScopedKernelHandle(ToHandle(native_)).Reset();
}

InheritedSlotHold& InheritedSlotHold::operator=(InheritedSlotHold&& other) noexcept {
  if (this != &other) {
    win32::ScopedKernelHandle(ToHandle(native_)).Reset();
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

LockFile::LockFile(const std::string& path) : path_(path) {
  if (FaultInjected()) {
    ::SetLastError(ERROR_IO_DEVICE);
    return;
  }
  // Every other launcher opens the same file. Deletion is not shared: while
  // a launcher holds the file open, nobody can delete, rename or replace it
  // (a cleaner of the temporary folder gets a sharing violation). The file
  // lies beside the work folder, not in it: an open file in a folder would
  // keep the folder from being renamed. Its times are set by Refresh.
  win32::ScopedKernelHandle file =
      OpenLockPart(path, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ | FILE_WRITE_ATTRIBUTES);
  if (file) native_ = FromHandle(file.Release());
}

LockFile::~LockFile() {
  Close();
}

bool LockFile::IsOpen() const {
  return native_ != FromHandle(INVALID_HANDLE_VALUE);
}

bool LockFile::Lock(unsigned slot, bool exclusive, bool wait) {
  if (!IsOpen() || slot >= kSlots) return false;
  // What this object held goes first: its own open would conflict with it.
  Unlock(slot);
  if (FaultInjected()) {
    ::SetLastError(ERROR_IO_DEVICE);
    return false;
  }
  for (;;) {
    win32::ScopedKernelHandle part = OpenLockPart(SlotPath(path_, slot), ShareFor(exclusive));
    if (part) {
      slot_handles_[slot] = FromHandle(part.Release());
      locked_[slot] = true;
      return true;
    }
    if (!wait || ::GetLastError() != ERROR_SHARING_VIOLATION) return false;
    ::Sleep(kRetryMilliseconds);
  }
}

void LockFile::Unlock(unsigned slot) {
  if (!IsOpen() || slot >= kSlots || !locked_[slot]) return;
  // A release that fails leaves the slot held until the lock file is closed.
  if (FaultInjected()) return;
  win32::ScopedKernelHandle(ToHandle(slot_handles_[slot])).Reset();
  slot_handles_[slot] = -1;
  locked_[slot] = false;
}

void LockFile::Close() {
  if (!IsOpen()) return;
  for (unsigned slot = 0; slot < kSlots; ++slot) {
    win32::ScopedKernelHandle(ToHandle(slot_handles_[slot])).Reset();
    slot_handles_[slot] = -1;
    locked_[slot] = false;
  }
  ::CloseHandle(ToHandle(native_));
  native_ = FromHandle(INVALID_HANDLE_VALUE);
}

InheritedSlotHold LockFile::HoldForStartedProgram(unsigned slot) {
  if (!IsOpen() || slot >= kSlots) RaiseHoldFailure(path_, ERROR_INVALID_HANDLE);
  if (FaultInjected()) RaiseHoldFailure(path_, ERROR_IO_DEVICE);
  // Not inheritable yet: StartProcess makes it so for the start only.
  win32::ScopedKernelHandle part = OpenLockPart(SlotPath(path_, slot), ShareFor(false));
  if (!part) RaiseHoldFailure(path_, ::GetLastError());
  return InheritedSlotHold(FromHandle(part.Release()));
}

FileIdentity LockFile::Identity() const {
  if (!IsOpen()) RaiseExamineFailure(path_, ERROR_INVALID_HANDLE);
  if (FaultInjected()) RaiseExamineFailure(path_, ERROR_IO_DEVICE);
  FileIdentity identity;
  if (const DWORD code = win32::ReadFullIdentity(ToHandle(native_), identity); code != 0) {
    RaiseExamineFailure(path_, code);
  }
  return identity;
}

bool LockFile::PathStillNamesIt() const {
  const FileIdentity held = Identity();
  if (FaultInjected()) RaiseExamineFailure(path_, ERROR_IO_DEVICE);
  // The name itself, a link not followed. Reading attributes conflicts with
  // no holder's share mode.
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const win32::ScopedKernelHandle named(::CreateFileW(
      win32::SystemPath(path_, PathEncoding::kUtf8).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!named) {
    const DWORD code = ::GetLastError();
    if (NamesNothing(code)) return false;
    RaiseExamineFailure(path_, code);
  }
  FileIdentity identity;
  if (const DWORD code = win32::ReadFullIdentity(named.Get(), identity); code != 0) {
    RaiseExamineFailure(path_, code);
  }
  return identity == held;
}

bool LockFile::Refresh() {
  if (!IsOpen()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (FaultInjected()) {
    ::SetLastError(ERROR_IO_DEVICE);
    return false;
  }
  // Both times: cleaners judge by either.
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return ::SetFileTime(ToHandle(native_), nullptr, &now, &now) != FALSE;
}

}  // namespace orvane::platform
