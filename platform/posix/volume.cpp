// The POSIX implementation of the room on a volume and of the limits on a
// started program's path. It must contain only POSIX-specific code.

#include <sys/statvfs.h>

#include <cerrno>
#include <string>

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/posix/posix_path.h"

namespace orvane::platform {

namespace {

// The path one folder up: "/a/b" gives "/a", "/a" gives "/", "b" gives ".".
std::string ParentOf(const std::string& native) {
  const std::size_t last = native.find_last_of('/');
  if (last == std::string::npos) return ".";
  if (last == 0) return "/";
  return native.substr(0, last);
}

std::string WithoutFinalSlashes(std::string native) {
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  return native;
}

}  // namespace

std::optional<VolumeSpace> SpaceAvailableAt(const std::string& path) {
  const std::string given = WithoutFinalSlashes(ToPosixSeparators(path));
  std::string native = given.empty() ? std::string(".") : given;
  struct statvfs volume {};
  // A path not made yet lies on the volume of the nearest folder on its
  // way; any other failure is no answer.
  while (::statvfs(native.c_str(), &volume) != 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || native == "/" || native == ".") {
      return std::nullopt;
    }
    native = ParentOf(native);
  }
  // f_bavail, not f_bfree: the blocks kept for the superuser are no room of
  // this user's. Both count in f_frsize units, the unit files are given.
  const std::uint64_t unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  return VolumeSpace{CappedSpace(static_cast<std::uint64_t>(volume.f_bavail) * unit), unit};
}

std::size_t ProgramPathLimit() {
  return 0;
}

std::size_t SystemPathLength(const std::string& path) {
  return path.size();
}

std::string ShortPathOf(const std::string& /*path*/) {
  return {};
}

}  // namespace orvane::platform
