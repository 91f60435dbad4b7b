// Advisory locks: two lock objects on one file behave like two launchers,
// each slot on its own.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/temp_folder.h"

namespace orvane::platform {
namespace {

using orvane::testing::ReadText;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

// Slot numbers passed to Lock and Unlock; the tests need only that the two differ.
constexpr unsigned kFirstSlot = 0;
constexpr unsigned kSecondSlot = 1;

// Lock's second argument asks for exclusive (true) or shared (false). Traced: both objects share
// slot 0, and the second cannot go exclusive while the first still shares. Once the first unlocks,
// the second is alone and is granted exclusive over its own shared hold.
TEST(LockFile, SharedHoldersExcludeAnExclusiveOne) {
  const TempFolder temp;
  LockFile first(temp / "run.lock");
  LockFile second(temp / "run.lock");
  ASSERT_TRUE(first.IsOpen());
  ASSERT_TRUE(second.IsOpen());
  EXPECT_TRUE(first.Lock(kFirstSlot, false, false));
  EXPECT_TRUE(second.Lock(kFirstSlot, false, false));
  EXPECT_FALSE(second.Lock(kFirstSlot, true, false));  // the first one still holds it shared
  first.Unlock(kFirstSlot);
  EXPECT_TRUE(second.Lock(kFirstSlot, true, false));  // the last one out
  EXPECT_FALSE(first.Lock(kFirstSlot, false, false));
  // Closing drops every hold of the second object, with no Unlock needed.
  second.Close();
  EXPECT_TRUE(first.Lock(kFirstSlot, true, false));
}

TEST(LockFile, SlotsAreLockedEachOnItsOwn) {
  const TempFolder temp;
  LockFile first(temp / "run.lock");
  LockFile second(temp / "run.lock");
  ASSERT_TRUE(first.Lock(kFirstSlot, true, false));
  EXPECT_TRUE(second.Lock(kSecondSlot, true, false));
  EXPECT_FALSE(second.Lock(kFirstSlot, false, false));
  EXPECT_FALSE(first.Lock(kSecondSlot, false, false));
}

// Taking a held slot again swaps the mode rather than stacking: exclusive turns shared. The
// refused return to exclusive leaves the first object holding nothing, not even its shared lock.
TEST(LockFile, LockingAgainReplacesTheLockHeld) {
  const TempFolder temp;
  LockFile first(temp / "run.lock");
  LockFile second(temp / "run.lock");
  ASSERT_TRUE(first.Lock(kFirstSlot, true, false));
  ASSERT_TRUE(first.Lock(kFirstSlot, false, false));  // exclusive becomes shared
  EXPECT_TRUE(second.Lock(kFirstSlot, false, false));
  EXPECT_FALSE(first.Lock(kFirstSlot, true, false));  // and cannot become exclusive again
  EXPECT_TRUE(second.Lock(kFirstSlot, true, false)) << "a failed attempt holds nothing";
}

TEST(LockFile, MissingFolderLeavesItClosed) {
  const TempFolder temp;
  LockFile lock(temp / "missing/run.lock");
  EXPECT_FALSE(lock.IsOpen());
  EXPECT_FALSE(lock.Lock(kFirstSlot, true, false));
}

#ifndef _WIN32
// The symlink makes the open fail instead of reaching and changing the file it points to.
TEST(LockFile, LinkAtTheNameIsRefusedNeverFollowed) {
  const TempFolder temp;
  WriteText(temp / "elsewhere", "not a lock file");
  std::filesystem::create_symlink(temp / "elsewhere", temp / "run.lock");
  LockFile lock(temp / "run.lock");
  EXPECT_FALSE(lock.IsOpen());
  EXPECT_EQ(ReadText(temp / "elsewhere"), "not a lock file");
}
#endif

}  // namespace
}  // namespace orvane::platform
