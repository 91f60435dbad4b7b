// The Win32 implementation of the folder and file-entry primitives. It must
// contain only Win32-specific code.

#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault_seam.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

namespace {

// Attributes that keep an entry out of a listing unless the mask asks for them.
constexpr std::uint32_t kSpecialAttributes =
    kAttrHidden | kAttrSystem | kAttrVolumeId | kAttrFolder;

// What a primitive the fault seam fails gives back.
bool FailedBySeam() {
  ::SetLastError(ERROR_IO_DEVICE);
  return false;
}

DWORD AttributesOf(const std::string& path, PathEncoding encoding) {
  if (path.empty()) return INVALID_FILE_ATTRIBUTES;
  return ::GetFileAttributesW(win32::SystemPath(path, encoding).c_str());
}

// The last-write time in local time as DOS date << 16 | DOS time; 0 when it
// has no DOS form (before 1980 or after 2107).
std::uint32_t DosTimeOf(const FILETIME& utc) {
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (::FileTimeToLocalFileTime(&utc, &local) == FALSE ||
      ::FileTimeToDosDateTime(&local, &date, &time) == FALSE) {
    return 0;
  }
  return static_cast<std::uint32_t>(date) << 16 | time;
}

template <typename FindData>
void FillEntry(const FindData& data, std::string name, FolderEntry& entry) {
  entry.name = std::move(name);
  entry.attributes = data.dwFileAttributes;
  entry.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 |
                                         data.nFileSizeLow);
  entry.dos_time = DosTimeOf(data.ftLastWriteTime);
}

}  // namespace

bool FileIsPresent(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return FailedBySeam();
  const DWORD attributes = AttributesOf(path, encoding);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FolderIsPresent(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return FailedBySeam();
  const DWORD attributes = AttributesOf(path, encoding);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsSymbolicLink(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return FailedBySeam();
  const std::string bare = WithoutFinalSeparators(path);
  const DWORD attributes = AttributesOf(bare, encoding);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool CreateOneFolder(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return FailedBySeam();
  return ::CreateDirectoryW(win32::SystemPath(path, encoding).c_str(), nullptr) != FALSE;
}

bool IsMissingDrive(const std::string& path) {
  if (path.size() < 2 || path[1] != ':' || std::isalpha(static_cast<unsigned char>(path[0])) == 0) {
    return false;
  }
  const int drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
  return (::GetLogicalDrives() & (1UL << drive)) == 0;
}

bool RemoveFile(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return FailedBySeam();
  return ::DeleteFileW(win32::SystemPath(path, encoding).c_str()) != FALSE;
}

bool RemoveEmptyFolder(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return FailedBySeam();
  return ::RemoveDirectoryW(win32::SystemPath(path, encoding).c_str()) != FALSE;
}

bool RenameFolder(const std::string& from, const std::string& to) {
  if (FaultInjected()) return FailedBySeam();
  const std::string source = WithoutFinalSeparators(from);
  const std::string target = WithoutFinalSeparators(to);
  // Without MOVEFILE_REPLACE_EXISTING an existing name makes it fail. A folder
  // that holds a file someone has open cannot be renamed: it stays whole.
  return ::MoveFileExW(win32::SystemPath(source, PathEncoding::kUtf8).c_str(),
                       win32::SystemPath(target, PathEncoding::kUtf8).c_str(), 0) != FALSE;
}

bool SetFileDosTime(const std::string& path, std::uint32_t dos_date_time, PathEncoding encoding) {
  if (FaultInjected()) return FailedBySeam();
  FILETIME local{};
  FILETIME utc{};
  if (::DosDateTimeToFileTime(static_cast<WORD>(dos_date_time >> 16),
                              static_cast<WORD>(dos_date_time & 0xFFFF), &local) == FALSE ||
      ::LocalFileTimeToFileTime(&local, &utc) == FALSE) {
    return false;
  }
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
  const win32::ScopedKernelHandle file(
      ::CreateFileW(win32::SystemPath(path, encoding).c_str(), FILE_WRITE_ATTRIBUTES, kShare,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && ::SetFileTime(file.Get(), nullptr, nullptr, &utc) != FALSE;
}

// --- Listing ---------------------------------------------------------------

// FindFirstFile has already found the first entry when the listing starts;
// it waits in the find data until Next gives it out.
struct FolderListing::State {
  win32::ScopedFindHandle search;
  std::uint32_t mask = 0;
  bool first_pending = true;
  WIN32_FIND_DATAW found{};

  bool Advance() {
    if (first_pending) {
      first_pending = false;
      return true;
    }
    return ::FindNextFileW(search.Get(), &found) != FALSE;
  }

  [[nodiscard]] DWORD Attributes() const { return found.dwFileAttributes; }

  void Fill(FolderEntry& entry) const { FillEntry(found, win32::Narrow(found.cFileName), entry); }
};

FolderListing::FolderListing(const std::string& pattern, std::uint32_t mask,
                             PathEncoding encoding) {
  if (FaultInjected()) return;
  auto state = std::make_unique<State>();
  state->mask = mask;
  // Both path forms are UTF-8 (see win32::SystemPath): the zip library's
  // paths list through the wide calls too, so that no name loses a character.
  static_cast<void>(encoding);
  state->search =
      win32::ScopedFindHandle(::FindFirstFileW(win32::Widen(pattern).c_str(), &state->found));
  if (state->search) state_ = state.release();
}

bool FolderListing::Next(FolderEntry& entry) {
  if (state_ == nullptr) return false;
  if (FaultInjected()) {
    failed_ = true;
    return false;
  }
  while (state_->Advance()) {
    // Entries with a special attribute are listed only when the mask asks for it.
    if ((state_->Attributes() & kSpecialAttributes & ~state_->mask) != 0) continue;
    state_->Fill(entry);
    return true;
  }
  return false;
}

void FolderListing::Close() {
  delete state_;
  state_ = nullptr;
}

// --- Removal through handles -------------------------------------------------

namespace {

// Access and sharing of a folder held open while its tree is removed: nobody
// may rename or delete it meanwhile, so the paths through it stay its own.
// It asks for no delete access itself: the listing opens the folder again
// without sharing delete, and would be refused.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kPinnedSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A link or junction is opened itself, never what it leads to.
constexpr DWORD kOpenItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool IsRealFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

DWORD AttributesOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) != FALSE ? info.dwFileAttributes
                                                              : INVALID_FILE_ATTRIBUTES;
}

// Marks the opened entry for deletion when its last handle closes.
bool DeleteByHandle(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
}

// A read-only file cannot be deleted; the attribute goes first.
bool ClearReadOnly(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == FALSE) {
    return false;
  }
  basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

}  // namespace

struct RemovalFolder::State {
  win32::ScopedKernelHandle handle;
  std::wstring path;  // long form, ending in "\"
};

RemovalFolder::~RemovalFolder() {
  delete state_;
}

RemovalFolder RemovalFolder::OpenParentOf(const std::string& path, std::string& name) {
  RemovalFolder parent;
  const std::wstring full = win32::LongForm(win32::Widen(WithoutFinalSeparators(path)));
  const std::size_t cut = full.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return parent;
  name = win32::Narrow(full.substr(cut + 1));
  if (name.empty() || name == "." || name == "..") return parent;
  std::wstring folder = full.substr(0, cut + 1);
  // The caller's own path: it is followed and shared with everyone.
  win32::ScopedKernelHandle handle(
      ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (handle) parent.state_ = new State{std::move(handle), std::move(folder)};
  return parent;
}

RemovalFolder RemovalFolder::OpenChild(const std::string& name) {
  RemovalFolder child;
  if (state_ == nullptr) return child;
  // The user's temporary folder is his own on Windows: no other user's
  // folder can lie in it, and only links and junctions need refusing.
  const std::wstring path = state_->path + win32::Widen(name);
  win32::ScopedKernelHandle handle(::CreateFileW(path.c_str(), kFolderAccess, kPinnedSharing,
                                                 nullptr, OPEN_EXISTING, kOpenItself, nullptr));
  if (!handle || !IsRealFolder(AttributesOfHandle(handle.Get()))) return child;
  child.state_ = new State{std::move(handle), path + L"\\"};
  return child;
}

bool RemovalFolder::List(std::vector<RemovalEntry>& entries) {
  if (state_ == nullptr) return false;
  WIN32_FIND_DATAW data{};
  const win32::ScopedFindHandle search(::FindFirstFileW((state_->path + L"*").c_str(), &data));
  if (!search) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    entries.push_back({win32::Narrow(name), IsRealFolder(data.dwFileAttributes)});
  } while (::FindNextFileW(search.Get(), &data) != FALSE);
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

bool RemovalFolder::RemoveChild(const std::string& name) {
  if (state_ == nullptr) return false;
  const std::wstring path = state_->path + win32::Widen(name);
  const win32::ScopedKernelHandle handle(
      ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    kOpenItself, nullptr));
  if (!handle) return false;
  const DWORD attributes = AttributesOfHandle(handle.Get());
  // A real folder is emptied first, through OpenChild, never deleted as an entry.
  if (attributes == INVALID_FILE_ATTRIBUTES || IsRealFolder(attributes)) return false;
  return ClearReadOnly(handle.Get(), attributes) && DeleteByHandle(handle.Get());
}

bool RemovalFolder::RemoveEmptyChild(RemovalFolder&& child, const std::string& name) {
  // The folder's own handle goes first; the name is then taken away in the
  // pinned parent. Whatever was put at the name meanwhile, RemoveDirectory
  // removes a link or junction itself and never empties what it leads to.
  { const RemovalFolder closed(std::move(child)); }
  if (state_ == nullptr) return false;
  return ::RemoveDirectoryW((state_->path + win32::Widen(name)).c_str()) != FALSE;
}

std::string WorkFolderHome(const std::string& temp_folder) {
  // The temporary folder of a Windows user lies in the user's profile.
  return temp_folder;
}

}  // namespace orvane::platform
