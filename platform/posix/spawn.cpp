// The POSIX implementation of the process primitives: posix_spawn and
// waitpid. It must contain only POSIX-specific code.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/posix/posix_path.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/signals.h"
#include "platform/process.h"

extern char** environ;  // NOLINT: declared by POSIX, not by any header

namespace orvane::platform {

namespace {

// A process ended by a signal reports, as a shell would, 128 plus the signal.
constexpr int kSignalExitBase = 128;

[[noreturn]] void RaiseLaunchFailure(const std::string& command_line, int code) {
  RaiseWithCode(EProcess(Format("Failed to execute %s : %d", {command_line, code})), code);
}

bool NamesAPath(const std::string& program) {
  return program.find_first_of("\\/") != std::string::npos;
}

// A program taken out of a zip archive carries no execute bit: give it one
// for its owner. Then make sure it can run, so that a missing or unusable
// program fails here with the system's reason, whatever the C library's
// posix_spawn reports for a failed exec. Returns 0 or an errno value.
int PrepareProgram(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EACCES;
  if ((st.st_mode & S_IXUSR) == 0) {
    ::chmod(path.c_str(), (st.st_mode & 07777) | S_IXUSR);  // refused: access() says so
  }
  return ::access(path.c_str(), X_OK) == 0 ? 0 : errno;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return kSignalExitBase + WTERMSIG(status);
  return 0;
}

// The signals a started program gets their default handling of, whatever
// this process does with them meanwhile; and an empty signal mask.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes_, &defaults);
    ::posix_spawnattr_setsigmask(&attributes_, &none);
    ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  [[nodiscard]] const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

// Lets the next program started inherit one descriptor, for as long as the
// object lives: every descriptor of ours is close-on-exec, this one too
// once the start is over.
class InheritedForTheStart {
 public:
  explicit InheritedForTheStart(std::intptr_t native) : fd_(static_cast<int>(native)) {
    if (fd_ < 0) return;
    flags_ = ::fcntl(fd_, F_GETFD);
    if (flags_ < 0 || ::fcntl(fd_, F_SETFD, flags_ & ~FD_CLOEXEC) != 0) error_ = errno;
  }
  ~InheritedForTheStart() {
    if (fd_ >= 0 && flags_ >= 0) ::fcntl(fd_, F_SETFD, flags_);
  }
  InheritedForTheStart(const InheritedForTheStart&) = delete;
  InheritedForTheStart& operator=(const InheritedForTheStart&) = delete;
  // 0, or the errno value of a descriptor that could not be handed on.
  [[nodiscard]] int Error() const { return error_; }

 private:
  int fd_;
  int flags_ = -1;
  int error_ = 0;
};

int WaitForEnd(pid_t pid) {
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // A wait that fails returns at once; the process is left as it is.
  return waited == pid ? ExitCodeOf(status) : 0;
}

}  // namespace

StartedProcess StartProcess(const std::string& executable, const std::string& parameters, bool wait,
                            std::intptr_t inherited_handle, const ProcessStartedCallback& started) {
  const std::string command_line = executable + parameters;
  // The executable is one path, never split again: quotes or spaces inside it
  // (a temporary folder named my"tmp) stay part of the name.
  std::string program = WithoutSurroundingQuotes(executable);
  if (program.find_first_not_of(" \t") == std::string::npos) {
    RaiseLaunchFailure(command_line, ENOENT);
  }
  const bool is_path = NamesAPath(program);
  if (is_path) {
    program = ResolveExisting(program);
    if (const int code = PrepareProgram(program); code != 0) RaiseLaunchFailure(command_line, code);
  }
  std::vector<std::string> words = SplitCommandLine(parameters);
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const SpawnAttributes attributes;
  StartedProgramSignals signals;
  pid_t pid = 0;
  int result = 0;
  {
    const InheritedForTheStart inherited(inherited_handle);
    if (inherited.Error() != 0) RaiseLaunchFailure(command_line, inherited.Error());
    // A bare name is looked up in PATH; a path is used as it is.
    result = is_path
                 ? ::posix_spawn(&pid, argv[0], nullptr, attributes.Get(), argv.data(), environ)
                 : ::posix_spawnp(&pid, argv[0], nullptr, attributes.Get(), argv.data(), environ);
  }
  if (result != 0) RaiseLaunchFailure(command_line, result);
  signals.Started(pid);

  const auto process_id = static_cast<std::uint32_t>(pid);
  if (started) {
    // The start time was set when the child was made, before posix_spawn
    // returned, and is there to read until the child is reaped below, also
    // when the child has ended already.
    started(StampOfChild(process_id).value_or(ProcessStamp{process_id, 0}));
  }
  StartedProcess process;
  process.process_handle = pid;
  process.process_id = process_id;
  if (wait) process.exit_code = WaitForEnd(pid);
  return process;
}

void CloseProcessHandles(StartedProcess& process) {
  // A pid is no handle: nothing to close. The process goes on.
  process.process_handle = -1;
  process.thread_handle = -1;
}

}  // namespace orvane::platform
