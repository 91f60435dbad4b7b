// The start of the inner executable from a long work folder: the decision
// between its path as spelled, its short form and a refusal, and on Windows
// the short form taken for a temporary folder past the limit.

#include "launcher/start_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/errors.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

namespace orvane {
namespace {

TEST(StartRouteTest, ShortNameOnlyPastTheLimitAndOnlyWhenItFits) {
  struct Case {
    std::size_t length;
    std::size_t short_length;
    std::size_t limit;
    StartRoute route;
  };
  const Case cases[] = {
      {5000, 0, 0, StartRoute::kAsIs},  // no limit (POSIX)
      {259, 0, 259, StartRoute::kAsIs},
      {259, 300, 259, StartRoute::kAsIs},  // a longer short form is never taken
      {260, 100, 259, StartRoute::kShortName},
      {260, 259, 259, StartRoute::kShortName},
      {260, 260, 259, StartRoute::kTooLong},
      {260, 0, 259, StartRoute::kTooLong},  // no short form to be had
      {1000, 0, 259, StartRoute::kTooLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseStartRoute(c.length, c.short_length, c.limit), c.route)
        << c.length << " " << c.short_length << " " << c.limit;
  }
}

// A folder under the scratch folder whose path has at least `length`
// characters, made of names of 50.
std::string LongFolder(const testing::TempFolder& temp, std::size_t length) {
  std::filesystem::path path = temp.Path();
  while (path.string().size() < length) path /= std::string(50, 'n');
  std::filesystem::create_directories(path);
  return path.string() + "\\";
}

TEST(StartPathTest, LongTemporaryFolderStartsThroughItsShortNameOrIsRefused) {
  const testing::TempFolder temp;
  const std::string temp_folder = LongFolder(temp, 280);
  const std::string work_folder = temp_folder + "\\orvane42\\";
  std::filesystem::create_directories(temp_folder + "orvane42");
  const std::size_t limit = platform::ProgramPathLimit();
  if (limit == 0) {
    // No limit: the path stays as it is, however long.
    EXPECT_NO_THROW(CheckStartFromTemporaryFolder(temp_folder, "L"));
    EXPECT_EQ(InnerExecutablePath(work_folder, temp_folder, "L"), work_folder + "orvane.exe");
    return;
  }
  const std::string short_folder = platform::ShortPathOf(work_folder);
  ASSERT_FALSE(short_folder.empty());
  if (platform::SystemPathLength(short_folder + "orvane.exe") > limit) {
    // A volume without short names: refused before anything is written.
    try {
      CheckStartFromTemporaryFolder(temp_folder, "L");
      FAIL() << "a start past the limit was let through";
    } catch (const EInOutError& e) {
      EXPECT_NE(e.Message().find("path is too long"), std::string::npos) << e.Message();
    }
    return;
  }
  EXPECT_NO_THROW(CheckStartFromTemporaryFolder(temp_folder, "L"));
  const std::string program = InnerExecutablePath(work_folder, temp_folder, "L");
  EXPECT_LE(platform::SystemPathLength(program), limit);
  EXPECT_TRUE(program.ends_with("orvane.exe")) << program;
  // The short form names the very work folder.
  EXPECT_EQ(platform::IdentityOf(program.substr(0, program.size() - 10)),
            platform::IdentityOf(work_folder));
}

}  // namespace
}  // namespace orvane
