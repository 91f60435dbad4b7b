// The Win32 implementation of the looks that tell a failure from an absence:
// what a path names, which file it is, and whether it is read-only. It must
// contain only Win32-specific code.

#include <cstring>
#include <cwchar>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_identity.h"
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

// The entry the path leads to, links followed, open for looks at its
// attributes; a closed handle when the path names nothing, raises when the
// look fails. Reading attributes needs no sharing: no other opener can keep
// this open out.
win32::ScopedKernelHandle OpenTarget(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) RaiseExamineFailure(path, ERROR_IO_DEVICE);
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Backup semantics let a folder open like a file.
  win32::ScopedKernelHandle entry(
      ::CreateFileW(win32::SystemPath(path, encoding).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry) {
    const DWORD code = ::GetLastError();
    if (!NamesNothing(code)) RaiseExamineFailure(path, code);
  }
  return entry;
}

// What the system knows of the entry the path leads to, links followed;
// false when the path names nothing, raises when the look fails.
bool ExamineTarget(const std::string& path, PathEncoding encoding,
                   BY_HANDLE_FILE_INFORMATION& info) {
  const win32::ScopedKernelHandle entry = OpenTarget(path, encoding);
  if (!entry) return false;
  if (::GetFileInformationByHandle(entry.Get(), &info) == FALSE) {
    RaiseExamineFailure(path, ::GetLastError());
  }
  return true;
}

std::uint64_t IndexOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
}

// A file of a network share: its file system name is the server's (an SMB
// server says "NTFS"), and its index is whatever the server makes of it.
// Only a redirector answers this query; a local file system refuses it.
bool IsRemote(HANDLE handle) {
  FILE_REMOTE_PROTOCOL_INFO remote{};
  return ::GetFileInformationByHandleEx(handle, FileRemoteProtocolInfo, &remote, sizeof remote) !=
         FALSE;
}

enum class FileSystem { kNtfs, kRefs, kOther };

DWORD FileSystemOf(HANDLE handle, FileSystem& kind) {
  wchar_t name[MAX_PATH + 1] = {};
  if (::GetVolumeInformationByHandleW(handle, nullptr, 0, nullptr, nullptr, nullptr, name,
                                      MAX_PATH + 1) == FALSE) {
    return ::GetLastError();
  }
  kind = FileSystem::kOther;
  if (::_wcsicmp(name, L"NTFS") == 0) kind = FileSystem::kNtfs;
  if (::_wcsicmp(name, L"ReFS") == 0) kind = FileSystem::kRefs;
  return 0;
}

// ReFS ids are 128 bits; the 64-bit index of GetFileInformationByHandle is
// not unique there.
DWORD ReadRefsId(HANDLE handle, FileIdentity& identity) {
  FILE_ID_INFO id{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id) == FALSE) {
    return ::GetLastError();
  }
  static_assert(sizeof id.FileId.Identifier == 2 * sizeof(std::uint64_t));
  std::memcpy(&identity.index, id.FileId.Identifier, sizeof identity.index);
  std::memcpy(&identity.generation, id.FileId.Identifier + sizeof identity.index,
              sizeof identity.generation);
  return 0;
}

}  // namespace

namespace win32 {

bool RunningUnderWine() {
  // Wine's ntdll exports its version; Windows' never does.
  static const bool under_wine = [] {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return under_wine;
}

DWORD ReadFullIdentity(HANDLE handle, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle, &info) == FALSE) return ::GetLastError();
  FileIdentity full{info.dwVolumeSerialNumber, IndexOf(info)};
  // Wine gives the Linux inode number as the file index, and says "NTFS"
  // of its drives: a folder made again gets the old folder's index on ext4.
  // Nothing there tells the two apart.
  if (RunningUnderWine() || IsRemote(handle)) {
    identity = full;
    return 0;
  }
  FileSystem kind = FileSystem::kOther;
  if (const DWORD code = FileSystemOf(handle, kind); code != 0) return code;
  if (kind == FileSystem::kRefs) {
    if (const DWORD code = ReadRefsId(handle, full); code != 0) return code;
  }
  // NTFS's index holds the MFT record's sequence number, raised each time
  // the record is used again. FAT's index is the place of the entry in its
  // folder, used again at once; others promise nothing.
  full.lasting = kind != FileSystem::kOther;
  identity = full;
  return 0;
}

}  // namespace win32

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
  return FileIdentity{info.dwVolumeSerialNumber, IndexOf(info)};
}

std::optional<FileIdentity> FullIdentityOf(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const win32::ScopedKernelHandle entry = OpenTarget(path, PathEncoding::kUtf8);
  if (!entry) return std::nullopt;
  FileIdentity identity;
  if (const DWORD code = win32::ReadFullIdentity(entry.Get(), identity); code != 0) {
    RaiseExamineFailure(path, code);
  }
  return identity;
}

bool IsReadOnlyFile(const std::string& path, PathEncoding encoding) {
  BY_HANDLE_FILE_INFORMATION info{};
  return !path.empty() && ExamineTarget(path, encoding, info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

}  // namespace orvane::platform
