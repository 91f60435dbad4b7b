// The Win32 implementation of process stamps: a process's creation time
// from GetProcessTimes, and whether it has ended from its handle. It must
// contain only Win32-specific code.

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

namespace {

// A handle that tells the creation time and whether the process has ended.
// The limited query right is granted on every process of the user.
win32::ScopedKernelHandle OpenProcessToLookAt(std::uint32_t process_id) {
  return win32::ScopedKernelHandle(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process_id));
}

}  // namespace

bool win32::CreationTimeOf(HANDLE process, std::uint64_t& time) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (::GetProcessTimes(process, &created, &exited, &kernel, &user) == FALSE) return false;
  time = static_cast<std::uint64_t>(created.dwHighDateTime) << 32 | created.dwLowDateTime;
  return true;
}

std::uint32_t CurrentProcessId() {
  return ::GetCurrentProcessId();
}

std::optional<ProcessStamp> StampOfProcess(std::uint32_t process_id) {
  if (FaultInjected()) return std::nullopt;
  if (process_id == 0) return std::nullopt;
  const win32::ScopedKernelHandle process = OpenProcessToLookAt(process_id);
  std::uint64_t time = 0;
  if (!process || !win32::CreationTimeOf(process.Get(), time)) return std::nullopt;
  // A process object outlives its process while someone holds a handle.
  if (::WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) return std::nullopt;
  return ProcessStamp{process_id, time};
}

bool MayStillBeRunning(const ProcessStamp& stamp) {
  if (stamp.process_id == 0) return false;
  if (FaultInjected()) return true;
  const win32::ScopedKernelHandle process = OpenProcessToLookAt(stamp.process_id);
  // No process has the id, nor is one kept by a handle. Any other refusal
  // (access denied: a process of another user now has the id) says nothing.
  if (!process) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  std::uint64_t time = 0;
  if (!win32::CreationTimeOf(process.Get(), time)) return true;
  if (stamp.start_time != 0 && time != stamp.start_time) return false;
  // Ended, its object kept only by a handle someone holds.
  return ::WaitForSingleObject(process.Get(), 0) != WAIT_OBJECT_0;
}

}  // namespace orvane::platform
