// Looks at entries: what a path names, which file it is however it is
// spelled, whether its owner may write it, and that a look that fails raises
// rather than answering "missing". Also the permissions a replaced file
// hands on to its replacement.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadText;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

// A fixture of one file, one folder with a file in it, and nothing else.
class EntryLook : public ::testing::Test {
 protected:
  // Runs before each test in a new TempFolder, so tests that change permissions or add links
  // cannot affect one another.
  void SetUp() override {
    WriteText(temp_.Path() / "file.txt", "text");
    fs::create_directory(temp_.Path() / "folder");
    WriteText(temp_.Path() / "folder" / "inner.txt", "inner");
  }
  // Clears the fault plan after each test so that a fault armed by one test, even one ended early
  // by a failed assertion, never fires in the next.
  void TearDown() override { SetFaultPlan({}); }
  // Joins the name under the temporary folder; names may hold separators, "..", or a changed case.
  [[nodiscard]] std::string At(const std::string& name) const { return temp_ / name; }

  TempFolder temp_;
};

// A trailing separator still names the folder, and a path through a missing folder or through a
// file answers kMissing instead of raising.
TEST_F(EntryLook, TellsWhatEachPathNames) {
  const struct {
    const char* name;
    EntryKind kind;
  } cases[] = {
      {"file.txt", EntryKind::kFile},
      {"folder", EntryKind::kFolder},
      {"folder/", EntryKind::kFolder},
      {"folder/inner.txt", EntryKind::kFile},
      {"absent", EntryKind::kMissing},
      {"absent/below", EntryKind::kMissing},    // a folder on the way is missing
      {"file.txt/below", EntryKind::kMissing},  // a file on the way is no folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LookAt(At(c.name)), c.kind) << c.name;
  }
}

#ifdef _WIN32
// Windows matches file names without regard to case, so spellings that differ only in case name
// one entry there and nothing on POSIX.
constexpr bool kNamesIgnoreCase = true;
#else
constexpr bool kNamesIgnoreCase = false;
#endif

TEST_F(EntryLook, IdentityIsTheSameForEverySpellingAndDiffersBetweenEntries) {
  const std::optional<FileIdentity> folder = IdentityOf(At("folder"));
  ASSERT_TRUE(folder.has_value());
  for (const char* spelling : {"folder/", "Folder//", "folder/../folder"}) {
    // "Folder//" names nothing where case matters, so it is skipped there.
    if (!kNamesIgnoreCase && spelling[0] == 'F') continue;
    // Trailing separators, doubled separators and a ".." step must all resolve to the folder's
    // identity.
    EXPECT_EQ(IdentityOf(At(spelling)), folder) << spelling;
  }
  const std::optional<FileIdentity> file = IdentityOf(At("file.txt"));
  ASSERT_TRUE(file.has_value());
  // The launcher's own paths name files exactly where the system does.
  EXPECT_EQ(IdentityOf(At("FILE.TXT")), kNamesIgnoreCase ? file : std::nullopt);
  EXPECT_NE(*file, *folder);
  // A file inside the folder is not the outer file.
  EXPECT_NE(IdentityOf(At("folder/inner.txt")), file);
  EXPECT_EQ(IdentityOf(At("absent")), std::nullopt);
}

TEST_F(EntryLook, ReadOnlyMeansTheOwnerMayNotWrite) {
  EXPECT_FALSE(IsReadOnlyFile(At("file.txt")));
  // A missing path answers false rather than raising.
  EXPECT_FALSE(IsReadOnlyFile(At("absent")));
  // Removes write permission for owner, group and others alike.
  fs::permissions(temp_.Path() / "file.txt",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(IsReadOnlyFile(At("file.txt")));
  // Restoring only the owner's write bit is enough to clear read-only, so group and others are not
  // consulted.
  fs::permissions(temp_.Path() / "file.txt", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_FALSE(IsReadOnlyFile(At("file.txt")));
}

TEST_F(EntryLook, LookThatFailsRaisesInsteadOfAnsweringMissing) {
  // Each look, made to fail by the seam, on a path that exists and on one
  // that does not: neither answers.
  const struct {
    const char* what;
    void (*look)(const std::string&);
  } looks[] = {
      {"LookAt", [](const std::string& p) { LookAt(p); }},
      {"IdentityOf", [](const std::string& p) { IdentityOf(p); }},
      {"FullIdentityOf", [](const std::string& p) { FullIdentityOf(p); }},
      {"IsReadOnlyFile", [](const std::string& p) { IsReadOnlyFile(p); }},
  };
  for (const auto& look : looks) {
    for (const char* name : {"file.txt", "absent"}) {
      // Armed again before every call so that each look, on each path, meets a fault of its own; a
      // look that returns normally is recorded as a failure.
      SetFaultPlan({FaultMode::kFailOperation, 1});
      try {
        look.look(At(name));
        ADD_FAILURE() << look.what << " of " << name << " answered";
      } catch (const EInOutError& e) {
        // The message must name the action and the path, for the existing file and the missing one
        // alike.
        EXPECT_NE(std::string(e.Message()).find("Cannot examine \""), std::string::npos)
            << e.Message();
        EXPECT_NE(std::string(e.Message()).find(name), std::string::npos) << e.Message();
      }
    }
  }
}

#ifndef _WIN32
// A link is reported as kLink even when it dangles or points at a folder, while IdentityOf follows
// it; a dangling link has no identity.
TEST_F(EntryLook, LinksAreLookedAtThemselvesAndFollowedForIdentity) {
  fs::create_symlink(temp_.Path() / "folder", temp_.Path() / "to-folder");
  fs::create_symlink(temp_.Path() / "absent", temp_.Path() / "dangling");
  EXPECT_EQ(LookAt(At("to-folder")), EntryKind::kLink);
  EXPECT_EQ(LookAt(At("to-folder/")), EntryKind::kLink) << "a final separator follows no link";
  EXPECT_EQ(LookAt(At("dangling")), EntryKind::kLink);
  EXPECT_EQ(IdentityOf(At("to-folder")), IdentityOf(At("folder")));
  EXPECT_EQ(IdentityOf(At("dangling")), std::nullopt);

  fs::create_symlink(temp_.Path() / "file.txt", temp_.Path() / "to-file");
  ::chmod(At("file.txt").c_str(), 0444);
  EXPECT_TRUE(IsReadOnlyFile(At("to-file")));
}

TEST_F(EntryLook, OtherEntriesAreNeitherFilesNorFolders) {
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
  // A FIFO is neither file nor folder, so it answers kOther.
  EXPECT_EQ(LookAt(At("fifo")), EntryKind::kOther);
}

TEST_F(EntryLook, FolderThatMayNotBeSearchedIsAFailureNotAnAbsence) {
  // Root is not held back by permission bits, so the unsearchable folder would not fail there.
  if (::geteuid() == 0) GTEST_SKIP() << "root searches every folder";
  // With no permission on the folder, inner.txt cannot be reached, and each look must raise
  // instead of answering missing; the permission is restored afterwards so the temporary folder
  // can be removed.
  ASSERT_EQ(::chmod(At("folder").c_str(), 0), 0);
  EXPECT_THROW(LookAt(At("folder/inner.txt")), EInOutError);
  EXPECT_THROW(IdentityOf(At("folder/inner.txt")), EInOutError);
  EXPECT_THROW(FullIdentityOf(At("folder/inner.txt")), EInOutError);
  EXPECT_THROW(IsReadOnlyFile(At("folder/inner.txt")), EInOutError);
  ::chmod(At("folder").c_str(), 0700);
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so the result compares directly with chmod modes.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The new file is set to 0644, a mode that none of the old modes share, so a replacement that kept
// its own mode would fail every case.
TEST(ReplaceFile, ReplacementTakesThePermissionsOfTheFileItReplaces) {
  const TempFolder temp;
  for (const mode_t old_mode : {0600, 0640, 0444, 0755}) {
    WriteText(temp.Path() / "old", "old");
    WriteText(temp.Path() / "new", "new");
    ASSERT_EQ(::chmod((temp / "old").c_str(), old_mode), 0);
    ASSERT_EQ(::chmod((temp / "new").c_str(), 0644), 0);
    ASSERT_TRUE(ReplaceFile(temp / "new", temp / "old")) << std::oct << old_mode;
    EXPECT_EQ(ModeOf(temp / "old"), old_mode);
    EXPECT_EQ(ReadText(temp.Path() / "old"), "new");
  }
}

TEST(ReplaceFile, NewFileKeepsItsOwnPermissionsWhenNothingIsReplaced) {
  const TempFolder temp;
  WriteText(temp.Path() / "new", "new");
  ASSERT_EQ(::chmod((temp / "new").c_str(), 0640), 0);
  // Nothing exists at "old", so the moved file keeps its own 0640.
  ASSERT_TRUE(ReplaceFile(temp / "new", temp / "old"));
  EXPECT_EQ(ModeOf(temp / "old"), 0640U);
}
#else
DWORD AttributesOf(const std::string& path) {
  // Widens the UTF-8 path before the wide-character call; a failure returns
  // INVALID_FILE_ATTRIBUTES.
  return ::GetFileAttributesW(win32::Widen(path).c_str());
}

TEST(ReplaceFile, ReplacementTakesTheAttributesOfTheFileItReplaces) {
  const TempFolder temp;
  for (const DWORD kept : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
                           DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE}}) {
    WriteText(temp.Path() / "old", "old");
    WriteText(temp.Path() / "new", "new");
    ASSERT_NE(::SetFileAttributesW(win32::Widen(temp / "old").c_str(), kept), FALSE);
    ASSERT_TRUE(ReplaceFile(temp / "new", temp / "old")) << kept;
    // Only the hidden and system bits are compared, so the archive bit in the third case is not
    // required to carry over.
    EXPECT_EQ(AttributesOf(temp / "old") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        << kept;
    EXPECT_EQ(ReadText(temp.Path() / "old"), "new");
    ::SetFileAttributesW(win32::Widen(temp / "old").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}
#endif

}  // namespace
}  // namespace orvane::platform
