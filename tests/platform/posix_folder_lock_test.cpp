// The folder lock on POSIX: one holder at a time, however the folder is
// spelled. (On Windows the lock is a mutex, which the thread that holds it
// takes again; two holders there are two processes, as the end-to-end tests
// start them.)

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/temp_folder.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(FolderLock, OneHolderAtATimeHoweverTheFolderIsSpelled) {
  const TempFolder scratch;
  fs::create_directory(scratch / "project");
  fs::create_directory_symlink(scratch / "project", scratch / "alias");
  const std::string folder = scratch / "project";
  const FileIdentity identity = *IdentityOf(folder);
  const std::string spellings[] = {folder + "/", scratch / "alias", scratch.Slash() + "/project//"};
  FolderLock first(folder, identity);
  ASSERT_TRUE(first.TryLock());
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    FolderLock second(spelling, identity);
    ASSERT_TRUE(second.IsOpen());
    EXPECT_FALSE(second.TryLock());
    EXPECT_TRUE(FolderLock::IsBusy(LastErrorCode()));
  }
  first.Close();
  FolderLock after(folder, identity);
  EXPECT_TRUE(after.TryLock()) << "closing lets go";
}

TEST(FolderLock, AFolderThatIsNotTheIdentifiedOneIsNotLocked) {
  const TempFolder scratch;
  fs::create_directory(scratch / "a");
  fs::create_directory(scratch / "b");
  const FolderLock swapped(scratch / "b", *IdentityOf(scratch / "a"));
  EXPECT_FALSE(swapped.IsOpen());
}

TEST(FolderLock, AFolderMadeAgainInPlaceOfTheIdentifiedOneIsNotLockedWhereLasting) {
  const TempFolder scratch;
  const std::string folder = scratch / "project";
  fs::create_directory(folder);
  const FileIdentity identity = *FullIdentityOf(folder);
  if (!identity.lasting) GTEST_SKIP() << "this file system keeps no birth time";
  // ext4 mostly hands the old inode number to the new folder: the plain
  // identity alone would pass it.
  for (int round = 0; round < 4; ++round) {
    fs::remove(folder);
    // Birth times are stamped with the kernel's coarse clock: a folder made
    // again within the same tick may share the old one's.
    SleepMilliseconds(20);
    fs::create_directory(folder);
    const FolderLock again(folder, identity);
    EXPECT_FALSE(again.IsOpen()) << round;
  }
  const FolderLock current(folder, *FullIdentityOf(folder));
  EXPECT_TRUE(current.IsOpen());
}

}  // namespace
}  // namespace orvane::platform
