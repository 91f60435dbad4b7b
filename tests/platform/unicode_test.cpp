// Conversion of launcher paths to the system code page, and the UTF-8 /
// UTF-16 decoding underneath it on Windows. POSIX paths are bytes that pass
// unchanged, valid UTF-8 or not.

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/unicode.h"

namespace orvane::platform {
namespace {

// utf8 holds the input bytes; decoded is what a round trip through UTF-16 must give back.
struct LauncherPathCase {
  std::string name;
  std::string utf8;
  std::string decoded;  // after the round trip through UTF-16
};

class LauncherPathTest : public ::testing::TestWithParam<LauncherPathCase> {};

// Valid sequences come back unchanged, and each invalid one (stray, cut, overlong, surrogate or
// out of range) becomes a single "?". A cut sequence ends at the first byte that cannot continue
// it, and that byte is decoded afresh, as CutByAnAsciiByte and CutByANewLead show.
TEST_P(LauncherPathTest, DecodingKeepsValidTextAndReplacesEachInvalidSequence) {
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(GetParam().utf8)), GetParam().decoded);
}

// On Windows the result is the decoded form; elsewhere the bytes pass unchanged, so Latin1Folder
// keeps its byte instead of gaining a "?".
TEST_P(LauncherPathTest, SystemCodePageForm) {
#ifdef _WIN32
  // The zip library takes UTF-8 paths on Windows, whatever the code page.
  EXPECT_EQ(Utf8ToSystemCodePage(GetParam().utf8), GetParam().decoded);
#else
  // A folder named in Latin-1 must stay the folder it names.
  EXPECT_EQ(Utf8ToSystemCodePage(GetParam().utf8), GetParam().utf8);
#endif
}

// Literals are split where a hex escape is followed by a letter that is itself a hex digit, since
// the escape would take that letter in: "a\x80" "b" stays three bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherPathTest,
    ::testing::Values(LauncherPathCase{"Empty", "", ""},
                      LauncherPathCase{"Ascii", "C:\\T\\a b.txt", "C:\\T\\a b.txt"},
                      LauncherPathCase{"TwoBytes", "caf\xC3\xA9", "caf\xC3\xA9"},
                      LauncherPathCase{"ThreeBytes", "\xE2\x82\xAC", "\xE2\x82\xAC"},
                      LauncherPathCase{"FourBytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      LauncherPathCase{"LargestValue", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      LauncherPathCase{"StrayContinuation",
                                       "a\x80"
                                       "b",
                                       "a?b"},
                      LauncherPathCase{"TwoStrayContinuations", "\x80\xBF", "??"},
                      LauncherPathCase{"CutAtTheEnd", "a\xE2\x82", "a?"},
                      LauncherPathCase{"CutByAnAsciiByte", "\xE2\x82z", "?z"},
                      LauncherPathCase{"CutFourByteSequence",
                                       "\xF0\x9F\x98"
                                       "a",
                                       "?a"},
                      LauncherPathCase{"CutByANewLead", "\xC3\xC3\xA9", "?\xC3\xA9"},
                      LauncherPathCase{"OverlongTwoBytes", "\xC0\xAF", "?"},
                      LauncherPathCase{"OverlongThreeBytes", "\xE0\x80\xAF", "?"},
                      LauncherPathCase{"OverlongFourBytes", "\xF0\x80\x80\xAF", "?"},
                      LauncherPathCase{"HighSurrogate", "\xED\xA0\x80", "?"},
                      LauncherPathCase{"LowSurrogate", "x\xED\xBF\xBFy", "x?y"},
                      LauncherPathCase{"BeyondLargestValue", "\xF4\x90\x80\x80", "?"},
                      LauncherPathCase{"LeadF5", "\xF5\x80\x80\x80", "?"},
                      LauncherPathCase{"Latin1Folder", "/home/caf\xE9/", "/home/caf?/"},
                      LauncherPathCase{"ByteFF",
                                       "a\xFF"
                                       "b",
                                       "a?b"}),
    [](const auto& tested) { return tested.param.name; });

// A character beyond the basic plane becomes two UTF-16 units, and the pair turns back into the
// same four bytes.
TEST(Utf16, CharactersBeyondTheBasicPlaneUseASurrogatePair) {
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\xD83D\xDE00");
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}

// A high or low surrogate without its partner turns into "?"; the literal is split so that "b" is
// not read as part of the escape.
TEST(Utf16, UnpairedSurrogateBecomesQuestionMark) {
  EXPECT_EQ(Utf16ToUtf8(u"a\xD83D"
                        "b"),
            "a?b");
  EXPECT_EQ(Utf16ToUtf8(u"\xDE00"), "?");
}

}  // namespace
}  // namespace orvane::platform
