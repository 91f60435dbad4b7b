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

// What a file made for the user gets when there is no file of theirs to
// take the bits from: the owner's alone.
constexpr mode_t kOwnerOnly = 0600;

// Sets the permission bits of a regular file this process made. Through a
// descriptor of the name itself, never through a link put in its place; the
// owner stays as it is.
bool SetModeBits(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  bool set = false;
  if (::fstat(fd, &st) != 0) {
    set = false;
  } else if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
  } else {
    set = ::fchmod(fd, mode & 07777) == 0;
  }
  const int code = errno;
  ::close(fd);
  errno = code;
  return set;
}

// Gives the new file the permission bits of the file it replaces, so that a
// file the user kept private stays private. Nothing to do when there is no
// old file, or the name is a link (the rename replaces the link).
bool TakeOverPermissions(const std::string& from, const std::string& to) {
  struct stat old_file {};
  if (::lstat(to.c_str(), &old_file) != 0) return errno == ENOENT;
  if (!S_ISREG(old_file.st_mode)) return true;
  return SetModeBits(from, old_file.st_mode);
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

bool SetPermissionsLike(const std::string& path, const std::string& model, PathEncoding encoding) {
  if (FaultInjected()) {
    errno = EIO;
    return false;
  }
  const bool code_page = encoding == PathEncoding::kSystemCodePage;
  mode_t mode = kOwnerOnly;
  struct stat model_file {};
  if (::stat(ResolverFor(code_page)(model).c_str(), &model_file) == 0) {
    if (S_ISREG(model_file.st_mode)) mode = model_file.st_mode;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return false;  // a model that cannot be looked at: its bits are unknown
  }
  return SetModeBits(ResolverFor(code_page)(path), mode);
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
