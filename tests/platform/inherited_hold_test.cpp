// A run-slot hold that a started program inherits: the slot stays held while
// the program lives, after the hold's own object is gone and after the
// process that started it has ended; it is free once the program ends.
//
// The programs started are this test program itself, in a role given by its
// environment and acted out before any test runs: "child" waits until a
// file appears; "parent" holds the slot, starts a child with the hold, and
// ends at once.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/temp_folder.h"
#include "support/this_program.h"

#ifdef _WIN32
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"
#else
#include <cstdlib>
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempFolder;
using orvane::testing::ThisProgram;
using orvane::testing::WriteText;

constexpr unsigned kStateSlot = 0;
constexpr unsigned kRunSlot = 1;
constexpr auto kPatience = std::chrono::seconds(60);

const char* const kRoleVariable = "ORVANE_HOLD_TEST_ROLE";
const char* const kLockVariable = "ORVANE_HOLD_TEST_LOCK";
const char* const kStopVariable = "ORVANE_HOLD_TEST_STOP";

void SetVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(win32::Widen(name).c_str(),
                            value.empty() ? nullptr : win32::Widen(value).c_str());
#else
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
#endif
}

// Starts this program in a role; the role's settings are handed on by the
// environment, which is set for the start only.
StartedProcess StartInRole(const std::string& role, const std::string& lock,
                           const std::string& stop, bool wait, std::intptr_t inherited = -1) {
  SetVariable(kRoleVariable, role);
  SetVariable(kLockVariable, lock);
  SetVariable(kStopVariable, stop);
  StartedProcess started = StartProcess(QuoteIfNeeded(ThisProgram()), "", wait, inherited);
  SetVariable(kRoleVariable, "");
  return started;
}

// --- The roles ---------------------------------------------------------------

// Ends when the stop file appears, or the test's folder has gone already.
[[noreturn]] void ActAsChild(const std::string& stop) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  const fs::path folder = fs::path(stop).parent_path();
  while (!fs::exists(stop) && fs::exists(folder) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::exit(0);
}

[[noreturn]] void ActAsParent(const std::string& lock_path, const std::string& stop) {
  // As a launcher does: its own shared hold, and one for the program.
  LockFile lock(lock_path);
  if (!lock.Lock(kRunSlot, false, false)) std::exit(2);
  StartedProcess child;
  {
    const InheritedSlotHold hold = lock.HoldForStartedProgram(kRunSlot);
    child = StartInRole("child", lock_path, stop, false, hold.Native());
  }
  CloseProcessHandles(child);
  std::exit(0);  // without waiting for the child
}

bool ActRoleIfGiven() {
  const std::string role = EnvironmentVariable(kRoleVariable);
  if (role == "child") ActAsChild(EnvironmentVariable(kStopVariable));
  if (role == "parent") {
    ActAsParent(EnvironmentVariable(kLockVariable), EnvironmentVariable(kStopVariable));
  }
  return false;
}

const bool kRoleActed = ActRoleIfGiven();

// --- The tests ---------------------------------------------------------------

// True when the slot can be taken exclusively within the patience.
bool BecomesFree(LockFile& probe, unsigned slot) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!probe.Lock(slot, true, false)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class InheritedSlotHoldTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A child still waiting ends now.
    WriteText(stop_, "stop");
  }
  TempFolder temp_;
  std::string lock_path_ = temp_ / "run.lock";
  std::string stop_ = temp_ / "stop";
};

TEST_F(InheritedSlotHoldTest, StartedProgramHoldsTheSlotUntilItEnds) {
  ASSERT_FALSE(kRoleActed);
  LockFile own(lock_path_);
  ASSERT_TRUE(own.Lock(kRunSlot, false, false));
  StartedProcess child;
  {
    const InheritedSlotHold hold = own.HoldForStartedProgram(kRunSlot);
    child = StartInRole("child", lock_path_, stop_, false, hold.Native());
  }
  CloseProcessHandles(child);
  own.Close();  // this process holds nothing any more

  LockFile probe(lock_path_);
  EXPECT_FALSE(probe.Lock(kRunSlot, true, false)) << "the started program holds the slot";
  EXPECT_TRUE(probe.Lock(kStateSlot, true, false)) << "and no other";
  WriteText(stop_, "stop");
  EXPECT_TRUE(BecomesFree(probe, kRunSlot));
}

TEST_F(InheritedSlotHoldTest, SlotStaysHeldAfterTheStartingProcessHasEnded) {
  // The parent ends as soon as its child is started.
  const StartedProcess parent = StartInRole("parent", lock_path_, stop_, true);
  ASSERT_EQ(parent.exit_code, 0);
  LockFile probe(lock_path_);
  EXPECT_FALSE(probe.Lock(kRunSlot, true, false));
  WriteText(stop_, "stop");
  EXPECT_TRUE(BecomesFree(probe, kRunSlot));
}

TEST_F(InheritedSlotHoldTest, HoldNotHandedToTheStartGoesWithItsObject) {
  LockFile own(lock_path_);
  StartedProcess child;
  {
    const InheritedSlotHold hold = own.HoldForStartedProgram(kRunSlot);
    child = StartInRole("child", lock_path_, stop_, false);  // the hold is not passed
  }
  CloseProcessHandles(child);
  LockFile probe(lock_path_);
  // While the program still runs. Not at once: a POSIX child drops the
  // descriptors it does not inherit a moment after its start has returned.
  EXPECT_TRUE(BecomesFree(probe, kRunSlot)) << "the program inherited a hold it was not given";
}

TEST_F(InheritedSlotHoldTest, HoldIsRefusedWhileSomeoneHoldsTheSlotExclusively) {
  LockFile own(lock_path_);
  LockFile other(lock_path_);
  ASSERT_TRUE(other.Lock(kRunSlot, true, false));
  EXPECT_THROW(own.HoldForStartedProgram(kRunSlot), EInOutError);
  other.Unlock(kRunSlot);
  EXPECT_NO_THROW(own.HoldForStartedProgram(kRunSlot));
}

}  // namespace
}  // namespace orvane::platform
