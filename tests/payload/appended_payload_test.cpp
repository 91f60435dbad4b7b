// The appended payload: the trailer's layout, the damaged trailers a launcher
// must refuse, where an executable proper ends, and bundling onto a launcher
// that already carries a payload.

#include "payload/appended_payload.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/executable_image.h"
#include "platform/platform.h"
#include "support/temp_folder.h"
#include "zip/zip_format.h"

namespace orvane {
namespace {

using testing::TempFolder;

std::string Trailer(std::uint64_t size, std::uint32_t crc) {
  return EncodeTrailer({size, crc});
}

std::string Appended(const std::string& payload) {
  return payload + Trailer(payload.size(), Crc32Of(payload.data(), payload.size()));
}

std::string FileText(const std::string& path) {
  const auto bytes = testing::ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// An executable with its PE checksum set to zero: bundling makes the
// checksum true for the new contents, so bundles compare with what went in
// with the checksum aside.
std::string WithoutChecksum(std::string bytes) {
  const ExecutableLayout layout = ReadExecutableLayout(bytes, "executable");
  if (layout.checksum_at) bytes.replace(*layout.checksum_at, 4, 4, '\0');
  return bytes;
}

std::string BundleWithoutChecksum(const std::string& path) {
  return WithoutChecksum(FileText(path));
}

TEST(TrailerTest, LayoutIsLengthCrcSignatureLittleEndian) {
  const std::string bytes = Trailer(0x0102030405060708ULL, 0xA1B2C3D4U);
  EXPECT_EQ(bytes, std::string("\x08\x07\x06\x05\x04\x03\x02\x01"
                               "\xD4\xC3\xB2\xA1"
                               "ORVPAYL1",
                               kTrailerSize));
  const auto decoded = DecodeTrailer(bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->payload_size, 0x0102030405060708ULL);
  EXPECT_EQ(decoded->crc32, 0xA1B2C3D4U);
}

TEST(TrailerTest, IntactAppendedDataGivesThePayload) {
  const std::string payload = "PK\x03\x04 an archive's bytes";
  EXPECT_EQ(PayloadInAppendedData(Appended(payload), "launcher"), payload);
}

TEST(TrailerTest, DamagedAppendedDataIsRefusedWithItsReason) {
  const std::string payload = "PK\x03\x04 an archive's bytes, long enough to cut";
  const std::string good = Appended(payload);
  const std::uint32_t crc = Crc32Of(payload.data(), payload.size());
  std::string flipped = good;
  flipped[3] ^= 0x20;
  std::string bad_signature = good;
  bad_signature.back() = '2';
  struct Case {
    const char* label;
    std::string appended;
    const char* message;
  };
  const Case cases[] = {
      {"fewer bytes than a trailer", good.substr(0, kTrailerSize - 1), "end in no payload trailer"},
      {"cut in the trailer", good.substr(0, good.size() - 1), "end in no payload trailer"},
      {"cut in the payload", good.substr(0, 10), "end in no payload trailer"},
      {"other signature", bad_signature, "end in no payload trailer"},
      {"length past the start of the file", payload + Trailer(payload.size() + 1, crc),
       "gives 44 bytes, but 43 bytes lie"},
      {"length far outside the file", payload + Trailer(~0ULL, crc), "but 43 bytes lie"},
      {"bytes before the payload", "x" + good, "gives 43 bytes, but 44 bytes lie"},
      {"payload byte changed", flipped, "is damaged: its CRC-32 is"},
      {"trailer CRC changed", payload + Trailer(payload.size(), crc ^ 1), "is damaged"},
  };
  for (const Case& c : cases) {
    try {
      (void)PayloadInAppendedData(c.appended, "bundled.exe");
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const EPayloadError& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.label << ": " << e.Message();
      EXPECT_NE(e.Message().find("\"bundled.exe\""), std::string::npos) << c.label;
    }
  }
}

// The test program's own file stands in for a launcher: an ELF on POSIX, a
// PE under Windows, each as the toolchain links it.
class OwnExecutableTest : public ::testing::Test {
 protected:
  platform::ExecutableImage image;
  std::string file{image.Bytes()};
  std::string unchecksummed = WithoutChecksum(file);
};

TEST_F(OwnExecutableTest, ImageEndsAtTheEndOfTheLinkedFile) {
  EXPECT_EQ(ExecutableImageEnd(file, image.Path()), file.size());
  EXPECT_TRUE(AppendedPayload(file, image.Path()).empty());
}

TEST_F(OwnExecutableTest, AppendedPayloadIsFoundBehindTheImage) {
  const std::string payload = "the appended payload";
  EXPECT_EQ(AppendedPayload(file + Appended(payload), "bundled"), payload);
  EXPECT_EQ(ExecutableImageEnd(file + Appended(payload), "bundled"), file.size());
}

TEST_F(OwnExecutableTest, ExecutableCutShortIsRefused) {
  EXPECT_THROW((void)AppendedPayload(file.substr(0, file.size() - 1), "cut"), EPayloadError);
  EXPECT_THROW((void)AppendedPayload(file.substr(0, 64), "cut"), EPayloadError);
}

TEST(ExecutableImageEndTest, FileOfAnotherKindIsRefused) {
  for (const char* bytes : {"", "PK\x03\x04", "MZ but no PE header",
                            "\x7F"
                            "ELF"}) {
    EXPECT_THROW((void)ExecutableImageEnd(bytes, "other"), EPayloadError) << bytes;
  }
}

TEST_F(OwnExecutableTest, BundleReplacesAPayloadAlreadyAppended) {
  const TempFolder folder;
  const std::string launcher = folder / "launcher";
  testing::WriteText(launcher, file);
  testing::WriteText(folder / "first.zip", "first payload");
  testing::WriteText(folder / "second.zip", "second, longer payload");

  WriteBundle(launcher, folder / "first.zip", folder / "once");
  WriteBundle(folder / "once", folder / "second.zip", folder / "twice");
  EXPECT_EQ(BundleWithoutChecksum(folder / "twice"),
            unchecksummed + Appended("second, longer payload"));
  // In place: the output may be the launcher itself.
  WriteBundle(folder / "twice", folder / "first.zip", folder / "twice");
  EXPECT_EQ(BundleWithoutChecksum(folder / "twice"), unchecksummed + Appended("first payload"));
}

// A launcher that starts opens its own file for reading, with read sharing,
// while it looks for an appended payload; bundling meanwhile must neither fail
// nor keep it from starting (a reader that shares with nobody does both).
TEST_F(OwnExecutableTest, BundleReadsALauncherThatOthersAreReading) {
  const TempFolder folder;
  const std::string launcher = folder / "launcher";
  testing::WriteText(launcher, file);
  testing::WriteText(folder / "payload.zip", "payload");
  const platform::File starting =
      platform::OpenFileForReading(launcher, platform::ShareMode::kRead);
  ASSERT_TRUE(starting.IsOpen());
  WriteBundle(launcher, folder / "payload.zip", folder / "bundled");
  EXPECT_EQ(BundleWithoutChecksum(folder / "bundled"), unchecksummed + Appended("payload"));
  EXPECT_TRUE(platform::OpenFileForReading(launcher, platform::ShareMode::kRead).IsOpen())
      << "others may still read it";
}

// The linker sets a PE launcher's checksum; bundling keeps it true, so that
// signing tools and the loader's checks find the file as they expect.
TEST_F(OwnExecutableTest, BundleKeepsAPeChecksumTrue) {
  const ExecutableLayout layout = ReadExecutableLayout(file, image.Path());
  if (!layout.checksum_at) GTEST_SKIP() << "an ELF file has no checksum";
  const TempFolder folder;
  testing::WriteText(folder / "launcher", file);
  testing::WriteText(folder / "payload.zip", "payload");
  WriteBundle(folder / "launcher", folder / "payload.zip", folder / "bundled");
  const std::string bundled = FileText(folder / "bundled");
  std::uint32_t stored = 0;
  for (int i = 3; i >= 0; --i) {
    stored = (stored << 8) | static_cast<std::uint8_t>(bundled[*layout.checksum_at + i]);
  }
  EXPECT_EQ(stored, PeChecksum(bundled, *layout.checksum_at));
}

TEST(BundleTest, LauncherThatIsNoExecutableLeavesNoOutput) {
  const TempFolder folder;
  testing::WriteText(folder / "payload.zip", "payload");
  EXPECT_THROW(WriteBundle(folder / "payload.zip", folder / "payload.zip", folder / "out"),
               EPayloadError);
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "out"));
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "out.tmp"));
}

}  // namespace
}  // namespace orvane
