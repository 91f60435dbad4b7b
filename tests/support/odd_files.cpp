/*
 * Creates unusual file system entries for tests on POSIX systems: a FIFO, a FIFO with a writer
 * held open, a symbolic link to /dev/zero, a bound Unix socket, and a plain folder. SpecialFile
 * makes the entry in its constructor, and for the FIFO with a writer and the socket it keeps the
 * descriptor in held_ until the destructor closes it. Every failure to create one raises
 * std::runtime_error carrying the entry, the path and errno's text. HangGuard arms an alarm for
 * its lifetime so that a test stuck on such an entry ends instead of waiting forever.
 */
#ifndef _WIN32

#include "support/odd_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace orvane::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what, const fs::path& path) {
  throw std::runtime_error("cannot make " + what + " " + path.string() + ": " +
                           std::strerror(errno));
}

void MakeFifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) Fail("the FIFO", path);
}

int BoundSocket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so a name as long as the array is refused; the
  // zero-initialised address supplies that terminator after the copy.
  if (path.native().size() >= sizeof address.sun_path) Fail("a socket with so long a name", path);
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("the socket", path);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    Fail("the socket", path);
  }
  return fd;
}

}  // namespace

const char* SpecialKindName(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kFifo:
      return "Fifo";
    case SpecialKind::kFifoWithWriter:
      return "FifoWithWriter";
    case SpecialKind::kLinkToDevice:
      return "LinkToDevice";
    case SpecialKind::kSocket:
      return "Socket";
    case SpecialKind::kFolder:
      return "Folder";
  }
  // Reached only for a value outside the five enumerators.
  return "Unknown";
}

SpecialFile::SpecialFile(const fs::path& path, SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kFifo:
      MakeFifo(path);
      break;
    case SpecialKind::kFifoWithWriter:
      MakeFifo(path);
      // Read and write: the open does not wait for a reader, and the FIFO
      // keeps a writer that never writes.
      held_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (held_ < 0) Fail("the FIFO's writer", path);
      break;
    case SpecialKind::kLinkToDevice:
      fs::create_symlink("/dev/zero", path);
      break;
    case SpecialKind::kSocket:
      held_ = BoundSocket(path);
      break;
    case SpecialKind::kFolder:
      fs::create_directory(path);
      break;
  }
}

SpecialFile::~SpecialFile() {
  if (held_ >= 0) ::close(held_);
}

HangGuard::HangGuard(unsigned seconds) {
  // SIGALRM's default action ends the process.
  ::alarm(seconds);
}

// alarm(0) cancels the pending alarm, so a test that finished in time is not ended later by
// SIGALRM.
HangGuard::~HangGuard() {
  ::alarm(0);
}

}  // namespace orvane::testing

#endif
