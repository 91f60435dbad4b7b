// The Win32 implementation of atomic replacement. It must contain only
// Win32-specific code.

#include "platform/fault_seam.h"
#include "platform/platform.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

namespace {

// The attributes a replacement takes over from the file it replaces. Not the
// read-only one: a read-only file is not to be replaced at all, and the
// move refuses it.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD AttributesOf(const std::string& path, PathEncoding encoding) {
  return ::GetFileAttributesW(win32::SystemPath(path, encoding).c_str());
}

bool SetAttributes(const std::string& path, DWORD attributes, PathEncoding encoding) {
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileAttributesW(win32::SystemPath(path, encoding).c_str(), attributes) != FALSE;
}

// Gives the new file the attributes of the one it replaces, so that a file
// the user hid stays hidden. Nothing to do when there is no old file.
bool TakeOverAttributes(const std::string& from, const std::string& to, PathEncoding encoding) {
  const DWORD old_attributes = AttributesOf(to, encoding);
  if (old_attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  if ((old_attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return true;  // the move refuses a folder; a link is replaced itself
  }
  const DWORD new_attributes = AttributesOf(from, encoding);
  if (new_attributes == INVALID_FILE_ATTRIBUTES) return false;
  return SetAttributes(
      from, (new_attributes & ~kKeptAttributes) | (old_attributes & kKeptAttributes), encoding);
}

}  // namespace

bool SetPermissionsLike(const std::string& /*path*/, const std::string& /*model*/,
                        PathEncoding /*encoding*/) {
  if (FaultInjected()) {
    ::SetLastError(ERROR_IO_DEVICE);
    return false;
  }
  // A new file inherits the rights of the folder it was made in; the user's
  // file beside it has the same ones unless someone set others by hand,
  // which a copy of its security descriptor would carry over owner and all.
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to, PathEncoding encoding) {
  if (FaultInjected()) {
    ::SetLastError(ERROR_IO_DEVICE);
    return false;
  }
  if (!TakeOverAttributes(from, to, encoding)) return false;
  // MoveFileEx replaces the target in one step within one volume; write
  // through, so that the rename itself is on disk when it returns.
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  return ::MoveFileExW(win32::SystemPath(from, encoding).c_str(),
                       win32::SystemPath(to, encoding).c_str(), kFlags) != FALSE;
}

}  // namespace orvane::platform
