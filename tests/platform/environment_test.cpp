// The process environment: temporary folder, current folder, first argument.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/scoped_variable.h"

namespace orvane::platform {
namespace {

using orvane::testing::ScopedVariable;

// One row: each variable's value, with nullptr meaning unset, and the folder TempFolder must
// return.
struct TempCase {
  std::string name;
  const char* temp;  // nullptr: unset
  const char* tmp;
  const char* tmpdir;
  std::string folder;
};

class TempFolderTest : public ::testing::TestWithParam<TempCase> {};

// The three variables are set or unset for the test's scope before TempFolder reads them.
TEST_P(TempFolderTest, TakesTheFirstSetVariable) {
  const ScopedVariable temp("TEMP", GetParam().temp);
  const ScopedVariable tmp("TMP", GetParam().tmp);
  const ScopedVariable tmpdir("TMPDIR", GetParam().tmpdir);
  EXPECT_EQ(TempFolder(), GetParam().folder);
}

// The rows check the order TEMP, TMP, TMPDIR; an empty value counting as unset; a backslash added
// where no separator ends the value ("/var/t" gives "/var/t\\"); and "/tmp/" when no variable is
// usable.
INSTANTIATE_TEST_SUITE_P(Cases, TempFolderTest,
                         ::testing::Values(TempCase{"TempEndingInSlashUnchanged", "/var/t/",
                                                    nullptr, nullptr, "/var/t/"},
                                           TempCase{"TempGetsBackslash", "/var/t", nullptr, nullptr,
                                                    "/var/t\\"},
                                           TempCase{"TempBeforeTmp", "/a", "/b", "/c", "/a\\"},
                                           TempCase{"TempUnsetTmpSet", nullptr, "/b", "/c", "/b\\"},
                                           TempCase{"TempEmptyTmpSet", "", "/b", nullptr, "/b\\"},
                                           TempCase{"BothEmptyTmpdirSet", "", "", "/c", "/c\\"},
                                           TempCase{"NoneSet", nullptr, nullptr, nullptr, "/tmp/"},
                                           TempCase{"AllEmpty", "", "", "", "/tmp/"}),
                         [](const auto& tested) { return tested.param.name; });

// A backslash in a POSIX folder's name is a byte of that name: the paths the
// launcher joins to the temporary and current folders stay inside them, and
// a folder named "a/b" beside "a\b" is never taken for it. The private-use
// character that carries the backslash comes back as itself too.
TEST(FolderNames, BackslashAndItsCarrierStayPartOfTheName) {
  // The process id keeps concurrent runs from sharing a folder.
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("orvane-names-" + std::to_string(::getpid()));
  // The literal is split because "b" and "e" are hex digits and would otherwise extend the \x9C
  // escape.
  const std::string odd =
      "a\\b\xEF\x81\x9C"
      "b\xEF\x81\x9C"
      "e";
  std::filesystem::create_directories(base / odd);
  // If the backslash were read as a separator, file.txt would land in "a/b", which the test later
  // requires to stay empty.
  std::filesystem::create_directories(base / "a" / "b");
  {
    const ScopedVariable temp("TEMP", (base / odd).c_str());
    const std::string folder = TempFolder();
    EXPECT_EQ(DisplayPath(folder), (base / odd).string() + "/");
    // The launcher joins with a backslash; on POSIX the file must still land inside the odd
    // folder.
    File file = CreateFileForWriting(folder + "\\file.txt");
    ASSERT_TRUE(file.IsOpen());
    file.Close();
    const std::filesystem::path before = std::filesystem::current_path();
    // CurrentFolder must return the odd name unchanged for the joined path to find the file; the
    // working folder is restored before the block ends.
    std::filesystem::current_path(base / odd);
    EXPECT_TRUE(FileIsPresent(CurrentFolder() + "\\file.txt"));
    std::filesystem::current_path(before);
  }
  EXPECT_TRUE(std::filesystem::exists(base / odd / "file.txt"));
  EXPECT_TRUE(std::filesystem::is_empty(base / "a" / "b"));
  std::filesystem::remove_all(base);
}

TEST(SystemErrorText, GivesTheNumberAndTheReasonInWords) {
  // The text is the number, a space, then the system's reason in parentheses.
  EXPECT_EQ(SystemErrorText(ENOENT), std::to_string(ENOENT) + " (No such file or directory)");
}

TEST(DisplayPath, FoldsSeparatorRuns) {
  // Backslashes and doubled slashes each fold to a single slash.
  EXPECT_EQ(DisplayPath("/tmp\\\\orvane42//orvane42.lock"), "/tmp/orvane42/orvane42.lock");
}

TEST(CurrentFolder, IsTheWorkingFolderWithoutTrailingSeparator) {
  const std::filesystem::path before = std::filesystem::current_path();
  EXPECT_EQ(CurrentFolder(), before.string());
  // At the root the result is "/", the one case where a separator ends it.
  ASSERT_EQ(::chdir("/"), 0);
  EXPECT_EQ(CurrentFolder(), "/");
  std::filesystem::current_path(before);
}

TEST(EnvironmentVariable, EmptyWhenUnset) {
  const ScopedVariable set("ORVANE_TEST_VARIABLE", "value");
  EXPECT_EQ(EnvironmentVariable("ORVANE_TEST_VARIABLE"), "value");
  // Unset and set-to-empty cannot be told apart: both give "".
  const ScopedVariable unset("ORVANE_TEST_VARIABLE", nullptr);
  EXPECT_EQ(EnvironmentVariable("ORVANE_TEST_VARIABLE"), "");
}

TEST(FirstArgument, IsTheSecondWordOrEmpty) {
  std::string program = "launcher";
  std::string first = "two words";
  std::string second = "dropped";
  char* with_arguments[] = {program.data(), first.data(), second.data(), nullptr};
  // FirstArgument reads what InitializeProgram was given: argv[1] whole, spaces included, with
  // later arguments ignored, and "" when argc is 1.
  InitializeProgram(3, with_arguments);
  EXPECT_EQ(FirstArgument(), "two words");
  char* without[] = {program.data(), nullptr};
  InitializeProgram(1, without);
  EXPECT_EQ(FirstArgument(), "");
}

}  // namespace
}  // namespace orvane::platform
