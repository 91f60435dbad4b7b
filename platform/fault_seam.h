// A test-only seam in the file primitives: a test can make the k-th file
// operation fail, or make the disk full from the k-th write on, and then
// check that no user file is lost. The launcher itself never sets a plan;
// without one, each check is a single test of a global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvane::platform {

enum class FaultMode {
  kNone,
  kFailOperation,  // operation number `at` fails, the others work
  kDiskFull,       // every write from write number `at` on fails with "no space"
  kPartialWrite,   // write number `at` writes part of its bytes, then reports failure
};

struct FaultPlan {
  FaultMode mode = FaultMode::kNone;
  std::uint64_t at = 0;  // counted from 1
};

enum class FileOperation { kOther, kWrite };

void SetFaultPlan(FaultPlan plan);

// Called by every file primitive before it acts: true when this call is to
// fail. Counts the calls.
bool FaultInjected(FileOperation operation = FileOperation::kOther);

// Called by every write before it acts, in place of FaultInjected: true when
// this write is to report failure after writing the first `count` bytes,
// which the call lowers (to 0 for a write that fails outright). Counts the
// call.
bool WriteFaultInjected(std::size_t& count);

// A test's cap on the room volumes report (SpaceAvailableAt): the launcher
// then sees a disk that full, without a small file system being mounted.
// nullopt (the default) leaves the system's figure as it is.
void SetSpaceCap(std::optional<std::uint64_t> cap);
// The system's figure of available bytes, lowered to the cap when one is set.
std::uint64_t CappedSpace(std::uint64_t available);

// Calls counted so far: all file operations, and writes among them.
std::uint64_t FileOperationsCounted();
std::uint64_t WritesCounted();

}  // namespace orvane::platform
