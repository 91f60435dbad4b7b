// Full identities: a folder deleted and made again at the same path is
// another folder wherever the identity is lasting, although its plain
// identity (volume and index) often comes back; and one folder keeps one
// identity however its path is spelled.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/errors.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include "platform/win32/win32_identity.h"
#include "platform/win32/windows_api.h"
#else
#include <sys/vfs.h>
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

// Where the fault was seen: ext4 hands the old inode number to a folder made
// again at once. Its identity must be lasting there; elsewhere the system
// decides.
bool MustBeLasting(const fs::path& folder) {
#ifdef _WIN32
  (void)folder;
  return false;
#else
  constexpr long kExt4Magic = 0xEF53;
  struct statfs info {};
  return ::statfs(folder.c_str(), &info) == 0 && info.f_type == kExt4Magic;
#endif
}

// Longer than the coarse clock tick birth times are stamped with.
constexpr unsigned kClockTickMilliseconds = 20;

TEST(FullIdentity, FolderMadeAgainAtTheSamePathIsAnotherWhereLasting) {
  const TempFolder temp;
  const fs::path folder = temp.Path() / "launcher folder";
  fs::create_directory(folder);
  std::optional<FileIdentity> full = FullIdentityOf(folder.string());
  std::optional<FileIdentity> plain = IdentityOf(folder.string());
  ASSERT_TRUE(full.has_value());
  if (MustBeLasting(temp.Path())) {
    EXPECT_TRUE(full->lasting);
  }
#ifdef _WIN32
  // Wine's file index is a Linux inode number, handed out again as ext4 does.
  if (win32::RunningUnderWine()) {
    EXPECT_FALSE(full->lasting);
  }
#endif
  int plain_came_back = 0;
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove(folder);
    // The kernel stamps a birth time with its coarse clock (a tick of a few
    // milliseconds): a folder made again within the same tick may share it.
    // A user who deletes a folder and makes another takes longer than that.
    SleepMilliseconds(kClockTickMilliseconds);
    fs::create_directory(folder);
    const std::optional<FileIdentity> again = FullIdentityOf(folder.string());
    const std::optional<FileIdentity> plain_again = IdentityOf(folder.string());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->lasting, full->lasting) << "one volume, one kind of identity";
    if (again->lasting) {
      EXPECT_NE(*again, *full);
    }
    if (plain_again == plain) ++plain_came_back;
    full = again;
    plain = plain_again;
  }
  // How often the fault showed here: the plain identity of the folder made
  // again was the old folder's.
  RecordProperty("plain_identity_came_back", plain_came_back);
}

// A symbolic link to a folder; false with the reason when the system
// refuses one.
bool MakeFolderLink(const fs::path& target, const fs::path& link, std::string& refusal) {
#ifdef _WIN32
  // Without administrator rights only in developer mode, hence the flag.
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                            SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged) == FALSE) {
    refusal = "system error " + std::to_string(::GetLastError());
    return false;
  }
  // Some systems report a link made and make none (Wine 8).
  if (LookAt(link.string()) == EntryKind::kMissing) {
    refusal = "reported made, but missing";
    return false;
  }
  return true;
#else
  std::error_code code;
  fs::create_directory_symlink(target, link, code);
  refusal = code.message();
  return !code;
#endif
}

TEST(FullIdentity, OneEntryHasOneIdentityHoweverItsPathIsSpelled) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "folder");
  WriteText(temp.Path() / "file.txt", "text");
  const std::string folder = temp / "folder";
  const std::optional<FileIdentity> identity = FullIdentityOf(folder);
  ASSERT_TRUE(identity.has_value());
  for (const std::string& spelling : {folder + "/", folder + "//", folder + "\\",
                                      temp / "folder/../folder", temp.Slash() + "/folder"}) {
    EXPECT_EQ(FullIdentityOf(spelling), identity) << spelling;
  }
  std::string refused;
  if (MakeFolderLink(temp.Path() / "folder", temp.Path() / "link", refused)) {
    EXPECT_EQ(FullIdentityOf(temp / "link"), identity) << "a link is followed";
    EXPECT_EQ(FullIdentityOf(temp / "link/"), identity);
  } else {
    // Windows lets only some users make links.
    RecordProperty("link", "not tried: " + refused);
  }
  EXPECT_NE(FullIdentityOf(temp / "file.txt"), identity);
  EXPECT_EQ(FullIdentityOf(temp / "absent"), std::nullopt);
  EXPECT_EQ(FullIdentityOf(temp / "absent/below"), std::nullopt);
}

TEST(FullIdentity, ComparesWithItsOwnFormOnly) {
  const TempFolder temp;
  const std::optional<FileIdentity> full = FullIdentityOf(temp.Path().string());
  const std::optional<FileIdentity> plain = IdentityOf(temp.Path().string());
  ASSERT_TRUE(full.has_value());
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(full->volume, plain->volume);
  EXPECT_EQ(plain->generation, 0U);
  EXPECT_FALSE(plain->lasting);
  // Where the full form is lasting, a record of the plain form never passes
  // for it; where it is not, both forms are the same.
  EXPECT_EQ(*full == *plain, !full->lasting);
}

}  // namespace
}  // namespace orvane::platform
