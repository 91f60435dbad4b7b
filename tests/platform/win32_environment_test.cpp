// Windows semantics of the process environment: the temporary folder, the
// current folder, the first argument, and the conversion to a code page.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"
#include "support/scoped_variable.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

using orvane::testing::ScopedVariable;

// One scenario for TempFolder: the values given to TEMP and TMP and the folder expected back; name
// becomes the gtest case name.
struct TempCase {
  std::string name;
  const char* temp;  // nullptr: unset
  const char* tmp;
  std::string folder;
};

class TempFolderTest : public ::testing::TestWithParam<TempCase> {};

// TMPDIR is set on purpose: if TempFolder fell back to it, the cases that expect "" would fail.
TEST_P(TempFolderTest, TakesTempThenTmpWithNoOtherFallback) {
  const ScopedVariable temp("TEMP", GetParam().temp);
  const ScopedVariable tmp("TMP", GetParam().tmp);
  const ScopedVariable tmpdir("TMPDIR", "C:\\posix-only");
  EXPECT_EQ(TempFolder(), GetParam().folder);
}

// TEMP wins when both are set, and an empty TEMP counts as unset. A value ending in either
// separator comes back unchanged; otherwise a backslash is appended, so "C:\\T" gives "C:\\T\\".
// With nothing usable in either variable the result is "".
INSTANTIATE_TEST_SUITE_P(
    Cases, TempFolderTest,
    ::testing::Values(TempCase{"EndingInBackslashUnchanged", "C:\\T\\", "C:\\M", "C:\\T\\"},
                      TempCase{"EndingInSlashUnchanged", "C:/T/", nullptr, "C:/T/"},
                      TempCase{"GetsABackslash", "C:\\T", nullptr, "C:\\T\\"},
                      TempCase{"TempUnsetTmpSet", nullptr, "C:\\M", "C:\\M\\"},
                      TempCase{"TempEmptyTmpSet", "", "C:\\M", "C:\\M\\"},
                      TempCase{"BothUnset", nullptr, nullptr, ""},
                      TempCase{"TempUnsetTmpEmpty", nullptr, "", ""},
                      TempCase{"BeyondAscii", "C:\\Users\\Şule\\Temp", nullptr,
                               "C:\\Users\\Şule\\Temp\\"}),
    [](const auto& tested) { return tested.param.name; });

// Windows matches variable names without regard to case, so with TEMP and TMP removed a variable
// set as "temp" is still found, both by TempFolder and by a lookup of "Temp".
TEST(TempFolder, NameMatchesWithoutRegardToCase) {
  const ScopedVariable temp("TEMP", nullptr);
  const ScopedVariable tmp("TMP", nullptr);
  const ScopedVariable lower("temp", "C:\\lower");
  EXPECT_EQ(TempFolder(), "C:\\lower\\");
  EXPECT_EQ(EnvironmentVariable("Temp"), "C:\\lower");
}

// The previous folder is restored before the expectation, so a failure does not leave the process
// in the drive root; the root must come back as "C:\\", not "C:".
TEST(CurrentFolder, DriveRootKeepsItsSeparator) {
  const fs::path before = fs::current_path();
  fs::current_path("C:\\");
  const std::string root = CurrentFolder();
  fs::current_path(before);
  EXPECT_EQ(root, "C:\\");
}

// The argv given to InitializeProgram holds a sentinel word that must never come back; the
// expected value is the second word of the real wide command line, or "" when the process was
// started without arguments.
TEST(FirstArgument, IsCutFromTheWideCommandLineByTheLaunchersSplitter) {
  // argv is ignored: the command line of this very process is split again.
  std::string program = "launcher";
  std::string first = "not from argv";
  char* argv[] = {program.data(), first.data(), nullptr};
  InitializeProgram(2, argv);
  // The command line is narrowed to UTF-8 and cut by the same SplitCommandLine, so both sides
  // split by one rule.
  const std::vector<std::string> words = SplitCommandLine(win32::Narrow(::GetCommandLineW()));
  EXPECT_EQ(FirstArgument(), words.size() > 1 ? words[1] : "");
  EXPECT_NE(FirstArgument(), "not from argv");
}

// --- Code pages --------------------------------------------------------------

struct CodePageCase {
  std::string name;
  unsigned code_page;
  std::string utf8;
  std::string encoded;
};

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

// Utf8ToCodePage's bytes are compared exactly with the expected encoding.
TEST_P(CodePageTest, EncodesWithoutBestFitAndReplacesWhatIsMissing) {
  EXPECT_EQ(win32::Utf8ToCodePage(GetParam().utf8, GetParam().code_page), GetParam().encoded);
}

// Each invalid UTF-8 form (stray continuation byte, cut, overlong, surrogate, beyond the last code
// point) becomes a single '?', like a character the target page lacks. CP_UTF8 keeps valid text
// intact but still replaces invalid input.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageTest,
    ::testing::Values(CodePageCase{"WesternLetters", 1252, "Grüße",
                                   "Gr\xFC\xDF"
                                   "e"},
                      CodePageCase{"Euro", 1252, "€", "\x80"},
                      CodePageCase{"MissingLetterBecomesTheDefault", 1252, "Şule", "?ule"},
                      // A best fit would give "A": another name, perhaps another file.
                      CodePageCase{"NoBestFit", 1252, "Ā.zip", "?.zip"},
                      CodePageCase{"StrayContinuationByte", 1252,
                                   "a\x80"
                                   "b",
                                   "a?b"},
                      CodePageCase{"CutSequence", 1252, "a\xC3(", "a?("},
                      CodePageCase{"OverlongSequence", 1252, "\xC0\xAF", "?"},
                      CodePageCase{"EncodedSurrogate", 1252, "\xED\xA0\x80", "?"},
                      CodePageCase{"BeyondTheLastCodePoint", 1252, "\xF4\x90\x80\x80", "?"},
                      CodePageCase{"Empty", 1252, "", ""},
                      CodePageCase{"Turkish", 1254, "Şule", "\xDEule"},
                      CodePageCase{"Japanese", 932, "日本.zip", "\x93\xFA\x96\x7B.zip"},
                      // UTF-8 takes no flags; the conversion is then lossless.
                      CodePageCase{"Utf8KeepsEverything", CP_UTF8, "Şule 日本 €", "Şule 日本 €"},
                      CodePageCase{"Utf8StillReplacesInvalidSequences", CP_UTF8, "a\xC3(", "a?("}),
    [](const auto& tested) { return tested.param.name; });

TEST(Utf8ToSystemCodePage, KeepsEveryCharacterWhateverTheActiveCodePage) {
  // The zip library takes UTF-8 paths, also where the system does not honour
  // the manifest's UTF-8 code page: no character of a path is replaced.
  const std::string text = "Grüße Şule 日本";
  // Valid UTF-8 comes back unchanged regardless of the active code page.
  EXPECT_EQ(Utf8ToSystemCodePage(text), text);
  EXPECT_EQ(Utf8ToSystemCodePage("a\xC3("), "a?(");
}

// A code page the system cannot convert to raises EConvertError instead of returning text.
TEST(Utf8ToCodePage, UnknownCodePageRaises) {
  EXPECT_THROW(win32::Utf8ToCodePage("x", 12345), EConvertError);
}

// The emoji needs a surrogate pair in UTF-16, so the round trip also covers characters outside the
// Basic Multilingual Plane.
TEST(WideText, RoundTripKeepsEveryCharacter) {
  const std::string text = "C:\\Users\\Şule\\Grüße\\日本\\😀";
  EXPECT_EQ(win32::Narrow(win32::Widen(text)), text);
  EXPECT_EQ(win32::Widen(""), L"");
  EXPECT_EQ(win32::Narrow(L""), "");
}

}  // namespace
}  // namespace orvane::platform

#endif  // _WIN32
