// The ready record of the work folder and the fingerprints of the launcher
// folder's files: where results belong, and what they may replace there.

#include "launcher/work_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "support/temp_folder.h"

namespace orvane {
namespace {

using testing::TempFolder;
using testing::WriteText;

// Replaces only the first match and returns the text unchanged when from is absent. Each from
// below must therefore occur in RecordText's output, or that case would equal the whole record.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Fills every field with a fixed value, with translations known to be absent at start and the
// archive known with a fingerprint. A round trip that dropped or mixed up a field then shows.
WorkFolderRecord MakeRecord(std::string folder, std::string boot) {
  WorkFolderRecord record;
  record.launcher_folder = std::move(folder);
  record.launcher_identity = {0x803, 0x1234ABCD, 0x18F00AB1C2D3E4F5, true};
  record.boot = std::move(boot);
  record.payload = {12664232, 0, 0xCAFEF00D};
  record.translations_at_start = {true, std::nullopt};
  record.archive_at_start = {true, Fingerprint{897762, 1765618920123456789, 0x0123ABCD}};
  return record;
}

TEST(WorkFolderRecord, ComesBackAsWritten) {
  std::vector<WorkFolderRecord> cases;
  cases.push_back(MakeRecord("/home/user/", "boot-1"));
  // A Windows-style path with two bytes outside ASCII, and written fingerprints at extremes: a
  // negative time, the largest CRC and all zeros.
  cases.push_back(MakeRecord("C:\\Users\\\xC5\x9Eule\\", ""));
  cases.back().translations_written = {true, Fingerprint{5, -1, 0xFFFFFFFF}};
  cases.back().archive_written = {true, Fingerprint{0, 0, 0}};
  cases.back().users = {{4242, 987654321}, {1, 0}};
  // A folder name with a line break, a percent sign and a control byte;
  // nothing known of L's files.
  cases.push_back(MakeRecord("/odd\nname %41\x01/", "b"));
  cases.back().translations_at_start = {};
  cases.back().archive_at_start = {};
  // The first identity field has all bits set and the flag is false, so the full range and the
  // false case both round-trip.
  cases.back().launcher_identity = {~std::uint64_t{0}, 0, 0, false};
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
    EXPECT_EQ(read.record.translations_at_start, record.translations_at_start);
    EXPECT_EQ(read.record.archive_at_start, record.archive_at_start);
    EXPECT_EQ(read.record.translations_written, record.translations_written);
    EXPECT_EQ(read.record.archive_written, record.archive_written);
    EXPECT_EQ(read.record.users, record.users);
    // A completed write leaves no file under the pending record's name.
    EXPECT_FALSE(std::filesystem::exists(work / names::kReadyRecordPending));
  }
}

// Every field damaged in turn, and records cut short or of unknown kinds,
// read as damaged: never as a record that says less than it should.
TEST(WorkFolderRecord, AnythingButAWholeRecordIsDamaged) {
  WorkFolderRecord with_user = MakeRecord("/l/", "b");
  with_user.users = {{42, 7}};
  // RecordText is the text the writer produces. Every case below alters it in one place, and the
  // strings they match show its format, e.g. identity {0x803, 0x1234ABCD, 0x18F00AB1C2D3E4F5,
  // true} becomes 803 1234abcd 18f00ab1c2d3e4f5 1.
  const std::string whole = RecordText(with_user);
  std::string reordered = whole;
  // Swaps the first letters of the two keys, so boot becomes poot and payload becomes bayload.
  std::swap(reordered[whole.find("boot")], reordered[whole.find("payload")]);
  const std::string cases[] = {
      "",
      whole.substr(0, whole.size() - 1),  // cut short
      "orvane work folder 1\nlauncher-folder /l/\nboot b\ndictionary none\n",
      Replaced(whole, "orvane work folder 3", "orvane work folder 4"),
      reordered,
      whole.substr(0, whole.find("archive-written")),
      Replaced(whole, "/l/", "/l/%4"),
      Replaced(whole, "launcher-identity 803 1234abcd 18f00ab1c2d3e4f5 1",
               "launcher-identity 803 1234abcd"),
      Replaced(whole, "18f00ab1c2d3e4f5 1", "18f00ab1c2d3e4f5 2"),
      Replaced(whole, "payload 12664232 0 cafef00d", "payload 12664232 cafef00d"),
      Replaced(whole, "translations-at-start absent", "translations-at-start none"),
      Replaced(whole, "897762 1765618920123456789 0123abcd", "897762 0123abcd"),
      Replaced(whole, "897762 1765618920123456789 0123abcd", "-1 0 0123abcd"),
      Replaced(whole, "archive-written unknown", "archive-written"),
      Replaced(whole, "user 42 7", "user 0 7"),
      Replaced(whole, "user 42 7", "user 42"),
      whole + "dictionary 12 0000000a\n",
  };
  // The unaltered text parses, so each damaged reading below comes from its alteration and not
  // from the base.
  ASSERT_TRUE(ParseRecord(whole).has_value());
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    const TempFolder work;
    WriteText(work / names::kReadyRecord, text);
    EXPECT_EQ(ReadWorkFolderRecord(work.Slash()).state, RecordReading::State::kDamaged);
  }
  // A work folder with no record file reads as absent, not damaged.
  const TempFolder empty;
  EXPECT_EQ(ReadWorkFolderRecord(empty.Slash()).state, RecordReading::State::kAbsent)
      << "no record at all";
  const TempFolder folder_instead;
  std::filesystem::create_directory(folder_instead / names::kReadyRecord);
  EXPECT_EQ(ReadWorkFolderRecord(folder_instead.Slash()).state, RecordReading::State::kDamaged)
      << "a folder under the record's name is no record";
}

// A record of the kind before tells where the results belong, and nothing
// of what they may replace.
TEST(WorkFolderRecord, AnEarlierRecordTellsOnlyWhereResultsBelong) {
  // A record of the earlier kind, version 2, carries an identity of two fields, a payload of size
  // and CRC, and a dictionary line. Reading fills the rest: identity third field 0 and flag false,
  // payload time 0, and archive at start unknown. DictionaryCameFromTheUser is true, yet
  // ArchiveIsTheSessions refuses even a fingerprint whose size and CRC match, so nothing in L may
  // be replaced.
  const std::string earlier =
      "orvane work folder 2\nlauncher-folder /home/u/project/\nlauncher-identity 803 1234abcd\n"
      "boot 29312331\npayload 28248 0a1b2c3d\nresults pending\ndictionary 897762 0123abcd\n";
  const TempFolder work;
  WriteText(work / names::kReadyRecord, earlier);
  const RecordReading read = ReadWorkFolderRecord(work.Slash());
  ASSERT_TRUE(read.IsWhole());
  EXPECT_EQ(read.record.launcher_folder, "/home/u/project/");
  EXPECT_EQ(read.record.launcher_identity, (platform::FileIdentity{0x803, 0x1234ABCD, 0, false}));
  EXPECT_EQ(read.record.payload, (Fingerprint{28248, 0, 0x0A1B2C3D}));
  EXPECT_FALSE(read.record.archive_at_start.known);
  EXPECT_TRUE(read.record.DictionaryCameFromTheUser());
  EXPECT_FALSE(read.record.ArchiveIsTheSessions(Fingerprint{897762, 5, 0x0123ABCD}));
  EXPECT_FALSE(read.record.TranslationsAreTheSessions(std::nullopt));
}

TEST(WorkFolderRecord, OnlyTheSessionsVersionsMayBeReplaced) {
  // The two fingerprints differ in every field, so a match can only come from the one recorded.
  const Fingerprint at_start{100, 10, 1};
  const Fingerprint written{120, 20, 2};
  WorkFolderRecord record = MakeRecord("/l/", "b");
  record.archive_at_start = {true, at_start};
  EXPECT_TRUE(record.ArchiveIsTheSessions(at_start));
  EXPECT_FALSE(record.ArchiveIsTheSessions(written));
  // Fingerprints compare whole: a time of 11 instead of 10 is enough to refuse.
  EXPECT_FALSE(record.ArchiveIsTheSessions(Fingerprint{100, 11, 1})) << "touched since";
  EXPECT_FALSE(record.ArchiveIsTheSessions(std::nullopt)) << "moved away since";
  record.archive_written = {true, written};
  EXPECT_TRUE(record.ArchiveIsTheSessions(written));
  EXPECT_TRUE(record.ArchiveIsTheSessions(at_start));

  // Translations known to be absent at start: absent now matches, any file now does not.
  record.translations_at_start = {true, std::nullopt};
  EXPECT_TRUE(record.TranslationsAreTheSessions(std::nullopt)) << "none then, none now";
  EXPECT_FALSE(record.TranslationsAreTheSessions(at_start)) << "made by someone else since";

  // Archive known to be absent at start with nothing written: the dictionary is not the user's,
  // and no fingerprint matches.
  record.archive_at_start = {true, std::nullopt};
  record.archive_written = {};
  EXPECT_FALSE(record.DictionaryCameFromTheUser());
  EXPECT_FALSE(record.ArchiveIsTheSessions(at_start));
}

TEST(FingerprintOf, IsTheSizeTheTimeAndTheCrc32) {
  const TempFolder dir;
  WriteText(dir / "abc", "abc");
  WriteText(dir / "empty", "");
  const Fingerprint abc = FingerprintOf(dir / "abc");
  EXPECT_EQ(abc.size, 3);
  EXPECT_EQ(abc.crc32, 0x352441C2U);
  EXPECT_GT(abc.time, 0);
  EXPECT_EQ(FingerprintOf(dir / "empty").crc32, 0U);
  // For a missing path, FingerprintOf throws while FingerprintOfFileIn gives nullopt. A folder
  // under the name still throws from FingerprintOfFileIn.
  EXPECT_THROW(FingerprintOf(dir / "missing"), EFOpenError);
  EXPECT_EQ(FingerprintOfFileIn(dir / "missing"), std::nullopt);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_THROW(FingerprintOfFileIn(dir / "folder"), EFOpenError);
}

}  // namespace
}  // namespace orvane
