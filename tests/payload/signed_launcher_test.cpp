// Signed Windows launchers: where the payload lies when a signer has put its
// certificate table behind it, what may lie between the two, and bundling a
// launcher that is already signed. The launchers are small PE files made
// here, PE32 and PE32+, signed the way osslsigncode and signtool sign: zero
// bytes up to a multiple of 8, the table, the certificate directory entry
// pointing at it, the checksum made true.

#include <gtest/gtest.h>

#include <string>

#include "payload/appended_payload.h"
#include "support/temp_folder.h"
#include "zip/zip_format.h"

namespace orvane {
namespace {

using testing::TempFolder;

constexpr std::size_t kPeHeaderAt = 0x40;
constexpr std::size_t kOptionalHeaderAt = kPeHeaderAt + 24;
constexpr std::size_t kHeadersSize = 0x200;
// The certificate table's entry is the fifth of the data directories, 8 bytes each.
constexpr std::size_t kCertificateEntryOffset = std::size_t{4} * 8;

void PutAt(std::string& file, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t GetAt(const std::string& file, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
    value = (value << 8) | static_cast<std::uint8_t>(file[at + i]);
  return value;
}

std::size_t CertificateEntryAt(bool wide) {
  return kOptionalHeaderAt + (wide ? 112 : 96) + kCertificateEntryOffset;
}
std::size_t ChecksumAt() {
  return kOptionalHeaderAt + 64;
}

// A PE file with one section of `section_size` bytes behind the headers:
// what the layout code reads of a linked launcher, and nothing else.
std::string MinimalPe(bool wide, std::size_t section_size) {
  const std::size_t optional_size = wide ? 240 : 224;
  std::string file(kHeadersSize + section_size, '\0');
  file.replace(0, 2, "MZ");
  PutAt(file, 0x3C, kPeHeaderAt, 4);
  file.replace(kPeHeaderAt, 4, std::string("PE\0\0", 4));
  PutAt(file, kPeHeaderAt + 4, 0x14C, 2);           // Machine
  PutAt(file, kPeHeaderAt + 6, 1, 2);               // NumberOfSections
  PutAt(file, kPeHeaderAt + 20, optional_size, 2);  // SizeOfOptionalHeader
  PutAt(file, kOptionalHeaderAt, wide ? 0x20B : 0x10B, 2);
  PutAt(file, kOptionalHeaderAt + 60, kHeadersSize, 4);  // SizeOfHeaders
  PutAt(file, kOptionalHeaderAt + (wide ? 108 : 92), 16, 4);
  const std::size_t section = kOptionalHeaderAt + optional_size;
  file.replace(section, 5, ".text");
  PutAt(file, section + 16, section_size, 4);  // SizeOfRawData
  PutAt(file, section + 20, kHeadersSize, 4);  // PointerToRawData
  for (std::size_t i = 0; i < section_size; ++i) file[kHeadersSize + i] = static_cast<char>(i + 1);
  return file;
}

// The file as a signer leaves it.
std::string Signed(std::string file, bool wide, const std::string& table = "a certificate table") {
  file.append((8 - file.size() % 8) % 8, '\0');
  PutAt(file, CertificateEntryAt(wide), file.size(), 4);
  PutAt(file, CertificateEntryAt(wide) + 4, table.size(), 4);
  file += table;
  PutAt(file, ChecksumAt(), PeChecksum(file, ChecksumAt()), 4);
  return file;
}

std::string Appended(const std::string& payload) {
  return payload + EncodeTrailer({payload.size(), Crc32Of(payload.data(), payload.size())});
}

std::string FileText(const std::string& path) {
  const auto bytes = testing::ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// Both PE kinds, with sections that leave every amount of signer's padding.
class SignedLauncherTest : public ::testing::TestWithParam<bool> {
 protected:
  bool wide = GetParam();
};

TEST_P(SignedLauncherTest, SignatureAloneIsNoPayload) {
  for (std::size_t section = 0x200; section < 0x208; ++section) {
    const std::string file = Signed(MinimalPe(wide, section), wide);
    EXPECT_TRUE(AppendedPayload(file, "signed.exe").empty()) << "section of " << section;
    EXPECT_EQ(ExecutableImageEnd(file, "signed.exe"), kHeadersSize + section);
  }
}

TEST_P(SignedLauncherTest, PayloadIsFoundBeforeTheCertificateTable) {
  const std::string launcher = MinimalPe(wide, 0x200);
  for (std::size_t length = 1; length <= 8; ++length) {
    const std::string payload(length, 'p');
    const std::string file = Signed(launcher + Appended(payload), wide);
    EXPECT_EQ(AppendedPayload(file, "signed.exe"), payload) << "payload of " << length;
  }
}

TEST_P(SignedLauncherTest, AnythingButTheSignersTableAndPaddingIsRefused) {
  const std::string launcher = MinimalPe(wide, 0x200);
  const std::string payload = "PK\x03\x04 the payload";  // 17 bytes: 3 of padding follow
  const std::string good = Signed(launcher + Appended(payload), wide);
  const std::size_t table_at = GetAt(good, CertificateEntryAt(wide), 4);
  ASSERT_EQ(table_at % 8, 0U);
  ASSERT_EQ(good.substr(table_at - 3, 3), std::string(3, '\0'));

  const auto with_table_at = [&](std::uint64_t offset, std::uint64_t size) {
    std::string file = good;
    PutAt(file, CertificateEntryAt(wide), offset, 4);
    PutAt(file, CertificateEntryAt(wide) + 4, size, 4);
    return file;
  };
  std::string nonzero_padding = good;
  nonzero_padding[table_at - 2] = 'x';
  std::string eight_zeros = launcher + Appended(payload) + std::string(3 + 8, '\0');
  eight_zeros = Signed(eight_zeros, wide);
  std::string flipped = good;
  flipped[kHeadersSize + 0x200 + 5] ^= 0x01;
  const std::size_t table_size = good.size() - table_at;
  struct Case {
    const char* label;
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {"a byte behind the table", good + "x", "is not where a signer puts it"},
      {"table within the executable", with_table_at(kHeadersSize, good.size() - kHeadersSize),
       "is not where a signer puts it"},
      {"table past the end", with_table_at(table_at, table_size + 1),
       "is not where a signer puts it"},
      {"table short of the end", with_table_at(table_at, table_size - 1),
       "is not where a signer puts it"},
      {"table over the trailer", with_table_at(table_at - 8, table_size + 8),
       "end in no payload trailer"},
      {"padding that is not zero", nonzero_padding, "end in no payload trailer"},
      {"eight zero bytes of padding", eight_zeros, "end in no payload trailer"},
      {"payload byte changed", flipped, "is damaged: its CRC-32 is"},
  };
  for (const Case& c : cases) {
    try {
      (void)AppendedPayload(c.file, "signed.exe");
      ADD_FAILURE() << c.label << ": accepted";
    } catch (const EPayloadError& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << c.label << ": " << e.Message();
    }
  }
}

TEST_P(SignedLauncherTest, BundlingASignedLauncherRemovesTheSignature) {
  const TempFolder folder;
  const std::string launcher = MinimalPe(wide, 0x203);
  testing::WriteText(folder / "payload.zip", "the new payload");
  const struct {
    const char* label;
    std::string file;
  } inputs[] = {
      {"signed launcher", Signed(launcher, wide)},
      {"signed bundle", Signed(launcher + Appended("an older, longer payload"), wide)},
  };
  for (const auto& input : inputs) {
    testing::WriteText(folder / "signed.exe", input.file);
    const BundleOutcome outcome =
        WriteBundle(folder / "signed.exe", folder / "payload.zip", folder / "bundled.exe");
    EXPECT_TRUE(outcome.signature_removed) << input.label;
    const std::string bundled = FileText(folder / "bundled.exe");
    const ExecutableLayout layout = ReadExecutableLayout(bundled, "bundled.exe");
    EXPECT_FALSE(layout.certificate_table.has_value()) << input.label;
    EXPECT_EQ(GetAt(bundled, CertificateEntryAt(wide), 8), 0U) << input.label;
    EXPECT_EQ(GetAt(bundled, ChecksumAt(), 4), PeChecksum(bundled, ChecksumAt())) << input.label;
    std::string expected = launcher + Appended("the new payload");
    PutAt(expected, ChecksumAt(), GetAt(bundled, ChecksumAt(), 4), 4);
    EXPECT_EQ(bundled, expected) << input.label << ": the headers, sections, payload, trailer";
    EXPECT_EQ(AppendedPayload(bundled, "bundled.exe"), "the new payload") << input.label;
  }
}

TEST_P(SignedLauncherTest, BundlingAnUnsignedLauncherSaysNothingOfSignatures) {
  const TempFolder folder;
  testing::WriteText(folder / "launcher.exe", MinimalPe(wide, 0x200));
  testing::WriteText(folder / "payload.zip", "payload");
  EXPECT_FALSE(WriteBundle(folder / "launcher.exe", folder / "payload.zip", folder / "out.exe")
                   .signature_removed);
  EXPECT_EQ(GetAt(FileText(folder / "out.exe"), ChecksumAt(), 4), 0U)
      << "a launcher without a checksum gets none";
}

INSTANTIATE_TEST_SUITE_P(Pe32AndPe32Plus, SignedLauncherTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& kind) {
                           return kind.param ? "Pe32Plus" : "Pe32";
                         });

TEST(PeChecksumTest, WordsAddWithEndAroundCarryPlusTheLength) {
  // Words 0xFFFF and 0x0002 fold to 0x0002; the CheckSum field at 4 counts
  // as zero; the odd last byte is a word of its own; then the length, 9.
  const std::string file("\xFF\xFF\x02\x00\xAA\xBB\xCC\xDD\x05", 9);
  EXPECT_EQ(PeChecksum(file, 4), 0x0002U + 0x0005U + 9U);
}

}  // namespace
}  // namespace orvane
