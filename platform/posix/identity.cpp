// The POSIX implementation of the looks that tell a failure from an absence:
// what a path names, which file it is, and whether its owner may write it.
// It must contain only POSIX-specific code.

#include <sys/stat.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/fault_seam.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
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

}  // namespace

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
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool IsReadOnlyFile(const std::string& path, PathEncoding encoding) {
  struct stat st {};
  return Examine(path, encoding, true, st) && (st.st_mode & S_IWUSR) == 0;
}

}  // namespace orvane::platform
