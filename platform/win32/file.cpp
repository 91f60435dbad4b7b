// The Win32 implementation of the platform's file primitives. It must
// contain only Win32-specific code.
//
// UTF-8 paths go to the wide-character calls, system-code-page paths to the
// ANSI calls, each as given: the system itself treats "/" as "\", folds runs
// of separators and compares names without regard to case.

#include <algorithm>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

using win32::FromHandle;
using win32::ToHandle;

namespace {

// ReadFile and WriteFile move at most a DWORD's worth of bytes per call.
constexpr std::size_t kMaxTransfer = 0x40000000;

// What a primitive the fault seam fails gives back, with a system error.
template <typename Result>
Result Failed(Result result, DWORD code = ERROR_IO_DEVICE) {
  ::SetLastError(code);
  return result;
}

static_assert(File::kInvalid == -1, "File::kInvalid is INVALID_HANDLE_VALUE");

// The wide call for either encoding, so that a long path works in both.
HANDLE OpenNative(const std::string& path, PathEncoding encoding, DWORD access, DWORD share,
                  DWORD disposition, DWORD attributes) {
  return ::CreateFileW(win32::SystemPath(path, encoding).c_str(), access, share, nullptr,
                       disposition, attributes, nullptr);
}

}  // namespace

std::int64_t File::Read(void* buffer, std::size_t count) {
  if (FaultInjected()) return Failed(-1);
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min(count, kMaxTransfer));
  if (::ReadFile(ToHandle(native_), buffer, wanted, &got, nullptr) == FALSE) return -1;
  return got;
}

std::int64_t File::Write(const void* buffer, std::size_t count) {
  // A fault may let part of the bytes through before the write fails.
  const bool fault = WriteFaultInjected(count);
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
    if (::WriteFile(ToHandle(native_), bytes + done, chunk, &written, nullptr) == FALSE) {
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    if (written == 0) break;
    done += written;
  }
  if (fault) return Failed(-1, ERROR_DISK_FULL);
  return static_cast<std::int64_t>(done);
}

std::int64_t File::Seek(std::int64_t offset, SeekOrigin origin) {
  if (FaultInjected()) return Failed(-1);
  DWORD method = FILE_BEGIN;
  if (origin == SeekOrigin::kCurrent) method = FILE_CURRENT;
  if (origin == SeekOrigin::kEnd) method = FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (::SetFilePointerEx(ToHandle(native_), distance, &position, method) == FALSE) return -1;
  return position.QuadPart;
}

std::int64_t File::Size() {
  if (FaultInjected()) return Failed(-1);
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(ToHandle(native_), &size) == FALSE) return -1;
  return size.QuadPart;
}

std::int64_t File::ModificationTime() {
  if (FaultInjected()) return Failed(-1);
  // INVALID_HANDLE_VALUE also stands for the process itself.
  if (native_ == kInvalid) return Failed(-1, ERROR_INVALID_HANDLE);
  FILETIME written{};
  if (::GetFileTime(ToHandle(native_), nullptr, nullptr, &written) == FALSE) return -1;
  // FILETIME counts 100 ns from 1601-01-01, 11644473600 seconds before 1970.
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  constexpr std::int64_t kNanosecondsPerTick = 100;
  const auto ticks = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(written.dwHighDateTime) << 32 | written.dwLowDateTime);
  return (ticks - kFrom1601To1970) * kNanosecondsPerTick;
}

bool File::Close() {
  if (native_ == kInvalid) return true;
  if (FaultInjected()) {
    ::CloseHandle(ToHandle(Release()));  // the handle goes either way
    return Failed(false);
  }
  return ::CloseHandle(ToHandle(Release())) != FALSE;
}

File OpenFileForReading(const std::string& path, ShareMode share, PathEncoding encoding) {
  if (FaultInjected()) return Failed(File());
  DWORD share_mode = 0;
  if (share == ShareMode::kRead) share_mode = FILE_SHARE_READ;
  if (share == ShareMode::kAll) share_mode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  File file(FromHandle(
      OpenNative(path, encoding, GENERIC_READ, share_mode, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL)));
  // A path may name a pipe, a console or a device such as NUL, which open
  // like files: a pipe's reads wait for its writer, and none of them is a
  // file to take data from. A folder does not open here at all.
  if (file.IsOpen() && ::GetFileType(ToHandle(file.Native())) != FILE_TYPE_DISK) {
    file.Close();
    ::SetLastError(ERROR_ACCESS_DENIED);
    return File();
  }
  return file;
}

File CreateFileForWriting(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return Failed(File());
  return File(FromHandle(OpenNative(path, encoding, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL)));
}

File CreateNewFile(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return Failed(File());
  // CREATE_NEW fails on any existing name; a link there is such a name, and
  // FILE_FLAG_OPEN_REPARSE_POINT keeps the call from looking through it.
  return File(FromHandle(OpenNative(path, encoding, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT)));
}

int LastErrorCode() {
  return static_cast<int>(::GetLastError());
}

bool FlushFileToDisk(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return Failed(false);
  // FlushFileBuffers needs write access; others may go on reading and
  // writing the file meanwhile.
  const win32::ScopedKernelHandle file(OpenNative(path, encoding, GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                                  FILE_ATTRIBUTE_NORMAL));
  return file && ::FlushFileBuffers(file.Get()) != FALSE;
}

bool FlushFolderToDisk(const std::string& /*path*/, PathEncoding /*encoding*/) {
  if (FaultInjected()) return Failed(false);
  // ReplaceFile moves with MOVEFILE_WRITE_THROUGH: the rename is on the disk
  // when it returns.
  return true;
}

}  // namespace orvane::platform
