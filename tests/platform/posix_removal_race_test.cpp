// Tree removal against someone who keeps exchanging a folder in the tree
// with a link to a folder outside it: whatever the timing, the removal never
// follows the link, so nothing outside the tree is lost.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/filesystem.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadText;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

constexpr int kRemovals = 300;
constexpr int kOutsideFiles = 8;
constexpr int kFilesInTree = 8;
constexpr unsigned kRenameExchange = 1U << 1;  // RENAME_EXCHANGE

bool ExchangeNames(const fs::path& a, const fs::path& b) {
#ifdef SYS_renameat2
  return ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), kRenameExchange) == 0;
#else
  (void)a;
  (void)b;
  return false;
#endif
}

// The tree: a real folder "sub" holding files, and a link "alt" to the
// outside folder; the racer exchanges the two names without pause.
void MakeTree(const fs::path& tree, const fs::path& outside) {
  fs::create_directories(tree / "sub");
  for (int i = 0; i < kFilesInTree; ++i) WriteText(tree / "sub" / std::to_string(i), "t");
  fs::create_directory_symlink(outside, tree / "alt");
}

TEST(RemovalRace, ExchangedLinkIsNeverFollowed) {
  const TempFolder temp;
  const fs::path outside = temp.Path() / "outside";
  fs::create_directory(outside);
  for (int i = 0; i < kOutsideFiles; ++i) WriteText(outside / std::to_string(i), "keep");
  const fs::path probe = temp.Path() / "probe";
  MakeTree(probe, outside);
  if (!ExchangeNames(probe / "sub", probe / "alt")) {
    GTEST_SKIP() << "this system cannot exchange two names in one step";
  }
  fs::remove_all(probe);

  int exchanges = 0;
  for (int run = 0; run < kRemovals; ++run) {
    const fs::path tree = temp.Path() / ("tree" + std::to_string(run));
    MakeTree(tree, outside);
    std::atomic<bool> stop{false};
    std::thread racer([&] {
      while (!stop.load()) {
        if (ExchangeNames(tree / "sub", tree / "alt")) ++exchanges;
      }
    });
    RemoveFolderTree(tree.string(), false);
    stop = true;
    racer.join();
    // Whatever was left by a removal that lost the race is taken away here,
    // by a walk that is not under test.
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(tree))) {
      for (const auto& name : {"sub", "alt"}) {
        if (fs::is_symlink(fs::symlink_status(tree / name))) fs::remove(tree / name, ignored);
      }
      fs::remove_all(tree, ignored);
    }
    for (int i = 0; i < kOutsideFiles; ++i) {
      ASSERT_EQ(ReadText(outside / std::to_string(i)), "keep") << "after " << run + 1 << " runs";
    }
  }
  EXPECT_GT(exchanges, 0);
}

// A folder of another user, exchanged without pause with a folder of ours in
// the tree: the removal never enters it, whenever the exchange falls, even
// between the look at the name and the opening (as root, nothing else
// would keep its files). Root alone can give a folder to another user.
TEST(RemovalRace, ExchangedFolderOfAnotherUserIsNeverEntered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user";
  constexpr uid_t kOtherUser = 54321;
  const TempFolder temp;
  int exchanges = 0;
  // The window between the look and the opening is narrow: more removals.
  for (int run = 0; run < kRemovals * 4; ++run) {
    const fs::path tree = temp.Path() / ("tree" + std::to_string(run));
    fs::create_directories(tree / "sub");
    fs::create_directories(tree / "theirs");
    for (int i = 0; i < kFilesInTree; ++i) {
      WriteText(tree / "sub" / std::to_string(i), "t");
      WriteText(tree / "theirs" / std::to_string(i), "keep");
      ASSERT_EQ(::chown((tree / "theirs" / std::to_string(i)).c_str(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_EQ(::chown((tree / "theirs").c_str(), kOtherUser, kOtherUser), 0);
    struct stat theirs {};
    ASSERT_EQ(::stat((tree / "theirs").c_str(), &theirs), 0);
    if (run == 0 && !ExchangeNames(tree / "sub", tree / "theirs")) {
      GTEST_SKIP() << "this system cannot exchange two names in one step";
    }
    std::atomic<bool> stop{false};
    std::thread racer([&] {
      while (!stop.load()) {
        if (ExchangeNames(tree / "sub", tree / "theirs")) ++exchanges;
      }
    });
    RemoveFolderTree(tree.string(), false);
    stop = true;
    racer.join();
    // The other user's folder is left whole, under either name.
    bool found = false;
    for (const auto& name : {"sub", "theirs"}) {
      struct stat left {};
      if (::lstat((tree / name).c_str(), &left) != 0 || left.st_ino != theirs.st_ino) continue;
      found = true;
      for (int i = 0; i < kFilesInTree; ++i) {
        ASSERT_EQ(ReadText(tree / name / std::to_string(i)), "keep")
            << "after " << run + 1 << " runs";
      }
    }
    ASSERT_TRUE(found) << "the other user's folder went, after " << run + 1 << " runs";
    std::error_code ignored;
    fs::remove_all(tree, ignored);
  }
  EXPECT_GT(exchanges, 0);
}

}  // namespace
}  // namespace orvane::platform
