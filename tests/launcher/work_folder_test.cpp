// The ready record of the work folder and the fingerprint of a dictionary
// archive: what decides whether a work folder left behind is taken up again.

#include "launcher/work_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "support/temp_folder.h"

namespace orvane {
namespace {

using testing::TempFolder;
using testing::WriteText;

TEST(WorkFolderRecord, ComesBackAsWritten) {
  const WorkFolderRecord cases[] = {
      {"/home/user/", "boot-1", {}},
      {"C:\\Users\\Şule\\", "", {{897762, 0x0123ABCD}}},
      // A folder name with a line break, a percent sign and a control byte.
      {"/odd\nname %41\x01/", "b", {{0, 0}, {5, 0xFFFFFFFF}}},
  };
  for (const WorkFolderRecord& record : cases) {
    SCOPED_TRACE(record.launcher_folder);
    const TempFolder work;
    WriteWorkFolderRecord(work.Slash(), record);
    const std::optional<WorkFolderRecord> read = ReadWorkFolderRecord(work.Slash());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->launcher_folder, record.launcher_folder);
    EXPECT_EQ(read->boot, record.boot);
    EXPECT_EQ(read->dictionaries, record.dictionaries);
    EXPECT_FALSE(std::filesystem::exists(work / names::kReadyRecordPending));
  }
}

TEST(WorkFolderRecord, AnythingButAWholeRecordIsNone) {
  const char* cases[] = {
      "",
      "orvane work folder 1\nlauncher-folder /l/\nboot b\ndictionary none",  // cut short
      "orvane work folder 2\nlauncher-folder /l/\nboot b\ndictionary none\n",
      "orvane work folder 1\nboot b\nlauncher-folder /l/\ndictionary none\n",
      "orvane work folder 1\nlauncher-folder /l/\nboot b\n",
      "orvane work folder 1\nlauncher-folder /l/%4\nboot b\ndictionary none\n",
      "orvane work folder 1\nlauncher-folder /l/\nboot b\ndictionary 12 xyz\n",
      "orvane work folder 1\nlauncher-folder /l/\nboot b\ndictionary 12 0000000a1\n",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const TempFolder work;
    WriteText(work / names::kReadyRecord, text);
    EXPECT_FALSE(ReadWorkFolderRecord(work.Slash()).has_value());
  }
  const TempFolder empty;
  EXPECT_FALSE(ReadWorkFolderRecord(empty.Slash()).has_value()) << "no record at all";
}

TEST(WorkFolderRecord, MatchesOnlyTheArchivesItKnows) {
  const DictionaryFingerprint old_archive{100, 1};
  const DictionaryFingerprint new_archive{120, 2};
  const WorkFolderRecord from_default{"/l/", "b", {}};
  const WorkFolderRecord in_transition{"/l/", "b", {old_archive, new_archive}};
  EXPECT_TRUE(from_default.Matches(std::nullopt));
  EXPECT_FALSE(from_default.Matches(old_archive)) << "the default never stands for a user archive";
  EXPECT_TRUE(in_transition.Matches(old_archive));
  EXPECT_TRUE(in_transition.Matches(new_archive));
  EXPECT_FALSE(in_transition.Matches(DictionaryFingerprint{100, 2}));
  EXPECT_FALSE(in_transition.Matches(std::nullopt));
}

TEST(FingerprintOf, IsTheSizeAndTheCrc32) {
  const TempFolder dir;
  WriteText(dir / "abc", "abc");
  WriteText(dir / "empty", "");
  EXPECT_EQ(FingerprintOf(dir / "abc"), (DictionaryFingerprint{3, 0x352441C2}));
  EXPECT_EQ(FingerprintOf(dir / "empty"), (DictionaryFingerprint{0, 0}));
  EXPECT_THROW(FingerprintOf(dir / "missing"), EFOpenError);
}

}  // namespace
}  // namespace orvane
