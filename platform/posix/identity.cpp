// The POSIX implementation of the looks that tell a failure from an absence:
// what a path names, which file it is, and whether its owner may write it.
// It must contain only POSIX-specific code.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "platform/posix/posix_identity.h"
#include "platform/posix/posix_path.h"

namespace orvane::platform {

namespace {

[[noreturn]] void RaiseExamineFailure(const std::string& path, int code) {
  throw EInOutError(Format("Cannot examine \"%s\" : %d", {path, code}), code);
}

// Only these say that nothing is there; anything else (no permission to
// search a folder, an I/O error, a loop of links) says that nobody knows.
bool NamesNothing(int code) {
  return code == ENOENT || code == ENOTDIR;
}

// stat or lstat of the path; false when the path names nothing, raises when
// the look fails. The launcher's own paths name files exactly; the zip
// library's are looked up without regard to case, as the target system does.
bool Examine(const std::string& path, PathEncoding encoding, bool follow_links, struct stat& st) {
  if (FaultInjected()) RaiseExamineFailure(path, EIO);
  // A final separator would make lstat look through a link to a folder.
  const std::string bare = WithoutFinalSeparators(path);
  if (bare.empty()) return false;
  const PathResolver resolve = ResolverFor(encoding == PathEncoding::kSystemCodePage);
  const int result = CallOnResolvedPath(bare, resolve, [&](const std::string& native) {
    return follow_links ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
  });
  if (result == 0) return true;
  const int code = errno;
  if (NamesNothing(code)) return false;
  RaiseExamineFailure(path, code);
}

constexpr std::uint64_t kNanosecondsPerSecond = 1000000000;

FileIdentity PlainIdentity(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Where statx is missing (an old kernel, a sandbox that filters it out, a
// system without it), the plain identity is all there is.
int ReadPlainIdentity(int descriptor, const char* path, int flags, FileIdentity& identity) {
  struct stat st {};
  if (::fstatat(descriptor, path, &st, flags) != 0) return errno;
  identity = PlainIdentity(st);
  return 0;
}

}  // namespace

int ReadFullIdentity(int descriptor, const char* path, bool follow_links, FileIdentity& identity) {
  int flags = follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
  if (*path == '\0') flags |= AT_EMPTY_PATH;
#ifdef STATX_BTIME
  struct statx sx {};
  if (::statx(descriptor, path, flags, STATX_INO | STATX_BTIME, &sx) != 0) {
    if (errno != ENOSYS && errno != EPERM) return errno;
    return ReadPlainIdentity(descriptor, path, flags, identity);
  }
  // The device as stat gives it, so that both forms agree on volume and index.
  identity = FileIdentity{static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
                          sx.stx_ino};
  // The birth time is set when the inode is given to a new entry: an inode
  // number used again comes with a later one. Kernels that stamp new inodes
  // with their coarse clock (older ones: a tick of a few milliseconds) could
  // give one birth time to a folder deleted and made again within a tick;
  // a person or a program that recreates a launcher folder takes longer.
  // File systems that keep no birth time (FAT, most network file systems)
  // leave it out of the mask.
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    identity.generation = static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * kNanosecondsPerSecond +
                          sx.stx_btime.tv_nsec;
    identity.lasting = true;
  }
  return 0;
#else
  return ReadPlainIdentity(descriptor, path, flags, identity);
#endif
}

EntryKind LookAt(const std::string& path, PathEncoding encoding) {
  struct stat st {};
  if (!Examine(path, encoding, false, st)) return EntryKind::kMissing;
  if (S_ISLNK(st.st_mode)) return EntryKind::kLink;
  if (S_ISDIR(st.st_mode)) return EntryKind::kFolder;
  if (S_ISREG(st.st_mode)) return EntryKind::kFile;
  return EntryKind::kOther;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (!Examine(path, PathEncoding::kUtf8, true, st)) return std::nullopt;
  return PlainIdentity(st);
}

std::optional<FileIdentity> FullIdentityOf(const std::string& path) {
  if (FaultInjected()) RaiseExamineFailure(path, EIO);
  const std::string bare = WithoutFinalSeparators(path);
  if (bare.empty()) return std::nullopt;
  FileIdentity identity;
  const int code = CallOnResolvedPath(bare, ResolverFor(false), [&](const std::string& native) {
    const int result = ReadFullIdentity(AT_FDCWD, native.c_str(), true, identity);
    errno = result;
    return result == 0 ? 0 : -1;
  });
  if (code == 0) return identity;
  if (NamesNothing(errno)) return std::nullopt;
  RaiseExamineFailure(path, errno);
}

bool IsReadOnlyFile(const std::string& path, PathEncoding encoding) {
  struct stat st {};
  return Examine(path, encoding, true, st) && (st.st_mode & S_IWUSR) == 0;
}

}  // namespace orvane::platform
