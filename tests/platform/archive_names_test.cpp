// The names files get from archive entries, and the stored names of files
// no archive gave. On Windows an unmarked name is read in the system's ANSI
// code page; on POSIX names are bytes and come back as they are.

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/unicode.h"
#ifdef _WIN32
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"
#endif

namespace orvane::platform {
namespace {

struct NameCase {
  const char* label;
  unsigned code_page;  // the system's ANSI code page (Windows)
  ArchiveName stored;
  std::string file_name;  // as this system names the file
};

// Every stored name comes back from its file's name: a file whose name no
// entry gave is stored as a later read gives it that same name again.
void ExpectNameComesBack(const std::string& file_name, const ArchiveName& again,
                         const std::string& read_again) {
  EXPECT_EQ(read_again, file_name) << "stored again as " << again.bytes << " flag " << again.utf8;
}

#ifdef _WIN32

class WindowsNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WindowsNameTest, FileNameOfTheStoredName) {
  const NameCase& c = GetParam();
  const std::string file_name = win32::FileNameOfArchiveName(c.stored, c.code_page);
  EXPECT_EQ(file_name, c.file_name);
  EXPECT_TRUE(IsValidUtf8(file_name));
  EXPECT_EQ(file_name.find("\xEF\xBF\xBD"), std::string::npos) << "no U+FFFD";
}

TEST_P(WindowsNameTest, AFileNameStoredAnewReadsAsItself) {
  const NameCase& c = GetParam();
  const ArchiveName again = win32::ArchiveNameOfFileName(c.file_name, c.code_page);
  ExpectNameComesBack(c.file_name, again, win32::FileNameOfArchiveName(again, c.code_page));
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, WindowsNameTest,
    ::testing::Values(
        NameCase{"Ascii", 1252, {"15.orvfg", false}, "15.orvfg"},
        NameCase{"Cp1252Accent", 1252, {"Caf\xE9.orvfg", false}, "Café.orvfg"},
        NameCase{"Cp1252OtherAccent", 1252, {"Caf\xE8.orvfg", false}, "Cafè.orvfg"},
        NameCase{"Cp1252Diaeresis", 1252, {"No\xEBl.orvfg", false}, "Noël.orvfg"},
        // Bytes code page 1252 leaves undefined: Windows maps them to C1
        // controls, and back.
        NameCase{"Cp1252Undefined",
                 1252,
                 {"x\x81\x8D\x8F\x90\x9D.orvfg", false},
                 "x\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D.orvfg"},
        NameCase{"FlaggedUtf8", 1252, {"\xC5\x81\xC3\xB3\x64\xC5\xBA.orvfg", true}, "Łódź.orvfg"},
        // A launcher with UTF-8 as its code page wrote UTF-8 without the flag.
        NameCase{
            "UnflaggedUtf8", 1252, {"Th\xC3\xA9or\xC3\xA8me_12.orvfg", false}, "Théorème_12.orvfg"},
        NameCase{"Cp1250", 1250, {"\xA3\xF3\x64\x9F.orvfg", false}, "Łódź.orvfg"},
        // In code page 932 the second byte of a character may be a backslash:
        // the name is read as text before anything looks for separators.
        NameCase{"Cp932TrailBackslash", 932, {"\x95\x5C.orvfg", false}, "表.orvfg"},
        // Bytes the code page cannot read at all are taken one by one.
        NameCase{"Cp932Unreadable", 932, {"\x81.orvfg", false}, "\xC2\x81.orvfg"},
        // A flag on bytes that are no UTF-8 does not make them so.
        NameCase{"FlaggedButNotUtf8", 1252, {"Caf\xE9.orvfg", true}, "Café.orvfg"},
        NameCase{"SystemWithoutAnsiCodePage", CP_UTF8, {"Caf\xE9.orvfg", false}, "Café.orvfg"}),
    [](const auto& tested) { return std::string(tested.param.label); });

struct NewNameCase {
  const char* label;
  unsigned code_page;
  std::string file_name;
  ArchiveName stored;
};

class WindowsNewNameTest : public ::testing::TestWithParam<NewNameCase> {};

TEST_P(WindowsNewNameTest, StoredInTheCodePageWhenEveryCharacterFits) {
  const NewNameCase& c = GetParam();
  EXPECT_EQ(win32::ArchiveNameOfFileName(c.file_name, c.code_page), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, WindowsNewNameTest,
    ::testing::Values(
        NewNameCase{"Ascii", 1252, "run.orvfg", {"run.orvfg", false}},
        NewNameCase{"Accent", 1252, "Café.orvfg", {"Caf\xE9.orvfg", false}},
        NewNameCase{"OutsideTheCodePage", 1252, "Łódź.orvfg", {"Łódź.orvfg", true}},
        NewNameCase{"InsideAnotherCodePage", 1250, "Łódź.orvfg", {"\xA3\xF3\x64\x9F.orvfg", false}},
        // "Ã©" is C3 A9 in code page 1252, which reads as UTF-8 "é".
        NewNameCase{"BytesThatReadAsUtf8", 1252, "Ã©.orvfg", {"Ã©.orvfg", true}},
        NewNameCase{"NoBestFit", 1252, "Ā.orvfg", {"Ā.orvfg", true}},
        NewNameCase{"Utf8System", CP_UTF8, "Café.orvfg", {"Café.orvfg", true}}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST(SystemAnsiCodePage, IsTheLocalesNotTheProcesss) {
  // The tests run with the launcher's manifest: the process's code page is
  // UTF-8 where the system honours it, the system's stays its own.
  const unsigned code_page = win32::SystemAnsiCodePage();
  EXPECT_NE(code_page, 0U);
  EXPECT_TRUE(::IsValidCodePage(code_page));
}

#else

TEST(PosixNames, AFileTakesTheStoredBytes) {
  for (const ArchiveName& stored :
       {ArchiveName{"15.orvfg", false}, ArchiveName{"Caf\xE9.orvfg", false},
        ArchiveName{"Café.orvfg", true}, ArchiveName{"Café.orvfg", false},
        ArchiveName{"a\\b", false}, ArchiveName{"\x95\x5C.orvfg", false}}) {
    EXPECT_EQ(FileNameOfArchiveName(stored), stored.bytes);
  }
}

TEST(PosixNames, ANewNameIsMarkedWhenItIsUtf8BeyondAscii) {
  EXPECT_EQ(ArchiveNameOfFileName("run.orvfg"), (ArchiveName{"run.orvfg", false}));
  EXPECT_EQ(ArchiveNameOfFileName("Café.orvfg"), (ArchiveName{"Café.orvfg", true}));
  EXPECT_EQ(ArchiveNameOfFileName("Caf\xE9.orvfg"), (ArchiveName{"Caf\xE9.orvfg", false}));
}

TEST(PosixNames, EveryFileNameComesBack) {
  for (const std::string name : {"run.orvfg", "Café.orvfg", "Caf\xE9.orvfg", "\xFF\xFE"}) {
    const ArchiveName again = ArchiveNameOfFileName(name);
    ExpectNameComesBack(name, again, FileNameOfArchiveName(again));
  }
}

#endif

}  // namespace
}  // namespace orvane::platform
