// The Win32 implementation of the looks that tell a failure from an absence:
// what a path names, which file it is, and whether it is read-only. It must
// contain only Win32-specific code.

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

namespace {

[[noreturn]] void RaiseExamineFailure(const std::string& path, DWORD code) {
  throw EInOutError(Format("Cannot examine \"%s\" : %d", {path, static_cast<unsigned>(code)}),
                    static_cast<int>(code));
}

// Only these say that nothing is there; anything else (access denied, a
// sharing violation, a device that does not answer) says that nobody knows.
bool NamesNothing(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

// What the system knows of the entry the path leads to, links followed;
// false when the path names nothing, raises when the look fails. Reading
// attributes needs no sharing: no other opener can keep this open out.
bool ExamineTarget(const std::string& path, PathEncoding encoding,
                   BY_HANDLE_FILE_INFORMATION& info) {
  if (FaultInjected()) RaiseExamineFailure(path, ERROR_IO_DEVICE);
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Backup semantics let a folder open like a file.
  const win32::ScopedKernelHandle entry(
      ::CreateFileW(win32::SystemPath(path, encoding).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry) {
    const DWORD code = ::GetLastError();
    if (NamesNothing(code)) return false;
    RaiseExamineFailure(path, code);
  }
  if (::GetFileInformationByHandle(entry.Get(), &info) == FALSE) {
    RaiseExamineFailure(path, ::GetLastError());
  }
  return true;
}

}  // namespace

EntryKind LookAt(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) RaiseExamineFailure(path, ERROR_IO_DEVICE);
  if (path.empty()) return EntryKind::kMissing;
  const DWORD attributes = ::GetFileAttributesW(win32::SystemPath(path, encoding).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (NamesNothing(code)) return EntryKind::kMissing;
    RaiseExamineFailure(path, code);
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::kOther;
  return EntryKind::kFile;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (path.empty() || !ExamineTarget(path, PathEncoding::kUtf8, info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

bool IsReadOnlyFile(const std::string& path, PathEncoding encoding) {
  BY_HANDLE_FILE_INFORMATION info{};
  return !path.empty() && ExamineTarget(path, encoding, info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace orvane::platform
