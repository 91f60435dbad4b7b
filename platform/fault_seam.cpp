#include "platform/fault_seam.h"

#include <algorithm>

namespace orvane::platform {

namespace {

struct SeamState {
  FaultPlan plan;
  std::uint64_t operations = 0;
  std::uint64_t writes = 0;
};

std::optional<std::uint64_t>& SpaceCap() {
  static std::optional<std::uint64_t> cap;
  return cap;
}

SeamState& State() {
  static SeamState state;
  return state;
}

}  // namespace

void SetFaultPlan(FaultPlan plan) {
  State() = SeamState{plan, 0, 0};
}

bool FaultInjected(FileOperation operation) {
  SeamState& s = State();
  ++s.operations;
  if (operation == FileOperation::kWrite) ++s.writes;
  switch (s.plan.mode) {
    case FaultMode::kNone:
      return false;
    case FaultMode::kFailOperation:
      return s.operations == s.plan.at;
    case FaultMode::kDiskFull:
      return operation == FileOperation::kWrite && s.writes >= s.plan.at;
    case FaultMode::kPartialWrite:
      return operation == FileOperation::kWrite && s.writes == s.plan.at;
  }
  return false;
}

bool WriteFaultInjected(std::size_t& count) {
  if (!FaultInjected(FileOperation::kWrite)) return false;
  // Half of it reaches the file, as when the disk fills up during the write;
  // the rest does not, and the caller hears only of the failure.
  count = State().plan.mode == FaultMode::kPartialWrite ? count / 2 : 0;
  return true;
}

void SetSpaceCap(std::optional<std::uint64_t> cap) {
  SpaceCap() = cap;
}

std::uint64_t CappedSpace(std::uint64_t available) {
  return SpaceCap() ? std::min(available, *SpaceCap()) : available;
}

std::uint64_t FileOperationsCounted() {
  return State().operations;
}
std::uint64_t WritesCounted() {
  return State().writes;
}

}  // namespace orvane::platform
