// The names W's dictionary folder came with, kept beside W's record, and the
// pack that gives every file back the stored name it came with.

#include "launcher/dictionary_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/archive_folders.h"
#include "launcher/work_folder.h"
#include "support/temp_folder.h"
#include "zip/stream.h"
#include "zip/unzipper.h"
#include "zip/zip_errors.h"
#include "zip/zipper.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using platform::ArchiveName;
using testing::TempFolder;
using testing::WriteText;

// Field by field: GCC 12 warns wrongly about braced temporaries of it.
DictionaryEntry Entry(const std::string& bytes, bool utf8, const std::string& path,
                      std::int64_t size, std::uint32_t crc32) {
  DictionaryEntry entry;
  entry.stored.bytes = bytes;
  entry.stored.utf8 = utf8;
  entry.path = path;
  entry.size = size;
  entry.crc32 = crc32;
  return entry;
}

DictionaryNames SomeNames() {
  DictionaryNames names;
  // The stored bytes differ from the path, and the UTF-8 flag is clear, so the round trip must
  // keep the raw bytes and the flag as well as the path.
  names.entries.push_back(Entry("Caf\xE9.orvfg", false, "Café.orvfg", 5, 0x12345678));
  // Same shape as the entry above, but with the UTF-8 flag set and zero size and sum.
  names.entries.push_back(Entry("\xC5\x81\xC3\xB3\x64\xC5\xBA.orvfg", true, "Łódź.orvfg", 0, 0));
  // A folder entry, whose name ends in a slash.
  names.entries.push_back(Entry("sub/", false, "sub/", 0, 0));
  // Empty names together with the largest 32-bit sum test the edges of the file format.
  names.entries.push_back(Entry("", false, "", 7, 0xFFFFFFFF));
  return names;
}

TEST(DictionaryNamesFile, ComesBackAsWritten) {
  TempFolder work;
  const DictionaryNames names = SomeNames();
  WriteDictionaryNames(work.Slash(), names);
  const std::optional<DictionaryNames> read = ReadDictionaryNames(work.Slash());
  ASSERT_TRUE(read.has_value());
  // The entries must come back equal and in the order they were written.
  EXPECT_EQ(read->entries, names.entries);
}

TEST(DictionaryNamesFile, AnythingButAWholeListIsNone) {
  TempFolder work;
  EXPECT_FALSE(ReadDictionaryNames(work.Slash()).has_value()) << "no file";
  WriteDictionaryNames(work.Slash(), SomeNames());
  const std::string path = work.Slash() + names::kDictionaryNames;
  const std::string whole = testing::ReadText(path);
  // The list is cut by one byte and cut in half, replaced by a bare header line, followed by
  // either of two extra lines, or emptied; each must read as no list, never as part of one.
  for (const std::string& damaged : std::vector<std::string>{
           whole.substr(0, whole.size() - 1), whole.substr(0, whole.size() / 2),
           "orvane dictionary names 0\n", whole + "zz 1 2 3 4\n", whole + "41 2 5 00000000 41\n",
           std::string()}) {
    WriteText(path, damaged);
    EXPECT_FALSE(ReadDictionaryNames(work.Slash()).has_value()) << damaged;
  }
}

TEST(DictionaryNames, AFileGoesBackUnderTheNameItCameWithInItsPlace) {
  const DictionaryNames names = SomeNames();
  // A path that came with the folder gets back its stored bytes and flag, and its index in the
  // list as its rank.
  const PackedName kept = *names.PackedNameOf("Café.orvfg");
  EXPECT_EQ(kept.stored, (ArchiveName{"Caf\xE9.orvfg", false}));
  EXPECT_EQ(kept.rank, 0U);
  EXPECT_EQ(names.PackedNameOf("Łódź.orvfg")->rank, 1U);
  const PackedName made = *names.PackedNameOf("run.orvfg");
  EXPECT_EQ(made.stored, platform::ArchiveNameOfFileName("run.orvfg"));
  // A path the folder did not come with gets a name made from the file name, and the rank
  // entries.size(), here 4, so it is written after every original entry.
  EXPECT_EQ(made.rank, names.entries.size()) << "after every entry that came with the folder";
  // A folder gets an entry of its own only when it came with one.
  EXPECT_EQ(names.PackedNameOf("sub/")->stored, (ArchiveName{"sub/", false}));
  // A new folder has no stored name, so it gets no entry.
  EXPECT_FALSE(names.PackedNameOf("new/").has_value());
}

TEST(PackFolderNames, StoresTheGivenNamesAndFlagsInRankOrder) {
  TempFolder dir;
  const std::string folder = dir.Slash() + "dict/";
  fs::create_directories(folder);
  for (const char* name : {"a", "b", "c"}) WriteText(folder + name, name);
  // The nullptr is the hand-over callback, which is not used here. The fourth argument gives each
  // file its stored name, its UTF-8 flag and its rank.
  PackFolder(folder, dir / "out.zip", nullptr, [](const std::string& file_name) {
    // "c" first, then "a" and "b" in listing order; "b" marked UTF-8.
    return PackedName{{"stored-" + file_name, file_name == "b"}, file_name == "c" ? 0U : 1U};
  });
  TUnZipper reader;
  reader.SetInputFileName(dir / "out.zip");
  // Only the archive's directory is read here; nothing is extracted.
  reader.ReadDirectory();
  ASSERT_EQ(reader.Entries().Count(), 3);
  EXPECT_EQ(reader.Entries().Items(0).ArchiveFileName(), "stored-c");
  std::vector<std::pair<std::string, bool>> rest;
  for (int i = 1; i < 3; ++i) {
    rest.emplace_back(reader.Entries().Items(i).ArchiveFileName(),
                      reader.Entries().Items(i).NameIsUtf8());
  }
  // The two rank-1 entries are sorted first, because their order follows the folder listing and is
  // not checked.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest,
            (std::vector<std::pair<std::string, bool>>{{"stored-a", false}, {"stored-b", true}}));
}

TEST(PackFolderNames, ANameTooLongOrGivenTwiceFailsBeforeAnythingIsWritten) {
  TempFolder dir;
  const std::string folder = dir.Slash() + "dict/";
  fs::create_directories(folder);
  WriteText(folder + "a", "a");
  WriteText(folder + "b", "b");
  const std::string archive = dir / "dictheo.zip";
  WriteText(archive, "the user's archive");
  // Two name functions: the first gives every file "same", a duplicate, and the second gives a
  // 256-byte name.
  for (const auto& name_of :
       std::vector<PackedNameOf>{[](const std::string&) {
                                   return PackedName{{"same", false}, 0};
                                 },
                                 [](const std::string& n) {
                                   // The 256 copies of the file's first letter differ between "a"
                                   // and "b", so this case fails on length alone and not on
                                   // duplication.
                                   return PackedName{{std::string(256, n[0]), false}, 0};
                                 }}) {
    EXPECT_THROW(PackFolder(folder, archive, nullptr, name_of), EZipError);
    // The user's archive keeps its text, so the names are refused before the archive is replaced.
    EXPECT_EQ(testing::ReadText(archive), "the user's archive");
  }
}

TEST(ReadArchiveNames, GivesTheDirectorysNamesFlagsSizesAndSums) {
  TempFolder dir;
  const std::string archive = dir / "dictheo.zip";
  TMemoryStream first;
  TMemoryStream second;
  first.WriteBuffer("alpha", 5);
  // The stream is rewound so that the writer reads "alpha" from its start; the second stream stays
  // empty.
  first.SetPosition(0);
  {
    TZipper writer;
    writer.SetOutputFileName(archive);
    writer.Entries().AddStream(first, "Caf\xE9.orvfg");
    // Only the second entry is flagged UTF-8.
    writer.Entries().AddStream(second, "\xC5\x81.orvfg").SetNameIsUtf8(true);
    writer.WriteArchive();
  }
  // The names, flags, sizes and sums come from the archive's directory, in entry order.
  const DictionaryNames names = ReadArchiveNames(archive);
  ASSERT_EQ(names.entries.size(), 2U);
  EXPECT_EQ(names.entries[0].stored, (ArchiveName{"Caf\xE9.orvfg", false}));
  // The path of an unflagged name is compared with DictionaryPathOf rather than with a fixed
  // string.
  EXPECT_EQ(names.entries[0].path, DictionaryPathOf({"Caf\xE9.orvfg", false}));
  EXPECT_EQ(names.entries[0].size, 5);
  EXPECT_EQ(names.entries[0].crc32, 0xD0E0396AU);  // CRC-32 of "alpha"
  EXPECT_EQ(names.entries[1].stored, (ArchiveName{"\xC5\x81.orvfg", true}));
  // A flagged name's path is its stored bytes read as UTF-8.
  EXPECT_EQ(names.entries[1].path, "Ł.orvfg");
}

}  // namespace
}  // namespace orvane
