// The POSIX implementation of advisory file locks: open-file-description
// locks on one byte per slot (F_OFD_SETLK), which belong to the open file
// like flock's and cover a byte range like fcntl's. It must contain only
// POSIX-specific code.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/posix/posix_identity.h"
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
  const int fd = ::open(ToPosixSeparators(path).c_str(),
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

[[noreturn]] void RaiseHoldFailure(const std::string& path, int code) {
  throw EInOutError(Format("Cannot hold \"%s\" : %d", {path, code}), code);
}

[[noreturn]] void RaiseExamineFailure(const std::string& path, int code) {
  throw EInOutError(Format("Cannot examine \"%s\" : %d", {path, code}), code);
}

bool SameFile(int first, int second) {
  struct stat a {};
  struct stat b {};
  return ::fstat(first, &a) == 0 && ::fstat(second, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

InheritedSlotHold::~InheritedSlotHold() {
  // Closing this descriptor lets go of the hold in this process; a started
  // program's inherited copy keeps the same open file, and the lock with it.
  if (native_ >= 0) ::close(ToFd(native_));
}

InheritedSlotHold& InheritedSlotHold::operator=(InheritedSlotHold&& other) noexcept {
  if (this != &other) {
    if (native_ >= 0) ::close(ToFd(native_));
    native_ = other.native_;
    other.native_ = -1;
  }
  return *this;
}

LockFile::LockFile(const std::string& path) : path_(path) {
  if (FaultInjected()) {
    errno = EIO;
    return;
  }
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
  if (FaultInjected()) {
    errno = EIO;
    return false;
  }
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
  // A release that fails leaves the lock held until the file is closed.
  if (FaultInjected()) return;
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

InheritedSlotHold LockFile::HoldForStartedProgram(unsigned slot) {
  if (!IsOpen() || slot >= kSlots) RaiseHoldFailure(path_, EBADF);
  if (FaultInjected()) RaiseHoldFailure(path_, EIO);
  // An open file description of its own: its lock is apart from this
  // object's, and stays with whoever has the descriptor. The name is opened
  // again, so it must still be the file this object holds open.
  InheritedSlotHold hold(OpenOwnLockFile(path_));
  if (hold.Native() < 0) RaiseHoldFailure(path_, errno);
  if (!SameFile(ToFd(hold.Native()), ToFd(native_))) RaiseHoldFailure(path_, ESTALE);
  struct flock range = SlotRange(slot, F_RDLCK);
  while (::fcntl(ToFd(hold.Native()), F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) RaiseHoldFailure(path_, errno);
  }
  return hold;
}

FileIdentity LockFile::Identity() const {
  if (!IsOpen()) RaiseExamineFailure(path_, EBADF);
  if (FaultInjected()) RaiseExamineFailure(path_, EIO);
  FileIdentity identity;
  if (const int code = ReadFullIdentity(ToFd(native_), "", true, identity); code != 0) {
    RaiseExamineFailure(path_, code);
  }
  return identity;
}

bool LockFile::PathStillNamesIt() const {
  const FileIdentity held = Identity();
  if (FaultInjected()) RaiseExamineFailure(path_, EIO);
  // The name itself, not what a link put in its place leads to: a link is
  // another entry, even one that leads to the held file.
  FileIdentity named;
  const int code = ReadFullIdentity(AT_FDCWD, ToPosixSeparators(path_).c_str(), false, named);
  if (code == ENOENT || code == ENOTDIR) return false;
  if (code != 0) RaiseExamineFailure(path_, code);
  // While the file is held open its inode cannot go to another file, so
  // even the plain form would tell; the full one is compared all the same.
  return named == held;
}

bool LockFile::Refresh() {
  if (!IsOpen()) {
    errno = EBADF;
    return false;
  }
  if (FaultInjected()) {
    errno = EIO;
    return false;
  }
  // Both times: cleaners judge by the access time (tmpreaper) or by the
  // latest of the three (systemd-tmpfiles); the change time follows.
  return ::futimens(ToFd(native_), nullptr) == 0;
}

}  // namespace orvane::platform
