// The two operations that connect the launcher's folders with the zip
// library. Both take the launcher's UTF-8 paths and convert every one of
// them to the system code page on the way in.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

namespace orvane {

// Extracts every entry of the archive into the target folder (mode 0), or,
// in single-file mode (any other value), writes every file entry under the
// target's file name inside the target's folder. Failures are exceptions;
// files extracted before a failure stay. In mode 0 an archive whose names a
// file system would merge or change (names that differ only in case, device
// names ...) is refused before anything is written, and every file is made
// new: no entry's data ends up under another entry's name.
void UnpackArchive(const std::string& archive_path, std::string target, int single_file_mode);

// Writes the files directly inside the folder (whose path ends in a
// separator) into the archive, each under its bare name, in listing order.
// The new archive is written beside the old one under a pending name of its
// own and replaces it only once it is complete: an empty or missing folder,
// or any failure, leaves the old archive as it was. A subfolder or a link in
// the folder, or a folder path that is itself a link, fails with
// EFOpenError. before_replace, when given, is called with the complete
// pending archive (its path in the system code page) just before it
// replaces the old one; a failure there leaves the old archive.
// name_of gives each file's stored name from its name in the folder (by
// default ArchiveNameOfFileName, in listing order); a stored name longer
// than 255 bytes, or one given twice, fails with EZipError before anything
// is written.
struct PackedName {
  platform::ArchiveName stored;
  // Entries of a lower rank come first; equal ranks keep the listing order.
  std::size_t rank = 0;
};
using BeforeReplace = std::function<void(const std::string& pending_archive)>;
using PackedNameOf = std::function<PackedName(const std::string& file_name)>;
void PackFolder(const std::string& folder_path, const std::string& archive_path,
                const BeforeReplace& before_replace = nullptr,
                const PackedNameOf& name_of = nullptr);

// Path pieces on the bytes of a path: the file-name part follows the last
// "/", "\" or ":"; the folder part runs up to and including it.
std::string FileNamePart(const std::string& path);
std::string FolderPart(const std::string& path);

}  // namespace orvane
