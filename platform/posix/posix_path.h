// Path translation for the POSIX implementation: separators and letter case.
#pragma once

#include <cerrno>
#include <string>

namespace orvane::platform {

// "\" becomes "/" and runs of separators fold into one; a backslash that
// is part of a name (carried as NameBackslashes gives it) becomes itself again.
std::string ToPosixSeparators(const std::string& path);

// A path the system gave (the current folder, the temporary folder) in the
// form the launcher joins its own names to: a backslash in a folder's name
// is a byte of that name here, not a separator, so it is carried as a mark
// that ToPosixSeparators turns back into the backslash. The mark is the
// private-use character U+F05C followed by "b"; that character itself is
// carried followed by "e", so every name comes back byte for byte.
std::string NameBackslashes(const std::string& system_path);

// The resolver for a path's encoding: the launcher's own (UTF-8) names are
// taken exactly as written, as POSIX compares them; the zip library's names
// come from archives made where case does not count (the payload stores
// "Yap.zip", the launcher opens "yap.zip") and are looked up without regard
// to case when they do not exist as written.
using PathResolver = std::string (*)(const std::string&);
PathResolver ResolverFor(bool system_code_page);
// The same for a path about to be created.
PathResolver CreationResolverFor(bool system_code_page);

// The target file system compares names without regard to case. When a
// component of the path does not exist under its exact name, it is looked up
// among the folder's entries without regard to ASCII case. A path that exists
// as written costs one stat and no listing.
std::string ResolveExisting(const std::string& path);

// For a path about to be created: as ResolveExisting for the folder part;
// the last component is kept as written, without listing its folder, unless
// it exists as written or the folder part itself was found under another
// case.
std::string ResolveForCreation(const std::string& path);

// Runs a system call (a result below 0 and errno on failure) on the path as
// written, separators made POSIX. Only when that finds no entry under a
// name on the way (ENOENT) does it resolve the path with `resolve` and, if
// that gives another path, call again. A path that exists as written, or a
// new name in a folder that does, thus costs no lookup beyond the call
// itself, and the result is the one the resolved path would give. `used`
// receives the path of the last call.
template <typename Call>
int CallOnResolvedPath(const std::string& path, std::string (*resolve)(const std::string&),
                       Call call, std::string* used = nullptr) {
  std::string native = ToPosixSeparators(path);
  int result = call(native);
  if (result < 0 && errno == ENOENT) {
    std::string resolved = resolve(path);
    if (resolved != native) {
      native = std::move(resolved);
      result = call(native);
    } else {
      errno = ENOENT;
    }
  }
  if (used != nullptr) *used = std::move(native);
  return result;
}

}  // namespace orvane::platform
