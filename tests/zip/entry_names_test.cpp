// The names a file system would merge with another or change: each case is
// an archive's list of names and the entries refused, with the reason's
// telling words.

#include "zip/entry_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane {
namespace {

using platform::ArchiveName;

// One parameter of NameChangeTest; the label doubles as the test's name, so it must be unique and
// hold only letters, digits or underscores.
struct ChangeCase {
  const char* label;
  std::vector<std::string> names;  // stored unmarked, ASCII or UTF-8
  // The entries refused, each with a word its reason holds; empty: none.
  std::vector<std::pair<std::string, std::string>> refused;
};

std::vector<ArchiveName> Stored(const std::vector<std::string>& names) {
  std::vector<ArchiveName> stored;
  // Each name goes in with false as its second field, matching the unmarked storage the names
  // field describes.
  for (const std::string& name : names) stored.push_back({name, false});
  return stored;
}

class NameChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(NameChangeTest, RefusesExactlyTheNamesThatWouldChange) {
  // The changes must come back in the order the refused list gives, since the loop below pairs
  // them by index.
  const std::vector<NameChange> changes = NamesThatWouldChange(Stored(GetParam().names));
  // On a count mismatch the message lists up to 100 changes, enough to show every change any case
  // here can produce.
  ASSERT_EQ(changes.size(), GetParam().refused.size()) << DescribeNameChanges(changes, 100);
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].name, GetParam().refused[i].first);
    // The reason is matched by one word only, so its wording may change as long as that word
    // stays.
    EXPECT_NE(changes[i].reason.find(GetParam().refused[i].second), std::string::npos)
        << changes[i].reason;
  }
}

// In CaseOnly, 16B comes first and is kept, and only the later 16b is expected as refused;
// FolderThenFile likewise refuses the file A, not the folder a/. TooLong shows 256 characters
// refused while LongestName's 255 pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameChangeTest,
    ::testing::Values(
        ChangeCase{"DistinctNames", {"15.orvfg", "14A.orvfg", "3118a.orvfg", "Café.orvfg"}, {}},
        ChangeCase{"AccentsAreNotCase", {"Café.orvfg", "Cafè.orvfg", "Cafe.orvfg"}, {}},
        ChangeCase{"CaseOnly", {"16B.orvfg", "16b.orvfg"}, {{"16b.orvfg", "letter case"}}},
        ChangeCase{"CaseBeyondAscii", {"CAFÉ.orvfg", "café.orvfg"}, {{"café.orvfg", "case"}}},
        ChangeCase{"Cyrillic", {"Ж.orvfg", "ж.orvfg"}, {{"ж.orvfg", "case"}}},
        ChangeCase{"SameNameTwice", {"a.orvfg", "a.orvfg"}, {{"a.orvfg", "twice"}}},
        ChangeCase{"TrailingPoint", {"a.orvfg."}, {{"a.orvfg.", "point"}}},
        ChangeCase{"TrailingSpace", {"a.orvfg "}, {{"a.orvfg ", "space"}}},
        ChangeCase{"FolderEndingInAPoint", {"sub./a"}, {{"sub./a", "point"}}},
        ChangeCase{"Devices",
                   {"CON", "nul.orvfg", "Com1.x", "LPT9", "COM¹.orvfg", "aux .txt", "CONOUT$"},
                   {{"CON", "device"},
                    {"nul.orvfg", "device"},
                    {"Com1.x", "device"},
                    {"LPT9", "device"},
                    {"COM¹.orvfg", "device"},
                    {"aux .txt", "device"},
                    {"CONOUT$", "device"}}},
        ChangeCase{"NotDevices", {"CONSOLE.orvfg", "COM10", "nul_x", "LPT"}, {}},
        ChangeCase{"RefusedCharacters",
                   {"a<b", "a>b", "a:b", "a\"b", "a|b", "a?b", "a*b", "a\tb"},
                   {{"a<b", "character"},
                    {"a>b", "character"},
                    {"a:b", "character"},
                    {"a\"b", "character"},
                    {"a|b", "character"},
                    {"a?b", "character"},
                    {"a*b", "character"},
                    {"a\tb", "character"}}},
        ChangeCase{"EmptyFolderName", {"a//b", "./c"}, {{"a//b", "empty"}, {"./c", "empty"}}},
        ChangeCase{"FileAndFolder", {"a", "a/b"}, {{"a/b", "file and a folder"}}},
        ChangeCase{"FolderThenFile", {"a/", "A"}, {{"A", "file and a folder"}}},
        ChangeCase{"FoldersDifferingInCase", {"Yap/a", "yap/b"}, {{"yap/b", "case"}}},
        ChangeCase{"BackslashSeparates", {"Yap\\a", "yap/b"}, {{"yap/b", "case"}}},
        ChangeCase{"FolderEntriesAndTheirFiles", {"Yap/", "Yap/bin/", "Yap/bin/yap.exe"}, {}},
        ChangeCase{"FolderEntryTwice", {"Yap/", "Yap/"}, {{"Yap/", "twice"}}},
        ChangeCase{"LongestName", {std::string(255, 'x')}, {}},
        ChangeCase{"TooLong", {std::string(256, 'x')}, {{std::string(256, 'x'), "255"}}}),
    [](const auto& tested) { return std::string(tested.param.label); });

TEST(NameChanges, DescriptionNamesTheFirstAndCountsTheRest) {
  const std::vector<NameChange> changes = {{"a", "r1"}, {"b", "r2"}, {"c", "r3"}, {"d", "r4"}};
  // With four changes and a limit of 2, the first two are named and the remaining 4 - 2 = 2 are
  // only counted.
  EXPECT_EQ(DescribeNameChanges(changes, 2), "\"a\" (r1), \"b\" (r2) and 2 more");
  // A limit equal to the count names all four and adds no count.
  EXPECT_EQ(DescribeNameChanges(changes, 4), "\"a\" (r1), \"b\" (r2), \"c\" (r3), \"d\" (r4)");
}

TEST(FoldCaseAsNtfs, FoldsLettersOfEveryScriptAndKeepsOtherBytes) {
  // Digits and upper-case letters pass as they are; only a to z change.
  EXPECT_EQ(FoldCaseAsNtfs("abcXYZ09"), "ABCXYZ09");
  EXPECT_EQ(FoldCaseAsNtfs("éèàçœ"), "ÉÈÀÇŒ");
  EXPECT_EQ(FoldCaseAsNtfs("ωж"), "ΩЖ");
  // Letters whose upper case is two letters fold to nothing else.
  EXPECT_EQ(FoldCaseAsNtfs("ß"), "ß");
  // \xE9 ends the string without the continuation bytes UTF-8 requires after it, and the bytes are
  // expected back unchanged.
  EXPECT_EQ(FoldCaseAsNtfs("Caf\xE9"), "Caf\xE9");
}

}  // namespace
}  // namespace orvane
