// POSIX-specific implementation detail of the platform layer: it must
// contain only POSIX-specific code.
//
// The full identity of a file (FileIdentity in its full form), shared by the
// path look, the lock file and the folder lock: one way of reading it, so
// that the same entry always gives the same identity.
#pragma once

#include "platform/platform.h"

namespace orvane::platform {

// The full identity of what the path names (links followed unless
// follow_links is false), or of the open descriptor when the path is empty:
// 0 with the identity filled, or an errno value.
int ReadFullIdentity(int descriptor, const char* path, bool follow_links, FileIdentity& identity);

}  // namespace orvane::platform
