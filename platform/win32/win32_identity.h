// Win32-specific implementation detail of the platform layer: it must
// contain only Win32-specific code.
//
// The full identity of a file (FileIdentity in its full form), shared by the
// path look, the lock file and the folder lock: one way of reading it, so
// that the same entry always gives the same identity.
#pragma once

#include "platform/platform.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform::win32 {

// The full identity of the file or folder open under the handle; 0 with the
// identity filled, or the system's error code of the look that failed.
DWORD ReadFullIdentity(HANDLE handle, FileIdentity& identity);

// True when this program runs under Wine rather than on Windows itself.
bool RunningUnderWine();

}  // namespace orvane::platform::win32
