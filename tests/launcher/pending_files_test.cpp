// Pending files in the launcher folder: their names, the removal of those a
// killed run left, and the copy that replaces a user's file in one step.

#include "launcher/pending_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "platform/errors.h"
#include "support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using testing::NamesIn;
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

TEST(PendingFileName, IsTheTargetWithATokenOfItsOwn) {
  const std::regex form(R"(/home/dictheo\.zip\.[0-9a-f]{16}\.tmp)");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string name = PendingFileName("/home/dictheo.zip");
    EXPECT_TRUE(std::regex_match(name, form)) << name;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), 100U) << "every name is new";
}

// The name a launcher made for the target, without its folder.
std::string LauncherPendingName(const std::string& folder, const std::string& target_name) {
  const std::string path = PendingFileName(folder + target_name);
  return path.substr(folder.size());
}

TEST(RemoveLeftoverPendingFiles, RemovesOnlyNamesALauncherMade) {
  TempFolder dir;
  const std::string folder = dir.Slash();
  const std::string made = LauncherPendingName(folder, "dictheo.zip");
  // The same token with the writer's intermediate extension.
  const std::string intermediate = made.substr(0, made.size() - 4) + ".tmp2";
  const std::string for_translations = LauncherPendingName(folder, "trad_dyn.pl");
  const std::set<std::string> kept = {
      "dictheo.zip",
      "dictheo.zip.new",                    // not of the form
      made + ".bak",                        // something after it
      "dictheo.zip.0123456789abcdef.tmp",   // of the form, but made by the user
      "dictheo.zip.fedcba9876543210.tmp2",  // likewise
      "dictheo.zip.89ABCDEF01234567.tmp",   // upper case is never written
      "dictheo.zip.0123456789abcde.tmp",    // 15 digits
      for_translations,                     // another target's
      "x" + made,
  };
  const std::set<std::string> removed = {made, intermediate};
  for (const auto& name : kept) WriteText(dir / name, "user");
  for (const auto& name : removed) WriteText(dir / name, "left by a killed run");
  RemoveLeftoverPendingFiles(folder + "dictheo.zip");
  EXPECT_EQ(NamesIn(dir.Path()), kept);
  RemoveLeftoverPendingFiles(folder + "trad_dyn.pl");
  EXPECT_FALSE(fs::exists(dir / for_translations)) << "a name made for the other target";
}

TEST(ReplaceWithCopy, PutsACompleteCopyInPlace) {
  TempFolder dir;
  WriteText(dir / "source", "new translations\n");
  WriteText(dir / "trad_dyn.pl", "old\n");
  ReplaceWithCopy(dir / "source", dir / "trad_dyn.pl");
  EXPECT_EQ(ReadText(dir / "trad_dyn.pl"), "new translations\n");
  EXPECT_EQ(NamesIn(dir.Path()), (std::set<std::string>{"source", "trad_dyn.pl"}));
}

TEST(ReplaceWithCopy, MissingSourceKeepsTheTargetAndLeavesNothing) {
  TempFolder dir;
  WriteText(dir / "trad_dyn.pl", "old\n");
  EXPECT_THROW(ReplaceWithCopy(dir / "none", dir / "trad_dyn.pl"), EFOpenError);
  EXPECT_EQ(ReadText(dir / "trad_dyn.pl"), "old\n");
  EXPECT_EQ(NamesIn(dir.Path()), std::set<std::string>{"trad_dyn.pl"});
}

}  // namespace
}  // namespace orvane
