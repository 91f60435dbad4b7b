// Small helpers of the return of results: when an open file was last
// written, the local time in a file name, and a new file made as private as
// the user's file it stands beside.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "support/scoped_variable.h"
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

class FileHelpers : public ::testing::Test {
 protected:
  void TearDown() override { SetFaultPlan({}); }
  TempFolder temp_;
};

// --- The modification time of an open file ----------------------------------

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

// Sets the file's modification time by the system's own call.
void SetWriteTime(const std::string& path, std::int64_t nanoseconds) {
#ifdef _WIN32
  constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
  const auto ticks = static_cast<std::uint64_t>(nanoseconds / 100 + kFrom1601To1970);
  FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE file =
      ::CreateFileW(win32::Widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_NE(::SetFileTime(file, nullptr, nullptr, &time), FALSE);
  ::CloseHandle(file);
#else
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
                              static_cast<long>(nanoseconds % kNanosecondsPerSecond)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
#endif
}

TEST_F(FileHelpers, ModificationTimeIsWhenTheFileWasLastWritten) {
  const std::string path = temp_ / "trad_dyn.pl";
  WriteText(path, "data");
  // 2000-01-01, a time with a fraction of a second (in steps of 100 ns,
  // which both systems keep), and one past 2038.
  for (const std::int64_t time :
       {std::int64_t{946684800} * kNanosecondsPerSecond, std::int64_t{1600000000123456700},
        std::int64_t{4102444800} * kNanosecondsPerSecond}) {
    SetWriteTime(path, time);
    File file = OpenFileForReading(path, ShareMode::kAll);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.ModificationTime(), time);
  }
}

TEST_F(FileHelpers, ModificationTimeOfAFileThatCannotTellIsMinusOne) {
  File closed;
  EXPECT_EQ(closed.ModificationTime(), -1);
  WriteText(temp_ / "file", "x");
  File file = OpenFileForReading(temp_ / "file", ShareMode::kAll);
  ASSERT_TRUE(file.IsOpen());
  SetFaultPlan({FaultMode::kFailOperation, 1});
  EXPECT_EQ(file.ModificationTime(), -1);
}

// --- The local time in a file name -------------------------------------------

// Minutes since 1970 of a "YYYY-MM-DD HH.MM" text read as if it were UTC;
// -1 when the text has another form.
std::int64_t MinutesOfName(const std::string& text) {
  unsigned year = 0;
  unsigned month = 0;
  unsigned day = 0;
  unsigned hour = 0;
  unsigned minute = 0;
  char end = 0;
  if (text.size() != 16 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != '.' ||
      std::sscanf(text.c_str(), "%4u-%2u-%2u %2u.%2u%c", &year, &month, &day, &hour, &minute,
                  &end) != 5) {
    return -1;
  }
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                         std::chrono::month(month), std::chrono::day(day)};
  if (!date.ok() || hour > 23 || minute > 59) return -1;
  const auto days = std::chrono::sys_days(date).time_since_epoch().count();
  return (static_cast<std::int64_t>(days) * 24 + hour) * 60 + minute;
}

std::int64_t UtcMinutesNow() {
  return std::chrono::duration_cast<std::chrono::minutes>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The name's distance from UTC in minutes, as read around the call: a
// minute may turn between the three reads, so both ends are given.
struct Offsets {
  std::int64_t from_before;
  std::int64_t from_after;
};

Offsets OffsetOfName(std::string& name) {
  const std::int64_t before = UtcMinutesNow();
  name = LocalTimeForFileName();
  const std::int64_t after = UtcMinutesNow();
  const std::int64_t local = MinutesOfName(name);
  EXPECT_NE(local, -1) << name;
  return {local - before, local - after};
}

TEST(LocalTimeForFileName, IsTheLocalTimeToTheMinute) {
  std::string name;
  const Offsets offsets = OffsetOfName(name);
  // Every time zone lies within 14 hours of UTC, in steps of 15 minutes.
  constexpr std::int64_t kFarthestZone = std::int64_t{14} * 60;
  bool plausible = false;
  for (const std::int64_t offset : {offsets.from_before, offsets.from_after}) {
    plausible =
        plausible || (offset >= -kFarthestZone && offset <= kFarthestZone && offset % 15 == 0);
  }
  EXPECT_TRUE(plausible) << name;
}

#ifndef _WIN32
TEST(LocalTimeForFileName, FollowsTheTimeZone) {
  const struct {
    const char* zone;
    std::int64_t minutes_ahead;
  } zones[] = {{"UTC0", 0}, {"<+0530>-5:30", 330}, {"<-10>10", -600}};
  for (const auto& zone : zones) {
    SCOPED_TRACE(zone.zone);
    std::string name;
    Offsets offsets{};
    {
      const orvane::testing::ScopedVariable tz("TZ", zone.zone);
      ::tzset();
      offsets = OffsetOfName(name);
    }
    ::tzset();
    EXPECT_TRUE(offsets.from_before == zone.minutes_ahead ||
                offsets.from_after == zone.minutes_ahead)
        << name;
  }
}
#endif

// --- Permissions like those of another file ----------------------------------

#ifndef _WIN32
using orvane::testing::ReadText;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST_F(FileHelpers, NewFileTakesTheModelsPermissionBits) {
  const std::string model = temp_ / "dictheo.zip";
  const std::string made = temp_ / "dictheo.zip.new";
  WriteText(model, "user's");
  for (const mode_t mode : {0600, 0640, 0644, 0444, 0755, 0604}) {
    WriteText(made, "new");
    ASSERT_EQ(::chmod(made.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(model.c_str(), mode), 0);
    EXPECT_TRUE(SetPermissionsLike(made, model)) << std::oct << mode;
    EXPECT_EQ(ModeOf(made), mode);
    EXPECT_EQ(ReadText(made), "new");
  }
}

TEST_F(FileHelpers, WithoutARegularModelTheNewFileIsTheOwnersAlone) {
  WriteText(temp_ / "made", "new");
  fs::create_directory(temp_ / "folder");
  ASSERT_EQ(::chmod((temp_ / "folder").c_str(), 0755), 0);
  for (const char* model : {"absent", "absent/below", "folder"}) {
    ASSERT_EQ(::chmod((temp_ / "made").c_str(), 0644), 0);
    EXPECT_TRUE(SetPermissionsLike(temp_ / "made", temp_ / model)) << model;
    EXPECT_EQ(ModeOf(temp_ / "made"), 0600U) << model;
  }
}

TEST_F(FileHelpers, ModelLinkIsFollowedALinkAtTheNewNameIsNot) {
  WriteText(temp_ / "target", "user's");
  ASSERT_EQ(::chmod((temp_ / "target").c_str(), 0640), 0);
  fs::create_symlink(temp_.Path() / "target", temp_.Path() / "model");
  WriteText(temp_ / "made", "new");
  EXPECT_TRUE(SetPermissionsLike(temp_ / "made", temp_ / "model"));
  EXPECT_EQ(ModeOf(temp_ / "made"), 0640U);

  // A link in place of the new file: the file it leads to keeps its bits.
  WriteText(temp_ / "elsewhere", "other");
  ASSERT_EQ(::chmod((temp_ / "elsewhere").c_str(), 0600), 0);
  fs::create_symlink(temp_.Path() / "elsewhere", temp_.Path() / "swapped");
  EXPECT_FALSE(SetPermissionsLike(temp_ / "swapped", temp_ / "model"));
  EXPECT_EQ(ModeOf(temp_ / "elsewhere"), 0600U);
  EXPECT_FALSE(SetPermissionsLike(temp_ / "absent", temp_ / "model"));
}

TEST_F(FileHelpers, PermissionsLikeThatFailLeaveTheFileAsItWas) {
  WriteText(temp_ / "model", "user's");
  ASSERT_EQ(::chmod((temp_ / "model").c_str(), 0600), 0);
  WriteText(temp_ / "made", "new");
  ASSERT_EQ(::chmod((temp_ / "made").c_str(), 0644), 0);
  SetFaultPlan({FaultMode::kFailOperation, 1});
  EXPECT_FALSE(SetPermissionsLike(temp_ / "made", temp_ / "model"));
  EXPECT_EQ(ModeOf(temp_ / "made"), 0644U);
}
#else
TEST_F(FileHelpers, PermissionsLikeLeaveTheFolderRightsToApply) {
  WriteText(temp_ / "model", "user's");
  WriteText(temp_ / "made", "new");
  const std::wstring made = win32::Widen(temp_ / "made");
  const DWORD attributes = ::GetFileAttributesW(made.c_str());
  EXPECT_TRUE(SetPermissionsLike(temp_ / "made", temp_ / "model"));
  EXPECT_EQ(::GetFileAttributesW(made.c_str()), attributes);
  SetFaultPlan({FaultMode::kFailOperation, 1});
  EXPECT_FALSE(SetPermissionsLike(temp_ / "made", temp_ / "model"));
}
#endif

}  // namespace
}  // namespace orvane::platform
