// Waiting for a lock that another launcher holds: never for ever, and never
// deaf to a request to stop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace orvane {

// How long a launcher waits for a lock before it gives up. Well above the
// longest moment any launcher holds one: setting up the whole payload on a
// slow disk.
inline constexpr std::chrono::milliseconds kDefaultLockWaitLimit{120'000};

// The limit in force; tests shorten it.
std::chrono::milliseconds LockWaitLimit();
void SetLockWaitLimit(std::chrono::milliseconds limit);

// For a lock tried without waiting: true when it was taken, false when
// someone else holds it (is_busy says so of the system's error code).
// Anything else is a failure of the lock itself: EInOutError "Cannot lock
// <what> "%s" : <the system's reason>".
bool TakenOrBusy(bool taken, bool (*is_busy)(int), std::string_view what, const std::string& path);

// Whether a signal that asks the launcher to stop ends the wait. Before
// anything is written it does; once the application has run, its results
// go back first.
enum class OnSignal { kStopWaiting, kGoOnWaiting };

// What a wait is about, for the person who waits: what the other launcher
// holds ("the work folder "W"", "your folder "L""), and what has become of
// the user's things should the wait run out.
struct LockWaitWords {
  std::string held;
  std::string changed;
};

// A wait that ran out (an EInOutError, as the box names it).
class ELockWaitTimeout : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

// Calls try_lock until it gives true. After a second of waiting it says once
// (on POSIX, on standard error) for whom and why it waits. Raises
// EInterrupted at once when a signal asks the launcher to stop (with
// kStopWaiting), and ELockWaitTimeout, in words, with the detail "The lock
// "%s" has been held by another launcher for %d seconds", once the limit
// has passed. try_lock raises itself when the system refuses the lock.
void WaitForLock(const std::function<bool()>& try_lock, const std::string& lock_name,
                 OnSignal on_signal, const LockWaitWords& words);

}  // namespace orvane
