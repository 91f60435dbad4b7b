// Starting a program: the exit code, the argument vector the child sees, the
// execute bit a program from a zip archive lacks, and launch failures.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadText;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

// A program that writes each of its arguments, in brackets, to a file.
class ArgumentPrinter {
 public:
  // Puts a shell script named "print args", with a space in its name, in folder_name under a fresh
  // temporary folder. The script writes each argument it gets as "[arg]" on its own line of
  // args.txt and exits with 7, so a test can tell from the exit code that the script itself ran.
  explicit ArgumentPrinter(const std::string& folder_name = "bin") {
    fs::create_directories(temp_.Path() / folder_name);
    script_ = temp_.Path() / folder_name / "print args";
    output_ = temp_.Path() / "args.txt";
    WriteText(script_, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" +
                           output_.string() + "'\nexit 7\n");
    // Only read and write for the owner: the execute bit is left off, as for a program unpacked
    // from a zip archive, and the launch has to add it.
    fs::permissions(script_, fs::perms::owner_read | fs::perms::owner_write);
  }
  [[nodiscard]] const fs::path& Script() const { return script_; }
  [[nodiscard]] std::string Printed() const { return ReadText(output_); }
  [[nodiscard]] const TempFolder& Temp() const { return temp_; }

 private:
  TempFolder temp_;
  fs::path script_;
  fs::path output_;
};

TEST(StartProcess, WaitsAndGivesTheExitCode) {
  // With true as the third argument the call waits, so exit_code holds the child's code. The
  // parameters begin with a space because they are joined to the program as they stand, as the
  // failure message below shows.
  const StartedProcess started = StartProcess("/bin/sh", " -c \"exit 3\"", true);
  EXPECT_EQ(started.exit_code, 3);
  EXPECT_NE(started.process_id, 0U);
}

TEST(StartProcess, BareNameIsLookedUpInPath) {
  // A program named without a folder is found through PATH.
  EXPECT_EQ(StartProcess("sh", " -c \"exit 4\"", true).exit_code, 4);
}

TEST(StartProcess, ProgramWithoutExecuteBitIsMadeExecutable) {
  const ArgumentPrinter printer;
  // The program path is quoted because the script's name holds a space; after the run the owner
  // execute bit is set and the script saw one argument.
  const StartedProcess started = StartProcess("\"" + printer.Script().string() + "\"", " x", true);
  EXPECT_EQ(started.exit_code, 7);
  EXPECT_NE(fs::status(printer.Script()).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(printer.Printed(), "[x]\n");
}

// name labels the test, parameters go to TProcess::Parameters, and printed is what the script must
// write for them.
struct ArgumentCase {
  std::string name;
  std::vector<std::string> parameters;
  std::string printed;
};

class ArgumentVectorTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentVectorTest, ChildSeesTheSplitCommandLine) {
  const ArgumentPrinter printer;
  TProcess process;
  process.Executable = "\"" + printer.Script().string() + "\"";
  process.Parameters = GetParam().parameters;
  process.AddOption(TProcessOption::poWaitOnExit);
  process.Execute();
  EXPECT_EQ(process.ExitCode(), 7);
  EXPECT_EQ(printer.Printed(), GetParam().printed);
}

// Parameters split into arguments on tabs but not on spaces, an empty one yields no argument, and
// backslashes reach the child unchanged: "a\tb" prints "[a]" and "[b]" while "b c" stays whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentVectorTest,
    ::testing::Values(ArgumentCase{"EmptyArgumentGivesNone", {""}, ""},
                      ArgumentCase{"OneWord", {"theorem"}, "[theorem]\n"},
                      ArgumentCase{
                          "SpaceKeptInOneArgument", {"C:\\my file.orv"}, "[C:\\my file.orv]\n"},
                      ArgumentCase{"TabSplitsInTwo", {"a\tb"}, "[a]\n[b]\n"},
                      ArgumentCase{"SeveralParameters", {"a", "b c"}, "[a]\n[b c]\n"},
                      ArgumentCase{"BackslashesUntouched", {"\\\\x\\"}, "[\\\\x\\]\n"}),
    [](const auto& tested) { return tested.param.name; });

TEST(StartProcess, ProgramPathInTheLaunchersFormRuns) {
  // The launcher names its inner program with backslashes and doubled
  // separators, as the temporary folder and "\orvane42\" are joined.
  const ArgumentPrinter printer("orvane42");
  TProcess process;
  // Backslashes act as separators and a doubled one counts as one, so "<temp>\\orvane42\print
  // args" names the script that ArgumentPrinter("orvane42") made.
  process.Executable = "\"" + printer.Temp().Path().string() + "\\\\orvane42\\print args\"";
  process.Parameters = {"first argument"};
  process.AddOption(TProcessOption::poWaitOnExit);
  process.Execute();
  EXPECT_EQ(printer.Printed(), "[first argument]\n");
}

TEST(StartProcess, QuotesAndSpacesInTheProgramPathStayInIt) {
  // A temporary folder named my"tmp, or with a space: the program path is one
  // path, never split again into words (which would run /.../mytmp/... or
  // nothing at all).
  for (const std::string folder : {"my\"tmp", "my \"t\" mp", "\"quoted\""}) {
    SCOPED_TRACE(folder);
    const ArgumentPrinter printer(folder);
    TProcess process;
    // Only the outer quotes mark off the program; quote characters inside the folder name stay
    // part of the one path.
    process.Executable = "\"" + (printer.Temp().Path() / folder).string() + "\\print args\"";
    process.Parameters = {"a b"};
    process.AddOption(TProcessOption::poWaitOnExit);
    process.Execute();
    EXPECT_EQ(printer.Printed(), "[a b]\n");
  }
}

// program is used as given when it begins with "/", else joined to a scratch folder; code is the
// system error number the message must end with.
struct FailureCase {
  std::string name;
  std::string program;  // relative to a scratch folder, or absolute
  int code;
};

class LaunchFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LaunchFailureTest, RaisesWithTheCommandLineAndTheSystemCode) {
  const TempFolder temp;
  fs::create_directory(temp.Path() / "folder");
  const std::string program =
      GetParam().program.starts_with("/") ? GetParam().program : temp / GetParam().program;
  const std::string executable = "\"" + program + "\"";
  // The message shows the quoted program followed by the " " parameters passed below, hence the
  // trailing space.
  const std::string line = executable + " ";
  try {
    StartProcess(executable, " ", true);
    FAIL() << "no failure raised";
  } catch (const EProcess& e) {
    EXPECT_EQ(e.Message(), "Failed to execute " + line + " : " + std::to_string(GetParam().code));
  }
}

// MissingBareName begins with "/", so it is used as given rather than joined to the scratch
// folder.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchFailureTest,
                         ::testing::Values(FailureCase{"MissingProgram", "orvane.exe", 2},
                                           FailureCase{"MissingFolder", "none/orvane.exe", 2},
                                           FailureCase{"FolderIsNoProgram", "folder", 13},
                                           FailureCase{"MissingBareName", "/orvane-no-such-program",
                                                       2}),
                         [](const auto& tested) { return tested.param.name; });

// The interpreter named does not exist and owner_all sets the execute bit, so the launch itself
// fails and raises EProcess instead of returning 127 as the exit code.
TEST(StartProcess, BadInterpreterRaisesInsteadOfExitCode127) {
  const TempFolder temp;
  const std::string script = temp / "bad";
  WriteText(script, "#!/orvane/no/such/interpreter\n");
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_THROW(StartProcess(script, "", true), EProcess);
}

TEST(StartProcess, EmptyCommandLineRaises) {
  EXPECT_THROW(StartProcess("  ", "", true), EProcess);
}

}  // namespace
}  // namespace orvane::platform
