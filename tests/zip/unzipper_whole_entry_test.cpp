// Deflated entries inflated in one piece against the same entries streamed
// through zlib block by block: for sound data and for every way the data can
// be damaged, both ways leave the same files with the same bytes and end in
// the same failure, class and message.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "support/temp_folder.h"
#include "zip/raw_zip.h"
#include "zip/unzipper.h"

namespace orvane {
namespace {

using testing::Bytes;
using testing::RawEntry;
using testing::RawZip;

// Text with enough variety that zlib writes dynamic Huffman blocks, some
// matches reaching far back and some literals.
Bytes MixedContent(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"figure", "theorem", "dictionary", "orvane", "point",
                                       "line",   "circle",  "angle",      "\n",     " "};
  Bytes out;
  out.reserve(size);
  std::uint32_t state = seed;
  while (out.size() < size) {
    state = state * 1664525U + 1013904223U;
    if ((state >> 28) == 0) {
      out.push_back(static_cast<std::uint8_t>(state >> 16));
      continue;
    }
    for (const char* c = kWords[(state >> 16) % 10]; *c != '\0' && out.size() < size; ++c) {
      out.push_back(static_cast<std::uint8_t>(*c));
    }
  }
  return out;
}

using Outcome = fuzz::RunResult;

class WholeEntryTest : public ::testing::Test {
 protected:
  // One run over the archive into an empty output folder.
  Outcome Extract(const Bytes& archive, std::int64_t whole_entry_limit) {
    testing::WriteBytes(scratch_.Archive(), archive);
    Outcome outcome;
    fuzz::ExtractOnce(scratch_, {}, whole_entry_limit, &outcome);
    scratch_.ResetOutput();
    return outcome;
  }

  fuzz::ReaderScratch scratch_;
};

struct DamageCase {
  const char* label;
  std::function<void(RawEntry&, const Bytes& plain)> damage;
  const char* failure_class;  // nullptr: the archive is sound
  std::size_t plain_size = 300'000;
};

class DeflatedEntryTest : public WholeEntryTest,
                          public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DeflatedEntryTest, WholeAndStreamedLeaveTheSameFilesAndFailure) {
  const DamageCase& c = GetParam();
  const Bytes plain = MixedContent(c.plain_size, 7);
  RawZip zip;
  c.damage(zip.Deflated("e.bin", plain), plain);
  zip.Stored("after.txt", "written only after a sound entry");
  const Bytes archive = zip.Build();

  const Outcome whole = Extract(archive, TUnZipper::kDefaultWholeEntryLimit);
  EXPECT_EQ(whole, Extract(archive, 0));
  if (c.failure_class == nullptr) {
    EXPECT_EQ(whole.failure, "");
    EXPECT_TRUE(whole.output.at("e.bin") == std::string(plain.begin(), plain.end()));
  } else {
    EXPECT_EQ(whole.failure.substr(0, whole.failure.find(':')), c.failure_class);
  }
}

void CutAt(RawEntry& e, std::size_t size) {
  e.data.resize(size);
  e.compressed_size = static_cast<std::uint32_t>(size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeflatedEntryTest,
    ::testing::Values(
        DamageCase{"Sound", [](RawEntry&, const Bytes&) {}, nullptr},
        DamageCase{"Empty", [](RawEntry&, const Bytes&) {}, nullptr, 0},
        // Bytes after the end of the deflate data, inside the record, are
        // not the entry's.
        DamageCase{"BytesAfterTheDataInsideTheRecord",
                   [](RawEntry& e, const Bytes&) {
                     e.data.insert(e.data.end(), {1, 2, 3, 4});
                     e.compressed_size += 4;
                   },
                   nullptr},
        DamageCase{"DataDescriptor",
                   [](RawEntry& e, const Bytes&) { RawZip::UseDataDescriptor(e); }, nullptr},
        DamageCase{"CutInHalf", [](RawEntry& e, const Bytes&) { CutAt(e, e.data.size() / 2); },
                   "EDecompressionError"},
        DamageCase{"LastByteMissing",
                   [](RawEntry& e, const Bytes&) { CutAt(e, e.data.size() - 1); },
                   "EDecompressionError"},
        DamageCase{"NoData", [](RawEntry& e, const Bytes&) { CutAt(e, 0); }, "EDecompressionError"},
        DamageCase{"ReservedBlockType",
                   [](RawEntry& e, const Bytes&) {
                     e.data = {0xFF, 0xFF};
                     e.compressed_size = 2;
                   },
                   "EDecompressionError"},
        // A flipped byte deep inside inflates to other bytes of another
        // length here; elsewhere it makes zlib stop. Both ways must agree.
        DamageCase{"ByteFlippedMidway",
                   [](RawEntry& e, const Bytes&) { e.data[e.data.size() / 2] ^= 0x5A; },
                   "EZipError"},
        DamageCase{"ByteFlippedNearTheStart", [](RawEntry& e, const Bytes&) { e.data[3] ^= 0x21; },
                   "EDecompressionError"},
        DamageCase{"DeclaredOneByteShort", [](RawEntry& e, const Bytes&) { --e.uncompressed_size; },
                   "EZipError"},
        DamageCase{"DeclaredOneByteLong", [](RawEntry& e, const Bytes&) { ++e.uncompressed_size; },
                   "EZipError"},
        DamageCase{"DeclaredEmpty", [](RawEntry& e, const Bytes&) { e.uncompressed_size = 0; },
                   "EZipError"},
        DamageCase{"WrongCrc", [](RawEntry& e, const Bytes&) { e.crc32 ^= 0x80000000U; },
                   "EZipError"},
        DamageCase{"WrongCrcInDescriptor",
                   [](RawEntry& e, const Bytes&) {
                     RawZip::UseDataDescriptor(e);
                     e.crc32 ^= 1;
                   },
                   "EZipError"},
        // Zeros inflate far beyond the declared size: stopped there either way.
        DamageCase{"InflatesFarPastDeclared",
                   [](RawEntry& e, const Bytes&) {
                     e = RawZip().Deflated("e.bin", Bytes(std::size_t{8} << 20, 0));
                     e.uncompressed_size = 100'000;
                   },
                   "EZipError"}),
    [](const auto& p) { return std::string(p.param.label); });

// The buffer of one entry serves the next: entries that grow, shrink and
// cross the limit each come out whole, inflated in one piece or streamed.
TEST_F(WholeEntryTest, EntriesOfEverySizeAroundTheLimitComeOutWhole) {
  constexpr std::int64_t kLimit = std::int64_t{96} * 1024;
  const std::vector<std::size_t> sizes = {10, 40'000, 0, 200, 70'000, 30'000, 1'000'000, 5};
  RawZip zip;
  std::map<std::string, std::string> expected;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const Bytes plain = MixedContent(sizes[i], static_cast<std::uint32_t>(i));
    const std::string name = "e" + std::to_string(i);
    zip.Deflated(name, plain);
    expected[name] = std::string(plain.begin(), plain.end());
  }
  const Bytes archive = zip.Build();
  for (const std::int64_t limit : {kLimit, TUnZipper::kDefaultWholeEntryLimit, std::int64_t{0}}) {
    EXPECT_EQ(Extract(archive, limit), (Outcome{"", expected})) << "limit " << limit;
  }
}

}  // namespace
}  // namespace orvane
