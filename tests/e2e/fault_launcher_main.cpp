// The launcher with a fault plan for tests: ORVANE_FAULT_MODE ("fail",
// "diskfull" or "partial") and ORVANE_FAULT_AT (counted from 1) set the plan;
// ORVANE_FAULT_COUNT names a file that receives the number of file
// operations and of writes the run made. ORVANE_LOCK_WAIT_MS shortens how
// long the launcher waits for a lock another process holds. ORVANE_FAULT_SPACE
// caps the free space every volume reports, in bytes.
//
// ORVANE_HOLD_STATE_LOCK names a lock file and ORVANE_HOLD_MARKER a file:
// instead of a run, the program stands for another launcher busy in W. It
// holds the lock file's state slot, makes the marker, and lets go once the
// marker is deleted (a minute at the most). A test needs this on Windows,
// where only a Windows process can hold the slot.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/lock_wait.h"
#include "launcher/run_sequence.h"
#include "launcher/work_folder.h"
#include "payload/embedded_payload.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"

namespace {

orvane::platform::FaultPlan PlanFromEnvironment() {
  orvane::platform::FaultPlan plan;
  const char* mode = std::getenv("ORVANE_FAULT_MODE");
  const char* at = std::getenv("ORVANE_FAULT_AT");
  if (mode == nullptr || at == nullptr) return plan;
  if (std::strcmp(mode, "fail") == 0) plan.mode = orvane::platform::FaultMode::kFailOperation;
  if (std::strcmp(mode, "diskfull") == 0) plan.mode = orvane::platform::FaultMode::kDiskFull;
  if (std::strcmp(mode, "partial") == 0) plan.mode = orvane::platform::FaultMode::kPartialWrite;
  plan.at = std::strtoull(at, nullptr, 10);
  return plan;
}

int HoldStateLock(const char* lock_path, const char* marker) {
  orvane::platform::LockFile lock(lock_path);
  if (!lock.IsOpen() || !lock.Lock(orvane::kStateSlot, true, true)) return 1;
  if (FILE* f = std::fopen(marker, "w")) std::fclose(f);
  for (int waited = 0; waited < 60'000; waited += 10) {
    if (orvane::platform::LookAt(marker) == orvane::platform::EntryKind::kMissing) return 0;
    orvane::platform::SleepMilliseconds(10);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  orvane::platform::InitializeProgram(argc, argv);
  const char* held_lock = std::getenv("ORVANE_HOLD_STATE_LOCK");
  const char* marker = std::getenv("ORVANE_HOLD_MARKER");
  if (held_lock != nullptr && marker != nullptr) return HoldStateLock(held_lock, marker);
  orvane::platform::SetFaultPlan(PlanFromEnvironment());
  if (const char* space = std::getenv("ORVANE_FAULT_SPACE")) {
    orvane::platform::SetSpaceCap(std::strtoull(space, nullptr, 10));
  }
  if (const char* wait_ms = std::getenv("ORVANE_LOCK_WAIT_MS")) {
    orvane::SetLockWaitLimit(std::chrono::milliseconds(std::strtoll(wait_ms, nullptr, 10)));
  }
  const int code = orvane::RunLauncherProgram(orvane::RegisterPayload);
  if (const char* count = std::getenv("ORVANE_FAULT_COUNT")) {
    if (FILE* f = std::fopen(count, "w")) {
      std::fprintf(f, "%llu %llu\n",
                   static_cast<unsigned long long>(orvane::platform::FileOperationsCounted()),
                   static_cast<unsigned long long>(orvane::platform::WritesCounted()));
      std::fclose(f);
    }
  }
  return code;
}
