// The two operations that connect the launcher's folders with the zip
// library. Both take the launcher's UTF-8 paths and convert every one of
// them to the system code page on the way in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "zip/stream.h"

namespace orvane {

// Extracts every entry of the archive into the target folder (mode 0), or,
// in single-file mode (any other value), writes every file entry under the
// target's file name inside the target's folder. Failures are exceptions;
// files extracted before a failure stay. In mode 0 an archive whose names a
// file system would merge or change (names that differ only in case, device
// names ...) is refused before anything is written, and every file is made
// new: no entry's data ends up under another entry's name.
void UnpackArchive(const std::string& archive_path, std::string target, int single_file_mode);

// --- Packing a folder -----------------------------------------------------

// A folder as it was read at one moment: every regular file, those of its
// real subfolders too, and every subfolder; links, FIFOs, sockets and
// devices are left out (a zip archive cannot hold them, and what a link
// leads to lies elsewhere). Paths are relative, "/" between folders, a
// folder's ending in "/". The files' contents are copied into memory while
// others may go on writing them, so that an archive always describes
// exactly the data it holds.
struct FolderSnapshot {
  struct Item {
    std::string path;
    bool folder = false;
    std::unique_ptr<TMemoryStream> content;  // files only
  };
  std::vector<Item> items;
};

// Reads the folder (whose path ends in a separator). A missing folder gives
// nothing; a folder path that is itself a link, or a folder that is there
// but cannot be read whole, raises EFOpenError or EReadError.
FolderSnapshot SnapshotFolder(const std::string& folder_path);

// How an item of a folder is named in an archive: its stored name and its
// place (entries of a lower rank come first; equal ranks keep the order of
// the snapshot). nullopt leaves the item out: a folder gets an entry of its
// own only when it came with one.
struct PackedName {
  platform::ArchiveName stored;
  std::size_t rank = 0;
};
using PackedNameOf = std::function<std::optional<PackedName>(const std::string& path)>;
// Files under ArchiveNameOfFileName in snapshot order; folders left out.
std::optional<PackedName> DefaultPackedName(const std::string& path);

// An entry as packed or listed: stored name, size and CRC-32.
struct EntrySum {
  platform::ArchiveName stored;
  std::int64_t size = 0;
  std::uint32_t crc32 = 0;
  bool operator==(const EntrySum&) const = default;
};
// Two lists of entries hold the same, in whatever order.
bool SameEntries(std::vector<EntrySum> a, std::vector<EntrySum> b);

// The entries an archive of the snapshot holds, without writing it. A
// stored name longer than 255 bytes (the writer would cut it) or given
// twice fails with EZipError.
std::vector<EntrySum> SumsOfSnapshot(const FolderSnapshot& snapshot, const PackedNameOf& name_of);

// Writes an archive of the snapshot as a new file at the path (a launcher
// path; never through an existing name or a link) and forces it to the
// disk; returns its entries. Nothing is written when the snapshot holds no
// entry (the result is then empty). A failure removes the new file.
std::vector<EntrySum> WriteSnapshotArchive(const FolderSnapshot& snapshot,
                                           const PackedNameOf& name_of,
                                           const std::string& archive_path);

// The entries of an archive file, from its central directory (a launcher
// path). Raises as the zip reader does.
std::vector<EntrySum> ArchiveSums(const std::string& archive_path);

// Writes the folder (whose path ends in a separator) into the archive: a
// snapshot packed beside the archive under a pending name of its own, which
// replaces the archive only once it is complete and on the disk. An empty or
// missing folder, or any failure, leaves the old archive as it was.
// before_replace, when given, is called with the complete pending archive
// (a launcher path) just before it replaces the old one; a failure there
// leaves the old archive. Returns the entries written (none when nothing
// was packed).
using BeforeReplace = std::function<void(const std::string& pending_archive)>;
std::vector<EntrySum> PackFolder(const std::string& folder_path, const std::string& archive_path,
                                 const BeforeReplace& before_replace = nullptr,
                                 const PackedNameOf& name_of = DefaultPackedName);

// Path pieces on the bytes of a path: the file-name part follows the last
// "/", "\" or ":"; the folder part runs up to and including it.
std::string FileNamePart(const std::string& path);
std::string FolderPart(const std::string& path);

}  // namespace orvane
