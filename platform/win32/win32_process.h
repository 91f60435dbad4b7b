// Win32-specific implementation detail of the platform layer: it must
// contain only Win32-specific code.
//
// What the launch and the process stamps share: a process's start time.
#pragma once

#include <cstdint>

#include "platform/win32/windows_api.h"

namespace orvane::platform::win32 {

// The creation time of the process open under the handle (100 ns since
// 1601, as GetProcessTimes gives it); false when the system does not tell.
bool CreationTimeOf(HANDLE process, std::uint64_t& time);

}  // namespace orvane::platform::win32
