// The Win32 implementation of the executable image services. It must contain
// only Win32-specific code.
//
// The loader keeps the running program's file open with read sharing, so it
// can be opened again for reading and mapped as plain data.

#include "platform/executable_image.h"

#include "platform/errors.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

namespace {

std::wstring OwnExecutablePath() {
  // GetModuleFileNameW cuts a path that does not fit, and says so only by
  // filling the buffer: grow it until the path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

ExecutableImage::ExecutableImage() {
  const std::wstring wide_path = OwnExecutablePath();
  path_ = win32::Narrow(wide_path);
  const auto refuse = [this] { return EFOpenError(Format("Unable to open file \"%s\"", {path_})); };
  if (wide_path.empty()) throw refuse();
  const win32::ScopedKernelHandle file(
      ::CreateFileW(wide_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || ::GetFileSizeEx(file.Get(), &size) == FALSE) throw refuse();
  size_ = static_cast<std::size_t>(size.QuadPart);
  if (size_ == 0) return;
  // The mapping object holds the file; the handle opened here can go.
  win32::ScopedKernelHandle mapping(
      ::CreateFileMappingW(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) throw refuse();
  const void* view = ::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) throw refuse();
  data_ = static_cast<const char*>(view);
  mapping_ = win32::FromHandle(mapping.Release());
}

ExecutableImage::~ExecutableImage() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  const win32::ScopedKernelHandle mapping(win32::ToHandle(mapping_));
}

bool CopyPermissions(const std::string& /*source*/, const std::string& /*target*/,
                     PathEncoding /*encoding*/) {
  // Whether a file may run is not a property of the file on Windows.
  return true;
}

}  // namespace orvane::platform
