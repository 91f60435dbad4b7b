// Waiting for a lock: bounded, and ended at once by a request to stop.

#include "launcher/lock_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "platform/errors.h"
#include "platform/platform.h"

namespace orvane {
namespace {

const LockWaitWords kWords{"the work folder \"W\"", "Nothing of yours was changed"};

class LockWait : public ::testing::Test {
 protected:
  void SetUp() override { SetLockWaitLimit(std::chrono::milliseconds(150)); }
  void TearDown() override { SetLockWaitLimit(kDefaultLockWaitLimit); }
};

TEST_F(LockWait, ReturnsOnceTheLockIsFree) {
  int tries = 0;
  WaitForLock([&] { return ++tries == 3; }, "the lock", OnSignal::kStopWaiting, kWords);
  EXPECT_EQ(tries, 3);
}

// The failure says what is held, what became of the user's things and what
// to do, in that order; the lock file, which the user does not know, comes
// only as the detail.
TEST_F(LockWait, GivesUpAfterTheLimitInWords) {
  try {
    WaitForLock([] { return false; }, "orvane42.lock", OnSignal::kStopWaiting, kWords);
    FAIL() << "waited for ever";
  } catch (const ELockWaitTimeout& e) {
    EXPECT_STREQ(e.ClassName(), "EInOutError");
    const std::string& text = e.Message();
    const std::size_t held = text.find("Another orvane launcher has kept the work folder \"W\"");
    const std::size_t changed = text.find("Nothing of yours was changed");
    const std::size_t to_do = text.find("then start again");
    const std::size_t detail = text.find("\"orvane42.lock\" has been held by another launcher");
    EXPECT_EQ(held, 0U) << text;
    EXPECT_LT(held, changed) << text;
    EXPECT_LT(changed, to_do) << text;
    EXPECT_LT(to_do, detail) << text;
    EXPECT_NE(detail, std::string::npos) << text;
  }
}

TEST_F(LockWait, AFailureOfTheLockItselfIsNotWaitedOut) {
  EXPECT_THROW(WaitForLock([]() -> bool { throw EInOutError("refused", 5); }, "l",
                           OnSignal::kStopWaiting, kWords),
               EInOutError);
}

}  // namespace
}  // namespace orvane
