// The portable file-system services: absolute folder paths, folder creation,
// tree removal and file copy.

#include "platform/filesystem.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/errors.h"
#include "support/odd_files.h"
#include "support/temp_folder.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadText;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

// The current folder in the form the services give back.
std::string CurrentBackslashed() {
  std::string current = fs::current_path().string();
  for (char& c : current) {
    if (c == '/') c = '\\';
  }
  // The root folder "/" becomes "\", which maps to "" here so that "{cwd}\x\" expands to "\x\" and
  // not to "\\x\".
  return current == "\\" ? "" : current;
}

// ---------------------------------------------------------------------------
// AbsoluteFolderPath

struct AbsoluteCase {
  // Also the parameter's test name, so every case needs a distinct name made only of letters and
  // digits.
  std::string name;
  std::string path;
  std::string absolute;  // "{cwd}" stands for the current folder
};

class AbsoluteFolderPathTest : public ::testing::TestWithParam<AbsoluteCase> {};

TEST_P(AbsoluteFolderPathTest, Normalises) {
  std::string expected = GetParam().absolute;
  if (expected.starts_with("{cwd}")) expected = CurrentBackslashed() + expected.substr(5);
  EXPECT_EQ(AbsoluteFolderPath(GetParam().path), expected);
}

// The expected results accept both separator kinds and collapse doubled ones, except a leading
// pair. They resolve "." and "..", and ".." never climbs above the root. Every result except a
// bare root or drive root ends in exactly one backslash.
INSTANTIATE_TEST_SUITE_P(
    Cases, AbsoluteFolderPathTest,
    ::testing::Values(AbsoluteCase{"Absolute", "/a/b", "\\a\\b\\"},
                      AbsoluteCase{"FinalSeparatorKeptOnce", "/a/b//", "\\a\\b\\"},
                      AbsoluteCase{"MixedAndDoubledSeparators", "\\a\\\\b//c", "\\a\\b\\c\\"},
                      AbsoluteCase{"WorkFolderForm", "/tmp/\\orvane42\\", "\\tmp\\orvane42\\"},
                      AbsoluteCase{"DotAndDotDot", "/a/./b/../c", "\\a\\c\\"},
                      AbsoluteCase{"DotDotStopsAtRoot", "/../..", "\\"},
                      AbsoluteCase{"Root", "/", "\\"},
                      AbsoluteCase{"LeadingPairKept", "//server/share/x", "\\\\server\\share\\x\\"},
                      AbsoluteCase{"DriveRoot", "C:\\", "C:\\"},
                      AbsoluteCase{"Drive", "C:/x/../y", "C:\\y\\"},
                      AbsoluteCase{"OtherDriveRelative", "Q:rel", "Q:\\rel\\"},
                      AbsoluteCase{"Relative", "rel/x", "{cwd}\\rel\\x\\"},
                      AbsoluteCase{"RelativeUp", "rel/../x", "{cwd}\\x\\"},
                      AbsoluteCase{"Dot", ".", "{cwd}\\"}, AbsoluteCase{"Empty", "", "{cwd}\\"}),
    [](const auto& tested) { return tested.param.name; });

// ---------------------------------------------------------------------------
// MakeFolders

TEST(MakeFolders, EmptyPathRaisesWithCode3) {
  // FAIL() records a failure only when MakeFolders returns normally; an exception of another type
  // escapes the catch and gtest reports it instead.
  try {
    MakeFolders("");
    FAIL() << "no failure raised";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "Cannot create empty directory");
    EXPECT_EQ(e.ErrorCode(), 3);
  }
}

TEST(MakeFolders, CreatesEveryMissingParent) {
  const TempFolder temp;
  // Mixed, doubled and trailing separators are accepted while the three missing levels are made.
  EXPECT_TRUE(MakeFolders(temp.Slash() + "a\\b//c\\"));
  EXPECT_TRUE(fs::is_directory(temp.Path() / "a/b/c"));
  // Calling it again on folders that already exist still gives true.
  EXPECT_TRUE(MakeFolders(temp.Slash() + "a/b/c"));  // already there
}

TEST(MakeFolders, FileInTheWayGivesFalse) {
  const TempFolder temp;
  WriteText(temp / "f", "x");
  // A plain file at "f" blocks the path, so the result is false and not an exception, and nothing
  // is made below it.
  EXPECT_FALSE(MakeFolders(temp.Slash() + "f/sub"));
  EXPECT_FALSE(fs::exists(temp.Path() / "f/sub"));
}

// ---------------------------------------------------------------------------
// RemoveFolderTree

// Runs check as an ordinary user, so that permission bits hold even when the
// tests run as root (root ignores them). Gives 1 or 0 for check's result, -1
// when the check could not run.
int RunWithoutPrivileges(const std::function<bool()>& check) {
  // Any exception thrown by check is turned into -1, so a throwing check counts as one that could
  // not run.
  const auto run = [&]() -> int {
    try {
      return check() ? 1 : 0;
    } catch (...) {
      return -1;
    }
  };
  // A user who is not root is already bound by the permission bits, so check runs in this process
  // with no fork.
  if (::geteuid() != 0) return run();
  // The child drops to kNobody and runs check. setgid has to come before setuid, because once the
  // user is no longer root the group can no longer be changed.
  const pid_t child = ::fork();
  if (child == 0) {
    // The child cannot exit with -1, so its exit code is shifted by one: 0, 1 and 2 stand for -1,
    // 0 and 1. A failed drop also exits 0, which the parent reads as -1. _exit skips the atexit
    // handlers and stdio flushing the child copied from the test process.
    constexpr uid_t kNobody = 65534;
    const bool dropped = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
    ::_exit(dropped ? run() + 1 : 0);
  }
  int status = 0;
  // A failed fork, a failed wait or a child killed by a signal all give -1.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) - 1;
}

// Two levels of nesting, names starting with a dot and a name without an extension, so removal
// can't depend on wildcard patterns or on listing hidden entries.
void MakeTree(const fs::path& root) {
  fs::create_directories(root / "sub/deeper");
  WriteText(root / "top.txt", "1");
  WriteText(root / ".hidden", "2");
  WriteText(root / "sub/file", "3");
  WriteText(root / "sub/.also_hidden", "4");
  WriteText(root / "sub/deeper/noext", "5");
}

struct TreeCase {
  std::string name;
  bool children_only;
};

class RemoveFolderTreeTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(RemoveFolderTreeTest, RemovesNestedAndHiddenEntries) {
  const TempFolder temp;
  const fs::path root = temp.Path() / "tree";
  MakeTree(root);
  // The doubled trailing backslashes check that the path is accepted in the services' own
  // separator form.
  EXPECT_TRUE(RemoveFolderTree(root.string() + "\\\\", GetParam().children_only));
  // The root is left in place only when children_only is set, and then it must be empty.
  EXPECT_EQ(fs::exists(root), GetParam().children_only);
  if (GetParam().children_only) {
    EXPECT_TRUE(fs::is_empty(root));
  }
}

TEST_P(RemoveFolderTreeTest, MissingFolderGivesFalseUnlessChildrenOnly) {
  const TempFolder temp;
  // A missing folder gives false when the whole tree is to go, but true when only its children
  // are, since there are none to remove.
  EXPECT_EQ(RemoveFolderTree(temp / "missing", GetParam().children_only), GetParam().children_only);
}

TEST_P(RemoveFolderTreeTest, LinkedFolderIsNotEntered) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "outside");
  WriteText(temp.Path() / "outside/precious", "keep");
  MakeTree(temp.Path() / "tree");
  // A link to a folder is put inside the tree and a link to a file at its top. Removal must delete
  // the links without following them, so the linked file keeps its text.
  fs::create_directory_symlink(temp.Path() / "outside", temp.Path() / "tree/sub/link");
  fs::create_symlink(temp.Path() / "outside/precious", temp.Path() / "tree/filelink");
  EXPECT_TRUE(RemoveFolderTree(temp / "tree", GetParam().children_only));
  EXPECT_EQ(ReadText(temp.Path() / "outside/precious"), "keep");
  // symlink_status is used so that a link left behind counts as existing even if its target is
  // gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.Path() / "tree/sub")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp.Path() / "tree/filelink")));
}

TEST_P(RemoveFolderTreeTest, FolderOfOursWithoutOwnerAccessIsEmptiedAndRemoved) {
  const TempFolder temp;
  // The fork's unprivileged user must be able to create entries inside the temporary folder when
  // the tests run as root.
  fs::permissions(temp.Path(), fs::perms::all);
  const fs::path root = temp.Path() / "tree";
  const bool children_only = GetParam().children_only;
  // Every entry is made inside check, so the same user who removes them owns them.
  const int removed = RunWithoutPrivileges([&] {
    fs::create_directories(root / "locked/inner");
    WriteText(root / "locked/inner/stuck", "x");
    // inner can be read and entered but not written, and locked gives its owner no access at all,
    // so the removal has to restore access to reach "stuck".
    fs::permissions(root / "locked/inner", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(root / "locked", fs::perms::none);
    return RemoveFolderTree(root.string(), children_only);
  });
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(fs::exists(root / "locked"));
}

// Root can make a folder of another user inside the tree: it is neither
// entered nor emptied, and everything else still goes.
TEST_P(RemoveFolderTreeTest, FolderOfAnotherUserIsLeftAndTheRestGoes) {
  // chown to another user only works for root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const TempFolder temp;
  const fs::path root = temp.Path() / "tree";
  MakeTree(root);
  fs::create_directory(root / "theirs");
  WriteText(root / "theirs/their_file", "theirs");
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown((root / "theirs").c_str(), kNobody, kNobody), 0);
  EXPECT_FALSE(RemoveFolderTree(root.string(), GetParam().children_only));
  EXPECT_EQ(ReadText(root / "theirs/their_file"), "theirs");
  EXPECT_FALSE(fs::exists(root / "sub"));
  EXPECT_FALSE(fs::exists(root / "top.txt"));
}

// Every TEST_P above runs once removing the whole tree and once removing only its children.
INSTANTIATE_TEST_SUITE_P(Modes, RemoveFolderTreeTest,
                         ::testing::Values(TreeCase{"WholeTree", false},
                                           TreeCase{"ChildrenOnly", true}),
                         [](const auto& tested) { return tested.param.name; });

// ---------------------------------------------------------------------------
// CopyFileData

class CopyFileDataTest : public ::testing::Test {
 protected:
  // Declared first, because members are built in order and source_ and target_ are made from its
  // path.
  TempFolder temp_;
  std::string source_ = temp_ / "source.bin";
  std::string target_ = temp_ / "target.bin";
};

class CopySizesTest : public CopyFileDataTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CopySizesTest, CopiesEveryByte) {
  const auto bytes = orvane::testing::SampleBytes(GetParam(), false);
  orvane::testing::WriteBytes(source_, bytes);
  EXPECT_TRUE(CopyFileData(source_, target_, kCopyOverwrite));
  EXPECT_EQ(orvane::testing::ReadBytes(target_), bytes);
}

// 0 covers an empty source, the next three sizes fall on either side of 4096, and 100000 is many
// times that.
INSTANTIATE_TEST_SUITE_P(Sizes, CopySizesTest, ::testing::Values(0, 1, 4095, 4096, 4097, 100000));

TEST_F(CopyFileDataTest, ExistingTargetRefusedWithoutOverwrite) {
  WriteText(source_, "new");
  WriteText(target_, "old");
  // Flags of 0 mean no overwrite, so an existing target is refused with false and keeps its old
  // contents.
  EXPECT_FALSE(CopyFileData(source_, target_, 0));
  EXPECT_EQ(ReadText(target_), "old");
  EXPECT_TRUE(CopyFileData(source_, target_, kCopyOverwrite));
  EXPECT_EQ(ReadText(target_), "new");
}

TEST_F(CopyFileDataTest, MakeFolderCreatesTheTargetFolder) {
  WriteText(source_, "data");
  // The target's missing folders a and b are made even though the path mixes and doubles
  // separators.
  const std::string target = temp_.Slash() + "a\\b\\\\copy.txt";
  EXPECT_TRUE(CopyFileData(source_, target, kCopyMakeFolder));
  EXPECT_EQ(ReadText(temp_.Path() / "a/b/copy.txt"), "data");
}

TEST_F(CopyFileDataTest, MakeFolderBlockedGivesFalse) {
  WriteText(source_, "data");
  WriteText(temp_ / "a", "a file where the folder should go");
  // The file "a" stands where the folder should go, so the result is false and not an exception.
  EXPECT_FALSE(CopyFileData(source_, temp_.Slash() + "a/copy.txt", kCopyMakeFolder));
}

// Without kCopyMakeFolder, a target in a missing folder raises EFCreateError with the target path
// in quotes, and no folder is made.
TEST_F(CopyFileDataTest, TargetInMissingFolderRaisesCreateError) {
  WriteText(source_, "data");
  const std::string target = temp_.Slash() + "missing/copy.txt";
  try {
    CopyFileData(source_, target, kCopyOverwrite);
    FAIL() << "no failure raised";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Unable to create file \"" + target + "\"");
  }
  EXPECT_FALSE(fs::exists(temp_.Path() / "missing"));
}

// The error comes only after at least 20 ms of retrying. Even with kCopyMakeFolder set, nothing is
// made at the target.
TEST_F(CopyFileDataTest, MissingSourceRaisesOpenErrorAfterRetrying) {
  const auto start = std::chrono::steady_clock::now();
  try {
    CopyFileData(source_, target_, kCopyOverwrite | kCopyMakeFolder);
    FAIL() << "no failure raised";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Unable to open file \"" + source_ + "\"");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(target_));
}

// A FIFO or a device where the user's file should be: the copy fails at
// once with the open error, instead of waiting for a writer or copying an
// endless stream into the target's disk.
class CopySpecialSourceTest : public CopyFileDataTest,
                              public ::testing::WithParamInterface<orvane::testing::SpecialKind> {};

TEST_P(CopySpecialSourceTest, RaisesOpenErrorAndCreatesNoTarget) {
  const orvane::testing::SpecialFile special(source_, GetParam());
  const orvane::testing::HangGuard guard(20);
  try {
    CopyFileData(source_, target_, kCopyOverwrite);
    FAIL() << "no failure raised";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Unable to open file \"" + source_ + "\"");
  }
  EXPECT_FALSE(fs::exists(target_));
}

INSTANTIATE_TEST_SUITE_P(Kinds, CopySpecialSourceTest,
                         ::testing::Values(orvane::testing::SpecialKind::kFifo,
                                           orvane::testing::SpecialKind::kFifoWithWriter,
                                           orvane::testing::SpecialKind::kLinkToDevice),
                         [](const auto& tested) {
                           return orvane::testing::SpecialKindName(tested.param);
                         });

TEST_F(CopyFileDataTest, KeepTimeCarriesTheModificationTime) {
  WriteText(source_, "data");
  std::tm local{};
  // tm_year counts from 1900 and tm_mon counts from zero, so 1 is February. tm_isdst of -1 lets
  // mktime decide whether daylight saving applies.
  local.tm_year = 2001 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  // The system_clock time is moved onto the file clock by its distance from now on each clock,
  // because the two clocks' epochs need not match.
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  fs::last_write_time(source_,
                      fs::file_time_type::clock::now() + (when - std::chrono::system_clock::now()));
  ASSERT_TRUE(CopyFileData(source_, target_, kCopyKeepTime));
  const auto difference = fs::last_write_time(target_) - fs::last_write_time(source_);
  // The two now() calls above are not taken at the same instant, so an exact match is not
  // required.
  EXPECT_LE(std::chrono::abs(difference), std::chrono::seconds(2));
}

TEST_F(CopyFileDataTest, WithoutKeepTimeTheTargetIsNew) {
  WriteText(source_, "data");
  // The source is 48 hours old. Without kCopyKeepTime the copy is stamped at the time of copying,
  // so it is more than an hour newer.
  fs::last_write_time(source_, fs::file_time_type::clock::now() - std::chrono::hours(48));
  ASSERT_TRUE(CopyFileData(source_, target_, kCopyOverwrite));
  EXPECT_GT(fs::last_write_time(target_) - fs::last_write_time(source_), std::chrono::hours(1));
}

TEST_F(CopyFileDataTest, CopyOntoItselfRaisesAndKeepsTheData) {
  WriteText(source_, "precious");
  // A different spelling of the source, with "./" and other letter case, is expected to raise
  // EFCreateError and leave the source's data untouched.
  const std::string same = temp_.Slash() + "./SOURCE.BIN";
  EXPECT_THROW(CopyFileData(source_, same, kCopyOverwrite), EFCreateError);
  EXPECT_EQ(ReadText(source_), "precious");
}

TEST_F(CopyFileDataTest, ReadFailureRaisesReadError) {
  // Reading this process's memory at offset 0 fails: a source that opens but
  // cannot be read.
  const std::string unreadable = "/proc/self/mem";
  try {
    CopyFileData(unreadable, target_, kCopyOverwrite);
    FAIL() << "no failure raised";
  } catch (const EReadError& e) {
    // Opening succeeds but the first read fails, so the failure is EReadError, not EFOpenError.
    EXPECT_EQ(e.Message(), "Unable to read from file \"/proc/self/mem\"");
  }
}

TEST_F(CopyFileDataTest, ShortWriteRaisesWriteError) {
  // Every write to /dev/full fails for lack of space, which makes it a target that opens but
  // cannot be written.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteText(source_, "data");
  try {
    CopyFileData(source_, "/dev/full", kCopyOverwrite);
    FAIL() << "no failure raised";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Unable to write to file \"/dev/full\"");
  }
}

}  // namespace
}  // namespace orvane::platform
