// Signals of the POSIX implementation: what the program does with SIGINT,
// SIGQUIT, SIGTERM and SIGHUP, during its own work and while a program it
// started runs.
#pragma once

#include <sys/types.h>

#include <csignal>

namespace orvane::platform {

// Start-up: the four signals are caught from now on; one that arrives while
// the program does its own work is recorded for InterruptSignal.
void InstallInterruptHandlers();

// While a started program runs, as system(3) has it: SIGINT and SIGQUIT are
// ignored (the terminal sends them to the started program too), SIGTERM and
// SIGHUP are passed on to it. Made before the program is started; the
// program itself gets the default handling of all four.
class StartedProgramSignals {
 public:
  StartedProgramSignals();
  ~StartedProgramSignals();
  StartedProgramSignals(const StartedProgramSignals&) = delete;
  StartedProgramSignals& operator=(const StartedProgramSignals&) = delete;

  // The program runs under this process id: a SIGTERM or SIGHUP that came
  // while it was being started is passed on now.
  void Started(pid_t pid);

 private:
  struct sigaction old_interrupt_ {};
  struct sigaction old_quit_ {};
};

}  // namespace orvane::platform
