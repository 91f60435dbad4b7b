// The POSIX implementation of the folder and file-entry primitives. It must
// contain only POSIX-specific code.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "platform/fault_seam.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "platform/posix/posix_path.h"

namespace orvane::platform {

namespace {

bool StatPath(const std::string& path, struct stat& st, PathEncoding encoding) {
  const PathResolver resolve = ResolverFor(encoding == PathEncoding::kSystemCodePage);
  return CallOnResolvedPath(path, resolve, [&st](const std::string& native) {
           return ::stat(native.c_str(), &st);
         }) == 0;
}

// Local time as a DOS date (high word) and time (low word); 0 outside the
// years 1980 to 2107, which the DOS form cannot hold.
std::uint32_t DosTimeOf(std::time_t t) {
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  const int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) return 0;
  const auto date =
      static_cast<std::uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const auto time =
      static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return date << 16 | time;
}

// Windows wildcard matching: "*" any run, "?" any one byte, ASCII letters
// without regard to case; no other character is special.
bool WildcardMatch(const std::string& pattern, const char* name) {
  const std::size_t n = std::strlen(name);
  std::size_t p = 0, s = 0, star = std::string::npos, mark = 0;
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  while (s < n) {
    if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[s]))) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = s;
    } else if (star != std::string::npos) {
      p = star + 1;
      s = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool FileIsPresent(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return false;
  struct stat st {};
  return !path.empty() && StatPath(path, st, encoding) && !S_ISDIR(st.st_mode);
}

bool FolderIsPresent(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return false;
  struct stat st {};
  return !path.empty() && StatPath(path, st, encoding) && S_ISDIR(st.st_mode);
}

bool IsSymbolicLink(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) return false;
  const std::string bare = WithoutFinalSeparators(path);
  struct stat st {};
  return !bare.empty() &&
         CallOnResolvedPath(
             bare, ResolverFor(encoding == PathEncoding::kSystemCodePage),
             [&st](const std::string& native) { return ::lstat(native.c_str(), &st); }) == 0 &&
         S_ISLNK(st.st_mode);
}

bool CreateOneFolder(const std::string& path, PathEncoding encoding) {
  if (FaultInjected()) {
    errno = EIO;
    return false;
  }
  const PathResolver resolve = CreationResolverFor(encoding == PathEncoding::kSystemCodePage);
  return CallOnResolvedPath(path, resolve, [](const std::string& native) {
           return ::mkdir(native.c_str(), 0777);
         }) == 0;
}

bool IsMissingDrive(const std::string& /*path*/) {
  return false;
}

bool RemoveFile(const std::string& path, PathEncoding /*encoding*/) {
  if (FaultInjected()) {
    errno = EIO;
    return false;
  }
  // Either encoding finds the entry without regard to case: the launcher
  // deletes the payload's "Yap.zip" as "yap.zip" once it is unpacked.
  std::string native;
  struct stat st {};
  const int found = CallOnResolvedPath(
      path, ResolveExisting, [&st](const std::string& p) { return ::lstat(p.c_str(), &st); },
      &native);
  if (found != 0 || S_ISDIR(st.st_mode)) return false;
  return ::unlink(native.c_str()) == 0;
}

bool RemoveEmptyFolder(const std::string& path, PathEncoding /*encoding*/) {
  if (FaultInjected()) {
    errno = EIO;
    return false;
  }
  return ::rmdir(WithoutFinalSeparators(ResolveExisting(path)).c_str()) == 0;
}

bool RenameFolder(const std::string& from, const std::string& to) {
  if (FaultInjected()) {
    errno = EIO;
    return false;
  }
  const std::string source = WithoutFinalSeparators(ResolveExisting(from));
  const std::string target = WithoutFinalSeparators(ResolveForCreation(to));
  // rename() would silently replace an empty folder under the new name; a
  // link there makes it fail, as does a folder with entries.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return std::rename(source.c_str(), target.c_str()) == 0;
}

bool SetFileDosTime(const std::string& path, std::uint32_t dos_date_time,
                    PathEncoding /*encoding*/) {
  if (FaultInjected()) return false;
  const std::uint32_t date = dos_date_time >> 16;
  const std::uint32_t time = dos_date_time & 0xFFFF;
  std::tm local{};
  local.tm_year = static_cast<int>((date >> 9) + 80);
  local.tm_mon = static_cast<int>(((date >> 5) & 0x0F) - 1);
  local.tm_mday = static_cast<int>(date & 0x1F);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>((time >> 5) & 0x3F);
  local.tm_sec = static_cast<int>((time & 0x1F) * 2);
  local.tm_isdst = -1;
  const std::time_t t = ::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return false;
  struct timeval times[2] = {{t, 0}, {t, 0}};
  return ::utimes(ResolveExisting(path).c_str(), times) == 0;
}

// --- Listing ---------------------------------------------------------------

struct FolderListing::State {
  DIR* dir = nullptr;
  std::string folder;  // with a final "/", or empty for the current folder
  std::string name_pattern;
  std::uint32_t mask = 0;
};

FolderListing::FolderListing(const std::string& pattern, std::uint32_t mask,
                             PathEncoding /*encoding*/) {
  if (FaultInjected()) return;
  // Cut where the caller put the last separator: a backslash carried as
  // part of a name is no separator, and each part is translated once.
  const std::size_t cut = pattern.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  std::string name =
      ToPosixSeparators(cut == std::string::npos ? pattern : pattern.substr(cut + 1));
  if (name == "*.*") name = "*";  // as on Windows, "*.*" matches names without a point too
  if (!folder.empty()) folder = ResolveExisting(folder);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  auto state = std::make_unique<State>(State{nullptr, folder, name, mask});
  state->dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (state->dir == nullptr) return;
  state_ = state.release();
}

bool FolderListing::Next(FolderEntry& entry) {
  if (state_ == nullptr) return false;
  if (FaultInjected()) {
    failed_ = true;
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(state_->dir);
    if (e == nullptr) {
      failed_ = errno != 0;
      return false;
    }
    const char* name = e->d_name;
    if (!WildcardMatch(state_->name_pattern, name)) continue;
    struct stat st {};
    const std::string full = state_->folder + name;
    if (::lstat(full.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      failed_ = true;
      return false;
    }
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) {
      attributes |= kAttrFolder;
    } else if (S_ISREG(st.st_mode)) {
      attributes |= kAttrArchive;
    } else if (!S_ISLNK(st.st_mode)) {
      attributes |= kAttrSystem;  // devices, sockets and pipes are no plain files
    } else {
      // A link reports what it points to, and that it is a link, so that tree
      // removal takes the link away without entering it.
      struct stat target {};
      attributes |= kAttrSymLink;
      attributes |= (::stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) ? kAttrFolder
                                                                                    : kAttrArchive;
    }
    if (name[0] == '.' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
      attributes |= kAttrHidden;
    }
    if (::access(full.c_str(), W_OK) != 0 && errno == EACCES) attributes |= kAttrReadOnly;
    // Entries with a special attribute are listed only when the mask asks for it.
    const std::uint32_t special =
        attributes & (kAttrHidden | kAttrSystem | kAttrFolder | kAttrVolumeId);
    if ((special & ~state_->mask) != 0) continue;
    entry.name = name;
    entry.attributes = attributes;
    entry.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    entry.dos_time = DosTimeOf(st.st_mtime);
    return true;
  }
}

void FolderListing::Close() {
  if (state_ == nullptr) return;
  ::closedir(state_->dir);
  delete state_;
  state_ = nullptr;
}

// --- Removal through descriptors ---------------------------------------------

namespace {

constexpr mode_t kOwnerAccess = S_IRWXU;

// Opens an entry of the folder as a folder, never through a link.
int OpenFolderAt(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool SameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A folder of ours that its owner may not read, write or search cannot be
// emptied; it gets that access back. The entry is pinned without following
// a link and changed through the pin, so the change reaches that very
// folder and nothing swapped in for its name.
bool GiveOwnerAccess(int parent, const std::string& name, const struct stat& listed) {
#ifdef O_PATH
  const int pin = ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (pin < 0) return false;
  const File pinned(pin);
  struct stat st {};
  if (::fstat(pin, &st) != 0 || !SameEntry(st, listed)) return false;
  const std::string through = "/proc/self/fd/" + std::to_string(pin);
  return ::chmod(through.c_str(), (st.st_mode & 07777) | kOwnerAccess) == 0;
#else
  (void)parent;
  (void)name;
  (void)listed;
  return false;
#endif
}

}  // namespace

struct RemovalFolder::State {
  int fd = -1;
};

RemovalFolder::~RemovalFolder() {
  if (state_ != nullptr) ::close(state_->fd);
  delete state_;
}

RemovalFolder RemovalFolder::OpenParentOf(const std::string& path, std::string& name) {
  RemovalFolder parent;
  if (FaultInjected()) return parent;
  std::string native = WithoutFinalSeparators(ToPosixSeparators(path));
  const std::size_t cut = native.rfind('/');
  name = cut == std::string::npos ? native : native.substr(cut + 1);
  const std::string folder =
      cut == std::string::npos ? std::string(".") : (cut == 0 ? "/" : native.substr(0, cut));
  if (name.empty() || name == "." || name == "..") return parent;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) parent.state_ = new State{fd};
  return parent;
}

RemovalFolder RemovalFolder::OpenChild(const std::string& name) {
  RemovalFolder child;
  if (state_ == nullptr || FaultInjected()) return child;
  struct stat listed {};
  if (::fstatat(state_->fd, name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISDIR(listed.st_mode) || listed.st_uid != ::geteuid()) {
    return child;  // a link, no folder, or another user's: never entered
  }
  if ((listed.st_mode & kOwnerAccess) != kOwnerAccess &&
      !GiveOwnerAccess(state_->fd, name, listed)) {
    return child;
  }
  const int fd = OpenFolderAt(state_->fd, name);
  if (fd < 0) return child;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !SameEntry(opened, listed)) {
    ::close(fd);  // the name was given to another folder meanwhile
    return child;
  }
  child.state_ = new State{fd};
  return child;
}

bool RemovalFolder::List(std::vector<RemovalEntry>& entries) {
  if (state_ == nullptr || FaultInjected()) return false;
  // The stream reads through its own descriptor of the same folder, so that
  // closing it leaves this one open.
  const int fd = ::openat(state_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(dir, ::closedir);
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) return errno == 0;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    const bool folder =
        ::fstatat(state_->fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.push_back({e->d_name, folder});
  }
}

bool RemovalFolder::RemoveChild(const std::string& name) {
  if (state_ == nullptr || FaultInjected()) return false;
  // Without AT_REMOVEDIR a folder is refused: only a file or a link goes,
  // and a link goes itself.
  return ::unlinkat(state_->fd, name.c_str(), 0) == 0;
}

bool RemovalFolder::RemoveEmptyChild(RemovalFolder&& child, const std::string& name) {
  RemovalFolder closed(std::move(child));
  if (state_ == nullptr || FaultInjected()) return false;
  return ::unlinkat(state_->fd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace orvane::platform
