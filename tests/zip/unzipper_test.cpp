// The zip reader on archives built byte by byte: directory reading, output
// names and folders, the busy guard, and the checks that keep a damaged or
// hostile archive from writing wrong data, leaving the output folder,
// inflating records that share bytes or passing for less than it holds.

#include "zip/unzipper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_folder.h"
#include "zip/raw_zip.h"
#include "zip/zip_errors.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::RawEntry;
using testing::RawZip;
using testing::ReadText;
using testing::TempFolder;

// A failure as the system reports it: class name and message; both empty
// when the call succeeded.
struct Failure {
  // Empty on success; FailureOf fills both fields only from a caught Exception.
  std::string class_name;
  std::string message;
  bool operator==(const Failure&) const = default;
};

// Lets gtest print a Failure as "class: message" when an EXPECT_EQ on two Failures fails, instead
// of a byte dump.
void PrintTo(const Failure& f, std::ostream* os) {
  *os << f.class_name << ": " << f.message;
}

// Runs the call and turns an Exception into a comparable value, so each test can check class and
// message with one EXPECT_EQ. Exceptions of any other type are not caught and fail the test on
// their own.
Failure FailureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message()};
  }
  return {};
}

// Every file and folder below root, relative, folders with a final "/".
std::vector<std::string> Tree(const fs::path& root) {
  std::vector<std::string> found;
  std::error_code ec;
  // The error_code overloads keep the walk from throwing. A root that does not exist sets ec in
  // the constructor, so the loop never runs and the result is empty; the tests rely on this to
  // assert that nothing was written.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = fs::relative(it->path(), root).generic_string();
    // The trailing slash tells a folder from a file in the same list, so "c/" and "c" cannot be
    // confused.
    if (it->is_directory()) name += '/';
    found.push_back(name);
  }
  // Iteration order depends on the file system, so the list is sorted. A folder sorts before its
  // contents because "data/" is a prefix of "data/a.txt".
  std::sort(found.begin(), found.end());
  return found;
}

// Sets the process-wide output name for one test.
class ForcedNameScope {
 public:
  // ForcedOutputName() hands out process-wide state, so the name stays in force until this scope
  // ends, including for any other TUnZipper.
  explicit ForcedNameScope(const std::string& name) { ForcedOutputName() = name; }
  // Clears the name rather than restoring an earlier one, so two of these scopes must not be
  // nested.
  ~ForcedNameScope() { ForcedOutputName().clear(); }
  ForcedNameScope(const ForcedNameScope&) = delete;
  ForcedNameScope& operator=(const ForcedNameScope&) = delete;
};

// Makes a folder current for one test.
class CurrentFolderScope {
 public:
  // saved_ is taken in the initializer list, before the body changes the folder, so the destructor
  // can go back to the folder that was current before.
  explicit CurrentFolderScope(const fs::path& folder) : saved_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Restores the folder before the fixture's TempFolder is destroyed, because this scope is a
  // local that dies first. The scratch folder is then not the current folder when it is removed.
  ~CurrentFolderScope() { fs::current_path(saved_); }
  CurrentFolderScope(const CurrentFolderScope&) = delete;
  CurrentFolderScope& operator=(const CurrentFolderScope&) = delete;

 private:
  fs::path saved_;
};

class UnZipperTest : public ::testing::Test {
 protected:
  // Writes the archive into the scratch folder and points the reader at it,
  // with the folder "out/" of the scratch folder as output.
  void Prepare(const Bytes& archive) {
    // Every test uses the same file name, so Prepare overwrites whatever an earlier Prepare in the
    // same test wrote.
    testing::WriteBytes(archive_path_, archive);
    reader_.SetInputFileName(archive_path_);
    reader_.SetOutputFolder(out_);
  }
  // Prepares the archive and runs a full extraction. A success yields Failure{}, so tests compare
  // against that.
  Failure Extract(const Bytes& archive) {
    Prepare(archive);
    return FailureOf([this] { reader_.ExtractAll(); });
  }
  // Lists the output folder. The list is empty when the reader never created out_.
  [[nodiscard]] std::vector<std::string> OutTree() const { return Tree(out_); }
  // out_ ends in "/", so the entry name is appended as a relative path.
  [[nodiscard]] std::string Out(const std::string& name) const { return ReadText(out_ + name); }

  TempFolder scratch_;
  // Relies on scratch_ being declared, and so constructed, before this member.
  std::string archive_path_ = scratch_ / "archive.zip";
  // The trailing "/" makes the folder path end in a separator; some expected messages are built as
  // out_ + name.
  std::string out_ = scratch_.Slash() + "out/";
  // gtest builds a new fixture for each test, so every test starts with a reader that holds no
  // entries, filter or handler.
  TUnZipper reader_;
};

// --- The directory ---------------------------------------------------------

TEST_F(UnZipperTest, EmptyArchiveExtractsNothing) {
  // With no entries, the archive is nothing but the end-of-central-directory record.
  const Bytes archive = RawZip().Build();
  ASSERT_EQ(archive.size(), kEndOfCentralDirectorySize);
  EXPECT_EQ(Extract(archive), Failure{});
  EXPECT_EQ(reader_.Entries().Count(), 0);
  // An empty archive must not even create the output folder.
  EXPECT_FALSE(fs::exists(out_));
  // The busy flag has to drop again after a run that did nothing.
  EXPECT_FALSE(reader_.Busy());
}

TEST_F(UnZipperTest, MissingArchiveIsAnOpenError) {
  // The output folder is not set here; opening the archive fails first.
  reader_.SetInputFileName(scratch_ / "none.zip");
  EXPECT_EQ(FailureOf([this] { reader_.ExtractAll(); }),
            (Failure{"EFOpenError", "Unable to open file \"" + (scratch_ / "none.zip") + "\""}));
  // Busy is cleared even when the run ends in an exception.
  EXPECT_FALSE(reader_.Busy());
}

// Archives whose directory cannot be read: the whole directory is read before
// the first entry, so none of them writes anything.
struct DirectoryCase {
  // Used as the generated test name.
  const char* label;
  // Built lazily, so each test instance makes its own bytes.
  std::function<Bytes()> archive;
  // The expected exception class; the message is derived from corrupt in the test body.
  const char* class_name;
  bool corrupt;  // "Corrupt ZIP file %s"; else "Stream read error"
};

// Two stored entries laid out one after another, used as the base for the damaged-directory cases.
Bytes TwoEntries() {
  RawZip zip;
  zip.Stored("a.txt", "alpha");
  zip.Stored("b.txt", "beta");
  return zip.Build();
}

Bytes WithSecondCentralSignatureBroken() {
  Bytes bytes = TwoEntries();
  // DirectoryOffset reads where the central directory starts, as the end record gives it.
  const std::uint32_t first = RawZip::DirectoryOffset(bytes);
  // The first central header's fixed part plus its 5-byte name "a.txt" ends where the second
  // header's signature begins, because the header has no extra field or comment.
  const std::size_t second = first + kCentralDirectoryHeaderSize + 5;  // after "a.txt"
  // Spoils the first signature byte of the second header, so the first header still reads
  // correctly.
  bytes[second] = 'X';
  return bytes;
}

// Writes value little-endian into width bytes of the end record, at offset bytes into it. For
// example, offset 8, 0xFFFF and width 2 store FF FF in the entry-count field at bytes 8 and 9.
Bytes WithEndRecordField(std::size_t offset, std::uint32_t value, int width) {
  Bytes bytes = TwoEntries();
  // The end record is the last bytes of the file because Build writes no comment here.
  const std::size_t end = bytes.size() - kEndOfCentralDirectorySize;
  for (int i = 0; i < width; ++i)
    bytes[end + offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

Bytes WithFirstCentralNameLength(std::uint16_t length) {
  Bytes bytes = TwoEntries();
  const std::uint32_t first = RawZip::DirectoryOffset(bytes);
  // In the ZIP format, bytes 28 and 29 of a central header hold the file-name length, low byte
  // first.
  bytes[first + 28] = static_cast<std::uint8_t>(length);
  bytes[first + 29] = static_cast<std::uint8_t>(length >> 8);
  return bytes;
}

class DirectoryFailureTest : public UnZipperTest,
                             public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(DirectoryFailureTest, FailsBeforeAnythingIsWritten) {
  const DirectoryCase& c = GetParam();
  // Corrupt cases name the archive path in the message; read errors carry a fixed text.
  const std::string message =
      c.corrupt ? "Corrupt ZIP file " + archive_path_ : std::string("Stream read error");
  // The archive is built only now, inside the test, through the case's function.
  EXPECT_EQ(Extract(c.archive()), (Failure{c.class_name, message}));
  // Every case fails while the directory is read, before the output folder exists.
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_FALSE(reader_.Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryFailureTest,
    ::testing::Values(
        DirectoryCase{"ArchiveComment", [] { return RawZip().Build("a comment"); }, "EZipError",
                      true},
        DirectoryCase{"CommentOnEntries",
                      [] {
                        // A comment is refused even on an archive that has entries.
                        RawZip zip;
                        zip.Stored("a.txt", "alpha");
                        return zip.Build("x");
                      },
                      "EZipError", true},
        DirectoryCase{"BytesAppended",
                      [] {
                        // A single trailing zero byte is enough to make the end record no longer
                        // the last bytes.
                        Bytes bytes = TwoEntries();
                        bytes.push_back(0);
                        return bytes;
                      },
                      "EZipError", true},
        DirectoryCase{"ShorterThanEndRecord",
                      [] { return Bytes(kEndOfCentralDirectorySize - 1, 0); }, "EZipError", true},
        DirectoryCase{"EmptyFile", [] { return Bytes{}; }, "EZipError", true},
        DirectoryCase{"SecondCentralSignatureBroken", WithSecondCentralSignatureBroken, "EZipError",
                      true},
        // 65535 headers claimed: the third header read runs into the end of the file.
        DirectoryCase{"CountBeyondDirectory", [] { return WithEndRecordField(8, 0xFFFF, 2); },
                      "EReadError", false},
        DirectoryCase{"CountBeyondFile",
                      [] {
                        // An archive with no entries is only its end record, so bytes 8 and 9 of
                        // the file are its entry-count field.
                        Bytes bytes = RawZip().Build();
                        // Claims 65535 entries in a file that holds no central header at all.
                        bytes[8] = bytes[9] = 0xFF;
                        return bytes;
                      },
                      "EReadError", false},
        DirectoryCase{"DirectoryOffsetBeyondFile",
                      [] { return WithEndRecordField(16, 0x7FFFFFF0, 4); }, "EReadError", false},
        DirectoryCase{"NameBeyondFile", [] { return WithFirstCentralNameLength(0xFFFF); },
                      "EReadError", false},
        // Bytes that belong to no record, with a count and a size that agree.
        DirectoryCase{"BytesBetweenDirectoryAndEndRecord",
                      [] {
                        // Eight zero bytes sit between the directory and the end record. The count
                        // still says one entry, and the size, as the comment above says, agrees.
                        RawZip zip;
                        zip.Stored("a.txt", "alpha");
                        zip.before_end_record = Bytes(8, 0);
                        return zip.Build();
                      },
                      "EZipError", true},
        // The last header's comment reaches into the end record.
        DirectoryCase{"DirectoryRunsIntoEndRecord",
                      [] {
                        Bytes bytes = TwoEntries();
                        // Offset 32 of a central header is its comment length. A length of 10 on
                        // the last header makes the comment take ten bytes of the end record.
                        RawZip::PutField(bytes, RawZip::CentralHeaderOffset(bytes, 1) + 32, 10, 2);
                        return bytes;
                      },
                      "EZipError", true}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(UnZipperTest, EntriesReadBeforeADirectoryFailureStay) {
  // Only the class is checked here; the message was already checked in the parameterised case.
  EXPECT_EQ(Extract(WithSecondCentralSignatureBroken()).class_name, "EZipError");
  // The first header was parsed before the broken second one, and the failure does not discard it.
  ASSERT_EQ(reader_.Entries().Count(), 1);
  EXPECT_EQ(reader_.Entries().Items(0).ArchiveFileName(), "a.txt");
}

TEST_F(UnZipperTest, ReadDirectoryKeepsTheCentralHeadersAndWritesNothing) {
  RawZip zip;
  zip.Stored("a.txt", "alpha");
  zip.Deflated("b.txt", std::string(1000, 'b'));
  Prepare(zip.Build());
  // ReadDirectory lists the entries without writing, unlike ExtractAll.
  reader_.ReadDirectory();
  EXPECT_FALSE(fs::exists(out_));
  ASSERT_EQ(reader_.Entries().Count(), 2);
  // The second entry is the deflated one, so its header shows compression at work.
  const TZipFileEntry& b = reader_.Entries().Items(1);
  EXPECT_EQ(b.ArchiveFileName(), "b.txt");
  const CentralDirectoryHeader* header = reader_.CentralHeaderOf(b);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->compression_method, kMethodDeflated);
  EXPECT_EQ(header->uncompressed_size, 1000U);
  // 1000 equal bytes must deflate to fewer bytes, which shows the entry really is compressed.
  EXPECT_LT(header->compressed_size, 1000U);
  EXPECT_EQ(header->crc32, Crc32Of(std::string(1000, 'b').data(), 1000));
  // An entry added by hand has no central header behind it, so the lookup gives nullptr.
  EXPECT_EQ(reader_.CentralHeaderOf(reader_.Entries().Add()), nullptr);
}

// --- Output names and folders -------------------------------------------------

TEST_F(UnZipperTest, ExtractsStoredAndDeflatedEntriesAndFillsThem) {
  RawZip zip;
  zip.Stored("a.txt", "alpha");
  // 5000 bytes is larger than a small buffer, so the inflate loop must run more than once.
  zip.Deflated("b.txt", std::string(5000, 'b'));
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  EXPECT_EQ(Out("a.txt"), "alpha");
  EXPECT_EQ(Out("b.txt"), std::string(5000, 'b'));
  const TZipFileEntry& b = reader_.Entries().Items(1);
  EXPECT_EQ(b.DiskFileName(), "b.txt");
  EXPECT_EQ(b.Size(), 5000);
  // The DOS timestamp that RawZip writes, decoded. DOS time counts seconds in steps of two, so 58
  // is a value it can hold.
  EXPECT_DOUBLE_EQ(b.DateTime(), EncodeDateTime(2017, 6, 14, 15, 48, 58, 0));
}

struct NameCase {
  const char* stored_name;
  const char* content;
  // Sorted as Tree returns it, folders with a trailing slash.
  std::vector<std::string> tree;  // what the output folder holds afterwards
  const char* written;            // the file holding the content
};

class OutputNameTest : public UnZipperTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(OutputNameTest, WritesUnderTheOutputName) {
  const NameCase& c = GetParam();
  RawZip zip;
  // One stored entry per case, so the tree shows only what its name produced.
  zip.Stored(c.stored_name, c.content);
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  // Checks that no file or folder appears besides the expected ones.
  EXPECT_EQ(OutTree(), c.tree);
  EXPECT_EQ(Out(c.written), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputNameTest,
    ::testing::Values(NameCase{"a.txt", "alpha", {"a.txt"}, "a.txt"},
                      NameCase{"empty.txt", "", {"empty.txt"}, "empty.txt"},
                      NameCase{"data/a.txt", "alpha", {"data/", "data/a.txt"}, "data/a.txt"},
                      NameCase{"data\\sub\\a.txt",
                               "alpha",
                               {"data/", "data/sub/", "data/sub/a.txt"},
                               "data/sub/a.txt"},
                      // A name with a drive keeps only its file-name part.
                      NameCase{"C:/data/a.txt", "alpha", {"a.txt"}, "a.txt"},
                      NameCase{"x:y\\z.txt", "zed", {"z.txt"}, "z.txt"},
                      // Dots that are not a parent component are ordinary name bytes.
                      NameCase{"..a/b..c", "dots", {"..a/", "..a/b..c"}, "..a/b..c"}));

class FolderEntriesTest : public UnZipperTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderEntriesTest, FoldersAreMadeWithOrWithoutTheirEntries) {
  RawZip zip;
  // True adds explicit folder entries for both levels. False leaves the folders implied only by
  // the file's path, and the same tree must result.
  if (GetParam()) {
    zip.Folder("Yap/");
    zip.Folder("Yap/bin/");
  }
  zip.Deflated("Yap/bin/yap.exe", std::string(3000, 'y'));
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  EXPECT_EQ(OutTree(), (std::vector<std::string>{"Yap/", "Yap/bin/", "Yap/bin/yap.exe"}));
  EXPECT_EQ(Out("Yap/bin/yap.exe"), std::string(3000, 'y'));
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderEntriesTest, ::testing::Bool());

TEST_F(UnZipperTest, OutputFolderWithoutSeparatorGetsOne) {
  RawZip zip;
  zip.Stored("a.txt", "alpha");
  Prepare(zip.Build());
  // Replaces the fixture's output folder with one that has no trailing separator; a.txt must still
  // land inside it, not next to it.
  reader_.SetOutputFolder(scratch_ / "plain");
  reader_.ExtractAll();
  EXPECT_EQ(ReadText(scratch_ / "plain/a.txt"), "alpha");
}

TEST_F(UnZipperTest, NameEndingInBackslashCannotBeCreated) {
  RawZip zip;
  // The trailing backslash is not treated as the end of a folder name, so the reader tries to
  // create a file by the name as stored, and the message shows that name.
  zip.Stored("dir\\", "");
  EXPECT_EQ(Extract(zip.Build()),
            (Failure{"EFCreateError", "Unable to create file \"" + out_ + "dir\\\""}));
}

TEST_F(UnZipperTest, ForcedOutputNameTakesEveryFileButNoFolder) {
  // Lives until the end of the test, so it also covers the extraction below.
  const ForcedNameScope forced("x.bin");
  RawZip zip;
  // The folder entry is still created under its own name; only files take the forced name.
  zip.Folder("sub/");
  zip.Stored("a", "first");
  zip.Stored("sub/b", "second");
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  EXPECT_EQ(OutTree(), (std::vector<std::string>{"sub/", "x.bin"}));
  // Both files went to x.bin, and the later entry "sub/b" wrote last, so its content stays.
  EXPECT_EQ(Out("x.bin"), "second");
}

TEST_F(UnZipperTest, LaterEntryOfTheSameNameReplacesTheFile) {
  RawZip zip;
  // The first content is longer than the second, which shows the file is truncated on rewrite
  // rather than overwritten in place.
  zip.Stored("a.txt", "a much longer first content");
  zip.Stored("a.txt", "second");
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  EXPECT_EQ(Out("a.txt"), "second");
}

TEST_F(UnZipperTest, EmptyOutputFolderIsTheCurrentFolder) {
  RawZip zip;
  zip.Folder("f/");
  zip.Stored("f/a.txt", "alpha");
  testing::WriteBytes(archive_path_, zip.Build());
  // The current folder must exist before the scope can switch to it.
  fs::create_directory(out_);
  // Declared after the file work above, so it is destroyed before the fixture and the current
  // folder is restored first.
  const CurrentFolderScope current(out_);
  reader_.SetInputFileName(archive_path_);
  // SetOutputFolder was never called, so the output folder stays empty and names resolve against
  // the current folder.
  reader_.ExtractAll();
  EXPECT_EQ(OutTree(), (std::vector<std::string>{"f/", "f/a.txt"}));
}

// --- Selection ---------------------------------------------------------------

TEST_F(UnZipperTest, NameFilterSelectsWithoutRegardToCase) {
  RawZip zip;
  zip.Stored("One.txt", "1");
  zip.Stored("two.txt", "2");
  // The filter compares without regard to letter case, so this entry and the next count as one
  // name.
  reader_.NameFilter().Add("ONE.TXT");
  reader_.NameFilter().Add("one.txt");  // the same name: kept once
  EXPECT_EQ(reader_.NameFilter().Count(), 1);
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  // Only the selected entry is written, under its stored case.
  EXPECT_EQ(OutTree(), std::vector<std::string>{"One.txt"});
}

struct RenamedCase {
  const char* filter;
  std::vector<std::string> tree;
};

class RenamedEntryTest : public UnZipperTest, public ::testing::WithParamInterface<RenamedCase> {};

// The filter sees the central directory's name, the file gets the local one.
TEST_P(RenamedEntryTest, FilterMatchesCentralNameFileTakesLocalName) {
  RawZip zip;
  // The local header says "b" and the central directory says "a".
  zip.Stored("b", "data").central_name = "a";
  reader_.NameFilter().Add(GetParam().filter);
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  EXPECT_EQ(OutTree(), GetParam().tree);
}

// "A" matches the central "a" without regard to case, and the file takes the local name "b". "b"
// matches no central name, so nothing is written and the output folder never appears.
INSTANTIATE_TEST_SUITE_P(Cases, RenamedEntryTest,
                         ::testing::Values(RenamedCase{"A", {"b"}}, RenamedCase{"b", {}}));

// Local headers whose name or extra field the directory does not foretell:
// the entry's data still starts right after them, for a stored and for a
// deflated entry, and the entry after them is found as well (its local name
// longer than the directory's, as the last record before the directory).
struct LocalLayoutCase {
  const char* label;
  // The name in the local header, which gives the file name and decides where the data starts.
  std::string local_name;
  std::string central_name;
  // Count of filler bytes put in the local extra field only.
  std::size_t local_extra;
};

class LocalLayoutTest : public UnZipperTest,
                        public ::testing::WithParamInterface<LocalLayoutCase> {};

TEST_P(LocalLayoutTest, DataStartsAfterTheLocalNameAndExtraField) {
  const LocalLayoutCase& c = GetParam();
#ifdef _WIN32
  // The scratch folder and a 300-byte name pass the 260 characters that a
  // Windows path may hold.
  if (c.local_name.size() > 200) GTEST_SKIP() << "the path would pass MAX_PATH";
#endif
  RawZip zip;
  // The suffixes ".s" and ".d" keep the stored and the deflated entry apart under one base name.
  RawEntry& stored = zip.Stored(c.local_name + ".s", "stored data");
  stored.central_name = c.central_name + ".s";
  // 0xEE filler occurs nowhere else, so data read from the wrong place would not match.
  stored.local_extra = Bytes(c.local_extra, 0xEE);
  RawEntry& deflated = zip.Deflated(c.local_name + ".d", std::string(5000, 'q'));
  deflated.central_name = c.central_name + ".d";
  deflated.local_extra = Bytes(c.local_extra, 0xEE);
  // Local "next" is three bytes longer than central "n", so the reader must skip by the local
  // length to find this entry's data.
  zip.Stored("next", "after").central_name = "n";
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  // Files take the local names, so the outputs are looked up by c.local_name.
  EXPECT_EQ(Out(c.local_name + ".s"), "stored data");
  EXPECT_EQ(Out(c.local_name + ".d"), std::string(5000, 'q'));
  EXPECT_EQ(Out("next"), "after");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalLayoutTest,
    ::testing::Values(LocalLayoutCase{"SameName", "same", "same", 0},
                      LocalLayoutCase{"ShorterThanTheDirectorys", "b", "a-much-longer-name", 0},
                      LocalLayoutCase{"LongerThanTheDirectorys", "a-much-longer-name", "b", 0},
                      LocalLayoutCase{"WithExtraField", "same", "same", 20},
                      LocalLayoutCase{"ShorterWithExtraField", "b", "a-much-longer-name", 9},
                      LocalLayoutCase{"NameOfThreeHundredBytes",
                                      std::string(150, 'p') + "/" + std::string(147, 'f'),
                                      std::string(150, 'p') + "/" + std::string(147, 'f'), 4}),
    [](const auto& p) { return std::string(p.param.label); });

// A directory far larger than any block it is read in.
TEST_F(UnZipperTest, ExtractsEveryEntryOfALargeDirectory) {
  // 1500 central headers of about 80 bytes each make a directory of over 100 KB.
  constexpr int kCount = 1500;
  RawZip zip;
  for (int i = 0; i < kCount; ++i) {
    // The entry number is both the name's suffix and the content, so the last file's text shows it
    // took its own data.
    zip.Stored("entry-with-a-name-of-some-length-" + std::to_string(i), std::to_string(i))
        .central_extra = Bytes(24, 0);
  }
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  // Every entry became one file, and no folder was created.
  EXPECT_EQ(OutTree().size(), static_cast<std::size_t>(kCount));
  EXPECT_EQ(Out("entry-with-a-name-of-some-length-0"), "0");
  EXPECT_EQ(Out("entry-with-a-name-of-some-length-1499"), "1499");
}

// --- Events and the busy guard --------------------------------------------------

TEST_F(UnZipperTest, OnEntryStartReportsEachCreatedFile) {
  RawZip zip;
  // The folder entry does not trigger the handler; only the file does.
  zip.Folder("d/");
  zip.Stored("d/a.txt", "alpha");
  std::vector<std::string> paths;
  reader_.SetOnEntryStart([&](TUnZipper& sender, const std::string& path) {
    // The reader passes itself as sender.
    EXPECT_EQ(&sender, &reader_);
    EXPECT_TRUE(sender.Busy());
    // The handler runs after the output file is created, so the reported path already exists.
    EXPECT_TRUE(fs::exists(path));
    paths.push_back(path);
  });
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  // The path is reported in full, as the output folder plus the stored name.
  EXPECT_EQ(paths, std::vector<std::string>{out_ + "d/a.txt"});
}

// What a handler may not do while the reader runs.
class BusyGuardTest
    : public UnZipperTest,
      public ::testing::WithParamInterface<std::pair<const char*, void (*)(TUnZipper&)>> {};

// The first file's handler tries the change and throws. The run stops there, so b.txt is never
// made and the settings keep their values.
TEST_P(BusyGuardTest, RefusedFromOnEntryStartAndEndsTheRun) {
  RawZip zip;
  zip.Stored("a.txt", "alpha");
  zip.Stored("b.txt", "beta");
  auto change = GetParam().second;
  // The lambda captures only a function pointer, so each case's action runs on the sender while it
  // is busy.
  reader_.SetOnEntryStart([change](TUnZipper& sender, const std::string&) { change(sender); });
  EXPECT_EQ(Extract(zip.Build()),
            (Failure{"EZipError", "Changing output file name is not allowed while (un)zipping"}));
  EXPECT_FALSE(reader_.Busy());
  EXPECT_EQ(OutTree(), std::vector<std::string>{"a.txt"});
  // The refused setter did not change the value before throwing.
  EXPECT_EQ(reader_.OutputFolder(), out_);
  EXPECT_EQ(reader_.InputFileName(), archive_path_);
  // No EXPECT is needed: a throw here would fail the test.
  reader_.SetOutputFolder("elsewhere");  // allowed again once the run is over
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BusyGuardTest,
    ::testing::Values(std::make_pair(
                          "OutputFolder", +[](TUnZipper& r) { r.SetOutputFolder("x"); }),
                      std::make_pair(
                          "InputFileName", +[](TUnZipper& r) { r.SetInputFileName("x.zip"); }),
                      std::make_pair(
                          "ExtractAll", +[](TUnZipper& r) { r.ExtractAll(); }),
                      std::make_pair(
                          "Clear", +[](TUnZipper& r) { r.Clear(); })),
    [](const auto& p) { return std::string(p.param.first); });

TEST_F(UnZipperTest, SecondRunAppendsTheDirectoryAgainAndWritesTwice) {
  RawZip zip;
  zip.Stored("a.txt", "alpha");
  zip.Stored("b.txt", "beta");
  int created = 0;
  reader_.SetOnEntryStart([&](TUnZipper&, const std::string&) { ++created; });
  // The first run lists two entries and creates two files.
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  EXPECT_EQ(created, 2);
  // The second run reads the directory again and adds its two entries to the two kept from the
  // first run. All four are extracted, so both files are written twice.
  reader_.ExtractAll();
  EXPECT_EQ(created, 2 + 4);
  EXPECT_EQ(reader_.Entries().Count(), 4);
  // Clear is what empties the list between runs.
  reader_.Clear();
  EXPECT_EQ(reader_.Entries().Count(), 0);
}

// --- Entries that fail ------------------------------------------------------------

struct EntryCase {
  const char* label;
  // Changes the first entry before Build, so the damage reaches the bytes.
  std::function<void(RawEntry&)> damage;
  Failure failure;
  // Whether a.txt exists afterwards, which shows how far the entry got before the error.
  bool file_created;
  const char* file_content;  // what the created file holds afterwards
};

class EntryFailureTest : public UnZipperTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryFailureTest, EndsTheRunWithTheEntrysError) {
  const EntryCase& c = GetParam();
  RawZip zip;
  // The damaged entry comes first and a sound one follows, to show that the run stops at the first
  // failing entry.
  c.damage(zip.Stored("a.txt", "alpha"));
  zip.Stored("after.txt", "never written");
  EXPECT_EQ(Extract(zip.Build()), c.failure);
  // The test compares file_created both ways, so each case pins down whether the file was made.
  EXPECT_EQ(fs::exists(out_ + "a.txt"), c.file_created);
  if (c.file_created) {
    EXPECT_EQ(Out("a.txt"), c.file_content);
  }
  EXPECT_FALSE(fs::exists(out_ + "after.txt"));
  EXPECT_FALSE(reader_.Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFailureTest,
    ::testing::Values(EntryCase{"UnknownMethod",
                                [](RawEntry& e) { e.method = 12; },
                                {"EZipError", "Unsupported compression format 12"},
                                true,
                                ""},
                      EntryCase{"DateWordZero",
                                [](RawEntry& e) { e.date = 0; },
                                {"EConvertError", "1980-0-0 is not a valid date specification"},
                                false,
                                ""},
                      EntryCase{"HourTwentyFour",
                                [](RawEntry& e) { e.time = 24 << 11; },
                                {"EConvertError", "24:0:0.0 is not a valid time specification"},
                                false,
                                ""}),
    [](const auto& p) { return std::string(p.param.label); });

// --- What is written is what the entry declares ----------------------------------

struct CheckCase {
  const char* label;
  std::function<void(RawZip&)> build;
  std::string message;
  // An upper bound on what reaches the disk; a shorter file would also pass.
  std::uintmax_t max_written;  // the output file never grows beyond this
};

class DataCheckTest : public UnZipperTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DataCheckTest, MismatchIsRefusedNamingTheEntry) {
  const CheckCase& c = GetParam();
  RawZip zip;
  c.build(zip);
  EXPECT_EQ(Extract(zip.Build()), (Failure{"EZipError", c.message}));
  // Every case creates the file before the check that fails.
  ASSERT_TRUE(fs::exists(out_ + "e.bin"));
  EXPECT_LE(fs::file_size(out_ + "e.bin"), c.max_written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataCheckTest,
    ::testing::Values(
        CheckCase{"StoredCrc", [](RawZip& z) { z.Stored("e.bin", "alpha").crc32 ^= 1; },
                  "CRC-32 mismatch in entry \"e.bin\"", 5},
        CheckCase{"DeflatedCrc",
                  [](RawZip& z) { z.Deflated("e.bin", std::string(4000, 'd')).crc32 ^= 1; },
                  "CRC-32 mismatch in entry \"e.bin\"", 4000},
        CheckCase{"StoredShorterThanDeclared",
                  [](RawZip& z) { z.Stored("e.bin", "alpha").uncompressed_size = 6; },
                  "Size mismatch in entry \"e.bin\": 6 bytes expected", 5},
        CheckCase{"StoredLongerThanDeclared",
                  [](RawZip& z) { z.Stored("e.bin", "alpha").uncompressed_size = 4; },
                  "Size mismatch in entry \"e.bin\": 4 bytes expected", 4},
        CheckCase{"DeflatedShorterThanDeclared",
                  [](RawZip& z) { z.Deflated("e.bin", "alpha").uncompressed_size = 6; },
                  "Size mismatch in entry \"e.bin\": 6 bytes expected", 5},
        // 4 MiB of zeros deflate to some 4 KiB: the run stops at the declared
        // size instead of filling the disk.
        CheckCase{
            "InflatesPastDeclared",
            [](RawZip& z) { z.Deflated("e.bin", Bytes(4U << 20, 0)).uncompressed_size = 1000; },
            "Size mismatch in entry \"e.bin\": 1000 bytes expected", 1000},
        // The central header's values count for a descriptor entry.
        CheckCase{"DescriptorCrc",
                  [](RawZip& z) {
                    RawEntry& e = z.Deflated("e.bin", std::string(100, 'd'));
                    // The local header is left with zero CRC and sizes, so the CRC flipped next is
                    // the one in the central header, and that value must be checked.
                    RawZip::UseDataDescriptor(e);
                    e.crc32 ^= 1;
                  },
                  "CRC-32 mismatch in entry \"e.bin\"", 100}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(UnZipperTest, DamagedDeflateDataIsADecompressionError) {
  RawZip zip;
  RawEntry& e = zip.Deflated("e.bin", "alpha");
  // The compressed size matches the two bytes, so the layout is sound and only the inflate step
  // can fail.
  e.data = {0xFF, 0xFF};  // a block of the reserved type
  e.compressed_size = 2;
  EXPECT_EQ(Extract(zip.Build()).class_name, "EDecompressionError");
}

struct DescriptorCase {
  const char* label;
  bool deflated;
};

class DataDescriptorTest : public UnZipperTest,
                           public ::testing::WithParamInterface<DescriptorCase> {};

// A streaming writer leaves CRC-32 and sizes zero in the local header.
TEST_P(DataDescriptorTest, TakesCrcAndSizesFromTheCentralHeader) {
  const std::string content(3000, 's');
  RawZip zip;
  // Also tests a stored entry, whose size must come from the central header because the local one
  // says zero.
  RawZip::UseDataDescriptor(GetParam().deflated ? zip.Deflated("s.txt", content)
                                                : zip.Stored("s.txt", content));
  // The entry after it must be found too, despite the descriptor bytes after the first entry's
  // data.
  zip.Stored("after.txt", "after");
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  EXPECT_EQ(Out("s.txt"), content);
  EXPECT_EQ(Out("after.txt"), "after");
  // Size comes from the central header, since the local one holds zero.
  EXPECT_EQ(reader_.Entries().Items(0).Size(), 3000);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataDescriptorTest,
                         ::testing::Values(DescriptorCase{"Stored", false},
                                           DescriptorCase{"Deflated", true}),
                         [](const auto& p) { return std::string(p.param.label); });

// --- Records that share bytes or leave the archive --------------------------------

// Two stored entries "a.txt" and "b.txt", changed as given.
Bytes AThenB(const std::function<void(RawEntry& a, RawEntry& b)>& change) {
  RawZip zip;
  RawEntry& a = zip.Stored("a.txt", "alpha");
  // Both entries are added before Build, so the change can tie one to the other, for example by
  // pointing b at a's header.
  change(a, zip.Stored("b.txt", "beta"));
  return zip.Build();
}

Bytes TwoNamesOneRecord() {
  // b's central header points at a's local record, so two names share one record.
  return AThenB([](RawEntry&, RawEntry& b) { b.local_header_offset = 0; });
}

// The overlap bomb: a hundred names for one deflated megabyte, every size
// honest, so that only the layout can tell.
Bytes HundredNamesOneRecord() {
  RawZip zip;
  // A megabyte of zeros deflates to a small record, so a hundred names for it would write 100 MiB
  // from the one record.
  zip.Deflated("bomb-000", Bytes(std::size_t{1} << 20, 0));
  for (int i = 1; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "bomb-%03d", i);
    // Every further name points at offset 0, the first record.
    zip.Deflated(name, Bytes(std::size_t{1} << 20, 0)).local_header_offset = 0;
  }
  return zip.Build();
}

// The first entry's data, as its central header sizes it, runs over the
// start of the second record.
Bytes DescriptorDataOverNextRecord() {
  RawZip zip;
  RawEntry& a = zip.Deflated("a.bin", std::string(3000, 's'));
  // With a data descriptor, a's local header holds a compressed size of 0. Only the central size
  // shows how far its data runs.
  RawZip::UseDataDescriptor(a);
  // 30 + 5 bytes of header and name, then the data: the next record starts
  // at its second byte. Its local header holds a compressed size of 0.
  zip.Stored("b.txt", "beta").local_header_offset = 36;
  return zip.Build();
}

Bytes HeaderInTheEndRecord() {
  RawZip zip;
  zip.Stored("a.txt", "alpha");
  Bytes bytes = zip.Build();
  // Offset 42 of a central header is the local header offset. bytes.size() - 10 points inside the
  // end record at the file's tail.
  RawZip::PutField(bytes, RawZip::CentralHeaderOffset(bytes, 0) + 42,
                   static_cast<std::uint32_t>(bytes.size() - 10), 4);
  return bytes;
}

struct LayoutCase {
  const char* label;
  std::function<Bytes()> archive;
  // The first entry found sharing bytes, or lying outside, in directory order.
  const char* entry;  // the entry the message names
  bool outside;       // the entry lies outside the archive; else it overlaps
  // Names added to the filter before the run.
  std::vector<std::string> filter;
};

class LayoutFailureTest : public UnZipperTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutFailureTest, IsRefusedBeforeAnythingIsWritten) {
  const LayoutCase& c = GetParam();
  // Filters apply to extraction only; the layout check covers every entry.
  for (const std::string& name : c.filter) reader_.NameFilter().Add(name);
  const std::string message = "Entry \"" + std::string(c.entry) +
                              (c.outside ? "\" lies outside the archive"
                                         : "\" overlaps another entry or the central directory");
  EXPECT_EQ(Extract(c.archive()), (Failure{"EZipError", message}));
  EXPECT_FALSE(fs::exists(out_));
  EXPECT_FALSE(reader_.Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutFailureTest,
    ::testing::Values(
        LayoutCase{"TwoNamesOneRecord", TwoNamesOneRecord, "b.txt", false, {}},
        LayoutCase{"HundredNamesOneRecord", HundredNamesOneRecord, "bomb-001", false, {}},
        // Every entry is checked, not only the selected ones.
        LayoutCase{"OverlapAmongEntriesNotSelected", TwoNamesOneRecord, "b.txt", false, {"c"}},
        LayoutCase{"StoredDataOverNextHeader",
                   [] { return AThenB([](RawEntry& a, RawEntry&) { a.compressed_size = 6; }); },
                   "b.txt",
                   false,
                   {}},
        LayoutCase{
            "DescriptorDataOverNextRecord", DescriptorDataOverNextRecord, "b.txt", false, {}},
        LayoutCase{"DataOverTheDirectory",
                   [] { return AThenB([](RawEntry&, RawEntry& b) { b.compressed_size = 5; }); },
                   "b.txt",
                   false,
                   {}},
        // Folder entries have no data, but their header and name are theirs.
        LayoutCase{"FoldersShareAHeader",
                   [] {
                     RawZip zip;
                     zip.Folder("d/");
                     // The second folder points at the first folder's header, so two records share
                     // header and name bytes though neither has data.
                     zip.Folder("e/").local_header_offset = 0;
                     return zip.Build();
                   },
                   "e/",
                   false,
                   {}},
        LayoutCase{"HeaderInTheEndRecord", HeaderInTheEndRecord, "a.txt", false, {}},
        LayoutCase{
            "StoredDataBeyondFile",
            [] { return AThenB([](RawEntry& a, RawEntry&) { a.compressed_size = 0x100000; }); },
            "a.txt",
            true,
            {}},
        LayoutCase{"HeaderBeyondFile",
                   [] {
                     return AThenB(
                         [](RawEntry& a, RawEntry&) { a.local_header_offset = 0x7FFFFF00; });
                   },
                   "a.txt",
                   true,
                   {}},
        LayoutCase{"HeaderBeyondSignedOffsets",
                   [] {
                     return AThenB(
                         [](RawEntry& a, RawEntry&) { a.local_header_offset = 0xFFFFFF00; });
                   },
                   "a.txt",
                   true,
                   {}}),
    [](const auto& p) { return std::string(p.param.label); });

// Records that share nothing pass however they lie: out of directory order,
// with bytes between them that no record claims (here a data descriptor),
// under a directory size that says less than the records take.
TEST_F(UnZipperTest, RecordsThatShareNothingExtractInDirectoryOrder) {
  RawZip zip;
  zip.Stored("a.txt", "alpha");
  // The data descriptor after b's data is claimed by no record.
  RawZip::UseDataDescriptor(zip.Deflated("b.txt", std::string(2000, 'b')));
  zip.Folder("c/");
  // The central headers are written in reverse, so the directory lists c/, b.txt, a.txt while the
  // records lie a, b, c.
  zip.directory_order = {2, 1, 0};
  // The end record claims a 1-byte directory, far less than the headers take.
  zip.end_directory_size = 1;
  std::vector<std::string> created;
  reader_.SetOnEntryStart([&](TUnZipper&, const std::string& path) { created.push_back(path); });
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  // Files are made in directory order, b before a; the folder c/ is not reported.
  EXPECT_EQ(created, (std::vector<std::string>{out_ + "b.txt", out_ + "a.txt"}));
  EXPECT_EQ(OutTree(), (std::vector<std::string>{"a.txt", "b.txt", "c/"}));
  EXPECT_EQ(Out("b.txt"), std::string(2000, 'b'));
}

// As many entries as the 16-bit count can say: the count of 0xFFFF is no
// sign of a ZIP64 archive, and every record passes the check.
TEST_F(UnZipperTest, SixtyFiveThousandFiveHundredThirtyFiveDistinctEntriesPass) {
  RawZip zip;
  for (unsigned i = 0; i < kMaxEntries; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "e%05u", i);
    zip.Stored(name, name);
  }
  // Only two of the 65535 entries are selected, to keep the files written few.
  reader_.NameFilter().Add("e00000");
  reader_.NameFilter().Add("e65534");
  EXPECT_EQ(Extract(zip.Build()), Failure{});
  // Every central header was read, which shows that a count of 0xFFFF is read as a count.
  EXPECT_EQ(reader_.Entries().Count(), static_cast<int>(kMaxEntries));
  // The first and the last entry, the last being at the top of the 16-bit range.
  EXPECT_EQ(OutTree(), (std::vector<std::string>{"e00000", "e65534"}));
  EXPECT_EQ(Out("e65534"), "e65534");
}

// A deflate stream that goes on past its record would inflate bytes the
// layout check counted as another record's.
TEST_F(UnZipperTest, DeflateDataIsReadNoFurtherThanItsCompressedSize) {
  RawZip zip;
  RawEntry& e = zip.Deflated("e.bin", std::string(4000, 'd'));
  // Cuts off the last byte of the stream, so the inflater, held to this size, cannot find the end
  // of the stream.
  e.compressed_size -= 1;
  zip.Stored("after.txt", "never written");
  EXPECT_EQ(Extract(zip.Build()).class_name, "EDecompressionError");
  // The failure ends the run, so no later entry is written.
  EXPECT_FALSE(fs::exists(out_ + "after.txt"));
}

// --- Archives that need the 64-bit extensions -------------------------------------

Bytes ThreeEntries(const std::function<void(RawZip&)>& change) {
  RawZip zip;
  zip.Stored("a.txt", "alpha");
  zip.Stored("b.txt", "beta");
  zip.Stored("c.txt", "gamma");
  change(zip);
  return zip.Build();
}

struct Zip64Case {
  const char* label;
  std::function<Bytes()> archive;
  // True when ReadDirectory alone also refuses the archive.
  bool listing_refuses;  // else only the extraction, which reads the local headers
};

class Zip64Test : public UnZipperTest, public ::testing::WithParamInterface<Zip64Case> {};

TEST_P(Zip64Test, IsRefusedAsUnsupportedBeforeAnythingIsWritten) {
  const Zip64Case& c = GetParam();
  // The same failure is expected from both paths, with the archive path in the message.
  const Failure unsupported{"EZipError", "Unsupported ZIP64 archive " + archive_path_};
  EXPECT_EQ(Extract(c.archive()), unsupported);
  EXPECT_FALSE(fs::exists(out_));
  // A second reader on the same file shows what listing alone does, with no output folder set.
  TUnZipper lister;
  lister.SetInputFileName(archive_path_);
  EXPECT_EQ(FailureOf([&] { lister.ReadDirectory(); }),
            c.listing_refuses ? unsupported : Failure{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Zip64Test,
    ::testing::Values(
        Zip64Case{"EndRecordAndLocator",
                  [] { return ThreeEntries([](RawZip& z) { z.zip64_end_records = true; }); }, true},
        // The count a ZIP64 writer leaves when the directory holds more.
        Zip64Case{"LocatorAndCountOfFFFF",
                  [] {
                    RawZip zip;
                    for (int i = 0; i < 3; ++i) zip.Stored("f" + std::to_string(i), "");
                    zip.zip64_end_records = true;
                    // 0xFFFF beside ZIP64 end records is read as an escape and refused. Compare
                    // the plain 0xFFFF count accepted above.
                    zip.end_count = 0xFFFF;
                    return zip.Build();
                  },
                  true},
        Zip64Case{"EndRecordWithoutLocator",
                  [] {
                    return ThreeEntries([](RawZip& z) {
                      // 56 zero bytes that carry only the ZIP64 end-record signature, placed just
                      // before the end record with no locator.
                      z.before_end_record = Bytes(56, 0);
                      RawZip::PutField(z.before_end_record, 0, kZip64EndOfCentralDirectorySignature,
                                       4);
                    });
                  },
                  true},
        Zip64Case{"CountShortOfTheDirectory",
                  [] { return ThreeEntries([](RawZip& z) { z.end_count = 2; }); }, true},
        Zip64Case{"DirectorySizeBeyondTheCount",
                  [] {
                    Bytes bytes = ThreeEntries([](RawZip& z) { z.end_count = 2; });
                    // Spoils the third header's signature. The directory size still covers three
                    // headers, so the count of 2 is short of it.
                    bytes[RawZip::CentralHeaderOffset(bytes, 2)] = 'X';
                    return bytes;
                  },
                  true},
        Zip64Case{"EscapedDirectoryOffset",
                  [] {
                    Bytes bytes = ThreeEntries([](RawZip&) {});
                    // Offset 16 of the end record is the central directory's offset.
                    RawZip::PutField(bytes, bytes.size() - kEndOfCentralDirectorySize + 16,
                                     kZip64Escape, 4);
                    return bytes;
                  },
                  true},
        Zip64Case{"EscapedCentralSize",
                  [] {
                    RawZip zip;
                    // The escape in a central size field is refused already while the directory is
                    // read.
                    zip.Stored("a.txt", "alpha").uncompressed_size = kZip64Escape;
                    return zip.Build();
                  },
                  true},
        Zip64Case{"EscapedLocalHeaderOffset",
                  [] {
                    RawZip zip;
                    zip.Stored("a.txt", "alpha").local_header_offset = kZip64Escape;
                    return zip.Build();
                  },
                  true},
        // As a writer forced to ZIP64 leaves them: the true sizes only in the
        // central header, escapes in the local one.
        Zip64Case{"EscapedLocalSizes",
                  [] {
                    Bytes bytes = ThreeEntries([](RawZip&) {});
                    // Offsets 18 and 22 of the first local header, at the file's start, are its
                    // compressed and uncompressed sizes.
                    RawZip::PutField(bytes, 18, kZip64Escape, 4);
                    RawZip::PutField(bytes, 22, kZip64Escape, 4);
                    return bytes;
                  },
                  false}),
    [](const auto& p) { return std::string(p.param.label); });

// The crafted archives kept as fixtures, as a user would meet them.
struct FixtureCase {
  const char* file;
  const char* message;  // "%s" stands for the archive's path
};

class FixtureTest : public UnZipperTest, public ::testing::WithParamInterface<FixtureCase> {};

TEST_P(FixtureTest, IsRefusedBeforeAnythingIsWritten) {
  const FixtureCase& c = GetParam();
  // ORVANE_SOURCE_DIR must be defined by the build, so the fixtures are found from the source tree
  // in any folder the test runs from.
  const fs::path fixture = fs::path(ORVANE_SOURCE_DIR) / "tests" / "zip" / "fixtures" / c.file;
  std::string message = c.message;
  const std::size_t at = message.find("%s");
  // Replaces the first "%s" only; the messages hold at most one.
  if (at != std::string::npos) message.replace(at, 2, archive_path_);
  // The fixture is copied to archive_path_, so the message names that copy, not the fixture's own
  // path.
  EXPECT_EQ(Extract(testing::ReadBytes(fixture)), (Failure{"EZipError", message}));
  EXPECT_FALSE(fs::exists(out_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixtureTest,
    ::testing::Values(
        FixtureCase{"overlapped-entries.zip",
                    "Entry \"bomb-001\" overlaps another entry or the central directory"},
        FixtureCase{"zip64-end-record.zip", "Unsupported ZIP64 archive %s"},
        FixtureCase{"zip64-local-sizes.zip", "Unsupported ZIP64 archive %s"}),
    [](const auto& p) {
      std::string name = p.param.file;
      // gtest names may hold only letters, digits and underscores, so "zip64-end-record.zip"
      // becomes "zip64_end_record_zip".
      std::replace_if(
          name.begin(), name.end(),
          [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) == 0; }, '_');
      return name;
    });

// --- Names that would leave the output folder ----------------------------------

class UnsafeNameTest : public UnZipperTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(UnsafeNameTest, IsRefusedBeforeAnythingIsCreated) {
  const std::string& name = GetParam();
  RawZip zip;
  // A sound entry before the unsafe one: it is written, and the unsafe one is refused before its
  // own file or folder is made.
  zip.Stored("first.txt", "first");
  zip.Stored(name, "escape");
  EXPECT_EQ(Extract(zip.Build()),
            (Failure{"EZipError", "Unsafe file name in entry \"" + name + "\""}));
  // Walks the whole scratch folder, so anything written outside out/ through "../" would show up.
  EXPECT_EQ(Tree(scratch_.Path()),
            (std::vector<std::string>{"archive.zip", "out/", "out/first.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsafeNameTest,
                         ::testing::Values("../x", "..", "../", "/abs", "\\abs", "a\\..\\..\\x",
                                           "a/../../x", "a/..\\..\\x/", "", "a/.. /x", "a/.../x",
                                           "C:/x/", std::string("a\0b", 3)));

// --- Exact names -----------------------------------------------------------------

TEST_F(UnZipperTest, TheDirectoryGivesEachEntrysUtf8FlagAndCrc) {
  RawZip zip;
  zip.Stored("plain", "a");
  // The flag is set on both headers, since only the flags are given.
  zip.Stored("Caf\xC3\xA9", "b").flags = kFlagUtf8Name;
  Prepare(zip.Build());
  reader_.ReadDirectory();
  ASSERT_EQ(reader_.Entries().Count(), 2);
  EXPECT_FALSE(reader_.Entries().Items(0).NameIsUtf8());
  EXPECT_TRUE(reader_.Entries().Items(1).NameIsUtf8());
  // The CRC the entry reports is the one in its central header.
  EXPECT_EQ(reader_.Entries().Items(1).Crc32(), zip.Entry(1).crc32);
}

// With exact names an archive whose names a file system would merge or
// change is refused before anything is written; without, the later entry
// of two names that fold together takes the file, as it always has.
TEST_F(UnZipperTest, ExactNamesRefuseNamesThatWouldMergeBeforeWritingAnything) {
  RawZip zip;
  // Never written: the check runs on the whole list before the first entry is extracted.
  zip.Stored("15.orvfg", "first");
  zip.Stored("16B.orvfg", "big b");
  zip.Stored("16b.orvfg", "small b");
  reader_.SetExactNames(true);
  const Failure failure = Extract(zip.Build());
  EXPECT_EQ(failure.class_name, "EZipError");
  // The message names the later entry and the earlier one it would merge with.
  EXPECT_NE(failure.message.find("\"16b.orvfg\" (differs from \"16B.orvfg\" only in letter case)"),
            std::string::npos)
      << failure.message;
  // The archive path is in the message, so a user knows which file was refused.
  EXPECT_NE(failure.message.find(archive_path_), std::string::npos) << failure.message;
  EXPECT_FALSE(fs::exists(out_));
}

TEST_F(UnZipperTest, ExactNamesRefuseALocalNameThatDiffersFromTheDirectorys) {
  // The first round changes the name itself; the second keeps the name bytes and lets only the
  // UTF-8 flag differ between the local and the central header.
  for (const bool flag_only : {false, true}) {
    RawZip zip;
    RawEntry& entry = zip.Stored("a.orvfg", "alpha");
    if (flag_only) {
      entry.flags = kFlagUtf8Name;
      // The local header says UTF-8 while the central one does not, which counts as naming the
      // entry otherwise.
      entry.central_flags = 0;
    } else {
      entry.central_name = "b.orvfg";
    }
    // The fixture's reader is used in both rounds; Clear keeps the first round's entries from
    // staying in the list.
    reader_.Clear();
    // Set again in each round, after Clear, so the setting holds no matter what Clear resets.
    reader_.SetExactNames(true);
    const Failure failure = Extract(zip.Build());
    EXPECT_EQ(failure.class_name, "EZipError") << flag_only;
    EXPECT_NE(failure.message.find("named otherwise in its local header"), std::string::npos);
    // The mismatch is found before any output, so out_ never appears in either round.
    EXPECT_FALSE(fs::exists(out_));
  }
}

TEST_F(UnZipperTest, ExactNamesNeverWriteOverAnExistingFile) {
  fs::create_directories(out_);
  // A file already in place where the entry would go.
  testing::WriteBytes(out_ + "a.orvfg", testing::ToBytes("the user's own"));
  RawZip zip;
  zip.Stored("a.orvfg", "from the archive");
  reader_.SetExactNames(true);
  // With exact names the reader refuses to create over an existing file, and the user's file keeps
  // its content.
  EXPECT_EQ(Extract(zip.Build()).class_name, "EFCreateError");
  EXPECT_EQ(Out("a.orvfg"), "the user's own");
}

}  // namespace
}  // namespace orvane
