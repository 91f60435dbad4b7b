// The POSIX implementation of the names files get from zip archive entries,
// and back. It must contain only POSIX-specific code.
//
// File names are bytes here, whatever their encoding: a file takes the
// stored bytes as its name, and a name goes back as the same bytes. Whether
// a name is UTF-8 matters only for the flag the archive carries.

#include "platform/platform.h"
#include "platform/unicode.h"

namespace orvane::platform {

std::string FileNameOfArchiveName(const ArchiveName& name) {
  return name.bytes;
}

ArchiveName ArchiveNameOfFileName(std::string_view file_name) {
  return {std::string(file_name), !IsAscii(file_name) && IsValidUtf8(file_name)};
}

}  // namespace orvane::platform
