// POSIX-specific implementation detail of the platform layer: it must
// contain only POSIX-specific code.
//
// What the launch and the process stamps share.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace orvane::platform {

// The stamp of a child of this process that has not been reaped yet, ended
// or not: its id cannot go to another process before the reaping. nullopt
// when the look fails. Counted by the fault seam.
std::optional<ProcessStamp> StampOfChild(std::uint32_t process_id);

}  // namespace orvane::platform
