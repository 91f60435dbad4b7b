// Unpacking an archive into a folder and packing a folder into an archive.

#include "launcher/archive_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <functional>

#include "platform/errors.h"
#include "support/archive_maker.h"
#include "support/temp_folder.h"
#include "zip/stream.h"
#include "zip/unzipper.h"
#include "zip/zipper.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::MakeArchive;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

// Extracts the whole archive into a throwaway folder rather than reading only its directory, then
// takes the names from the reader's entry list in archive order; callers sort them wherever order
// is not what the test checks.
std::vector<std::string> EntryNames(const std::string& archive) {
  TUnZipper reader;
  TempFolder out;
  reader.SetInputFileName(archive);
  reader.SetOutputFolder(out.Slash());
  reader.ExtractAll();
  std::vector<std::string> names;
  for (int i = 0; i < reader.Entries().Count(); ++i) {
    names.push_back(reader.Entries().Items(i).ArchiveFileName());
  }
  return names;
}

// Names in the folder that start with the archive's name and a point: the
// pending files a pack may leave.
std::vector<std::string> PendingBeside(const std::string& archive) {
  const fs::path path(archive);
  // The prefix is the archive's file name plus a point, so "dictheo.zip." matches
  // "dictheo.zip.0123456789abcdef.tmp" but not "dictheo.zip" itself or a file of another name in
  // the same folder.
  const std::string prefix = path.filename().string() + ".";
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(path.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

TEST(UnpackArchive, TargetFolderWithOrWithoutSeparator) {
  TempFolder dir;
  const std::string archive = dir / "a.zip";
  MakeArchive(archive, {{"x.txt", "x"}});
  // The target is spelled three ways: with no trailing separator, with a slash, and with a
  // backslash; each must give a folder of the bare name that holds the entry.
  for (const std::string& target : {dir / "plain", dir / "slash/", dir.Slash() + "back\\"}) {
    // Mode 0 keeps every entry under its own name, unlike mode 1 in the next test.
    UnpackArchive(archive, target, 0);
  }
  EXPECT_EQ(ReadText(dir / "plain/x.txt"), "x");
  EXPECT_EQ(ReadText(dir / "slash/x.txt"), "x");
  EXPECT_EQ(ReadText(dir / "back/x.txt"), "x");
}

TEST(UnpackArchive, SingleFileModeWritesUnderTheTargetNameUntilTheNextCall) {
  TempFolder dir;
  const std::string archive = dir / "a.zip";
  MakeArchive(archive, {{"x.txt", "first"}, {"y.txt", "second"}});
  // Mode 1 writes each file entry to the target's last piece, "data.bin", so the second entry
  // overwrites the first and no entry's own name appears in "out".
  UnpackArchive(archive, dir / "out/data.bin", 1);
  EXPECT_EQ(ReadText(dir / "out/data.bin"), "second") << "the last file entry wins";
  EXPECT_FALSE(fs::exists(dir / "out/x.txt"));
  EXPECT_EQ(ForcedOutputName(), "data.bin");

  // A mode 0 call clears the name that mode 1 forced, so later unpacks use entry names again.
  UnpackArchive(archive, dir / "again", 0);
  EXPECT_TRUE(ForcedOutputName().empty());
  EXPECT_EQ(ReadText(dir / "again/x.txt"), "first");
}

TEST(UnpackArchive, MissingArchiveRaisesOpenError) {
  TempFolder dir;
  // A missing archive fails on opening, before any folder is made or written.
  EXPECT_THROW(UnpackArchive(dir / "none.zip", dir.Slash(), 0), EFOpenError);
}

// The folder ends in a slash and the archive lies beside it in the same scratch folder, so
// PendingBeside finds any pending file a pack leaves there; SetUp makes the folder empty.
class PackFolderTest : public ::testing::Test {
 protected:
  TempFolder dir;
  std::string folder = dir.Slash() + "dict/";
  std::string archive = dir / "dictheo.zip";
  void SetUp() override { fs::create_directories(folder); }
};

TEST_F(PackFolderTest, PacksEveryFileUnderItsBareName) {
  WriteText(folder + "a.orvfg", "alpha");
  WriteText(folder + "b.orvfg", "beta");
  WriteText(folder + ".hidden.orvfg", "hidden files are packed too");
  PackFolder(folder, archive);
  auto names = EntryNames(archive);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden.orvfg", "a.orvfg", "b.orvfg"}));
  // After a successful pack, no pending file is left beside the archive.
  EXPECT_EQ(PendingBeside(archive), std::vector<std::string>{});
}

TEST_F(PackFolderTest, ReplacesTheOldArchiveWhole) {
  MakeArchive(archive, {{"old.orvfg", "old"}});
  WriteText(folder + "new.orvfg", "new");
  PackFolder(folder, archive);
  // Only the folder's files end up in the archive; the old entries are not merged in.
  EXPECT_EQ(EntryNames(archive), std::vector<std::string>{"new.orvfg"});
}

TEST_F(PackFolderTest, NothingToPackKeepsTheOldArchive) {
  MakeArchive(archive, {{"old.orvfg", "old"}});
  const auto before = testing::ReadBytes(archive);
  PackFolder(folder, archive);                    // empty folder
  PackFolder(dir.Slash() + "missing/", archive);  // no folder
  // A byte comparison shows the archive was not rewritten at all, whether the folder was empty or
  // missing.
  EXPECT_EQ(testing::ReadBytes(archive), before);
}

TEST_F(PackFolderTest, NothingToPackWritesNoArchive) {
  // With nothing to pack and no archive before, none is made, so an archive with no entries never
  // appears.
  PackFolder(folder, archive);
  EXPECT_FALSE(fs::exists(archive));
}

// A subfolder's files go in under their relative names; the folder itself
// gets no entry (none came with it).
TEST_F(PackFolderTest, SubfoldersGoInUnderRelativeNames) {
  WriteText(folder + "a.orvfg", "alpha");
  fs::create_directories(folder + "sub/deeper");
  WriteText(folder + "sub/deeper/b.orvfg", "beta");
  fs::create_directories(folder + "empty");
  // PackFolder returns the sums of what it wrote; SameEntries checks them against the sums read
  // back from the archive.
  const std::vector<EntrySum> packed = PackFolder(folder, archive);
  auto names = EntryNames(archive);
  std::sort(names.begin(), names.end());
  // The folders "sub/", "sub/deeper/" and "empty/" get no entries, and the file deep down keeps
  // its path relative to the packed folder.
  EXPECT_EQ(names, (std::vector<std::string>{"a.orvfg", "sub/deeper/b.orvfg"}));
  EXPECT_TRUE(SameEntries(packed, ArchiveSums(archive)));
}

TEST_F(PackFolderTest, HandsTheCompleteArchiveOverBeforeItReplacesTheOldOne) {
  MakeArchive(archive, {{"old.orvfg", "old"}});
  const auto before = testing::ReadBytes(archive);
  WriteText(folder + "new.orvfg", "new");
  std::string seen;
  // The callback receives the path of the finished pending archive; inside it, the old archive
  // still has its old bytes and the pending file already holds the new entries.
  PackFolder(folder, archive, [&](const std::string& pending) {
    EXPECT_EQ(testing::ReadBytes(archive), before) << "not yet replaced";
    EXPECT_EQ(EntryNames(pending), std::vector<std::string>{"new.orvfg"});
    seen = pending;
  });
  EXPECT_EQ(EntryNames(archive), std::vector<std::string>{"new.orvfg"});
  // After the replacement, the pending name no longer exists, because it became the archive.
  EXPECT_FALSE(fs::exists(seen));
}

TEST_F(PackFolderTest, FailureBeforeTheReplacementKeepsTheOldArchive) {
  MakeArchive(archive, {{"old.orvfg", "old"}});
  const auto before = testing::ReadBytes(archive);
  WriteText(folder + "new.orvfg", "new");
  // A throw from the callback stands for a failure after the pending archive is complete but
  // before it replaces the old one; the exception reaches the caller unchanged.
  EXPECT_THROW(PackFolder(folder, archive,
                          [](const std::string&) { throw EWriteError("Stream write error"); }),
               EWriteError);
  EXPECT_EQ(testing::ReadBytes(archive), before);
  // The failed pack removes its pending file instead of leaving it beside the archive.
  EXPECT_EQ(PendingBeside(archive), std::vector<std::string>{});
}

#ifndef _WIN32
// Links and FIFOs among the figures are left out, never followed or opened;
// a folder path that is itself a link is refused.
TEST_F(PackFolderTest, LinksAndFifosAreLeftOutNeverFollowed) {
  TempFolder outside;
  WriteText(outside / "secret.orvfg", "not the user's dictionary");
  WriteText(folder + "a.orvfg", "alpha");
  fs::create_symlink(outside / "secret.orvfg", folder + "link.orvfg");
  fs::create_directory_symlink(outside.Path(), folder + "linked");
  // A FIFO opened for reading waits for a writer, so a pack that opened it would hang here instead
  // of failing.
  ASSERT_EQ(::mkfifo((folder + "fifo.orvfg").c_str(), 0600), 0);
  PackFolder(folder, archive);
  // Of the regular file, the file link, the folder link and the FIFO, only the regular file is
  // packed.
  EXPECT_EQ(EntryNames(archive), std::vector<std::string>{"a.orvfg"});

  MakeArchive(archive, {{"old.orvfg", "old"}});
  const auto before = testing::ReadBytes(archive);
  // This time the packed folder's own path is a link, unlike the links inside the folder above.
  fs::create_directory_symlink(outside.Path(), dir / "linked");
  try {
    PackFolder(dir / "linked/", archive);
    ADD_FAILURE() << "a linked folder was packed";
  } catch (const EFOpenError& e) {
    // The message quotes the folder path exactly as it was given, trailing slash included.
    EXPECT_EQ(e.Message(), "Unable to open file \"" + (dir / "linked/") + "\"");
  }
  EXPECT_EQ(testing::ReadBytes(archive), before);
  EXPECT_EQ(PendingBeside(archive), std::vector<std::string>{});
}
#endif

TEST(PathPieces, SplitAfterTheLastDelimiter) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
  };
  // The split falls after the last slash, backslash or drive colon. "C:data.bin" splits after the
  // colon. "a/b\\c" splits after the backslash, the later of the two delimiters. With no delimiter
  // the folder part is empty, and a trailing delimiter leaves the name part empty.
  const Case cases[] = {{"C:\\out\\data.bin", "C:\\out\\", "data.bin"},
                        {"C:data.bin", "C:", "data.bin"},
                        {"a/b\\c", "a/b\\", "c"},
                        {"plain", "", "plain"},
                        {"ends/", "ends/", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
  }
}

}  // namespace
}  // namespace orvane
