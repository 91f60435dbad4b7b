/*
 * Waits for a lock that another launcher holds by calling try_lock every 20 ms until it succeeds,
 * a stop signal arrives or the limit passes. The limit is one function-local static that
 * LockWaitLimit, SetLockWaitLimit and WaitForLock share. TakenOrBusy turns one attempt made
 * without waiting into taken, busy or a raised EInOutError, so a try_lock built on it polls while
 * busy and raises at once on any other refusal.
 */
#include "launcher/lock_wait.h"

#include "launcher/failure_words.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace orvane {

namespace {

// Short enough that a signal ends the wait at once, as a person sees it.
constexpr unsigned kPollMilliseconds = 20;
// A wait longer than this is told.
constexpr auto kSilentWait = std::chrono::seconds(1);

// Made on the first call and shared by the whole process, so a limit set once holds for every
// later wait.
std::chrono::milliseconds& Limit() {
  static std::chrono::milliseconds limit = kDefaultLockWaitLimit;
  return limit;
}

void StopIfAsked() {
  if (const int signal = platform::InterruptSignal(); signal != 0) {
    throw EInterrupted(Format("Interrupted by signal %d", {signal}));
  }
}

}  // namespace

std::chrono::milliseconds LockWaitLimit() {
  return Limit();
}

void SetLockWaitLimit(std::chrono::milliseconds limit) {
  Limit() = limit;
}

bool TakenOrBusy(bool taken, bool (*is_busy)(int), std::string_view what, const std::string& path) {
  if (taken) return true;
  // Read right after the failed attempt, before another call can replace the system's last error.
  const int code = platform::LastErrorCode();
  if (is_busy(code)) return false;
  throw EInOutError(Format("Cannot lock %s \"%s\" : %s",
                           {what, platform::DisplayPath(path), platform::SystemErrorText(code)}),
                    code);
}

void WaitForLock(const std::function<bool()>& try_lock, const std::string& lock_name,
                 OnSignal on_signal, const LockWaitWords& words) {
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    // Checked before each attempt, so a stop request ends the wait even when the lock would now be
    // free.
    if (on_signal == OnSignal::kStopWaiting) StopIfAsked();
    if (try_lock()) return;
    const auto waited = std::chrono::steady_clock::now() - start;
    // Told only once per wait; the limit is shown in whole seconds, truncated, so 120000 ms reads
    // "at most 120 seconds".
    if (!told && waited >= kSilentWait) {
      // A wait the person can see should not look like a hang.
      platform::TellWhileWaiting("waiting for another orvane launcher that is using " + words.held +
                                 " (at most " + std::to_string(Limit().count() / 1000) +
                                 " seconds)");
      told = true;
    }
    // Tested after an attempt, so the lock is tried at least once even with a limit of zero.
    if (waited >= Limit()) {
      // Truncated to whole seconds: a wait of 120019 ms is reported as 120 seconds.
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
      ELockWaitTimeout failure(
          Format("The lock \"%s\" has been held by another launcher for %d seconds",
                 {platform::DisplayPath(lock_name), static_cast<long long>(seconds)}),
          0);
      // Explained here so that a WithWords around the wait leaves these words as they are.
      ExplainFailure(failure,
                     {Format("Another orvane launcher has kept %s busy for %d seconds",
                             {words.held, static_cast<long long>(seconds)}),
                      words.changed,
                      "Wait until the other launcher and the application it started are done "
                      "(or close that application), then start again"});
      throw failure;
    }
    platform::SleepMilliseconds(kPollMilliseconds);
  }
}

}  // namespace orvane
