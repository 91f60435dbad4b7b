// The facts carried with a payload: the record's layout, what a payload's
// nested archives are counted to unpack to, and the frames a launcher
// carries them in, which bundling fills.

#include "payload/payload_facts.h"

#include <gtest/gtest.h>

#include <string>

#include "payload/appended_payload.h"
#include "payload/payload_check.h"
#include "platform/executable_image.h"
#include "support/temp_folder.h"
#include "zip/raw_zip.h"
#include "zip/zip_format.h"

namespace orvane {
namespace {

using testing::RawZip;

// Copies the builder's bytes into a std::string so that archives can be nested as entry contents
// and passed to the string-based functions under test.
std::string Text(const testing::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// Gives the CRC-32 as decimal text, so the checksum comparison below prints readable numbers when
// it fails; both sides go through std::to_string.
std::string Crc(std::string_view bytes) {
  return std::to_string(Crc32Of(bytes.data(), bytes.size()));
}

// A nested archive: two files and a folder entry; 5 + 11 bytes in 2 files.
std::string Runtime() {
  RawZip zip;
  // The folder entry is listed in the archive but is not counted, which is why the expected figure
  // is 2 files and not 3.
  zip.Folder("Yap/");
  zip.Stored("Yap/a.pl", "hello");
  // Deflated, yet it counts its 11 unpacked bytes, so the run-time's total is 5 + 11 = 16.
  zip.Deflated("Yap/bin/b.dll", "eleven byte");
  return Text(zip.Build());
}

// One deflated file of 300 bytes, expected back as UnpackedSize{300, 1}.
std::string Dictionary() {
  RawZip zip;
  zip.Deflated("15.orvfg", std::string(300, 'x'));
  return Text(zip.Build());
}

// The cases mix known and unknown (nullopt) sizes for both nested archives, a known zero size {0,
// 0} that must stay apart from unknown, and a size of 2^40 bytes that needs more than 32 bits.
TEST(PayloadFactsTest, RecordKeepsItsFiguresAndWhatIsUnknown) {
  const PayloadFacts cases[] = {
      {12345, 0xA1B2C3D4U, UnpackedSize{1ULL << 40, 300}, UnpackedSize{7, 1}},
      {1, 2, std::nullopt, UnpackedSize{0, 0}},
      {1, 2, UnpackedSize{9, 9}, std::nullopt},
      {1, 2, std::nullopt, std::nullopt},
  };
  for (const PayloadFacts& facts : cases) {
    const std::string record = EncodeFacts(facts);
    // Whatever is unknown, every record has the one fixed length.
    ASSERT_EQ(record.size(), kFactsSize);
    EXPECT_EQ(DecodeFacts(record), facts);
  }
  // Little-endian, in the documented order.
  const std::string record = EncodeFacts(cases[0]);
  // A round trip alone would pass with any byte order; comparing the fixed prefix to a literal
  // pins the layout.
  EXPECT_EQ(record.substr(0, 16),
            std::string("\x39\x30\0\0\0\0\0\0\xD4\xC3\xB2\xA1\x03\0\0\0", 16));
  // The slot as built (zero) and a record of another length are no facts.
  EXPECT_FALSE(DecodeFacts(std::string(kFactsSize, '\0')));
  // One byte short of kFactsSize is refused rather than read.
  EXPECT_FALSE(DecodeFacts(record.substr(1)));
}

// The payload is a zip whose "Yap.zip" and "dictheo.zip" entries are themselves archives; the
// facts hold the size and CRC-32 of the whole payload and, for each nested archive, its unpacked
// size or nullopt when the entry is absent or unreadable.
TEST(PayloadFactsTest, NestedArchivesAreCountedFilesOnly) {
  struct Case {
    const char* label;
    std::string payload;
    std::optional<UnpackedSize> runtime;
    std::optional<UnpackedSize> dictionary;
  };
  const auto payload = [](const char* runtime_name, const std::string& runtime, bool deflate) {
    RawZip zip;
    zip.Stored("orvane.exe", "MZ");
    if (deflate) {
      zip.Deflated(runtime_name, runtime);
    } else {
      zip.Stored(runtime_name, runtime);
    }
    zip.Deflated("dictheo.zip", Dictionary());
    return Text(zip.Build());
  };
  RawZip without_runtime;
  without_runtime.Deflated("dictheo.zip", Dictionary());
  // The upper-case name is still found, so the entry name is matched without regard to case; an
  // unreadable run-time leaves the dictionary counted, and bytes with no directory give nullopt
  // for both while size and CRC are still reported.
  const Case cases[] = {
      {"stored run-time", payload("Yap.zip", Runtime(), false), UnpackedSize{16, 2},
       UnpackedSize{300, 1}},
      {"deflated run-time", payload("Yap.zip", Runtime(), true), UnpackedSize{16, 2},
       UnpackedSize{300, 1}},
      {"name in another case", payload("YAP.ZIP", Runtime(), true), UnpackedSize{16, 2},
       UnpackedSize{300, 1}},
      {"run-time no archive", payload("Yap.zip", "not an archive", true), std::nullopt,
       UnpackedSize{300, 1}},
      {"no run-time", Text(without_runtime.Build()), std::nullopt, UnpackedSize{300, 1}},
      {"payload no archive", "PK but nothing more", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const PayloadFacts facts = ComputePayloadFacts(c.payload);
    EXPECT_EQ(facts.payload_size, c.payload.size()) << c.label;
    EXPECT_EQ(std::to_string(facts.payload_crc32), Crc(c.payload)) << c.label;
    EXPECT_EQ(facts.runtime, c.runtime) << c.label;
    EXPECT_EQ(facts.dictionary, c.dictionary) << c.label;
  }
}

// The archive comment moves the end record away from the file's end, and the directory must still
// be found.
TEST(PayloadFactsTest, CentralDirectoryIsFoundBehindACommentAndRefusedWhenCut) {
  RawZip zip;
  zip.Stored("a", "1234");
  zip.Folder("f/");
  const std::string archive = Text(zip.Build("a comment of the archive"));
  const auto entries = CentralDirectoryOf(archive);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2U);
  EXPECT_EQ((*entries)[0].name, "a");
  EXPECT_EQ((*entries)[0].size, 4U);
  EXPECT_TRUE((*entries)[1].IsFolder());
  // The folder entry is listed, but SizeOfFiles counts only the 4-byte file.
  EXPECT_EQ(SizeOfFiles(*entries), (UnpackedSize{4, 1}));
  // An archive cut within its directory, or the end record alone.
  EXPECT_FALSE(CentralDirectoryOf(archive.substr(40)));
  // The erased byte lies in the end record's fixed 22 bytes, before the 24-byte comment, so the
  // record no longer agrees with the archive.
  EXPECT_FALSE(CentralDirectoryOf(std::string(archive).erase(archive.size() - 30, 1)));
  EXPECT_FALSE(CentralDirectoryOf("short"));
}

// PutAppendedFacts writes the facts into the slot between kAppendedFactsSignature and
// kFactsEndSignature only when the image holds exactly one complete frame; otherwise it returns
// false.
TEST(FactsFrameTest, OnlyOneCompleteFrameCounts) {
  const PayloadFacts facts{10, 20, UnpackedSize{1, 1}, std::nullopt};
  const std::string frame = std::string(kAppendedFactsSignature) + std::string(kFactsSize, '\0') +
                            std::string(kFactsEndSignature);
  std::string image = "head" + frame + "tail";
  ASSERT_TRUE(PutAppendedFacts(image, facts));
  // The 8 bytes are "head" and "tail": filling the slot does not change the image's length.
  EXPECT_EQ(image.size(), 8 + frame.size());
  EXPECT_EQ(FactsInFrame(image, kAppendedFactsSignature), facts);
  // Facts are found only under the signature they were written with.
  EXPECT_FALSE(FactsInFrame(image, kBuiltInFactsSignature));

  struct Case {
    const char* label;
    std::string image;
  };
  const Case refused[] = {
      {"no frame", "nothing here"},
      {"signature without its end mark", std::string(kAppendedFactsSignature) + "x"},
      {"frame cut short", frame.substr(0, frame.size() - 1)},
      {"two frames", frame + frame},
  };
  for (const Case& c : refused) {
    std::string copy = c.image;
    EXPECT_FALSE(PutAppendedFacts(copy, facts)) << c.label;
    // A refused write leaves the image byte for byte as it was.
    EXPECT_EQ(copy, c.image) << c.label;
  }
}

// A launcher built before the slot existed (the test program itself stands
// in) is bundled all the same, and carries no facts for its payload.
TEST(FactsFrameTest, BundleOntoALauncherWithoutASlotCarriesNone) {
  const testing::TempFolder temp;
  // The running test executable serves as the launcher.
  const platform::ExecutableImage image;
  RawZip zip;
  zip.Stored("orvane.exe", "MZ");
  zip.Deflated("Yap.zip", Runtime());
  testing::WriteBytes(temp / "payload.zip", zip.Build());
  WriteBundle(image.Path(), temp / "payload.zip", temp / "bundled");
  const PayloadInFile bundled(temp / "bundled");
  ASSERT_EQ(bundled.Source(), PayloadSource::kAppended);
  EXPECT_FALSE(bundled.Facts());
  const PayloadInFile archive(temp / "payload.zip");
  // A plain archive file read directly reports the facts computed from its own bytes.
  EXPECT_EQ(archive.Facts(), ComputePayloadFacts(archive.Bytes()));
}

}  // namespace
}  // namespace orvane
