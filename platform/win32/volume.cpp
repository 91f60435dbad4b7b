// The Win32 implementation of the room on a volume and of the limits on a
// started program's path. It must contain only Win32-specific code.

#include <string>
#include <vector>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

namespace {

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

std::wstring WithoutFinalSeparators(std::wstring path) {
  while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
  return path;
}

// The path one folder up, or empty at a root ("C:", "\\?\C:", a share).
std::wstring ParentOf(const std::wstring& path) {
  const std::size_t last = path.find_last_of(L"\\/");
  if (last == std::wstring::npos || last == 0) return {};
  std::wstring parent = WithoutFinalSeparators(path.substr(0, last));
  if (parent == L"\\\\?" || parent == L"\\\\?\\UNC" || parent == L"\\" || parent.empty()) return {};
  return parent;
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The cluster size of the volume that holds the folder; 0 when not told.
std::uint64_t ClusterSize(const std::wstring& folder) {
  std::vector<wchar_t> root(folder.size() + MAX_PATH + 1);
  if (::GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())) == FALSE) {
    return 0;
  }
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD clusters = 0;
  if (::GetDiskFreeSpaceW(root.data(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                          &clusters) == FALSE) {
    return 0;
  }
  return static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
}

// The wide form of a path as GetShortPathNameW gave it back, without the
// "\\?\" prefix when it is short enough to do without.
std::wstring WithoutLongPrefix(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

std::optional<VolumeSpace> SpaceAvailableAt(const std::string& path) {
  // A path not made yet lies on the volume of the nearest folder on its way.
  std::wstring folder = WithoutFinalSeparators(win32::SystemPath(path, PathEncoding::kUtf8));
  while (!folder.empty() && !IsFolder(folder + L"\\")) folder = ParentOf(folder);
  if (folder.empty()) return std::nullopt;
  folder += L"\\";
  // The bytes free to the caller: what a quota leaves this user, not the
  // volume's whole free space.
  ULARGE_INTEGER free_to_caller{};
  if (::GetDiskFreeSpaceExW(folder.c_str(), &free_to_caller, nullptr, nullptr) == FALSE) {
    return std::nullopt;
  }
  return VolumeSpace{CappedSpace(free_to_caller.QuadPart), ClusterSize(folder)};
}

std::size_t ProgramPathLimit() {
  // CreateProcessW finds the program named first on its command line in a
  // buffer of MAX_PATH characters, its final zero included.
  return MAX_PATH - 1;
}

std::size_t SystemPathLength(const std::string& path) {
  return win32::Widen(path).size();
}

std::string ShortPathOf(const std::string& path) {
  const std::wstring wide = win32::SystemPath(path, PathEncoding::kUtf8);
  const DWORD needed = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::wstring short_path(needed, L'\0');
  const DWORD length = ::GetShortPathNameW(wide.c_str(), short_path.data(), needed);
  if (length == 0 || length >= needed) return {};
  short_path.resize(length);
  return win32::Narrow(WithoutLongPrefix(short_path));
}

}  // namespace orvane::platform
