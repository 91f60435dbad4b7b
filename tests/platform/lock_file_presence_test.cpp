// A lock file that a cleaner of the temporary folder may delete: which file
// a LockFile holds, whether its path still names that file, and a refresh
// that makes the file look recently used. On Windows, what the holders'
// share modes let others do to the lock file and its slot files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "support/temp_folder.h"

#ifdef _WIN32
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::TempFolder;
using orvane::testing::WriteText;

constexpr unsigned kStateSlot = 0;
constexpr unsigned kRunSlot = 1;
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

class LockFilePresence : public ::testing::Test {
 protected:
  void TearDown() override { SetFaultPlan({}); }
  TempFolder temp_;
  std::string path_ = temp_ / "orvane42.lock";
};

TEST_F(LockFilePresence, IdentityIsThatOfTheFileHeldAndItsPathNamesIt) {
  LockFile lock(path_);
  ASSERT_TRUE(lock.IsOpen());
  ASSERT_TRUE(lock.Lock(kRunSlot, false, false));
  EXPECT_EQ(lock.Identity(), FullIdentityOf(path_));
  EXPECT_TRUE(lock.PathStillNamesIt());
  LockFile other(path_);
  EXPECT_EQ(other.Identity(), lock.Identity()) << "both open the one file";
}

#ifndef _WIN32
// What a cleaner or another program may do to the name while the file is
// held, on POSIX, where nothing stops it.
struct NameChange {
  const char* what;
  void (*change)(const TempFolder& temp, const std::string& path);
};

const NameChange kNameChanges[] = {
    {"deleted", [](const TempFolder&, const std::string& path) { fs::remove(path); }},
    {"deleted and made again",
     [](const TempFolder&, const std::string& path) {
       fs::remove(path);
       const LockFile next(path);  // as the next launcher does
     }},
    {"replaced by a renamed file",
     [](const TempFolder& temp, const std::string& path) {
       WriteText(temp.Path() / "other", "");
       fs::rename(temp.Path() / "other", path);
     }},
    {"replaced by a link to the held file",
     [](const TempFolder& temp, const std::string& path) {
       fs::rename(path, temp.Path() / "moved");
       fs::create_symlink(temp.Path() / "moved", path);
     }},
};

TEST_F(LockFilePresence, PathNoLongerNamesAFileDeletedOrReplacedWhileHeld) {
  for (const NameChange& change : kNameChanges) {
    SCOPED_TRACE(change.what);
    fs::remove(path_);
    LockFile lock(path_);
    ASSERT_TRUE(lock.Lock(kRunSlot, false, false));
    const FileIdentity held = lock.Identity();
    change.change(temp_, path_);
    EXPECT_FALSE(lock.PathStillNamesIt());
    EXPECT_EQ(lock.Identity(), held) << "the file held stays the same";
    // The lock is no longer met by whoever opens the name now: exactly the
    // fault the caller must notice.
    if (fs::is_regular_file(fs::symlink_status(path_))) {
      LockFile newcomer(path_);
      EXPECT_TRUE(newcomer.Lock(kRunSlot, true, false));
      EXPECT_NE(newcomer.Identity(), held);
    }
    fs::remove(temp_.Path() / "moved");
  }
}
#else
// Windows: the share modes of the holders decide what others may do.
bool Delete(const std::string& path, DWORD& code) {
  const bool deleted = ::DeleteFileW(win32::Widen(path).c_str()) != FALSE;
  code = deleted ? 0 : ::GetLastError();
  return deleted;
}

TEST_F(LockFilePresence, HeldLockAndSlotFilesCannotBeDeleted) {
  const std::string slot = path_ + "." + std::to_string(kRunSlot);
  DWORD code = 0;
  {
    LockFile lock(path_);
    ASSERT_TRUE(lock.Lock(kRunSlot, false, false));
    for (const std::string& file : {path_, slot}) {
      EXPECT_FALSE(Delete(file, code)) << file;
      EXPECT_EQ(code, DWORD{ERROR_SHARING_VIOLATION}) << file;
    }
    WriteText(temp_.Path() / "other", "");
    EXPECT_EQ(::MoveFileExW(win32::Widen(temp_ / "other").c_str(), win32::Widen(path_).c_str(),
                            MOVEFILE_REPLACE_EXISTING),
              FALSE)
        << "nor replaced";
    EXPECT_TRUE(lock.PathStillNamesIt());
  }
  {
    // A launcher that has gone, its application holding the run slot: the
    // lock file itself is nobody's, its slot file still the application's.
    LockFile lock(path_);
    InheritedSlotHold application = lock.HoldForStartedProgram(kRunSlot);
    lock.Close();
    EXPECT_FALSE(Delete(slot, code));
    EXPECT_EQ(code, DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_TRUE(Delete(path_, code)) << code;
    // The next launcher makes the lock file again and still meets the
    // application on the slot.
    LockFile next(path_);
    ASSERT_TRUE(next.IsOpen());
    EXPECT_FALSE(next.Lock(kRunSlot, true, false));
  }
  EXPECT_TRUE(Delete(slot, code)) << "nobody holds it any more: " << code;
}
#endif

// --- Refresh -----------------------------------------------------------------

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// When the file was last written and last read, in nanoseconds since 1970.
struct FileTimes {
  std::int64_t written = 0;
  std::int64_t read = 0;
};

FileTimes TimesOf(const std::string& path) {
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data{};
  EXPECT_NE(::GetFileAttributesExW(win32::Widen(path).c_str(), GetFileExInfoStandard, &data),
            FALSE);
  const auto ns = [](const FILETIME& time) {
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    return (static_cast<std::int64_t>(static_cast<std::uint64_t>(time.dwHighDateTime) << 32 |
                                      time.dwLowDateTime) -
            kFrom1601To1970) *
           100;
  };
  return {ns(data.ftLastWriteTime), ns(data.ftLastAccessTime)};
#else
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  const auto ns = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
  };
  return {ns(st.st_mtim), ns(st.st_atim)};
#endif
}

TEST_F(LockFilePresence, RefreshMakesTheFileLookRecentlyUsedAndKeepsItsLocks) {
  // As a cleaner finds a lock file made long ago and never written since.
  WriteText(path_, "");
  fs::last_write_time(path_, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  LockFile lock(path_);
  ASSERT_TRUE(lock.Lock(kStateSlot, true, false));
  const std::int64_t before = NowNanoseconds();
  ASSERT_TRUE(lock.Refresh());
  const FileTimes times = TimesOf(path_);
  // File systems stamp with a clock a little coarser than the system's.
  const std::int64_t slack = 2 * kNanosecondsPerSecond;
  EXPECT_GE(times.written, before - slack);
  EXPECT_LE(times.written, NowNanoseconds() + slack);
  EXPECT_GE(times.read, before - slack);
  EXPECT_EQ(fs::file_size(path_), 0U) << "nothing is written into it";
  LockFile other(path_);
  EXPECT_FALSE(other.Lock(kStateSlot, false, false)) << "the lock is still held";
}

TEST_F(LockFilePresence, LooksAndRefreshThatFailSayNothing) {
  LockFile lock(path_);
  ASSERT_TRUE(lock.IsOpen());
  SetFaultPlan({FaultMode::kFailOperation, 1});
  EXPECT_THROW((void)lock.Identity(), EInOutError);
  // The look at the held file, then the look at the path.
  for (std::uint64_t at : {1, 2}) {
    SetFaultPlan({FaultMode::kFailOperation, at});
    EXPECT_THROW((void)lock.PathStillNamesIt(), EInOutError) << at;
  }
  SetFaultPlan({FaultMode::kFailOperation, 1});
  EXPECT_FALSE(lock.Refresh());
  SetFaultPlan({});

  lock.Close();
  EXPECT_THROW((void)lock.Identity(), EInOutError);
  EXPECT_THROW((void)lock.PathStillNamesIt(), EInOutError);
  EXPECT_FALSE(lock.Refresh());
}

}  // namespace
}  // namespace orvane::platform
