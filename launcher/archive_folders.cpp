#include "launcher/archive_folders.h"

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "launcher/pending_files.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "zip/stream.h"
#include "zip/unzipper.h"
#include "zip/zip_errors.h"
#include "zip/zip_format.h"
#include "zip/zipper.h"

namespace orvane {

namespace {

using platform::PathEncoding;

constexpr std::size_t kSnapshotBlock = std::size_t{64} * 1024;

std::size_t LastDelimiter(const std::string& path) {
  return path.find_last_of("/\\:");
}

std::string ToCodePage(const std::string& utf8) {
  return platform::Utf8ToSystemCodePage(utf8);
}

// Deletes the pending archive unless the pack finished and took it over.
class PendingArchiveGuard {
 public:
  explicit PendingArchiveGuard(std::string path) : path_(std::move(path)) {}
  ~PendingArchiveGuard() {
    if (!released_) platform::RemoveFile(path_, PathEncoding::kSystemCodePage);
  }
  PendingArchiveGuard(const PendingArchiveGuard&) = delete;
  PendingArchiveGuard& operator=(const PendingArchiveGuard&) = delete;
  void Release() { released_ = true; }

 private:
  std::string path_;
  bool released_ = false;
};

[[noreturn]] void RaiseOpenError(const std::string& path) {
  throw EFOpenError(Format("Unable to open file \"%s\"", {platform::DisplayPath(path)}));
}

// The file as it is now, in memory. Another program (a second inner
// application in the same work folder) may be writing it: the copy is taken
// while it may go on, and what is packed is exactly what was read, so that
// the archive's sizes and CRCs always describe its data.
std::unique_ptr<TMemoryStream> Snapshot(const std::string& path) {
  TFileStream file(path, TFileStream::Mode::kOpenReadShared, PathEncoding::kSystemCodePage);
  auto copy = std::make_unique<TMemoryStream>();
  TByteBlock block(kSnapshotBlock);
  for (;;) {
    const std::size_t n = file.Read(block.data(), block.size());
    if (n == 0) break;
    copy->WriteBuffer(block.data(), n);
  }
  return copy;
}

struct PackedFile {
  PackedName name;
  TMemoryStream* content;
};

// The stored names given so far: a name the writer would cut short, or one
// given twice, would bring a file back under another name, or not at all.
class StoredNames {
 public:
  void Add(const std::string& stored, const std::string& file_name) {
    if (stored.size() > kMaxNameLength) {
      throw EZipError(
          Format("The name of \"%s\" is longer than the %d bytes an archive entry "
                 "may have here",
                 {file_name, kMaxNameLength}));
    }
    if (!seen_.insert(stored).second) {
      throw EZipError(Format("Two files would be stored under the name of \"%s\"", {file_name}));
    }
  }

 private:
  std::set<std::string> seen_;
};

}  // namespace

std::string FileNamePart(const std::string& path) {
  const std::size_t cut = LastDelimiter(path);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string FolderPart(const std::string& path) {
  const std::size_t cut = LastDelimiter(path);
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

void UnpackArchive(const std::string& archive_path, std::string target, int single_file_mode) {
  ForcedOutputName().clear();
  if (single_file_mode != 0) ForcedOutputName() = ToCodePage(FileNamePart(target));
  // An empty target names the current folder; it is not turned into "\",
  // which would be the root of the drive.
  if (ForcedOutputName().empty() && !target.empty() && target.back() != '\\') target += '\\';

  TUnZipper unzipper;
  unzipper.SetExactNames(single_file_mode == 0);
  unzipper.SetInputFileName(ToCodePage(archive_path));
  unzipper.SetOutputFolder(ToCodePage(FolderPart(target)));
  unzipper.ExtractAll();
}

void PackFolder(const std::string& folder_path, const std::string& archive_path,
                const BeforeReplace& before_replace, const PackedNameOf& name_of) {
  const std::string folder = ToCodePage(folder_path);
  const std::string archive = ToCodePage(archive_path);
  // Only the folder itself is packed, never one reached through a link.
  if (platform::IsSymbolicLink(folder, PathEncoding::kSystemCodePage)) RaiseOpenError(folder);

  // Declared before the writer so that the writer, which refers to them, goes first.
  std::vector<std::unique_ptr<TMemoryStream>> contents;
  StoredNames stored_names;
  std::vector<PackedFile> files;
  TZipper zipper;
  {
    platform::FolderListing listing(folder + "*", platform::kAttrAny,
                                    PathEncoding::kSystemCodePage);
    // A folder that is there but cannot be listed is not an empty one.
    if (!listing.IsOpen() &&
        platform::LookAt(folder, PathEncoding::kSystemCodePage) != platform::EntryKind::kMissing) {
      throw EReadError(Format("Unable to list folder \"%s\"", {folder}));
    }
    platform::FolderEntry entry;
    while (listing.Next(entry)) {
      if (entry.name == "." || entry.name == "..") continue;
      // A subfolder cannot be opened as a file: packing ends with the open
      // error. A link is not opened at all: what it leads to lies elsewhere.
      if ((entry.attributes & platform::kAttrSymLink) != 0) RaiseOpenError(folder + entry.name);
      PackedName name = name_of ? name_of(entry.name)
                                : PackedName{platform::ArchiveNameOfFileName(entry.name), 0};
      stored_names.Add(name.stored.bytes, entry.name);
      contents.push_back(Snapshot(folder + entry.name));
      files.push_back({std::move(name), contents.back().get()});
    }
    // A listing that broke off saw only part of the folder; an archive of
    // that part would lose the rest of the user's dictionary.
    if (listing.Failed())
      throw EReadError(Format("Unable to list folder \"%s\"", {platform::DisplayPath(folder)}));
  }
  if (contents.empty()) return;  // nothing to pack: the old archive stays
  std::stable_sort(files.begin(), files.end(), [](const PackedFile& a, const PackedFile& b) {
    return a.name.rank < b.name.rank;
  });
  for (const PackedFile& file : files) {
    zipper.Entries()
        .AddStream(*file.content, file.name.stored.bytes)
        .SetNameIsUtf8(file.name.stored.utf8);
  }

  // The new archive is written under a name of this run's own, made new, and
  // replaces the old one only once it is complete and on the disk.
  const std::string pending = ToCodePage(PendingFileName(archive_path));
  PendingArchiveGuard guard(pending);
  zipper.SetOutputFileName(pending);
  zipper.SetCreateNew(true);
  zipper.WriteArchive();
  platform::FlushFileToDisk(pending, PathEncoding::kSystemCodePage);
  if (before_replace) before_replace(pending);
  if (!platform::ReplaceFile(pending, archive, PathEncoding::kSystemCodePage)) {
    throw EFCreateError(Format("Unable to create file \"%s\"", {platform::DisplayPath(archive)}));
  }
  guard.Release();
  platform::FlushFolderToDisk(archive, PathEncoding::kSystemCodePage);
}

}  // namespace orvane
