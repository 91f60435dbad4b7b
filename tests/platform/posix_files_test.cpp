// The POSIX file primitives stand in for a file system that ignores letter
// case and takes "\" and runs of separators: opening, creating and listing.
// Only regular files open for reading.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/file_text.h"
#include "support/odd_files.h"
#include "support/temp_folder.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadText;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

// One caseless lookup: the suffix for the test name, the path below the folder, and the text the
// found file must hold.
struct OpenCase {
  std::string name;
  std::string relative;  // appended to the folder with a "\"
  std::string contents;
};

class CaselessOpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(CaselessOpenTest, FindsTheFileAsTheTargetSystemWould) {
  const TempFolder temp;
  fs::create_directories(temp.Path() / "Yap/Lib");
  WriteText(temp.Path() / "Yap.zip", "zip");
  WriteText(temp.Path() / "Yap/Lib/Boot.pl", "boot");
  // The system code page encoding is what allows the caseless search that also accepts
  // backslashes; with the default encoding the same spellings are taken exactly, as the ExactNames
  // test shows. Traced: YAP//lib\\Boot.pl matches Yap, then Lib, then Boot.pl, and reads "boot".
  File file = OpenFileForReading(temp.Path().string() + "\\" + GetParam().relative,
                                 ShareMode::kNone, PathEncoding::kSystemCodePage);
  ASSERT_TRUE(file.IsOpen());
  // Reading the contents proves which file was opened, not just that one was.
  EXPECT_EQ(orvane::testing::ReadSmallFile(file), GetParam().contents);
}

// The name lambda turns each case's name into the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Cases, CaselessOpenTest,
                         ::testing::Values(OpenCase{"AsWritten", "Yap.zip", "zip"},
                                           OpenCase{"LowerCase", "yap.zip", "zip"},
                                           OpenCase{"UpperCase", "YAP.ZIP", "zip"},
                                           OpenCase{"DoubledBackslashes", "\\\\yap.zip", "zip"},
                                           OpenCase{"FolderCase", "yap\\LIB\\boot.PL", "boot"},
                                           OpenCase{"MixedSeparators", "YAP//lib\\\\Boot.pl",
                                                    "boot"}),
                         [](const auto& tested) { return tested.param.name; });

// A missing file, a missing folder on the way, and the folder itself (spelled with its trailing
// separator) all leave the File closed.
TEST(CaselessOpen, MissingFileStaysClosed) {
  const TempFolder temp;
  EXPECT_FALSE(OpenFileForReading(temp / "none.txt", ShareMode::kNone).IsOpen());
  EXPECT_FALSE(OpenFileForReading(temp / "none/x.txt", ShareMode::kNone).IsOpen());
  EXPECT_FALSE(OpenFileForReading(temp.Slash(), ShareMode::kNone).IsOpen());  // a folder
}

// ---------------------------------------------------------------------------
// Only regular files open for reading

using orvane::testing::SpecialKind;

class SpecialFileOpenTest : public ::testing::TestWithParam<SpecialKind> {};

// Each special kind is placed where a zip the launcher reads would be; the open must refuse it and
// leave a nonzero error code. A FIFO with no writer is the case where a plain POSIX open for
// reading would block, so the call has to fail at once.
TEST_P(SpecialFileOpenTest, FailsAtOnce) {
  const TempFolder temp;
  const orvane::testing::SpecialFile special(temp.Path() / "dictheo.zip", GetParam());
  const orvane::testing::HangGuard guard(20);
  // Reached through another case, as the launcher's paths may be.
  const File file = OpenFileForReading(temp.Slash() + "DICTHEO.ZIP", ShareMode::kNone);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_NE(LastErrorCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFileOpenTest,
                         ::testing::Values(SpecialKind::kFifo, SpecialKind::kFifoWithWriter,
                                           SpecialKind::kLinkToDevice, SpecialKind::kSocket,
                                           SpecialKind::kFolder),
                         [](const auto& tested) {
                           return orvane::testing::SpecialKindName(tested.param);
                         });

// Device nodes reached directly, with no link in between, are refused as well.
TEST(SpecialFileOpen, DeviceFailsAtOnce) {
  EXPECT_FALSE(OpenFileForReading("/dev/zero", ShareMode::kNone).IsOpen());
  EXPECT_FALSE(OpenFileForReading("/dev/null", ShareMode::kNone).IsOpen());
}

// Unlike the lock file, a link is followed here when it ends at a regular file. The fcntl check
// confirms the descriptor is left blocking, so later reads wait for data instead of returning
// early.
TEST(SpecialFileOpen, RegularFileAndLinkToOneOpenForReadsThatWait) {
  const TempFolder temp;
  WriteText(temp.Path() / "data.txt", "data");
  fs::create_symlink(temp.Path() / "data.txt", temp.Path() / "link.txt");
  for (const char* name : {"data.txt", "link.txt"}) {
    File file = OpenFileForReading(temp / name, ShareMode::kNone);
    ASSERT_TRUE(file.IsOpen()) << name;
    EXPECT_EQ(::fcntl(static_cast<int>(file.Native()), F_GETFL) & O_NONBLOCK, 0) << name;
    EXPECT_EQ(orvane::testing::ReadSmallFile(file), "data") << name;
  }
}

// A new file takes the case it was written in; the doubled separator before the name is accepted.
TEST(CreateFile, NewNameIsKeptAsWritten) {
  const TempFolder temp;
  File file = CreateFileForWriting(temp.Slash() + "\\New.TXT");
  ASSERT_TRUE(file.IsOpen());
  file.Close();
  EXPECT_TRUE(fs::exists(temp.Path() / "New.TXT"));
}

// The existing folder Dict serves for DICT, so the file lands inside it and no second folder with
// the new spelling appears.
TEST(CreateFile, FolderFoundUnderAnotherCaseIsUsed) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "Dict");
  File file = CreateFileForWriting(temp.Slash() + "DICT\\a.orvfg", PathEncoding::kSystemCodePage);
  ASSERT_TRUE(file.IsOpen());
  file.Close();
  EXPECT_TRUE(fs::exists(temp.Path() / "Dict/a.orvfg"));
  EXPECT_FALSE(fs::exists(temp.Path() / "DICT"));
}

// The old file, found as OLD.txt, is truncated and overwritten in place: its name on disk stays
// old.txt and the folder still holds exactly one entry.
TEST(CreateFile, ExistingFileReachedThroughAnotherCaseIsReplaced) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "Dict");
  WriteText(temp.Path() / "Dict/old.txt", "old contents");
  File file = CreateFileForWriting(temp.Slash() + "dict/OLD.txt", PathEncoding::kSystemCodePage);
  ASSERT_TRUE(file.IsOpen());
  file.Write("new", 3);
  file.Close();
  EXPECT_EQ(ReadText(temp.Path() / "Dict/old.txt"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.Path() / "Dict"), fs::directory_iterator()),
            1);
}

// FileIsPresent holds only for files and FolderIsPresent only for folders, each accepting doubled
// or trailing backslashes under the system code page. The last check uses the default encoding on
// a name that is absent in any case.
TEST(FileAndFolderPresence, TellFilesFromFolders) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "Sub");
  WriteText(temp.Path() / "Sub/F.txt", "x");
  constexpr auto kZipPaths = PathEncoding::kSystemCodePage;
  EXPECT_TRUE(FileIsPresent(temp.Slash() + "sub\\\\f.TXT", kZipPaths));
  EXPECT_FALSE(FileIsPresent(temp.Slash() + "sub", kZipPaths));
  EXPECT_TRUE(FolderIsPresent(temp.Slash() + "SUB\\", kZipPaths));
  EXPECT_FALSE(FolderIsPresent(temp.Slash() + "sub/f.txt", kZipPaths));
  EXPECT_FALSE(FileIsPresent(temp.Slash() + "missing"));
}

// Traced: the first removal finds Yap/a.txt through YAP\A.TXT, and a second removal fails because
// the file is gone. Bin is made inside the existing Yap; making it again under another case fails
// because it exists; and RemoveFile refuses a folder.
TEST(RemoveAndMakeFolder, ReachEntriesSpelledInAnotherCase) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "Yap");
  WriteText(temp.Path() / "Yap/a.txt", "x");
  EXPECT_TRUE(RemoveFile(temp.Slash() + "YAP\\A.TXT"));
  EXPECT_FALSE(fs::exists(temp.Path() / "Yap/a.txt"));
  EXPECT_FALSE(RemoveFile(temp.Slash() + "yap\\a.txt"));
  EXPECT_TRUE(CreateOneFolder(temp.Slash() + "yap/Bin", PathEncoding::kSystemCodePage));
  EXPECT_TRUE(fs::is_directory(temp.Path() / "Yap/Bin"));
  EXPECT_FALSE(CreateOneFolder(temp.Slash() + "YAP\\bin", PathEncoding::kSystemCodePage));
  EXPECT_FALSE(RemoveFile(temp.Slash() + "Yap/bin"));
}

// The launcher's own (UTF-8) paths name the user's files exactly, as POSIX
// compares names: a case variant is neither read nor written in their place.
TEST(ExactNames, LauncherPathsTakeNoCaseVariant) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "Sub");
  WriteText(temp.Path() / "DICTHEO.ZIP", "variant");
  const std::string exact = temp.Slash() + "dictheo.zip";
  EXPECT_FALSE(FileIsPresent(exact));
  EXPECT_FALSE(OpenFileForReading(exact, ShareMode::kRead).IsOpen());
  // Sub is not found as sub, so no folder can be made beneath it either.
  EXPECT_FALSE(FolderIsPresent(temp.Slash() + "sub"));
  EXPECT_FALSE(CreateOneFolder(temp.Slash() + "sub\\new"));
  // Creating the exact name makes a new file beside the variant instead of replacing it, so
  // DICTHEO.ZIP keeps its contents.
  File created = CreateFileForWriting(exact);
  ASSERT_TRUE(created.IsOpen());
  created.Close();
  EXPECT_EQ(ReadText(temp.Path() / "DICTHEO.ZIP"), "variant");
  EXPECT_TRUE(fs::exists(temp.Path() / "dictheo.zip"));
}

// ---------------------------------------------------------------------------
// FolderListing

struct ListingCase {
  std::string name;
  std::string pattern;
  // Attribute bits beyond plain files that the listing may return. kPlain (zero) admits only
  // regular files without a leading dot; kAttrHidden adds dot files, and kAttrFolder adds folders.
  std::uint32_t mask;
  std::set<std::string> names;
};

class FolderListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(FolderListingTest, ListsWhatPatternAndMaskAllow) {
  const TempFolder temp;
  WriteText(temp.Path() / "a.txt", "1");
  WriteText(temp.Path() / "B.TXT", "22");
  WriteText(temp.Path() / "noext", "333");
  WriteText(temp.Path() / ".hidden", "4");
  fs::create_directory(temp.Path() / "dir.txt");
  // The pattern follows a backslash appended to the folder's own spelling.
  FolderListing listing(temp.Slash() + "\\" + GetParam().pattern, GetParam().mask);
  ASSERT_TRUE(listing.IsOpen());
  std::set<std::string> names;
  FolderEntry entry;
  while (listing.Next(entry)) names.insert(entry.name);
  EXPECT_EQ(names, GetParam().names);
}

constexpr std::uint32_t kPlain = 0;

// Reading the cases: "*.*" still matches noext, as DOS patterns do. .hidden appears only with
// kAttrHidden, while the . and .. entries and dir.txt appear only with kAttrFolder. Patterns
// ignore case, so "*.txt" matches B.TXT, and under kAttrAny also the folder dir.txt; "?" stands
// for exactly one character.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderListingTest,
    ::testing::Values(
        ListingCase{"PlainFilesOnly", "*", kPlain, {"a.txt", "B.TXT", "noext"}},
        ListingCase{
            "StarDotStarMatchesNamesWithoutPoint", "*.*", kPlain, {"a.txt", "B.TXT", "noext"}},
        ListingCase{"HiddenWithItsBit", "*", kAttrHidden, {"a.txt", "B.TXT", "noext", ".hidden"}},
        ListingCase{"FoldersWithTheirBit",
                    "*",
                    kAttrFolder,
                    {".", "..", "a.txt", "B.TXT", "noext", "dir.txt"}},
        ListingCase{"Everything",
                    "*.*",
                    kAttrAny,
                    {".", "..", "a.txt", "B.TXT", "noext", ".hidden", "dir.txt"}},
        ListingCase{"ExtensionIgnoresCase", "*.txt", kAttrAny, {"a.txt", "B.TXT", "dir.txt"}},
        ListingCase{"QuestionMarkIsOneCharacter", "?.TxT", kPlain, {"a.txt", "B.TXT"}},
        ListingCase{"ExactName", "NOEXT", kPlain, {"noext"}},
        ListingCase{"NoMatch", "*.zip", kAttrAny, {}}),
    [](const auto& tested) { return tested.param.name; });

// A five-byte file reports size 5, no folder bit and a nonzero DOS time. A folder reports the
// folder bit without the symlink bit, while a symlink to it reports both, so the link is described
// by its target plus a flag.
TEST(FolderListing, ReportsAttributesAndSize) {
  const TempFolder temp;
  WriteText(temp.Path() / "file", "12345");
  fs::create_directory(temp.Path() / "sub");
  fs::create_directory_symlink(temp.Path() / "sub", temp.Path() / "link");
  FolderListing listing(temp.Slash() + "*", kAttrAny);
  FolderEntry entry;
  std::map<std::string, FolderEntry> entries;
  while (listing.Next(entry)) entries[entry.name] = entry;
  ASSERT_EQ(entries.count("file"), 1U);
  EXPECT_EQ(entries["file"].size, 5);
  EXPECT_EQ(entries["file"].attributes & kAttrFolder, 0U);
  EXPECT_NE(entries["file"].dos_time, 0U);
  EXPECT_NE(entries["sub"].attributes & kAttrFolder, 0U);
  EXPECT_EQ(entries["sub"].attributes & kAttrSymLink, 0U);
  EXPECT_EQ(entries["link"].attributes & (kAttrFolder | kAttrSymLink), kAttrFolder | kAttrSymLink);
}

// A listing that failed to open yields no entries, and Next returns false instead of failing.
TEST(FolderListing, MissingFolderDoesNotOpen) {
  const TempFolder temp;
  FolderListing listing(temp.Slash() + "missing\\*.*", kAttrAny);
  EXPECT_FALSE(listing.IsOpen());
  FolderEntry entry;
  EXPECT_FALSE(listing.Next(entry));
}

}  // namespace
}  // namespace orvane::platform
