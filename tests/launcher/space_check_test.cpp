// The room checks: the peak of the set-up over its moments, whole blocks and
// the margin, the sizes gathered from the payload, its carried facts and the
// user's files, the refusal in words when the temporary folder's volume is
// too full, and the room a return into the launcher folder needs.

#include "launcher/space_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/work_folder.h"
#include "payload/payload_facts.h"
#include "payload/resource_registry.h"
#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "support/temp_folder.h"
#include "zip/raw_zip.h"

namespace orvane {
namespace {

using testing::RawZip;
using testing::TempFolder;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(RoomTest, FilesTakeWholeBlocks) {
  struct Case {
    FileSizes files;
    std::uint64_t block;
    std::uint64_t room;
  };
  const Case cases[] = {
      {{{0, 1, 4096, 4097}, 0, 0}, 4096, 0 + 4096 + 4096 + 8192},
      {{{5, 7}, 0, 0}, 0, 12},  // block size unknown: bytes as they are
      // A total and a count: each file may waste all but a byte of its last block.
      {{{}, 8192, 2}, 4096, 12288},
      {{{}, 10, 3}, 4096, 12288},
      {{{}, 0, 0}, 4096, 0},
      {{{}, 100, 3}, 0, 100},
      {{{1}, 4096, 1}, 512, 512 + 4096},
  };
  for (const Case& c : cases) EXPECT_EQ(RoomOf(c.files, c.block), c.room) << c.block;
}

TEST(RoomTest, MarginAndMegabytes) {
  EXPECT_EQ(WithMargin(0), kMiB);
  EXPECT_EQ(WithMargin(20 * kMiB), 22 * kMiB);
  struct Case {
    std::uint64_t bytes;
    bool round_up;
    const char* text;
  };
  const Case cases[] = {
      {0, true, "0.0"},
      {1, true, "0.1"},
      {1, false, "0.0"},
      {kMiB, true, "1.0"},
      {kMiB, false, "1.0"},
      {kMiB + 1, true, "1.1"},
      {kMiB * 3 / 2, true, "1.5"},
      {1234 * kMiB - 1, false, "1233.9"},
  };
  for (const Case& c : cases) EXPECT_EQ(MegabytesText(c.bytes, c.round_up), c.text) << c.bytes;
}

// Payload: orvane.exe 10, Yap.zip 30, dictheo.zip 20 bytes (60 in all).
SetUpSizes Sizes() {
  SetUpSizes sizes;
  sizes.payload_file = 100;
  sizes.payload_entries.each = {10, 30, 20};
  sizes.runtime_archive = 30;
  sizes.runtime = {{}, 200, 3};
  sizes.default_dictionary_archive = 20;
  sizes.dictionary.each = {50, 50};
  return sizes;
}

TEST(PeakSetUpRoomTest, TheLargestMomentCounts) {
  struct Case {
    const char* label;
    SetUpSizes sizes;
    std::uint64_t block;
    std::uint64_t peak;
  };
  std::vector<Case> cases;
  // At the end: 60 + 200 + 20 + 100, less Yap.zip and the default dictheo.zip
  // it replaced (here itself).
  cases.push_back({"end, default dictionary", Sizes(), 0, 330});
  SetUpSizes user = Sizes();
  user.user_dictionary_archive = 500;
  user.dictionary = {{1000}, 0, 0};
  user.translation_table = 7;
  cases.push_back({"end, user's dictionary", user, 0, 60 + 200 + 500 + 1000 + 7 - 30 - 20});
  SetUpSizes large_payload = Sizes();
  large_payload.payload_file = 10000;
  cases.push_back({"payload file and its contents", large_payload, 0, 10060});
  SetUpSizes large_runtime = Sizes();
  large_runtime.payload_entries.each = {10, 5000, 20};
  large_runtime.runtime_archive = 5000;
  large_runtime.runtime = {{}, 8000, 1};
  cases.push_back({"run-time unpacked beside its archive", large_runtime, 0, 5030 + 8000});
  SetUpSizes unknown_runtime = Sizes();
  unknown_runtime.runtime = {};
  cases.push_back({"run-time not carried", unknown_runtime, 0, 160});
  // In 4096-byte blocks: every file one block here, the run-time's three
  // files at most three.
  cases.push_back({"whole blocks", Sizes(), 4096, std::uint64_t{3 + 3 + 1 + 2 - 1 - 1} * 4096});
  for (const Case& c : cases) EXPECT_EQ(PeakSetUpRoom(c.sizes, c.block), c.peak) << c.label;
}

std::string Text(const testing::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

std::string ArchiveOf(std::initializer_list<std::pair<const char*, std::string>> files) {
  RawZip zip;
  for (const auto& [name, content] : files) zip.Deflated(name, content);
  return Text(zip.Build());
}

// A payload registered as the launcher registers its own, with or without
// its facts, and a launcher folder and a work folder in a scratch folder.
class RoomForSetUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RawZip payload;
    payload.Stored("orvane.exe", std::string(10, 'x'));
    payload.Folder("lib/");
    payload.Stored("lib/a.dll", std::string(1000, 'a'));
    payload.Deflated("Yap.zip", ArchiveOf({{"Yap/a.pl", std::string(3000, 'y')}}));
    payload.Deflated("dictheo.zip", ArchiveOf({{"15.orvfg", std::string(40, 'f')}}));
    payload_ = Text(payload.Build());
    std::filesystem::create_directory(temp_.Path() / "L");
    launcher_folder_ = temp_.Slash() + "L/";
    temp_folder_ = temp_.Slash();
    work_folder_ = temp_.Slash() + "orvane42/";
  }
  void TearDown() override {
    platform::SetSpaceCap(std::nullopt);
    DestroyResourceRegistry();
  }
  void Register(bool with_facts) {
    ResourceRegistry().Add(names::kPayloadResource, "ZIP", {payload_});
    if (with_facts) facts_ = EncodeFacts(ComputePayloadFacts(payload_));
    if (with_facts) ResourceRegistry().Add(kFactsResource, "BIN", {facts_});
  }
  std::string Payload() const { return payload_; }
  [[nodiscard]] std::string InL(const std::string& name) const { return launcher_folder_ + name; }

  TempFolder temp_;
  std::string payload_;
  std::string facts_;
  std::string launcher_folder_;
  std::string temp_folder_;
  std::string work_folder_;
};

TEST_F(RoomForSetUpTest, SizesComeFromThePayloadItsFactsAndTheUsersFiles) {
  EXPECT_FALSE(SetUpSizesFor(launcher_folder_)) << "no payload registered";
  Register(true);
  std::optional<SetUpSizes> sizes = SetUpSizesFor(launcher_folder_);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->payload_file, payload_.size());
  ASSERT_EQ(sizes->payload_entries.each.size(), 4U);  // the folder entry left out
  EXPECT_EQ(sizes->payload_entries.each[0], 10U);
  EXPECT_EQ(sizes->runtime.bytes, 3000U);
  EXPECT_EQ(sizes->runtime.count, 1U);
  EXPECT_EQ(sizes->runtime_archive, sizes->payload_entries.each[2]);
  EXPECT_FALSE(sizes->user_dictionary_archive);
  EXPECT_EQ(sizes->dictionary.bytes, 40U) << "the payload's default dictionary";
  EXPECT_EQ(sizes->translation_table, 0U);

  const std::string user = ArchiveOf({{"a.orvfg", std::string(700, 'u')}, {"b.orvfg", "bb"}});
  testing::WriteText(InL("dictheo.zip"), user);
  testing::WriteText(InL("trad_dyn.csv"), "12345");
  sizes = SetUpSizesFor(launcher_folder_);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->user_dictionary_archive, user.size());
  EXPECT_EQ(sizes->dictionary.each, (std::vector<std::uint64_t>{700, 2}));
  EXPECT_EQ(sizes->translation_table, 5U);

  // A user's archive the directory of which cannot be read: its size
  // counts, its contents are left to the set-up to refuse.
  testing::WriteText(InL("dictheo.zip"), "not an archive");
  sizes = SetUpSizesFor(launcher_folder_);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->user_dictionary_archive, 14U);
  EXPECT_TRUE(sizes->dictionary.each.empty());
}

TEST_F(RoomForSetUpTest, WithoutCarriedFactsTheRunTimeCountsAsNothing) {
  Register(false);
  const std::optional<SetUpSizes> sizes = SetUpSizesFor(launcher_folder_);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(RoomOf(sizes->runtime, 4096), 0U);
  EXPECT_EQ(RoomOf(sizes->dictionary, 4096), 0U);
}

TEST_F(RoomForSetUpTest, RefusesInWordsOnlyWhatDoesNotFit) {
  Register(true);
  const std::optional<platform::VolumeSpace> space = platform::SpaceAvailableAt(work_folder_);
  ASSERT_TRUE(space);
  const std::uint64_t needed =
      WithMargin(PeakSetUpRoom(*SetUpSizesFor(launcher_folder_), space->block_size));

  platform::SetSpaceCap(needed);
  EXPECT_NO_THROW(CheckRoomForSetUp(launcher_folder_, temp_folder_, work_folder_));
  platform::SetSpaceCap(needed - 1);
  try {
    CheckRoomForSetUp(launcher_folder_, temp_folder_, work_folder_);
    FAIL() << "a byte short was let through";
  } catch (const EInOutError& e) {
    const std::string& message = e.Message();
    for (const std::string& part :
         {"\"" + platform::DisplayPath(temp_folder_) + "\" has too little free space",
          "it needs " + MegabytesText(needed, true) + " MB, and " +
              MegabytesText(needed - 1, false) + " MB are free",
          std::string("Nothing of yours was changed"),
          "\"" + platform::DisplayPath(launcher_folder_) + "\"",
          std::string("set TEMP to a folder")}) {
      EXPECT_NE(message.find(part), std::string::npos) << part << "\n" << message;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(temp_.Path() / "orvane42")) << "the check writes nothing";
}

TEST_F(RoomForSetUpTest, ReturnNeedsTheDictionaryAndTranslationsInTheLauncherFolder) {
  std::filesystem::create_directories(temp_.Path() / "orvane42" / "dictheo");
  testing::WriteText(work_folder_ + "dictheo/a.orvfg", std::string(100, 'a'));
  testing::WriteText(work_folder_ + "dictheo/b.orvfg", std::string(5000, 'b'));
  testing::WriteText(work_folder_ + "trad_dyn.pl", "0123456789");
  const ReturnRoom room = RoomForReturn(launcher_folder_, work_folder_);
  // Stored, with headers: at least the files' bytes, and within the margin
  // of them.
  EXPECT_GE(room.needed, WithMargin(5100 + 10));
  EXPECT_LE(room.needed, WithMargin(5100 + 10 + 2 * 8192 + 1000));
  ASSERT_TRUE(room.available);
  EXPECT_TRUE(room.Fits());
  platform::SetSpaceCap(room.needed - 1);
  EXPECT_FALSE(RoomForReturn(launcher_folder_, work_folder_).Fits());
  platform::SetSpaceCap(room.needed);
  EXPECT_TRUE(RoomForReturn(launcher_folder_, work_folder_).Fits());
}

}  // namespace
}  // namespace orvane
