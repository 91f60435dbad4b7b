// The POSIX implementation of the executable image services. It must contain
// only POSIX-specific code.
//
// The kernel names the running program's file in /proc/self/exe; opening
// that link reaches the very file the program was started from, even when it
// has since been renamed.

#include "platform/executable_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "platform/errors.h"
#include "platform/posix/posix_path.h"

namespace orvane::platform {

namespace {

constexpr const char* kOwnExecutable = "/proc/self/exe";

std::string OwnExecutablePath() {
  std::array<char, 4096> target{};
  const ssize_t length = ::readlink(kOwnExecutable, target.data(), target.size() - 1);
  if (length <= 0) return kOwnExecutable;
  return {target.data(), static_cast<std::size_t>(length)};
}

// Closes a descriptor on every way out of the constructor; the mapping
// keeps the file's pages once made.
class ScopedDescriptor {
 public:
  explicit ScopedDescriptor(int fd) : fd_(fd) {}
  ~ScopedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedDescriptor(const ScopedDescriptor&) = delete;
  ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
  [[nodiscard]] int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

ExecutableImage::ExecutableImage() : path_(OwnExecutablePath()) {
  const ScopedDescriptor file(::open(kOwnExecutable, O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw EFOpenError(Format("Unable to open file \"%s\"", {path_}));
  }
  size_ = static_cast<std::size_t>(st.st_size);
  if (size_ == 0) return;
  void* view = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file.Get(), 0);
  if (view == MAP_FAILED) {
    size_ = 0;
    throw EFOpenError(Format("Unable to open file \"%s\"", {path_}));
  }
  data_ = static_cast<const char*>(view);
}

ExecutableImage::~ExecutableImage() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

bool CopyPermissions(const std::string& source, const std::string& target,
                     PathEncoding /*encoding*/) {
  struct stat st {};
  if (::stat(ToPosixSeparators(source).c_str(), &st) != 0) return false;
  return ::chmod(ToPosixSeparators(target).c_str(), st.st_mode & 07777) == 0;
}

}  // namespace orvane::platform
