// The room on a volume, for paths that exist and paths not made yet, the cap
// a test puts on it, and the measures of a program's path (its length in the
// system's characters, its short form).

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempFolder;

constexpr std::uint64_t kTolerance = 256ULL * 1024 * 1024;  // others write meanwhile

class VolumeTest : public ::testing::Test {
 protected:
  void TearDown() override { SetSpaceCap(std::nullopt); }
  TempFolder temp;
};

TEST_F(VolumeTest, PathsNotMadeYetAreOnTheirNearestFoldersVolume) {
  orvane::testing::WriteText(temp / "file", "x");
  const std::uint64_t expected = fs::space(temp.Path()).available;
  for (const std::string& path : {temp.Slash(), temp / "missing", temp / "missing/deeper/still/",
                                  temp / "file", temp / "file/under a file"}) {
    const std::optional<VolumeSpace> space = SpaceAvailableAt(path);
    ASSERT_TRUE(space) << path;
    EXPECT_LT(
        space->available > expected ? space->available - expected : expected - space->available,
        kTolerance)
        << path;
    // A block or cluster: a power of two, when told.
    EXPECT_EQ(space->block_size & (space->block_size - 1), 0U) << path;
  }
}

TEST_F(VolumeTest, CapLowersTheFigureOnlyBelowIt) {
  const std::optional<VolumeSpace> real = SpaceAvailableAt(temp.Slash());
  ASSERT_TRUE(real);
  ASSERT_GT(real->available, 1000U);
  SetSpaceCap(1000);
  EXPECT_EQ(SpaceAvailableAt(temp / "missing")->available, 1000U);
  SetSpaceCap(~std::uint64_t{0});
  EXPECT_GE(SpaceAvailableAt(temp.Slash())->available + kTolerance, real->available);
  SetSpaceCap(std::nullopt);
  EXPECT_GT(SpaceAvailableAt(temp.Slash())->available, 1000U);
}

TEST_F(VolumeTest, ProgramPathMeasures) {
#ifdef _WIN32
  EXPECT_EQ(SystemPathLength("C:\\\xC3\xA9t\xC3\xA9"), 6U);  // UTF-16 units, not bytes
  EXPECT_EQ(ProgramPathLimit(), 259U);
  const std::string long_name = temp / "a folder name far too long for eight";
  fs::create_directory(fs::u8path(long_name));
  const std::string short_path = ShortPathOf(long_name + "\\");
  ASSERT_FALSE(short_path.empty());
  EXPECT_LE(short_path.size(), long_name.size() + 1);
  EXPECT_EQ(IdentityOf(short_path), IdentityOf(long_name));
  EXPECT_TRUE(short_path.ends_with("\\")) << short_path;
  EXPECT_EQ(ShortPathOf(temp / "missing"), "");
#else
  EXPECT_EQ(SystemPathLength("/\xC3\xA9t\xC3\xA9"), 6U);  // bytes
  EXPECT_EQ(ProgramPathLimit(), 0U);
  EXPECT_EQ(ShortPathOf(temp.Slash()), "");
#endif
}

}  // namespace
}  // namespace orvane::platform
