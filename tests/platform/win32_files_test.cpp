// Windows semantics of the file primitives and the services on top of them:
// share modes, letter case, separators, attributes, and names beyond ASCII
// through the wide-character calls.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "platform/errors.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/windows_api.h"
#include "support/file_text.h"
#include "support/temp_folder.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadText;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

// Copies the path's char8_t units byte for byte into a std::string, so names beyond ASCII reach
// the functions under test as UTF-8.
std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// Building the path from a u8string makes std::filesystem read the bytes as UTF-8; a plain
// std::string would be read in the narrow encoding, on Windows the active code page.
fs::path FromUtf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// The scratch folder as a UTF-8 path with a final separator.
std::string Slash(const TempFolder& temp) {
  return Utf8(temp.Path()) + "\\";
}

// --- Share modes -------------------------------------------------------------

struct ShareCase {
  std::string name;
  ShareMode holder;  // how the first handle holds the file
  ShareMode opener;  // how the second one asks for it
  // Whether the second open is expected to succeed.
  bool opens;
};

class ShareModeTest : public ::testing::TestWithParam<ShareCase> {};

// The holder stays open for the whole test; a second handle that opens must also read the content,
// proving it is usable.
TEST_P(ShareModeTest, SecondOpenerIsAdmittedOnlyWhenBothShareReading) {
  const TempFolder temp;
  const std::string path = temp / "data.bin";
  WriteText(path, "shared");
  File holder = OpenFileForReading(path, GetParam().holder);
  ASSERT_TRUE(holder.IsOpen());
  File second = OpenFileForReading(path, GetParam().opener);
  EXPECT_EQ(second.IsOpen(), GetParam().opens);
  if (second.IsOpen()) EXPECT_EQ(orvane::testing::ReadSmallFile(second), "shared");
}

// Only kRead on both sides admits a second handle; kNone on either side refuses it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShareModeTest,
    ::testing::Values(ShareCase{"NoneKeepsOutAReader", ShareMode::kNone, ShareMode::kRead, false},
                      ShareCase{"NoneKeepsOutAnExclusiveReader", ShareMode::kNone, ShareMode::kNone,
                                false},
                      ShareCase{"ReadAdmitsAReader", ShareMode::kRead, ShareMode::kRead, true},
                      ShareCase{"ExclusiveReaderRefusedWhileOthersRead", ShareMode::kRead,
                                ShareMode::kNone, false}),
    [](const auto& tested) { return tested.param.name; });

// While the writer is open, both a reader sharing reading and a second writer are refused; after
// Close a reader opens.
TEST(ShareMode, FileBeingWrittenCannotBeOpened) {
  const TempFolder temp;
  const std::string path = temp / "being-written.bin";
  File writer = CreateFileForWriting(path);
  ASSERT_TRUE(writer.IsOpen());
  EXPECT_FALSE(OpenFileForReading(path, ShareMode::kRead).IsOpen());
  EXPECT_FALSE(CreateFileForWriting(path).IsOpen());
  writer.Close();
  EXPECT_TRUE(OpenFileForReading(path, ShareMode::kRead).IsOpen());
}

// RemoveFolderTree goes on past an entry it cannot delete: it reports false, the held file stays,
// and the sibling subfolder is gone. A second call, once the handle is closed, removes the rest.
TEST(ShareMode, RemoveFolderTreeGoesPastAFileHeldOpen) {
  const TempFolder temp;
  const std::string tree = Slash(temp) + "tree";
  fs::create_directories(FromUtf8(tree) / "sub");
  WriteText(FromUtf8(tree) / "held.bin", "in use");
  WriteText(FromUtf8(tree) / "sub" / "other.txt", "x");
  {
    // Held inside the block so that its handle is closed before the second removal.
    File held = OpenFileForReading(tree + "\\held.bin", ShareMode::kNone);
    ASSERT_TRUE(held.IsOpen());
    EXPECT_FALSE(RemoveFolderTree(tree, false));
    EXPECT_TRUE(fs::exists(FromUtf8(tree) / "held.bin"));
    EXPECT_FALSE(fs::exists(FromUtf8(tree) / "sub"));
  }
  EXPECT_TRUE(RemoveFolderTree(tree, false));
  EXPECT_FALSE(fs::exists(FromUtf8(tree)));
}

// Read-only files and folders are no obstacle: their attribute goes first.
TEST(RemoveFolderTree, ReadOnlyEntriesAreRemoved) {
  const TempFolder temp;
  const std::string tree = Slash(temp) + "tree";
  fs::create_directories(FromUtf8(tree) / "sub");
  WriteText(FromUtf8(tree) / "sub" / "locked.txt", "x");
  // Both the file and its folder are made read-only through the wide call; the ASSERT keeps the
  // test from passing when the attribute could not be set.
  for (const char* name : {"\\sub\\locked.txt", "\\sub"}) {
    ASSERT_NE(::SetFileAttributesW(FromUtf8(tree + name).c_str(), FILE_ATTRIBUTE_READONLY), FALSE);
  }
  EXPECT_TRUE(RemoveFolderTree(tree, false));
  EXPECT_FALSE(fs::exists(FromUtf8(tree)));
}

// A folder path longer than the plain calls take is removed all the same.
TEST(RemoveFolderTree, PathsPastTheShortLimit) {
  const TempFolder temp;
  std::string tree = Slash(temp) + "tree";
  std::string deep = tree;
  while (deep.size() < 300) deep += "\\" + std::string(40, 'd');
  // The loop adds 40-character levels until the path reaches 300 characters; only the "\\\\?\\"
  // prefix lets std::filesystem create it, while RemoveFolderTree gets the plain path without the
  // prefix.
  fs::create_directories(FromUtf8("\\\\?\\" + deep));
  EXPECT_TRUE(RemoveFolderTree(tree, false));
  EXPECT_FALSE(fs::exists(FromUtf8(tree)));
}

// SystemErrorText begins with the code and " (" followed by words. DisplayPath turns any run of
// separators, slashes included, into one backslash, except the two that open a UNC name.
TEST(Messages, SystemReasonInWordsAndSingleSeparators) {
  EXPECT_EQ(SystemErrorText(ERROR_ACCESS_DENIED).rfind("5 (", 0), 0U);
  EXPECT_GT(SystemErrorText(ERROR_ACCESS_DENIED).size(), 5U);
  EXPECT_EQ(DisplayPath("C:\\\\temp\\/orvane42.lock"), "C:\\temp\\orvane42.lock");
  EXPECT_EQ(DisplayPath("\\\\server\\\\share"), "\\\\server\\share");
}

TEST(ShareMode, CopyFromAFileHeldWithoutSharingFailsAfterRetrying) {
  const TempFolder temp;
  const std::string source = temp / "dictheo.zip";
  const std::string target = temp / "copy.zip";
  WriteText(source, "dictionary");
  File held = OpenFileForReading(source, ShareMode::kNone);
  ASSERT_TRUE(held.IsOpen());
  const auto start = std::chrono::steady_clock::now();
  // The error must be EFOpenError naming the source in quotes; any other exception type escapes
  // the catch and fails the test.
  try {
    CopyFileData(source, target, kCopyOverwrite);
    FAIL() << "no failure raised";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Unable to open file \"" + source + "\"");
  }
  // Three attempts with a pause of 10 ms after each.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  // The failed open leaves no target file behind.
  EXPECT_FALSE(fs::exists(target));
}

// A reader that shares reading does not keep the copy from opening the source.
TEST(ShareMode, CopyFromAFileOthersOnlyReadSucceeds) {
  const TempFolder temp;
  const std::string source = temp / "trad_dyn.pl";
  WriteText(source, "translations");
  File reader = OpenFileForReading(source, ShareMode::kRead);
  ASSERT_TRUE(reader.IsOpen());
  EXPECT_TRUE(CopyFileData(source, temp / "copy.pl", kCopyOverwrite));
  EXPECT_EQ(ReadText(temp / "copy.pl"), "translations");
}

// --- Names as the file system compares them ----------------------------------

class PathEncodingTest : public ::testing::TestWithParam<PathEncoding> {};

// Runs once per PathEncoding; ASCII names are the same bytes in both. Opening, presence and
// removal all match names without regard to case, so removing "yap.zip" deletes "Yap.zip".
TEST_P(PathEncodingTest, NamesDifferingOnlyInCaseAreTheSameFile) {
  const TempFolder temp;
  const std::string folder = Slash(temp);
  WriteText(temp / "Yap.zip", "run-time");
  File file = OpenFileForReading(folder + "yap.zip", ShareMode::kNone, GetParam());
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(orvane::testing::ReadSmallFile(file), "run-time");
  file.Close();
  EXPECT_TRUE(FileIsPresent(folder + "YAP.ZIP", GetParam()));
  EXPECT_TRUE(RemoveFile(folder + "yap.zip", GetParam()));
  EXPECT_FALSE(fs::exists(temp.Path() / "Yap.zip"));
}

// Doubled and tripled backslashes and forward slashes all reach the one file, and a folder path
// may end in a separator.
TEST_P(PathEncodingTest, RunsOfSeparatorsAndSlashesNameTheSameFile) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "orvane42");
  WriteText(temp.Path() / "orvane42" / "orvane.exe", "inner");
  const std::string root = Utf8(temp.Path());
  for (const std::string& path :
       {root + "\\\\orvane42\\\\orvane.exe", root + "/orvane42/orvane.exe",
        root + "\\\\orvane42\\\\\\orvane.exe"}) {
    EXPECT_TRUE(FileIsPresent(path, GetParam())) << path;
    EXPECT_TRUE(OpenFileForReading(path, ShareMode::kRead, GetParam()).IsOpen()) << path;
  }
  EXPECT_TRUE(FolderIsPresent(root + "\\\\orvane42\\", GetParam()));
}

// MakeFolders creates every missing level from a path mixing doubled backslashes and a slash;
// RemoveFolderTree takes the top folder without a final separator.
TEST_P(PathEncodingTest, MakeFoldersCreatesEveryLevelAndRemoveFolderTreeTakesThemAway) {
  const TempFolder temp;
  const std::string deep = Slash(temp) + "a\\\\b/c\\";
  EXPECT_TRUE(MakeFolders(deep, GetParam()));
  EXPECT_TRUE(fs::is_directory(temp.Path() / "a" / "b" / "c"));
  EXPECT_TRUE(RemoveFolderTree(Slash(temp) + "a", false));
  EXPECT_FALSE(fs::exists(temp.Path() / "a"));
}

// A folder is refused by all three file calls: opening, presence and removal.
TEST_P(PathEncodingTest, FolderCannotBeOpenedAsAFile) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "sub");
  EXPECT_FALSE(OpenFileForReading(temp / "sub", ShareMode::kNone, GetParam()).IsOpen());
  EXPECT_FALSE(FileIsPresent(temp / "sub", GetParam()));
  EXPECT_FALSE(RemoveFile(temp / "sub", GetParam()));
}

// A pipe or a device opens like a file, but its reads wait for a writer or
// never end: only a file on a disk opens for reading.
TEST_P(PathEncodingTest, PipesAndDevicesCannotBeOpenedAsFiles) {
  // The process id in the name keeps test processes running at once from meeting on one pipe.
  const std::string pipe_name =
      "\\\\.\\pipe\\orvane-files-test-" + std::to_string(::GetCurrentProcessId());
  // The handle keeps the pipe in existence throughout the loop below; it is one outbound instance
  // with no buffers.
  const win32::ScopedKernelHandle pipe(::CreateNamedPipeA(
      pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 0, 0, nullptr));
  ASSERT_TRUE(pipe) << ::GetLastError();
  // The pipe and both spellings of the NUL device are each refused, and the last error reads
  // ERROR_ACCESS_DENIED.
  for (const std::string& path : {pipe_name, std::string("NUL"), std::string("\\\\.\\NUL")}) {
    EXPECT_FALSE(OpenFileForReading(path, ShareMode::kNone, GetParam()).IsOpen()) << path;
    EXPECT_EQ(LastErrorCode(), ERROR_ACCESS_DENIED) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Encodings, PathEncodingTest,
                         ::testing::Values(PathEncoding::kUtf8, PathEncoding::kSystemCodePage),
                         [](const auto& tested) {
                           return tested.param == PathEncoding::kUtf8 ? "Utf8" : "SystemCodePage";
                         });

// The loop runs from Z down to A, so unmapped ends as the lowest letter with no bit in
// GetLogicalDrives' mask, where bit 0 is A.
TEST(MissingDrive, OnlyAnUnmappedDriveLetterCounts) {
  // Wine maps C: and Z:; no system maps every letter from A to Z.
  const DWORD drives = ::GetLogicalDrives();
  char unmapped = 0;
  for (char letter = 'Z'; letter >= 'A'; --letter) {
    if ((drives & (1UL << (letter - 'A'))) == 0) unmapped = letter;
  }
  ASSERT_NE(unmapped, 0);
  EXPECT_TRUE(IsMissingDrive(std::string(1, unmapped) + ":\\orvane42"));
  // Adding 32 gives the lowercase letter: the check ignores case and accepts a bare "x:" with
  // nothing after it.
  EXPECT_TRUE(IsMissingDrive(std::string(1, static_cast<char>(unmapped + 32)) + ":"));
  EXPECT_FALSE(IsMissingDrive("C:\\"));
  // A root-relative or relative path names no drive and so is never a missing one.
  EXPECT_FALSE(IsMissingDrive("\\orvane42\\"));
  EXPECT_FALSE(IsMissingDrive("relative"));
  EXPECT_FALSE(MakeFolders(std::string(1, unmapped) + ":\\orvane42\\"));
}

// --- Names beyond ASCII ------------------------------------------------------

// "Grüße" is in every Western code page; "Şule" is not in Windows-1252, and
// "日本" only in the East Asian ones.
class WideNameTest : public ::testing::TestWithParam<std::string> {};

// Each name is used for two nested folders, a file and its copy; the listing must give the names
// back as UTF-8, and the tree must then be removable.
TEST_P(WideNameTest, FolderAndFileKeepTheirNames) {
  const TempFolder temp;
  const std::string name = GetParam();
  const std::string folder = Slash(temp) + name + "\\" + name + "\\";
  ASSERT_TRUE(MakeFolders(folder));
  EXPECT_TRUE(FolderIsPresent(folder));
  EXPECT_TRUE(fs::is_directory(temp.Path() / FromUtf8(name) / FromUtf8(name)));

  const std::string file = folder + name + ".txt";
  {
    File out = CreateFileForWriting(file);
    ASSERT_TRUE(out.IsOpen());
    EXPECT_EQ(out.Write("data", 4), 4);
  }
  EXPECT_TRUE(FileIsPresent(file));
  EXPECT_EQ(ReadText(FromUtf8(file)), "data");
  EXPECT_TRUE(CopyFileData(file, folder + "copy of " + name, kCopyOverwrite));
  EXPECT_EQ(ReadText(FromUtf8(folder + "copy of " + name)), "data");

  // kAttrAny lets folder entries into the listing, hence "." and "..".
  FolderListing listing(folder + "*", kAttrAny);
  std::set<std::string> names;
  FolderEntry entry;
  while (listing.Next(entry)) names.insert(entry.name);
  listing.Close();
  EXPECT_EQ(names, (std::set<std::string>{".", "..", name + ".txt", "copy of " + name}));

  EXPECT_TRUE(RemoveFolderTree(Slash(temp) + name, false));
  EXPECT_FALSE(fs::exists(temp.Path() / FromUtf8(name)));
}

TEST_P(WideNameTest, CurrentFolderComesBackAsUtf8) {
  const TempFolder temp;
  const fs::path folder = temp.Path() / FromUtf8(GetParam());
  fs::create_directory(folder);
  const fs::path before = fs::current_path();
  fs::current_path(folder);
  const std::string current = CurrentFolder();
  fs::current_path(before);
  // Compared by fs::equivalent, so only the folder's identity has to match; the final name is then
  // checked separately as text.
  EXPECT_TRUE(fs::equivalent(FromUtf8(current), folder)) << current;
  EXPECT_TRUE(current.ends_with(GetParam())) << current;
}

TEST_P(WideNameTest, SystemCodePagePathReachesTheSameFileWhenTheCodePageHoldsTheName) {
  const TempFolder temp;
  const std::string utf8_path = Slash(temp) + GetParam() + ".bin";
  // The whole path is converted, so the scratch folder's own name must also fit the code page.
  const std::string converted = Utf8ToSystemCodePage(utf8_path);
  // A character the code page lacks turns into its default character, which
  // no file name may hold: the path then names no file, and none is made.
  const bool representable = converted.find('?') == std::string::npos;
  File file = CreateFileForWriting(converted, PathEncoding::kSystemCodePage);
  EXPECT_EQ(file.IsOpen(), representable);
  file.Close();
  // Looking up the UTF-8 name finds the file only when the converted path named that same file.
  EXPECT_EQ(FileIsPresent(utf8_path), representable);
  EXPECT_EQ(FileIsPresent(converted, PathEncoding::kSystemCodePage), representable);
}

INSTANTIATE_TEST_SUITE_P(Names, WideNameTest, ::testing::Values("Grüße", "Şule", "日本"),
                         [](const auto& tested) { return "Name" + std::to_string(tested.index); });

// --- Listing -----------------------------------------------------------------

struct MaskCase {
  std::string name;
  std::uint32_t mask;
  // Entries the listing must return under this mask.
  std::set<std::string> listed;
};

// SetUp makes five files and a folder and gives four of the files their attributes.
class ListingMaskTest : public ::testing::TestWithParam<MaskCase> {
 protected:
  void SetUp() override {
    WriteText(temp_ / "plain.txt", "p");
    WriteText(temp_ / "readonly.txt", "r");
    WriteText(temp_ / "hidden.txt", "h");
    WriteText(temp_ / "system.txt", "s");
    WriteText(temp_ / "both.txt", "b");
    fs::create_directory(temp_.Path() / "sub");
    SetAttributes("readonly.txt", FILE_ATTRIBUTE_READONLY);
    SetAttributes("hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    SetAttributes("system.txt", FILE_ATTRIBUTE_SYSTEM);
    SetAttributes("both.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }

  // TearDown runs before the fixture's members are destroyed, so the four files have normal
  // attributes again when temp_ goes away.
  void TearDown() override {
    for (const char* name : {"readonly.txt", "hidden.txt", "system.txt", "both.txt"}) {
      SetAttributes(name, FILE_ATTRIBUTE_NORMAL);
    }
  }

  // A fatal assertion here returns only from this helper, not from SetUp.
  void SetAttributes(const std::string& name, DWORD attributes) {
    const std::wstring path = (temp_.Path() / name).wstring();
    ASSERT_NE(::SetFileAttributesW(path.c_str(), attributes), FALSE);
    if (attributes != FILE_ATTRIBUTE_NORMAL &&
        (::GetFileAttributesW(path.c_str()) & attributes) == 0) {
      GTEST_SKIP() << "the file system keeps no DOS attributes";
    }
  }

  TempFolder temp_;
};

// The mask decides which entries beyond plain files join the listing: hidden ones, system ones,
// folders including "." and "..".
TEST_P(ListingMaskTest, SpecialEntriesOnlyWhenTheMaskAsks) {
  FolderListing listing(Slash(temp_) + "*.*", GetParam().mask);
  ASSERT_TRUE(listing.IsOpen());
  std::set<std::string> listed;
  FolderEntry entry;
  while (listing.Next(entry)) listed.insert(entry.name);
  EXPECT_EQ(listed, GetParam().listed);
}

// Entries listed under every mask: read-only is no special attribute here.
const std::set<std::string> kAlways = {"plain.txt", "readonly.txt"};

// kAlways with the given names added.
std::set<std::string> With(std::initializer_list<std::string> more) {
  std::set<std::string> names = kAlways;
  names.insert(more);
  return names;
}

// The read-only and archive bits widen nothing. both.txt appears only when the mask has both
// kAttrHidden and kAttrSystem; either bit alone leaves it out.
INSTANTIATE_TEST_SUITE_P(
    Masks, ListingMaskTest,
    ::testing::Values(MaskCase{"Plain", 0, kAlways},
                      MaskCase{"ReadOnlyBitChangesNothing", kAttrReadOnly | kAttrArchive, kAlways},
                      MaskCase{"Hidden", kAttrHidden, With({"hidden.txt"})},
                      MaskCase{"System", kAttrSystem, With({"system.txt"})},
                      MaskCase{"HiddenAndSystem", kAttrHidden | kAttrSystem,
                               With({"hidden.txt", "system.txt", "both.txt"})},
                      MaskCase{"Folders", kAttrFolder, With({".", "..", "sub"})},
                      MaskCase{"Everything", kAttrAny,
                               With({".", "..", "sub", "hidden.txt", "system.txt", "both.txt"})}),
    [](const auto& tested) { return tested.param.name; });

TEST(FolderListing, ReportsTheSystemsAttributesSizeAndTime) {
  const TempFolder temp;
  WriteText(temp / "a.orvfg", std::string(5000, 'a'));
  fs::create_directory(temp.Path() / "sub");
  FolderListing listing(Slash(temp) + "*", kAttrAny);
  FolderEntry entry;
  bool saw_file = false;
  bool saw_folder = false;
  // The year sits in bits 25 up as years since 1980, so a value above 40 after the shift is a year
  // after 2020.
  while (listing.Next(entry)) {
    if (entry.name == "a.orvfg") {
      saw_file = true;
      EXPECT_EQ(entry.attributes & kAttrFolder, 0U);
      EXPECT_EQ(entry.size, 5000);
      // A file written just now: a date after 2020 in the DOS form.
      EXPECT_GT(entry.dos_time >> 25, 40U);
    } else if (entry.name == "sub") {
      saw_folder = true;
      EXPECT_NE(entry.attributes & kAttrFolder, 0U);
    }
  }
  EXPECT_TRUE(saw_file);
  EXPECT_TRUE(saw_folder);
}

// Neither a pattern that matches nothing nor one in a missing folder opens a listing.
TEST(FolderListing, PatternWithoutMatchOrFolderDoesNotOpen) {
  const TempFolder temp;
  EXPECT_FALSE(FolderListing(Slash(temp) + "*.zip", kAttrAny).IsOpen());
  EXPECT_FALSE(FolderListing(Slash(temp) + "missing\\*", kAttrAny).IsOpen());
}

TEST(SetFileDosTime, TheListingGivesTheTimeBack) {
  const TempFolder temp;
  WriteText(temp / "dated.txt", "x");
  // 2021-06-15 13:45:30, local time.
  constexpr std::uint32_t kDosTime =
      ((2021 - 1980) << 25) | (6 << 21) | (15 << 16) | (13 << 11) | (45 << 5) | (30 / 2);
  ASSERT_TRUE(SetFileDosTime(temp / "dated.txt", kDosTime));
  // A pattern without wildcards lists just that one file.
  FolderListing listing(temp / "dated.txt", kAttrAny);
  FolderEntry entry;
  ASSERT_TRUE(listing.Next(entry));
  EXPECT_EQ(entry.dos_time, kDosTime);
}

// --- Replacing and flushing --------------------------------------------------

TEST(ReplaceFile, PutsTheNewFileInPlaceOfTheOld) {
  const TempFolder temp;
  WriteText(temp / "dictheo.zip", "old");
  WriteText(temp / "dictheo.zip.new", "new");
  // The new file is flushed before it takes the old one's place.
  EXPECT_TRUE(FlushFileToDisk(temp / "dictheo.zip.new"));
  // The first argument is the new file; on success it takes the target's name and its own name is
  // gone.
  EXPECT_TRUE(ReplaceFile(temp / "dictheo.zip.new", temp / "dictheo.zip"));
  EXPECT_EQ(ReadText(temp / "dictheo.zip"), "new");
  EXPECT_FALSE(fs::exists(temp.Path() / "dictheo.zip.new"));
}

TEST(ReplaceFile, TargetHeldOpenWithoutSharingStaysAsItWas) {
  const TempFolder temp;
  WriteText(temp / "trad_dyn.pl", "old");
  WriteText(temp / "trad_dyn.pl.new", "new");
  File held = OpenFileForReading(temp / "trad_dyn.pl", ShareMode::kNone);
  ASSERT_TRUE(held.IsOpen());
  // On failure neither file changes: the target keeps "old" and the new file remains under its own
  // name.
  EXPECT_FALSE(ReplaceFile(temp / "trad_dyn.pl.new", temp / "trad_dyn.pl"));
  held.Close();
  EXPECT_EQ(ReadText(temp / "trad_dyn.pl"), "old");
  EXPECT_EQ(ReadText(temp / "trad_dyn.pl.new"), "new");
}

TEST(FlushFileToDisk, MissingFileGivesFalse) {
  const TempFolder temp;
  EXPECT_FALSE(FlushFileToDisk(temp / "missing.bin"));
}

}  // namespace
}  // namespace orvane::platform

#endif  // _WIN32
