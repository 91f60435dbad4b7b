// Waiting for a lock that another launcher holds: never for ever, and never
// deaf to a request to stop.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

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

// Calls try_lock until it gives true. Raises EInterrupted at once when a
// signal asks the launcher to stop (with kStopWaiting), and EInOutError "The
// lock "%s" has been held by another launcher for %d seconds" once the limit
// has passed. try_lock raises itself when the system refuses the lock.
void WaitForLock(const std::function<bool()>& try_lock, const std::string& lock_name,
                 OnSignal on_signal);

}  // namespace orvane
