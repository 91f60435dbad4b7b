// The POSIX implementation of advisory file locks: open-file-description
// locks on one byte per slot (F_OFD_SETLK), which belong to the open file
// like flock's and cover a byte range like fcntl's. It must contain only
// POSIX-specific code.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/posix/posix_path.h"

namespace orvane::platform {

namespace {

int ToFd(std::intptr_t native) {
  return static_cast<int>(native);
}

struct flock SlotRange(unsigned slot, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(slot);
  range.l_len = 1;
  range.l_pid = 0;  // required by open-file-description locks
  return range;
}

// The lock file lies in the temporary folder, where other users may create
// names too: a link is never followed (O_NOFOLLOW), a FIFO never blocks the
// open (O_NONBLOCK), and the file must be this user's own regular file.
int OpenOwnLockFile(const std::string& path) {
  const int fd = ::open(ResolveForCreation(path).c_str(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

}  // namespace

LockFile::LockFile(const std::string& path) {
  if (FaultInjected()) return;
  native_ = OpenOwnLockFile(path);
}

LockFile::~LockFile() {
  Close();
}

bool LockFile::IsOpen() const {
  return native_ >= 0;
}

bool LockFile::Lock(unsigned slot, bool exclusive, bool wait) {
  if (!IsOpen() || slot >= kSlots) return false;
  // The old lock goes first, as on Windows, where locks do not convert.
  Unlock(slot);
  struct flock range = SlotRange(slot, exclusive ? F_WRLCK : F_RDLCK);
  for (;;) {
    if (::fcntl(ToFd(native_), wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) {
      locked_[slot] = true;
      return true;
    }
    // A signal handled meanwhile does not end the wait: the holders are
    // other launchers, which keep a lock only for moments.
    if (errno != EINTR) return false;
  }
}

void LockFile::Unlock(unsigned slot) {
  if (!IsOpen() || slot >= kSlots || !locked_[slot]) return;
  struct flock range = SlotRange(slot, F_UNLCK);
  ::fcntl(ToFd(native_), F_OFD_SETLK, &range);
  locked_[slot] = false;
}

void LockFile::Close() {
  if (!IsOpen()) return;
  // Closing the last descriptor of the open file releases every lock on it.
  ::close(ToFd(native_));
  native_ = -1;
  for (bool& held : locked_) held = false;
}

}  // namespace orvane::platform
