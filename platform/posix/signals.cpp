// The POSIX implementation of the program's signal handling. It must contain
// only POSIX-specific code.
//
// A handler may only touch values of type sig_atomic_t and call
// async-signal-safe functions (kill). The run sequence looks at the recorded
// signal at its own safe points, so that a Ctrl-C never leaves the work
// folder behind or cuts a result short.

#include "platform/posix/signals.h"

#include <cerrno>

#include "platform/platform.h"

namespace orvane::platform {

namespace {

constexpr int kCaught[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The first signal that asked the program to stop while it did its own work.
volatile std::sig_atomic_t g_interrupt = 0;
// The started program: its pid while it runs, kStarting while it is being
// started, 0 when there is none.
constexpr std::sig_atomic_t kStarting = -1;
volatile std::sig_atomic_t g_started = 0;
// A SIGTERM or SIGHUP that came while the program was being started.
volatile std::sig_atomic_t g_pass_on = 0;

bool IsPassedOn(int signal) {
  return signal == SIGTERM || signal == SIGHUP;
}

void OnSignal(int signal) {
  const int saved_errno = errno;
  const std::sig_atomic_t started = g_started;
  if (started > 0) {
    if (IsPassedOn(signal)) ::kill(static_cast<pid_t>(started), signal);
  } else if (started == kStarting) {
    if (IsPassedOn(signal)) g_pass_on = signal;
  } else if (g_interrupt == 0) {
    g_interrupt = signal;
  }
  errno = saved_errno;
}

void Install(int signal, void (*handler)(int), struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // The program's own work goes on undisturbed: it looks at the recorded
  // signal at its next safe point.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, old);
}

}  // namespace

void InstallInterruptHandlers() {
  for (const int signal : kCaught) Install(signal, OnSignal, nullptr);
}

int InterruptSignal() {
  return g_interrupt;
}

StartedProgramSignals::StartedProgramSignals() {
  g_pass_on = 0;
  g_started = kStarting;
  Install(SIGINT, SIG_IGN, &old_interrupt_);
  Install(SIGQUIT, SIG_IGN, &old_quit_);
}

StartedProgramSignals::~StartedProgramSignals() {
  g_started = 0;
  ::sigaction(SIGINT, &old_interrupt_, nullptr);
  ::sigaction(SIGQUIT, &old_quit_, nullptr);
}

void StartedProgramSignals::Started(pid_t pid) {
  g_started = pid;
  const std::sig_atomic_t pending = g_pass_on;
  if (pending != 0) ::kill(pid, pending);
  g_pass_on = 0;
}

}  // namespace orvane::platform
