// The way of results from a work folder into its launcher folder: into
// their files while those are the session's, beside them as kept copies
// otherwise, into a package in the home when the folder cannot take them;
// and the look that proves them there by their content.

#include "launcher/result_return.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "launcher/archive_folders.h"
#include "launcher/dictionary_names.h"
#include "launcher/work_folder.h"
#include "platform/errors.h"
#include "support/archive_maker.h"
#include "support/temp_folder.h"
#include "zip/stream.h"
#include "zip/zipper.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::MakeArchive;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

std::vector<std::string> NamesIn(const std::string& archive) {
  std::vector<std::string> names;
  for (const EntrySum& sum : ArchiveSums(archive)) names.push_back(sum.stored.bytes);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> KeptCopies(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(" (kept ") != std::string::npos) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A launcher folder L with the user's archive and translations, and a work
// folder W set up from them whose application then saved a figure and
// translations.
class ResultReturn : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(L);
    fs::create_directories(W + "dictheo");
    MakeArchive(L + "dictheo.zip", {{"15.orvfg", "fifteen"}, {"16.orvfg", "sixteen"}});
    WriteText(L + "trad_dyn.pl", "% the user's translations\n");
    MakeArchive(W + "dictheo.zip", {{"15.orvfg", "fifteen"}, {"16.orvfg", "sixteen"}});
    WriteDictionaryNames(W, ReadArchiveNames(W + "dictheo.zip"));
    WriteText(W + "dictheo/15.orvfg", "fifteen");
    WriteText(W + "dictheo/16.orvfg", "sixteen");
    record.launcher_folder = L;
    record.launcher_identity = *platform::FullIdentityOf(L);
    const LauncherFolderFiles files = FingerprintLauncherFolder(L);
    record.translations_at_start = {true, files.translations};
    record.archive_at_start = {true, files.archive};
    WriteWorkFolderRecord(W, record);
    // What the application did.
    WriteText(W + "dictheo/new.orvfg", "saved by the application");
    WriteText(W + "trad_dyn.pl", "% the session's translations\n");
  }

  void Return() { ReturnResultsInto(L, W, record, kept); }

  TempFolder dir;
  std::string L = dir.Slash() + "project/";
  std::string W = dir.Slash() + "temp/orvane42/";
  std::string H = dir.Slash() + "temp/";
  WorkFolderRecord record;
  std::vector<KeptResults> kept;
};

TEST_F(ResultReturn, ResultsReplaceTheSessionsFilesAndAreSeenThere) {
  EXPECT_FALSE(ResultsLieIn(L, W, &record));
  Return();
  EXPECT_EQ(ReadText(L + "trad_dyn.pl"), "% the session's translations\n");
  EXPECT_EQ(NamesIn(L + "dictheo.zip"),
            (std::vector<std::string>{"15.orvfg", "16.orvfg", "new.orvfg"}));
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(KeptCopies(L), std::vector<std::string>{});
  EXPECT_TRUE(ResultsLieIn(L, W, &record));
  // The record knows what it wrote: a second session's return replaces it.
  EXPECT_TRUE(record.ArchiveIsTheSessions(FingerprintOfFileIn(L + "dictheo.zip")));
  EXPECT_TRUE(record.TranslationsAreTheSessions(FingerprintOfFileIn(L + "trad_dyn.pl")));
  EXPECT_EQ(ReadWorkFolderRecord(W).record.archive_written, record.archive_written);

  // An application in W saves again after the return: not seen in L any more.
  WriteText(W + "dictheo/later.orvfg", "saved after the return");
  EXPECT_FALSE(ResultsLieIn(L, W, &record));
  Return();
  EXPECT_TRUE(ResultsLieIn(L, W, &record));
}

// A result never replaces a file that is not the one the session started
// from: it is kept beside it, once, where the user works.
TEST_F(ResultReturn, NewerFilesOfTheUserStayAndResultsAreKeptBeside) {
  WriteText(L + "trad_dyn.pl", "% the user's newer edit\n");
  MakeArchive(L + "dictheo.zip", {{"15.orvfg", "fifteen"}, {"user.orvfg", "the user's newer"}});
  const std::string archive_before = ReadText(L + "dictheo.zip");
  Return();
  EXPECT_EQ(ReadText(L + "trad_dyn.pl"), "% the user's newer edit\n");
  EXPECT_EQ(ReadText(L + "dictheo.zip"), archive_before);
  const std::vector<std::string> copies = KeptCopies(L);
  ASSERT_EQ(copies.size(), 2U);
  EXPECT_TRUE(copies[0].starts_with("dictheo (kept ")) << copies[0];
  EXPECT_TRUE(copies[0].ends_with(").zip")) << copies[0];
  EXPECT_TRUE(copies[1].starts_with("trad_dyn (kept ")) << copies[1];
  EXPECT_EQ(NamesIn(L + copies[0]),
            (std::vector<std::string>{"15.orvfg", "16.orvfg", "new.orvfg"}));
  EXPECT_EQ(ReadText(L + copies[1]), "% the session's translations\n");
  ASSERT_EQ(kept.size(), 2U);
  EXPECT_NE(kept[0].reason.find("changed since the session started"), std::string::npos);
  EXPECT_TRUE(ResultsLieIn(L, W, &record)) << "a kept copy holds them";

  Return();
  EXPECT_EQ(KeptCopies(L).size(), 2U) << "kept once, not at every return";
}

TEST_F(ResultReturn, AReadOnlyArchiveIsNotReplacedAndSaysWhatToDo) {
  fs::permissions(L + "dictheo.zip", fs::perms::owner_write, fs::perm_options::remove);
  if (!platform::IsReadOnlyFile(L + "dictheo.zip")) GTEST_SKIP() << "no read-only files here";
  const std::string before = ReadText(L + "dictheo.zip");
  Return();
  EXPECT_EQ(ReadText(L + "dictheo.zip"), before);
  ASSERT_EQ(kept.size(), 1U);
  EXPECT_NE(kept[0].reason.find("read-only"), std::string::npos) << kept[0].reason;
  EXPECT_TRUE(ResultsLieIn(L, W, &record));
}

TEST_F(ResultReturn, AnArchiveMovedAwayDuringTheSessionIsNotMadeAgainUnderItsName) {
  fs::rename(L + "dictheo.zip", dir.Slash() + "elsewhere.zip");
  Return();
  EXPECT_FALSE(fs::exists(L + "dictheo.zip"));
  ASSERT_EQ(KeptCopies(L).size(), 1U);
  EXPECT_TRUE(ResultsLieIn(L, W, &record));
}

// A session that started without a user's archive leaves the dictionary
// where it is: the launcher never makes an archive in L.
TEST_F(ResultReturn, ADefaultDictionaryIsNoResultWhileLHasNoArchive) {
  fs::remove(L + "dictheo.zip");
  record.archive_at_start = {true, std::nullopt};
  Return();
  EXPECT_FALSE(fs::exists(L + "dictheo.zip"));
  EXPECT_EQ(KeptCopies(L), std::vector<std::string>{});
  EXPECT_TRUE(ResultsLieIn(L, W, &record));

  // An archive the user put in L since is not the session's: the figures
  // are kept beside it.
  MakeArchive(L + "dictheo.zip", {{"user.orvfg", "the user's"}});
  EXPECT_FALSE(ResultsLieIn(L, W, &record));
  Return();
  EXPECT_EQ(NamesIn(L + "dictheo.zip"), std::vector<std::string>{"user.orvfg"});
  EXPECT_EQ(KeptCopies(L).size(), 1U);
}

TEST_F(ResultReturn, ADictionaryAsItCameInIsNoResult) {
  fs::remove(W + "dictheo/new.orvfg");
  fs::remove(W + "trad_dyn.pl");
  EXPECT_TRUE(HoldsNoResults(W, &record));
  EXPECT_TRUE(HoldsNoResults(W, nullptr)) << "even with the record gone";
  WriteText(W + "dictheo/15.orvfg", "changed");
  EXPECT_FALSE(HoldsNoResults(W, &record));
  EXPECT_FALSE(HoldsNoResults(W, nullptr));
}

TEST_F(ResultReturn, AFolderMadeAgainAtLsPathIsNotL) {
  const platform::FileIdentity identity = record.launcher_identity;
  fs::rename(L, dir.Slash() + "old-project");
  fs::create_directories(L);
  if (!identity.lasting) GTEST_SKIP() << "this file system gives no lasting identity";
  EXPECT_FALSE(IsStillTheFolder(L, identity));
  EXPECT_THROW(Return(), EInOutError);
  EXPECT_EQ(fs::directory_iterator(L), fs::directory_iterator()) << "nothing written into it";
}

// A subfolder's files go back under their relative names; a link, a FIFO
// or anything else a zip cannot hold is left out, and never blocks.
TEST_F(ResultReturn, SubfoldersArePackedAndSpecialFilesLeftOut) {
  fs::create_directories(W + "dictheo/sub");
  WriteText(W + "dictheo/sub/deep.orvfg", "deep");
  WriteText(dir.Slash() + "outside.txt", "outside");
  std::error_code ignored;
  fs::create_symlink(dir.Slash() + "outside.txt", W + "dictheo/link.orvfg", ignored);
  Return();
  EXPECT_EQ(NamesIn(L + "dictheo.zip"),
            (std::vector<std::string>{"15.orvfg", "16.orvfg", "new.orvfg", "sub/deep.orvfg"}));
  EXPECT_TRUE(ResultsLieIn(L, W, &record));
}

TEST_F(ResultReturn, ResultsKeptInTheHomeGoIntoTheirFolderWithTheNextRunFromIt) {
  RecordReading reading{RecordReading::State::kWhole, record};
  const KeptResults package = KeepResultsInHome(H, W, reading, "the disk is full");
  const std::string path = platform::DisplayPath(package.path);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(package.folder, L);
  EXPECT_TRUE(fs::exists(path + "/dictheo.zip"));
  EXPECT_EQ(ReadText(path + "/trad_dyn.pl"), "% the session's translations\n");

  // A run from another folder names it and leaves it.
  const std::string other = dir.Slash() + "other/";
  fs::create_directories(other);
  const KeptPackages from_other = DeliverKeptPackages(H, other);
  EXPECT_TRUE(from_other.delivered.empty());
  ASSERT_EQ(from_other.waiting.size(), 1U);
  EXPECT_EQ(from_other.waiting[0].path, package.path);

  // A run from L returns them into L's files, still the session's, and the
  // package goes.
  const KeptPackages from_l = DeliverKeptPackages(H, L);
  EXPECT_EQ(from_l.delivered.size(), 0U) << "no kept copy needed";
  EXPECT_TRUE(from_l.waiting.empty());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(ResultsLieIn(L, W, &record));
  EXPECT_EQ(ReadText(L + "trad_dyn.pl"), "% the session's translations\n");
}

TEST_F(ResultReturn, APackageMeetingANewerFileOfTheUserGoesBesideIt) {
  RecordReading reading{RecordReading::State::kWhole, record};
  const KeptResults package = KeepResultsInHome(H, W, reading, "the disk is full");
  WriteText(L + "trad_dyn.pl", "% the user's edit since\n");
  const KeptPackages delivered = DeliverKeptPackages(H, L);
  ASSERT_EQ(delivered.delivered.size(), 1U);
  EXPECT_NE(delivered.delivered[0].path.find("trad_dyn (kept "), std::string::npos);
  EXPECT_EQ(ReadText(L + "trad_dyn.pl"), "% the user's edit since\n");
  EXPECT_FALSE(fs::exists(platform::DisplayPath(package.path)));
}

TEST(KeptCopyName, SaysWhatAndWhen) {
  EXPECT_EQ(KeptCopyName("dictheo.zip", "2026-12-13 10.42", 1),
            "dictheo (kept 2026-12-13 10.42).zip");
  EXPECT_EQ(KeptCopyName("trad_dyn.pl", "2026-12-13 10.42", 2),
            "trad_dyn (kept 2026-12-13 10.42 #2).pl");
}

}  // namespace
}  // namespace orvane
