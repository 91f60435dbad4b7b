// The POSIX implementation of process stamps: /proc/<pid>/stat tells a
// process's start time and whether it has ended, kill(pid, 0) whether any
// process has the id. It must contain only POSIX-specific code.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/posix/posix_process.h"

namespace orvane::platform {

namespace {

// The fields of /proc/<pid>/stat after the command name, counted from the
// state (field 3): the start time is field 22.
constexpr int kStartTimeAfterState = 22 - 3;

// What /proc says of one process.
struct ProcessStatus {
  char state = 0;  // 'R', 'S', ...; 'Z' and 'X' for a process that has ended
  std::uint64_t start_time = 0;
};

enum class Look { kFound, kNoFile, kFailed };

// Reads /proc/<pid>/stat whole: a few hundred bytes.
Look ReadStatusText(std::uint32_t process_id, std::string& text) {
  const std::string path = "/proc/" + std::to_string(process_id) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ESRCH ? Look::kNoFile : Look::kFailed;
  char buffer[1024];
  ssize_t n = 0;
  for (;;) {
    n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  const int code = errno;
  ::close(fd);
  // A process that ends between the open and the read leaves nothing to read.
  if (n < 0) return code == ESRCH ? Look::kNoFile : Look::kFailed;
  return Look::kFound;
}

// The command name (field 2) is in parentheses and may hold anything, a ")"
// or a space included: the fields after it start after its last ")".
bool ParseStatus(const std::string& text, ProcessStatus& status) {
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  std::size_t at = close + 2;
  status.state = text[at];
  for (int field = 0; field < kStartTimeAfterState; ++field) {
    at = text.find(' ', at);
    if (at == std::string::npos) return false;
    ++at;
  }
  char* end = nullptr;
  const unsigned long long start = std::strtoull(text.c_str() + at, &end, 10);
  if (end == text.c_str() + at || (*end != ' ' && *end != '\n' && *end != '\0')) return false;
  status.start_time = start;
  return true;
}

Look LookAtProcess(std::uint32_t process_id, ProcessStatus& status) {
  std::string text;
  const Look look = ReadStatusText(process_id, text);
  if (look != Look::kFound) return look;
  return ParseStatus(text, status) ? Look::kFound : Look::kFailed;
}

bool HasEnded(char state) {
  return state == 'Z' || state == 'X';
}

// True only when the system says that no process has the id: where /proc
// is missing, a missing file there says nothing.
bool NoProcessHasId(std::uint32_t process_id) {
  return ::kill(static_cast<pid_t>(process_id), 0) != 0 && errno == ESRCH;
}

bool IsProcessId(std::uint32_t process_id) {
  // kill() takes 0 and negative numbers for process groups.
  return process_id != 0 && process_id <= static_cast<std::uint32_t>(INT_MAX);
}

}  // namespace

std::optional<ProcessStamp> StampOfChild(std::uint32_t process_id) {
  if (FaultInjected()) return std::nullopt;
  ProcessStatus status;
  if (!IsProcessId(process_id) || LookAtProcess(process_id, status) != Look::kFound) {
    return std::nullopt;
  }
  return ProcessStamp{process_id, status.start_time};
}

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(::getpid());
}

std::optional<ProcessStamp> StampOfProcess(std::uint32_t process_id) {
  if (FaultInjected()) return std::nullopt;
  ProcessStatus status;
  if (!IsProcessId(process_id) || LookAtProcess(process_id, status) != Look::kFound ||
      HasEnded(status.state)) {
    return std::nullopt;
  }
  return ProcessStamp{process_id, status.start_time};
}

bool MayStillBeRunning(const ProcessStamp& stamp) {
  if (!IsProcessId(stamp.process_id)) return false;
  if (FaultInjected()) return true;
  ProcessStatus status;
  switch (LookAtProcess(stamp.process_id, status)) {
    case Look::kFound:
      if (HasEnded(status.state)) return false;
      return stamp.start_time == 0 || status.start_time == stamp.start_time;
    case Look::kNoFile:
      return !NoProcessHasId(stamp.process_id);
    case Look::kFailed:
      break;
  }
  return true;
}

}  // namespace orvane::platform
