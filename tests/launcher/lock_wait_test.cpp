// Waiting for a lock: bounded, and ended at once by a request to stop.

#include "launcher/lock_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "platform/errors.h"
#include "platform/platform.h"

namespace orvane {
namespace {

class LockWait : public ::testing::Test {
 protected:
  void SetUp() override { SetLockWaitLimit(std::chrono::milliseconds(150)); }
  void TearDown() override { SetLockWaitLimit(kDefaultLockWaitLimit); }
};

TEST_F(LockWait, ReturnsOnceTheLockIsFree) {
  int tries = 0;
  WaitForLock([&] { return ++tries == 3; }, "the lock", OnSignal::kStopWaiting);
  EXPECT_EQ(tries, 3);
}

TEST_F(LockWait, GivesUpAfterTheLimitNamingTheLock) {
  try {
    WaitForLock([] { return false; }, "orvane42.lock", OnSignal::kStopWaiting);
    FAIL() << "waited for ever";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message().find("\"orvane42.lock\" has been held by another launcher"),
              std::string::npos)
        << e.Message();
  }
}

TEST_F(LockWait, AFailureOfTheLockItselfIsNotWaitedOut) {
  EXPECT_THROW(
      WaitForLock([]() -> bool { throw EInOutError("refused", 5); }, "l", OnSignal::kStopWaiting),
      EInOutError);
}

}  // namespace
}  // namespace orvane
