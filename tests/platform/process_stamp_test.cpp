// Process stamps: a process started from here reads as running while it
// lives and as ended once it has ended, whoever looks and whether or not
// its starter still lives; a stamp whose start time is not that of the
// process now holding its id reads as ended; and the launch hands the stamp
// over before it waits.
//
// The programs started are this test program itself, in a role given by its
// environment and acted out before any test runs: "sleeper" waits until a
// file appears; "starter" starts a sleeper, writes the sleeper's stamp into
// a file and ends at once.

#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/scoped_variable.h"
#include "support/temp_folder.h"
#include "support/this_program.h"

#ifdef _WIN32
#include "platform/win32/windows_api.h"
#else
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::ReadText;
using orvane::testing::ScopedVariable;
using orvane::testing::TempFolder;
using orvane::testing::ThisProgram;
using orvane::testing::WriteText;

constexpr auto kPatience = std::chrono::seconds(60);

const char* const kRoleVariable = "ORVANE_STAMP_TEST_ROLE";
const char* const kStopVariable = "ORVANE_STAMP_TEST_STOP";
const char* const kStampVariable = "ORVANE_STAMP_TEST_STAMP";

std::string StampText(const ProcessStamp& stamp) {
  return std::to_string(stamp.process_id) + " " + std::to_string(stamp.start_time);
}

std::optional<ProcessStamp> ParseStamp(const std::string& text) {
  unsigned id = 0;
  unsigned long long start = 0;
  if (std::sscanf(text.c_str(), "%u %llu", &id, &start) != 2) return std::nullopt;
  return ProcessStamp{id, start};
}

// Starts this program in a role, without waiting unless asked; the role's
// settings are handed on by the environment, set for the start only.
void StartInRole(TProcess& process, const std::string& role, const std::string& stop,
                 const std::string& stamp_file = "") {
  const ScopedVariable role_variable(kRoleVariable, role.c_str());
  const ScopedVariable stop_variable(kStopVariable, stop.c_str());
  const ScopedVariable stamp_variable(kStampVariable, stamp_file.c_str());
  process.Executable = ThisProgram();
  process.Execute();
}

// --- The roles ---------------------------------------------------------------

[[noreturn]] void ActAsSleeper(const std::string& stop) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  const fs::path folder = fs::path(stop).parent_path();
  while (!fs::exists(stop) && fs::exists(folder) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::exit(0);
}

[[noreturn]] void ActAsStarter(const std::string& stop, const std::string& stamp_file) {
  TProcess sleeper;
  sleeper.OnStarted = [&](const ProcessStamp& stamp) {
    std::ofstream(stamp_file) << StampText(stamp);
  };
  StartInRole(sleeper, "sleeper", stop);
  std::exit(0);  // without waiting for the sleeper
}

bool ActRoleIfGiven() {
  const std::string role = EnvironmentVariable(kRoleVariable);
  if (role == "sleeper") ActAsSleeper(EnvironmentVariable(kStopVariable));
  if (role == "starter") {
    ActAsStarter(EnvironmentVariable(kStopVariable), EnvironmentVariable(kStampVariable));
  }
  return false;
}

const bool kRoleActed = ActRoleIfGiven();

// --- The tests ---------------------------------------------------------------

// Ends a process by its id, as a user or the system may.
void KillById(std::uint32_t process_id) {
#ifdef _WIN32
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, process_id);
  ASSERT_NE(process, nullptr);
  EXPECT_NE(::TerminateProcess(process, 9), FALSE);
  ::CloseHandle(process);
#else
  ASSERT_EQ(::kill(static_cast<pid_t>(process_id), SIGKILL), 0);
#endif
}

// Takes a child that has ended off the system's list (POSIX); on Windows
// the process object goes with the last handle.
void Reap(std::uint32_t process_id) {
#ifdef _WIN32
  (void)process_id;
#else
  int status = 0;
  ::waitpid(static_cast<pid_t>(process_id), &status, 0);
#endif
}

// True when the stamp reads as ended within the patience: a killed process
// takes a moment to end.
bool ReadsAsEnded(const ProcessStamp& stamp) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (MayStillBeRunning(stamp)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class ProcessStampTest : public ::testing::Test {
 protected:
  void TearDown() override {
    SetFaultPlan({});
    // A sleeper still waiting ends now.
    WriteText(stop_, "stop");
  }
  TempFolder temp_;
  std::string stop_ = temp_ / "stop";
};

TEST_F(ProcessStampTest, ChildRunsUntilKilledByItsIdThenReadsAsEnded) {
  ASSERT_FALSE(kRoleActed);
  std::optional<ProcessStamp> stamp;
  TProcess child;
  child.OnStarted = [&](const ProcessStamp& started) { stamp = started; };
  StartInRole(child, "sleeper", stop_);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->process_id, child.ProcessID());
  EXPECT_NE(stamp->start_time, 0U);
  EXPECT_EQ(StampOfProcess(child.ProcessID()), stamp) << "the system tells the same later";
  EXPECT_TRUE(MayStillBeRunning(*stamp));

  KillById(stamp->process_id);
  EXPECT_TRUE(ReadsAsEnded(*stamp)) << "ended, though not yet reaped";
  EXPECT_EQ(StampOfProcess(stamp->process_id), std::nullopt);
  Reap(stamp->process_id);
  EXPECT_FALSE(MayStillBeRunning(*stamp)) << "reaped: no process has the id";
}

TEST_F(ProcessStampTest, ProcessHoldingTheIdWithAnotherStartTimeIsAnother) {
  std::optional<ProcessStamp> stamp;
  TProcess child;
  child.OnStarted = [&](const ProcessStamp& started) { stamp = started; };
  StartInRole(child, "sleeper", stop_);
  ASSERT_TRUE(stamp.has_value());
  // The id handed to a new process: the stamp of the old one names the id
  // with the old one's start time.
  const struct {
    const char* what;
    ProcessStamp stamp;
    bool running;
  } cases[] = {
      {"the child's own", *stamp, true},
      {"started later", {stamp->process_id, stamp->start_time + 1}, false},
      {"started earlier", {stamp->process_id, stamp->start_time - 1}, false},
      {"start time not known", {stamp->process_id, 0}, true},
      {"no process", {0, stamp->start_time}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MayStillBeRunning(c.stamp), c.running) << c.what;
  }
  WriteText(stop_, "stop");
  EXPECT_TRUE(ReadsAsEnded(*stamp));
  Reap(stamp->process_id);
}

TEST_F(ProcessStampTest, StampStaysMeaningfulAfterItsStarterHasEnded) {
  // The starter ends as soon as its sleeper is started.
  const std::string stamp_file = temp_ / "stamp";
  TProcess starter;
  starter.AddOption(TProcessOption::poWaitOnExit);
  StartInRole(starter, "starter", stop_, stamp_file);
  ASSERT_EQ(starter.ExitCode(), 0);
  const std::optional<ProcessStamp> stamp = ParseStamp(ReadText(stamp_file));
  ASSERT_TRUE(stamp.has_value());
  EXPECT_TRUE(MayStillBeRunning(*stamp)) << "the sleeper outlives its starter";
  WriteText(stop_, "stop");
  EXPECT_TRUE(ReadsAsEnded(*stamp)) << "and is seen to end by a process that did not start it";
}

TEST_F(ProcessStampTest, StampIsHandedOverBeforeTheWait) {
  std::optional<ProcessStamp> stamp;
  bool running_when_handed = false;
  TProcess child;
  child.AddOption(TProcessOption::poWaitOnExit);
  child.OnStarted = [&](const ProcessStamp& started) {
    stamp = started;
    running_when_handed = MayStillBeRunning(started);
    WriteText(stop_, "stop");  // only now may the child end
  };
  StartInRole(child, "sleeper", stop_);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_TRUE(running_when_handed);
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_EQ(stamp->process_id, child.ProcessID());
  EXPECT_FALSE(MayStillBeRunning(*stamp)) << "waited for";
}

TEST_F(ProcessStampTest, FailureInTheCallbackLeavesWithoutWaiting) {
  std::optional<ProcessStamp> stamp;
  TProcess child;
  child.AddOption(TProcessOption::poWaitOnExit);
  child.OnStarted = [&](const ProcessStamp& started) {
    stamp = started;
    throw std::runtime_error("cannot record the stamp");
  };
  EXPECT_THROW(StartInRole(child, "sleeper", stop_), std::runtime_error);
  ASSERT_TRUE(stamp.has_value());
  EXPECT_TRUE(MayStillBeRunning(*stamp)) << "the process goes on";
  WriteText(stop_, "stop");
  EXPECT_TRUE(ReadsAsEnded(*stamp));
  Reap(stamp->process_id);
}

TEST_F(ProcessStampTest, LooksThatFailSayRunningAndLeaveTheLaunchAsItWas) {
  std::optional<ProcessStamp> stamp;
  TProcess child;
  child.AddOption(TProcessOption::poWaitOnExit);
  child.OnStarted = [&](const ProcessStamp& started) {
    stamp = started;
    WriteText(stop_, "stop");
  };
  // The stamp's look is the launch's first operation of the seam.
  SetFaultPlan({FaultMode::kFailOperation, 1});
  StartInRole(child, "sleeper", stop_);
  SetFaultPlan({});
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(stamp->process_id, child.ProcessID());
  EXPECT_EQ(stamp->start_time, 0U) << "not known";
  EXPECT_EQ(child.ExitCode(), 0);

  // A stamp that reads as ended reads as running when the look fails.
  const ProcessStamp ended{child.ProcessID(), 1};
  ASSERT_FALSE(MayStillBeRunning(ended));
  SetFaultPlan({FaultMode::kFailOperation, 1});
  EXPECT_TRUE(MayStillBeRunning(ended));
  SetFaultPlan({FaultMode::kFailOperation, 1});
  EXPECT_EQ(StampOfProcess(child.ProcessID()), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
