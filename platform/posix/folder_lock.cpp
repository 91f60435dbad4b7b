// The POSIX implementation of the folder lock: flock on a descriptor of the
// folder itself. Such a lock belongs to the open file description, excludes
// every other process of the machine whatever its user, and goes with the
// process. It must contain only POSIX-specific code.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/posix/posix_identity.h"
#include "platform/posix/posix_path.h"

namespace orvane::platform {

namespace {

// Compared in the caller's form: a full identity also tells the folder from
// one made again at the same place with the old inode number.
bool IsFolderOfIdentity(int fd, const FileIdentity& identity) {
  if (identity.lasting) {
    FileIdentity full;
    return ReadFullIdentity(fd, "", true, full) == 0 && full == identity;
  }
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == identity.volume &&
         static_cast<std::uint64_t>(st.st_ino) == identity.index;
}

}  // namespace

FolderLock::FolderLock(const std::string& folder, const FileIdentity& identity) {
  if (FaultInjected()) {
    errno = EIO;
    return;
  }
  const int fd = ::open(ToPosixSeparators(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // The folder must still be the one the caller identified: a name swapped
  // meanwhile would lock some other folder.
  if (!IsFolderOfIdentity(fd, identity)) {
    ::close(fd);
    errno = ESTALE;
    return;
  }
  native_ = fd;
}

FolderLock::~FolderLock() {
  Close();
}

bool FolderLock::TryLock() {
  if (native_ < 0) return false;
  if (FaultInjected()) {
    errno = EIO;
    return false;
  }
  while (::flock(static_cast<int>(native_), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  held_ = true;
  return true;
}

bool FolderLock::IsBusy(int code) {
  return code == EWOULDBLOCK;
}

// Kept beside the folder lock's: both say what "held by someone else" is.
bool LockFile::IsBusy(int code) {
  return code == EAGAIN || code == EACCES;
}

void FolderLock::Close() {
  if (native_ < 0) return;
  // Closing the descriptor lets go of the lock.
  ::close(static_cast<int>(native_));
  native_ = -1;
  held_ = false;
}

}  // namespace orvane::platform
