// The POSIX implementation of the platform's file primitives. It must contain
// only POSIX-specific code.
//
// Paths arrive with "\" or "/" as separators; both become "/". POSIX has no
// code page of its own here: both path encodings reach the system as the
// same bytes, UTF-8 or not.
//
// Note: an open file does not resist deletion on POSIX, unlike on Windows,
// where an open file without delete sharing stops RemoveFolderTree.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/posix/posix_path.h"

namespace orvane::platform {

namespace {

int ToFd(std::intptr_t native) {
  return static_cast<int>(native);
}

// Why an open descriptor is no file to read, as an error code; 0 when it is
// a regular file. A FIFO never ends while a writer holds it, a device such as
// /dev/zero never ends at all, and a folder holds no data of its own.
int RefusalToRead(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return ENXIO;
  return 0;
}

// Closes a descriptor that is not handed out and keeps the reason as the
// error code of the failed open.
File Refuse(int fd, int code) {
  ::close(fd);
  errno = code;
  return File();
}

}  // namespace

std::int64_t File::Read(void* buffer, std::size_t count) {
  if (FaultInjected()) {
    errno = EIO;
    return -1;
  }
  for (;;) {
    const ssize_t n = ::read(ToFd(native_), buffer, count);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

std::int64_t File::Write(const void* buffer, std::size_t count) {
  // A fault may let part of the bytes through before the write fails.
  const bool fault = WriteFaultInjected(count);
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(ToFd(native_), bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? -1 : static_cast<std::int64_t>(done);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fault) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t File::Seek(std::int64_t offset, SeekOrigin origin) {
  if (FaultInjected()) {
    errno = EIO;
    return -1;
  }
  int whence = SEEK_SET;
  if (origin == SeekOrigin::kCurrent) whence = SEEK_CUR;
  if (origin == SeekOrigin::kEnd) whence = SEEK_END;
  return ::lseek(ToFd(native_), static_cast<off_t>(offset), whence);
}

std::int64_t File::Size() {
  if (FaultInjected()) {
    errno = EIO;
    return -1;
  }
  struct stat st {};
  if (::fstat(ToFd(native_), &st) != 0) return -1;
  return st.st_size;
}

std::int64_t File::ModificationTime() {
  if (FaultInjected()) {
    errno = EIO;
    return -1;
  }
  struct stat st {};
  if (native_ == kInvalid || ::fstat(ToFd(native_), &st) != 0) return -1;
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosecondsPerSecond + st.st_mtim.tv_nsec;
}

bool File::Close() {
  if (native_ == kInvalid) return true;
  if (FaultInjected()) {
    ::close(ToFd(Release()));
    errno = EIO;
    return false;
  }
  const int fd = ToFd(Release());
  return ::close(fd) == 0 || errno == EINTR;
}

File OpenFileForReading(const std::string& path, ShareMode /*share*/, PathEncoding encoding) {
  if (FaultInjected()) {
    errno = EIO;
    return File();
  }
  // POSIX has no share modes; the lock that Windows takes with them has no
  // counterpart here. The open does not wait: a FIFO without a writer would
  // block it for good. Nor does it make a terminal ours.
  const PathResolver resolve = ResolverFor(encoding == PathEncoding::kSystemCodePage);
  const int fd = CallOnResolvedPath(path, resolve, [](const std::string& native) {
    return ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  });
  if (fd < 0) return File();
  const int refusal = RefusalToRead(fd);
  if (refusal != 0) return Refuse(fd, refusal);
  // Reads wait for data again, as they do on any regular file.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Refuse(fd, errno);
  return File(fd);
}

File CreateFileForWriting(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) {
    errno = EIO;
    return File();
  }
  const PathResolver resolve = CreationResolverFor(encoding == PathEncoding::kSystemCodePage);
  const int fd = CallOnResolvedPath(path, resolve, [](const std::string& native) {
    return ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  });
  if (fd < 0) return File();
  return File(fd);
}

File CreateNewFile(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) {
    errno = EIO;
    return File();
  }
  // O_EXCL fails on any existing name, a dangling link included.
  const PathResolver resolve = CreationResolverFor(encoding == PathEncoding::kSystemCodePage);
  const int fd = CallOnResolvedPath(path, resolve, [](const std::string& native) {
    return ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  });
  if (fd < 0) return File();
  return File(fd);
}

int LastErrorCode() {
  return errno;
}

}  // namespace orvane::platform
