#include "launcher/lock_wait.h"

#include "platform/errors.h"
#include "platform/platform.h"

namespace orvane {

namespace {

// Short enough that a signal ends the wait at once, as a person sees it.
constexpr unsigned kPollMilliseconds = 20;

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
  const int code = platform::LastErrorCode();
  if (is_busy(code)) return false;
  throw EInOutError(Format("Cannot lock %s \"%s\" : %s",
                           {what, platform::DisplayPath(path), platform::SystemErrorText(code)}),
                    code);
}

void WaitForLock(const std::function<bool()>& try_lock, const std::string& lock_name,
                 OnSignal on_signal) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (on_signal == OnSignal::kStopWaiting) StopIfAsked();
    if (try_lock()) return;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited >= Limit()) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
      throw EInOutError(Format("The lock \"%s\" has been held by another launcher for %d seconds",
                               {platform::DisplayPath(lock_name), static_cast<long long>(seconds)}),
                        0);
    }
    platform::SleepMilliseconds(kPollMilliseconds);
  }
}

}  // namespace orvane
