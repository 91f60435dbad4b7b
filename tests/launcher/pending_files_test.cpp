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
using testing::ReadText;
using testing::TempFolder;
using testing::WriteText;

std::set<std::string> NamesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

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

TEST(RemoveLeftoverPendingFiles, RemovesOnlyNamesOfThePendingForm) {
  TempFolder dir;
  const std::set<std::string> kept = {
      "dictheo.zip",
      "dictheo.zip.new",                       // not of the form
      "dictheo.zip.0123456789abcdef.tmp.bak",  // something after it
      "dictheo.zip.0123456789ABCDEF.tmp",      // upper case is never written
      "dictheo.zip.0123456789abcde.tmp",       // 15 digits
      "trad_dyn.pl.0123456789abcdef.tmp",      // another target
      "xdictheo.zip.0123456789abcdef.tmp",
  };
  const std::set<std::string> removed = {"dictheo.zip.0123456789abcdef.tmp",
                                         "dictheo.zip.fedcba9876543210.tmp2"};
  for (const auto& name : kept) WriteText(dir / name, "user");
  for (const auto& name : removed) WriteText(dir / name, "left by a killed run");
  RemoveLeftoverPendingFiles(dir / "dictheo.zip");
  EXPECT_EQ(NamesIn(dir.Path()), kept);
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
