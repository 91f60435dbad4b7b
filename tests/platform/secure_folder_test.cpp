// The work-folder check: a folder made owner-only when missing, refused when
// someone else could have placed or changed it, or could replace it through
// the temporary folder, and closed to others when they may only read it.
// Nothing is removed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

// The work path comes in launcher form, with backslashes, a doubled separator and a trailing one.
// The missing parent is made too, and the folder ends with exactly owner read, write and search.
TEST(SecureWorkFolder, MissingFolderIsMadeOwnerOnly) {
  const TempFolder temp;
  const std::string work = temp.Slash() + "parent\\\\orvane42\\";
  SecureWorkFolder(work);
  const fs::path made = temp.Path() / "parent/orvane42";
  ASSERT_TRUE(fs::is_directory(made));
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::mask, fs::perms::owner_all);
  SecureWorkFolder(work);  // an owner-only folder of ours passes
}

// Each way an existing entry at the work path can be unsafe: a link, a folder the group or others
// may write, a plain file, or a folder with another owner.
enum class Trap { kSymlink, kGroupWritable, kOthersWritable, kFile, kOtherOwner };

struct TrapCase {
  std::string name;
  Trap trap;
};

class UnsafeWorkFolderTest : public ::testing::TestWithParam<TrapCase> {};

// For every trap the check raises EInOutError naming the path, with code 13, and leaves both the
// trap and the file behind it in place.
TEST_P(UnsafeWorkFolderTest, RaisesAndRemovesNothing) {
  const TempFolder temp;
  const fs::path work = temp.Path() / "orvane42";
  const fs::path elsewhere = temp.Path() / "elsewhere";
  fs::create_directory(elsewhere);
  WriteText(elsewhere / "keep", "x");
  switch (GetParam().trap) {
    case Trap::kSymlink:
      // The link points to a folder holding "keep"; clearing the link's target would lose that
      // file, and the last check would catch it.
      fs::create_directory_symlink(elsewhere, work);
      break;
    case Trap::kGroupWritable:
      fs::create_directory(work);
      fs::permissions(work, fs::perms::owner_all | fs::perms::group_all);
      break;
    case Trap::kOthersWritable:
      fs::create_directory(work);
      fs::permissions(work, fs::perms::owner_all | fs::perms::others_write);
      break;
    case Trap::kFile:
      WriteText(work, "not a folder");
      break;
    case Trap::kOtherOwner:
      // Giving a folder to another owner needs root, so the case is skipped for other users.
      if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
      fs::create_directory(work);
      fs::permissions(work, fs::perms::owner_all);
      ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
      break;
  }
  try {
    SecureWorkFolder(work.string() + "\\");
    FAIL() << "no failure raised";
  } catch (const EInOutError& e) {
    EXPECT_NE(e.Message().find(work.string()), std::string::npos) << e.Message();
    EXPECT_EQ(e.ErrorCode(), 13);
  }
  // symlink_status looks at the entry itself, so a link counts as present whatever its target.
  EXPECT_TRUE(fs::exists(fs::symlink_status(work)));
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeWorkFolderTest,
                         ::testing::Values(TrapCase{"Symlink", Trap::kSymlink},
                                           TrapCase{"GroupWritable", Trap::kGroupWritable},
                                           TrapCase{"OthersWritable", Trap::kOthersWritable},
                                           TrapCase{"File", Trap::kFile},
                                           TrapCase{"OtherOwner", Trap::kOtherOwner}),
                         [](const auto& tested) { return tested.param.name; });

// --- The temporary folder that holds the work folder -------------------------

struct TemporaryFolderCase {
  std::string name;
  fs::perms perms;
  // When set, the work path is built through a link to the folder, so the mode that decides is the
  // target's.
  bool through_link;  // TEMP names a link to the folder
  bool refused;
};

class TemporaryFolderTest : public ::testing::TestWithParam<TemporaryFolderCase> {};

// A temporary folder the group or others may write is refused unless it has the sticky bit; being
// readable alone passes. On refusal the message quotes the path as given, the link when there is
// one, and no work folder is made.
TEST_P(TemporaryFolderTest, RefusedWhenOthersMayReplaceTheWorkFolder) {
  const TempFolder temp;
  const fs::path folder = temp.Path() / "tmp";
  fs::create_directory(folder);
  fs::permissions(folder, GetParam().perms);
  fs::path named = folder;
  if (GetParam().through_link) {
    named = temp.Path() / "link";
    fs::create_directory_symlink(folder, named);
  }
  const std::string work = named.string() + "\\orvane42\\";
  if (!GetParam().refused) {
    SecureWorkFolder(work);
    EXPECT_TRUE(fs::is_directory(folder / "orvane42"));
    return;
  }
  try {
    SecureWorkFolder(work);
    FAIL() << "no failure raised";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(),
              "Temporary folder \"" + named.string() +
                  "\" is unsafe: other users may write to it and it has no sticky bit");
    EXPECT_EQ(e.ErrorCode(), 13);
  }
  EXPECT_FALSE(fs::exists(folder / "orvane42")) << "nothing is made in it";
}

constexpr fs::perms kOwner = fs::perms::owner_all;
constexpr fs::perms kSticky = fs::perms::sticky_bit;
constexpr fs::perms kGroupAll = fs::perms::group_all;
constexpr fs::perms kOthersAll = fs::perms::others_all;

// Through a link the target's mode decides: the same all-writable folder passes with the sticky
// bit and is refused without it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemporaryFolderTest,
    ::testing::Values(
        TemporaryFolderCase{"OwnerOnly", kOwner, false, false},
        TemporaryFolderCase{"ReadableByAll",
                            kOwner | fs::perms::group_read | fs::perms::others_read, false, false},
        TemporaryFolderCase{"StickyWritableByAll", kOwner | kGroupAll | kOthersAll | kSticky, false,
                            false},
        TemporaryFolderCase{"StickyWritableByGroup", kOwner | kGroupAll | kSticky, false, false},
        TemporaryFolderCase{"WritableByAll", kOwner | kGroupAll | kOthersAll, false, true},
        TemporaryFolderCase{"WritableByGroup", kOwner | kGroupAll, false, true},
        TemporaryFolderCase{"WritableByOthersOnly", kOwner | fs::perms::others_write, false, true},
        TemporaryFolderCase{"LinkToStickyFolder", kOwner | kGroupAll | kOthersAll | kSticky, true,
                            false},
        TemporaryFolderCase{"LinkToWritableFolder", kOwner | kGroupAll | kOthersAll, true, true}),
    [](const auto& tested) { return tested.param.name; });

// Sets the process's file creation mask for one test.
class ScopedUmask {
 public:
  // umask returns the mask it replaces; that mask is kept and put back on destruction, and copying
  // is deleted so it is put back once.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// A mask of 002 leaves group write in new folders' modes. The test expects the made parent to
// exist and be refused, with no work folder made inside it.
TEST(TemporaryFolder, MadeOpenToTheGroupIsRefusedBeforeTheWorkFolderIsMade) {
  const TempFolder temp;
  const ScopedUmask group_may_write(002);
  EXPECT_THROW(SecureWorkFolder(temp.Slash() + "made\\orvane42\\"), EInOutError);
  EXPECT_TRUE(fs::is_directory(temp.Path() / "made"));
  EXPECT_FALSE(fs::exists(temp.Path() / "made/orvane42"));
}

// A temporary folder that does not exist passes, and checking it does not create it.
TEST(TemporaryFolder, MissingOnePasses) {
  const TempFolder temp;
  CheckTemporaryFolder(temp / "missing");
  EXPECT_FALSE(fs::exists(temp.Path() / "missing"));
}

// --- A work folder that others may read ----------------------------------------

class ReadableWorkFolderTest : public ::testing::TestWithParam<fs::perms> {};

// A work folder that the group or others may only read or search is not refused: its mode is cut
// back to owner-only and its contents stay.
TEST_P(ReadableWorkFolderTest, IsMadeOwnerOnlyAndKeepsWhatItHolds) {
  const TempFolder temp;
  const fs::path work = temp.Path() / "orvane42";
  fs::create_directory(work);
  WriteText(work / "kept", "x");
  fs::permissions(work, GetParam());
  SecureWorkFolder(work.string() + "\\");
  EXPECT_EQ(fs::status(work).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(work / "kept"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadableWorkFolderTest,
                         ::testing::Values(kOwner | fs::perms::group_read | fs::perms::group_exec,
                                           kOwner | fs::perms::others_read | fs::perms::others_exec,
                                           kOwner | fs::perms::group_exec | fs::perms::others_exec,
                                           kOwner | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec),
                         [](const auto& tested) {
                           // Names each case by its mode in octal, so owner all with group read
                           // and search gives "Mode750"; eight chars hold "Mode", three digits and
                           // the terminator.
                           char octal[8];
                           std::snprintf(octal, sizeof octal, "Mode%03o",
                                         static_cast<unsigned>(tested.param));
                           return std::string(octal);
                         });

}  // namespace
}  // namespace orvane::platform

namespace orvane::platform {
namespace {

// The folder that holds W: the temporary folder itself when only this user
// may write to it, else this user's own folder in it.
struct HomeCase {
  // temp_mode is set on the shared folder; own_folder tells whether WorkFolderHome must give a
  // folder of the user's own inside it.
  std::string name;
  fs::perms temp_mode;
  bool own_folder;
};

class WorkFolderHomeTest : public ::testing::TestWithParam<HomeCase> {};

// A private or only readable folder comes back as given with nothing made in it. A sticky folder
// that others or the group may write gets "orvane42-" plus the effective user id, so user 1000
// gets "orvane42-1000/", made owner-only.
TEST_P(WorkFolderHomeTest, SharedFoldersGetAFolderOfTheUsersOwn) {
  const TempFolder temp;
  const fs::path shared = temp.Path() / "tmp";
  fs::create_directory(shared);
  fs::permissions(shared, GetParam().temp_mode);
  const std::string given = shared.string() + "/";
  const std::string own_name = "orvane42-" + std::to_string(::geteuid());
  const std::string home = WorkFolderHome(given);
  if (!GetParam().own_folder) {
    EXPECT_EQ(home, given);
    EXPECT_TRUE(fs::is_empty(shared));
    return;
  }
  EXPECT_EQ(DisplayPath(home), given + own_name + "/");
  // symlink_status reads the mode of the entry itself, not of anything it may link to.
  EXPECT_EQ(fs::symlink_status(shared / own_name).permissions() & fs::perms::mask,
            fs::perms::owner_all);
  // Found again, and closed to others again when they were let in meanwhile.
  fs::permissions(shared / own_name, fs::perms::owner_all | fs::perms::others_read);
  // The second call returns the same folder and takes back the read permission granted just
  // before.
  EXPECT_EQ(WorkFolderHome(given), home);
  EXPECT_EQ(fs::symlink_status(shared / own_name).permissions() & fs::perms::mask,
            fs::perms::owner_all);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WorkFolderHomeTest,
    ::testing::Values(
        HomeCase{"Private", fs::perms::owner_all, false},
        HomeCase{"ReadableByOthers",
                 fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec, false},
        HomeCase{"SharedSticky", fs::perms::all | fs::perms::sticky_bit, true},
        HomeCase{"GroupSticky", fs::perms::owner_all | fs::perms::group_all | fs::perms::sticky_bit,
                 true}),
    [](const auto& tested) { return tested.param.name; });

// A folder that everyone may write, without the sticky bit, gets no user folder: the call raises
// and nothing is made in it.
TEST(WorkFolderHome, SharedFolderWithoutStickyBitIsRefused) {
  const TempFolder temp;
  fs::permissions(temp.Path(), fs::perms::all);
  EXPECT_THROW(WorkFolderHome(temp.Slash()), EInOutError);
  EXPECT_TRUE(fs::is_empty(temp.Path()));
}

// A link in place of the user's own folder is refused in words, and the folder it points to keeps
// its mode.
TEST(WorkFolderHome, LinkInPlaceOfTheOwnFolderIsRefusedInWords) {
  const TempFolder temp;
  fs::permissions(temp.Path(), fs::perms::all | fs::perms::sticky_bit);
  fs::create_directory(temp.Path() / "elsewhere");
  const fs::path own = temp.Path() / ("orvane42-" + std::to_string(::geteuid()));
  fs::create_directory_symlink(temp.Path() / "elsewhere", own);
  // Taken before the call, so any mode change made through the link would show.
  const fs::perms before = fs::status(temp.Path() / "elsewhere").permissions();
  try {
    WorkFolderHome(temp.Slash());
    ADD_FAILURE() << "a link was taken for the user's own folder";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "Folder of this user's work folders \"" + own.string() +
                                   "\" is unsafe: it is a symbolic link");
  }
  EXPECT_EQ(fs::status(temp.Path() / "elsewhere").permissions(), before);
}

}  // namespace
}  // namespace orvane::platform
