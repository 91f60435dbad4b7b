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

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

WorkFolderRecord MakeRecord(std::string folder, std::string boot,
                            std::vector<Fingerprint> dictionaries, bool pending = false) {
  return {std::move(folder),      {0x803, 0x1234ABCD},     std::move(boot),
          {12664232, 0xCAFEF00D}, std::move(dictionaries), pending};
}

TEST(WorkFolderRecord, ComesBackAsWritten) {
  const WorkFolderRecord cases[] = {
      MakeRecord("/home/user/", "boot-1", {}),
      MakeRecord("C:\\Users\\\xC5\x9Eule\\", "", {{897762, 0x0123ABCD}}, true),
      // A folder name with a line break, a percent sign and a control byte.
      MakeRecord("/odd\nname %41\x01/", "b", {{0, 0}, {5, 0xFFFFFFFF}}),
      {"/l/", {~std::uint64_t{0}, 0}, "b", {0, 0}, {}, true},
  };
  for (const WorkFolderRecord& record : cases) {
    SCOPED_TRACE(record.launcher_folder);
    const TempFolder work;
    WriteWorkFolderRecord(work.Slash(), record);
    const RecordReading read = ReadWorkFolderRecord(work.Slash());
    ASSERT_TRUE(read.IsWhole());
    EXPECT_EQ(read.record.launcher_folder, record.launcher_folder);
    EXPECT_EQ(read.record.launcher_identity, record.launcher_identity);
    EXPECT_EQ(read.record.boot, record.boot);
    EXPECT_EQ(read.record.payload, record.payload);
    EXPECT_EQ(read.record.dictionaries, record.dictionaries);
    EXPECT_EQ(read.record.results_pending, record.results_pending);
    EXPECT_FALSE(std::filesystem::exists(work / names::kReadyRecordPending));
  }
}

TEST(WorkFolderRecord, AnythingButAWholeRecordIsDamaged) {
  const std::string whole = RecordText(MakeRecord("/l/", "b", {{12, 10}}, true));
  const std::string heading_1 =
      "orvane work folder 1\nlauncher-folder /l/\nboot b\ndictionary none\n";
  std::string reordered = whole;
  std::swap(reordered[whole.find("boot")], reordered[whole.find("payload")]);
  const std::string cases[] = {
      "",
      whole.substr(0, whole.size() - 1),  // cut short
      heading_1,                          // a record of the earlier kind
      reordered,
      whole.substr(0, whole.find("dictionary")),  // no dictionary line
      Replaced(whole, "/l/", "/l/%4"),
      Replaced(whole, "12 0000000a", "12 xyz"),
      Replaced(whole, "12 0000000a", "12 0000000a1"),
      Replaced(whole, "results pending", "results maybe"),
      Replaced(whole, "launcher-identity 803 1234abcd", "launcher-identity 803"),
  };
  ASSERT_TRUE(ParseRecord(whole).has_value());
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const TempFolder work;
    WriteText(work / names::kReadyRecord, text);
    EXPECT_EQ(ReadWorkFolderRecord(work.Slash()).state, RecordReading::State::kDamaged);
  }
  const TempFolder empty;
  EXPECT_EQ(ReadWorkFolderRecord(empty.Slash()).state, RecordReading::State::kAbsent)
      << "no record at all";
  const TempFolder folder_instead;
  std::filesystem::create_directory(folder_instead / names::kReadyRecord);
  EXPECT_EQ(ReadWorkFolderRecord(folder_instead.Slash()).state, RecordReading::State::kDamaged)
      << "a folder under the record's name is no record";
}

TEST(WorkFolderRecord, MatchesOnlyTheArchivesItKnows) {
  const Fingerprint old_archive{100, 1};
  const Fingerprint new_archive{120, 2};
  const WorkFolderRecord from_default = MakeRecord("/l/", "b", {});
  const WorkFolderRecord in_transition = MakeRecord("/l/", "b", {old_archive, new_archive});
  EXPECT_TRUE(from_default.Matches(std::nullopt));
  EXPECT_FALSE(from_default.Matches(old_archive)) << "the default never stands for a user archive";
  EXPECT_TRUE(in_transition.Matches(old_archive));
  EXPECT_TRUE(in_transition.Matches(new_archive));
  EXPECT_FALSE(in_transition.Matches(Fingerprint{100, 2}));
  EXPECT_FALSE(in_transition.Matches(std::nullopt));
}

TEST(FingerprintOf, IsTheSizeAndTheCrc32) {
  const TempFolder dir;
  WriteText(dir / "abc", "abc");
  WriteText(dir / "empty", "");
  EXPECT_EQ(FingerprintOf(dir / "abc"), (Fingerprint{3, 0x352441C2}));
  EXPECT_EQ(FingerprintOf(dir / "empty"), (Fingerprint{0, 0}));
  EXPECT_THROW(FingerprintOf(dir / "missing"), EFOpenError);
}

}  // namespace
}  // namespace orvane
