#include "launcher/run_sequence.h"

#include <cstdio>
#include <new>

#include "launcher/failure_words.h"
#include "launcher/start_path.h"
#include "launcher/work_folder.h"
#include "payload/resource_registry.h"
#include "platform/backtrace.h"
#include "platform/errors.h"
#include "platform/failure_box.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace orvane {

namespace {

// A signal that asked the launcher to stop while it did its own work ends
// the run at the next safe point: before the inner application starts, or
// once the results are back.
void StopIfInterrupted() {
  if (const int signal = platform::InterruptSignal(); signal != 0) {
    throw EInterrupted(Format("Interrupted by signal %d", {signal}));
  }
}

void LaunchInnerApplication(WorkFolderUse& work, const std::string& argument,
                            const std::string& program) {
  platform::TProcess process;
  process.Parameters.push_back(argument);
  process.Executable = "\"" + program + "\"";
  process.AddOption(platform::TProcessOption::poWaitOnExit);
  try {
    // The application holds W as long as it runs, also past this launcher.
    // This launcher's copy of the hold goes before a start that failed is
    // undone, so that it does not count as someone else in W.
    const platform::InheritedSlotHold hold = work.HoldForApplication();
    process.InheritedHandle = hold.Native();
    // W's record names the application among W's users as soon as it
    // exists, so that W counts as in use while it runs, whatever becomes
    // of the lock file it holds.
    process.OnStarted = [&](const platform::ProcessStamp& stamp) {
      work.NoteApplicationStarted(stamp);
    };
    process.Execute();
  } catch (EProcess& e) {
    work.ApplicationDidNotStart();
    ExplainFailedStart(e, program, work.WorkFolder());
    ExplainFailure(e,
                   {"The application " + Quoted(program) + " could not be started", kNothingChanged,
                    "Start again; if it fails again, download or copy the program again"});
    throw;
  }
}

std::string AddressText(std::uintptr_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "$%08llX",
                static_cast<unsigned long long>(platform::ImageOffset(address)));
  return text;
}

}  // namespace

void RunSequence() {
  const std::string launcher_folder = platform::CurrentFolder() + "\\";
  const std::string temp_folder = platform::TempFolder();
  // A work folder the application could not be started from is refused
  // before anything is written.
  CheckStartFromTemporaryFolder(temp_folder, launcher_folder);
  // Entering, returning and leaving follow the protocol that lets several
  // launchers share the work folder; leaving happens however the run ends.
  WorkFolderUse work(launcher_folder, temp_folder);
  try {
    const std::string argument = work.Enter();
    StopIfInterrupted();
    LaunchInnerApplication(work, argument,
                           InnerExecutablePath(work.WorkFolder(), temp_folder, launcher_folder));
    work.ReturnResults();
    // Once every result is back, a signal changes nothing: the run is done.
    work.Leave();
  } catch (EInterrupted& e) {
    work.Leave();
    ExplainFailure(e, {"The launcher was asked to stop before it was done",
                       work.WhatBecameOfResults(), "Start it again when you want to"});
    work.AddKeptResultsTo(e);
    throw;
  } catch (Exception& e) {
    work.Leave();
    ExplainFailure(e, {"The launcher could not finish its work", work.WhatBecameOfResults(),
                       "Start again; if it fails again, keep these details for whoever gave you "
                       "the program"});
    // Results kept aside (this run's, or earlier sessions') are named in
    // whatever failure ends the run.
    work.AddKeptResultsTo(e);
    throw;
  }
  work.ReportKeptResults();
}

std::string UnhandledFailureText(const std::exception_ptr& failure) {
  std::string class_name = "Exception";
  std::string message;
  std::vector<std::uintptr_t> frames;
  try {
    std::rethrow_exception(failure);
  } catch (const Exception& e) {
    class_name = e.ClassName();
    message = e.Message();
    frames = e.Frames();
  } catch (const std::bad_alloc&) {
    class_name = "EOutOfMemory";
    message = "Out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown failure";
  }
  if (frames.empty()) frames = platform::CaptureBacktrace();
  std::string text = "An unhandled exception occurred at ";
  text += frames.empty() ? "$00000000" : AddressText(frames.front());
  text += " :\n" + class_name + " : " + message + "\n";
  for (const std::uintptr_t frame : frames) text += "  " + AddressText(frame) + "\n";
  text += "\n";
  return text;
}

int RunLauncherProgram(void (*register_payload)()) {
  platform::FailureBox box;
  int exit_code = kExitSuccess;
  try {
    try {
      register_payload();
    } catch (Exception& e) {
      ExplainFailure(e, {"This program file is damaged: the application it carries does not "
                         "check out",
                         kNothingChanged,
                         "Download or copy the program again (a copy cut short on its way, or "
                         "changed after it was signed, does this), then start it again"});
      throw;
    }
    RunSequence();
  } catch (...) {
    box.Write(UnhandledFailureText(std::current_exception()));
    exit_code = kExitFailure;
  }
  DestroyResourceRegistry();
  box.Flush();
  return exit_code;
}

}  // namespace orvane
