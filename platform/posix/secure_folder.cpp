// The POSIX implementation of the work-folder check. The work folder lies in
// a folder that every user may write to (/tmp): another user could have made
// it first, or left a link there, to see or change what the launcher unpacks
// and runs. Where the temporary folder lacks the sticky bit, another user
// could even rename the work folder away while the application runs and put
// his own in its place. It must contain only POSIX-specific code.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "platform/posix/posix_path.h"

namespace orvane::platform {

namespace {

constexpr mode_t kOwnerOnly = 0700;
constexpr mode_t kOthersAccess = S_IRWXG | S_IRWXO;

// Each folder the launcher keeps for itself among other users' files is
// named in its messages by what it is.
constexpr std::string_view kWorkFolderKind = "Work folder";
constexpr std::string_view kHomeKind = "Folder of this user's work folders";
// The per-user folder in a shared temporary folder: W's own name and the
// user's number, so that each user's launchers meet there and nobody else's.
constexpr std::string_view kHomePrefix = "orvane42-";

[[noreturn]] void RaiseUnsafe(std::string_view kind, const std::string& path,
                              std::string_view reason, int code) {
  throw EInOutError(
      Format("%s \"%s\" is unsafe: %s", {std::string(kind), DisplayPath(path), reason}), code);
}

[[noreturn]] void RaiseUnsafe(const std::string& path, std::string_view reason, int code) {
  RaiseUnsafe(kWorkFolderKind, path, reason, code);
}

// The exact path, separators folded, without a final one: the folder itself
// is checked, never an entry that merely matches it without regard to case.
std::string NativeFolder(const std::string& path) {
  return WithoutFinalSeparators(ToPosixSeparators(path));
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// The folder that holds the work folder: its path without the final
// separators, the last component and the separators before it. A root stays
// itself; a bare name lies in the current folder.
std::string TemporaryFolderOf(const std::string& work_folder) {
  std::size_t end = work_folder.size();
  while (end > 0 && IsSeparator(work_folder[end - 1])) --end;
  while (end > 0 && !IsSeparator(work_folder[end - 1])) --end;
  const bool rooted = end > 0;
  while (end > 0 && IsSeparator(work_folder[end - 1])) --end;
  if (end == 0) return rooted ? "/" : ".";
  return work_folder.substr(0, end);
}

void CreateOwnerOnly(const std::string& path, const std::string& native,
                     const std::string& temp_folder) {
  if (!FolderIsPresent(temp_folder)) {
    // Made with the process's umask, which may leave it open to the group.
    MakeFolders(temp_folder);
    CheckTemporaryFolder(temp_folder);
  }
  // Made by someone else in the meantime: the checks below judge it.
  if (::mkdir(native.c_str(), kOwnerOnly) != 0 && errno != EEXIST) {
    const int code = errno;
    throw EInOutError(
        Format("Cannot create work folder \"%s\" : %s", {DisplayPath(path), SystemErrorText(code)}),
        code);
  }
}

// Others may read the folder or pass through it to what it holds: it becomes
// owner-only before anything is unpacked into it. It is opened without
// following a link, and must still be the folder that was examined.
void RestrictToOwner(std::string_view kind, const std::string& path, const std::string& native,
                     const struct stat& examined) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) RaiseUnsafe(kind, path, "it cannot be examined", errno);
  const File folder(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != examined.st_dev || st.st_ino != examined.st_ino) {
    RaiseUnsafe(kind, path, "it was replaced while it was examined", EACCES);
  }
  if (::fchmod(fd, kOwnerOnly) != 0) {
    RaiseUnsafe(kind, path, "its access cannot be limited to its owner", errno);
  }
}

// Raises unless the examined entry is a real folder of this user that
// nobody else may write to; then takes away others' read and search access.
void CheckOwnFolder(std::string_view kind, const std::string& path, const std::string& native,
                    const struct stat& st) {
  if (S_ISLNK(st.st_mode)) RaiseUnsafe(kind, path, "it is a symbolic link", EACCES);
  if (!S_ISDIR(st.st_mode)) RaiseUnsafe(kind, path, "it is not a folder", EACCES);
  if (st.st_uid != ::geteuid()) RaiseUnsafe(kind, path, "it belongs to another user", EACCES);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    RaiseUnsafe(kind, path, "other users may write to it", EACCES);
  }
  if ((st.st_mode & kOthersAccess) != 0) RestrictToOwner(kind, path, native, st);
}

}  // namespace

void CheckTemporaryFolder(const std::string& temp_folder) {
  // A link is followed: what matters is the folder that will hold the work
  // folder. One that cannot be seen, or is no folder, passes here; the work
  // folder cannot be made in it either, and that step reports it.
  struct stat st {};
  if (::stat(NativeFolder(temp_folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    // Named without the separator a temporary folder may end in.
    const std::string named = DisplayPath(WithoutFinalSeparators(temp_folder));
    throw EInOutError(Format("Temporary folder \"%s\" is unsafe: other users may write to it "
                             "and it has no sticky bit",
                             {named}),
                      EACCES);
  }
}

void SecureWorkFolder(const std::string& path) {
  if (path.empty()) throw EInOutError("Cannot create empty directory", 3);
  const std::string temp_folder = TemporaryFolderOf(path);
  CheckTemporaryFolder(temp_folder);
  const std::string native = NativeFolder(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) {
    if (errno != ENOENT) RaiseUnsafe(path, "it cannot be examined", errno);
    CreateOwnerOnly(path, native, temp_folder);
    if (::lstat(native.c_str(), &st) != 0) RaiseUnsafe(path, "it cannot be examined", errno);
  }
  CheckOwnFolder(kWorkFolderKind, path, native, st);
}

std::string WorkFolderHome(const std::string& temp_folder) {
  struct stat st {};
  const std::string native_temp = NativeFolder(temp_folder);
  // A temporary folder that cannot be seen is reported where W is made in it.
  if (temp_folder.empty() || ::stat(native_temp.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    return temp_folder;
  }
  // Shared: every user gets a folder of his own in it, so that nobody meets,
  // blocks or removes another's work folder, lock file or leftovers.
  CheckTemporaryFolder(temp_folder);
  std::string home = temp_folder;
  if (!IsSeparator(home.back())) home += '/';
  home += std::string(kHomePrefix) + std::to_string(::geteuid());
  const std::string native = NativeFolder(home);
  if (::mkdir(native.c_str(), kOwnerOnly) != 0 && errno != EEXIST) {
    const int code = errno;
    throw EInOutError(Format("Cannot create the folder of this user's work folders \"%s\" : %s",
                             {DisplayPath(home), SystemErrorText(code)}),
                      code);
  }
  if (::lstat(native.c_str(), &st) != 0)
    RaiseUnsafe(kHomeKind, home, "it cannot be examined", errno);
  CheckOwnFolder(kHomeKind, home, native, st);
  return home + '/';
}

}  // namespace orvane::platform
