// The POSIX implementation of atomic replacement and flushing. It must
// contain only POSIX-specific code.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/posix/posix_path.h"

namespace orvane::platform {

namespace {

// Gives the new file the permission bits of the file it replaces, so that a
// file the user kept private stays private. The new file is the user's own,
// made by this process; its owner stays as it is. Nothing to do when there
// is no old file, or the name is a link (the rename replaces the link).
bool TakeOverPermissions(const std::string& from, const std::string& to) {
  struct stat old_file {};
  if (::lstat(to.c_str(), &old_file) != 0) return errno == ENOENT;
  if (!S_ISREG(old_file.st_mode)) return true;
  const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const bool taken = ::fchmod(fd, old_file.st_mode & 07777) == 0;
  const int code = errno;
  ::close(fd);
  errno = code;
  return taken;
}

}  // namespace

bool ReplaceFile(const std::string& from, const std::string& to, PathEncoding encoding) {
  if (FaultInjected()) return false;
  const bool code_page = encoding == PathEncoding::kSystemCodePage;
  const std::string source = ResolverFor(code_page)(from);
  const std::string target = CreationResolverFor(code_page)(to);
  if (!TakeOverPermissions(source, target)) return false;
  // rename() replaces the target atomically within one file system.
  return std::rename(source.c_str(), target.c_str()) == 0;
}

bool FlushFolderToDisk(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return false;
  // A rename is kept by the folder that holds the name.
  const std::string native = ResolverFor(encoding == PathEncoding::kSystemCodePage)(path);
  const std::size_t cut = native.rfind('/');
  const std::string folder = cut == std::string::npos ? "." : native.substr(0, cut + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

bool FlushFileToDisk(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return false;
  // fsync works on the file, whichever descriptor names it.
  const std::string native = ResolverFor(encoding == PathEncoding::kSystemCodePage)(path);
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  return flushed;
}

}  // namespace orvane::platform
