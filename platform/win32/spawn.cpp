// The Win32 implementation of the process primitives: CreateProcessW and
// WaitForSingleObject. It must contain only Win32-specific code.

#include <vector>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/win32/scoped_handle.h"
#include "platform/win32/win32_process.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

namespace {

void CloseNative(std::intptr_t& native) {
  win32::ScopedKernelHandle(win32::ToHandle(native)).Reset();
  native = -1;
}

// Lets the next program started inherit one handle, for as long as the
// object lives: no handle of ours is inheritable, this one neither once the
// start is over.
class InheritedForTheStart {
 public:
  explicit InheritedForTheStart(std::intptr_t native) : handle_(win32::ToHandle(native)) {
    if (native == -1) return;
    if (::SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) == FALSE) {
      error_ = ::GetLastError();
    } else {
      set_ = true;
    }
  }
  ~InheritedForTheStart() {
    if (set_) ::SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, 0);
  }
  InheritedForTheStart(const InheritedForTheStart&) = delete;
  InheritedForTheStart& operator=(const InheritedForTheStart&) = delete;
  // 0, or the system's code for a handle that could not be handed on.
  [[nodiscard]] DWORD Error() const { return error_; }

 private:
  HANDLE handle_;
  bool set_ = false;
  DWORD error_ = 0;
};

// The stamp of a process just started, from the handle CreateProcessW gave:
// its id goes to no other process while the handle is held. A look the
// fault seam fails leaves the start time out, as StampOfProcess would.
ProcessStamp StampOfStarted(HANDLE process, DWORD process_id) {
  ProcessStamp stamp{process_id, 0};
  if (FaultInjected()) return stamp;
  win32::CreationTimeOf(process, stamp.start_time);
  return stamp;
}

[[noreturn]] void RaiseLaunchFailure(const std::string& command_line, DWORD code) {
  RaiseWithCode(
      EProcess(Format("Failed to execute %s : %d", {command_line, static_cast<unsigned>(code)})),
      static_cast<int>(code));
}

}  // namespace

StartedProcess StartProcess(const std::string& executable, const std::string& parameters, bool wait,
                            std::intptr_t inherited_handle, const ProcessStartedCallback& started) {
  const std::string command_line = executable + parameters;
  // CreateProcessW may write into the command line: it gets a copy of its own.
  std::wstring wide = win32::Widen(command_line);
  std::vector<wchar_t> writable(wide.begin(), wide.end());
  writable.push_back(L'\0');

  // No program path (the system takes the first, quoted word of the command
  // line), handles inherited, the environment and the current folder the
  // launcher's own, and no wishes about the window.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  {
    const InheritedForTheStart inherited(inherited_handle);
    if (inherited.Error() != 0) RaiseLaunchFailure(command_line, inherited.Error());
    if (::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                         nullptr, nullptr, &startup, &info) == FALSE) {
      RaiseLaunchFailure(command_line, ::GetLastError());
    }
  }
  win32::ScopedKernelHandle process(info.hProcess);
  win32::ScopedKernelHandle thread(info.hThread);

  if (started) started(StampOfStarted(process.Get(), info.dwProcessId));

  StartedProcess result;
  result.process_id = info.dwProcessId;
  // A wait that fails returns at once; the process is left as it is.
  if (wait && ::WaitForSingleObject(process.Get(), INFINITE) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    if (::GetExitCodeProcess(process.Get(), &exit_code) != FALSE) {
      result.exit_code = static_cast<int>(exit_code);
    }
  }
  result.process_handle = win32::FromHandle(process.Release());
  result.thread_handle = win32::FromHandle(thread.Release());
  return result;
}

void CloseProcessHandles(StartedProcess& process) {
  // Closing the handles does not end the process; it goes on.
  CloseNative(process.process_handle);
  CloseNative(process.thread_handle);
}

}  // namespace orvane::platform
