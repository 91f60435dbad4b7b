#include "launcher/archive_folders.h"

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>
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

[[noreturn]] void RaiseOpenError(const std::string& path) {
  throw EFOpenError(Format("Unable to open file \"%s\"", {platform::DisplayPath(path)}));
}

// The file as it is now, in memory. Another program (a second inner
// application in the same work folder) may be writing it: the copy is taken
// while it may go on, and what is packed is exactly what was read, so that
// the archive's sizes and CRCs always describe its data.
std::unique_ptr<TMemoryStream> Snapshot(const std::string& path) {
  TFileStream file(path, TFileStream::Mode::kOpenReadShared, PathEncoding::kUtf8);
  auto copy = std::make_unique<TMemoryStream>();
  TByteBlock block(kSnapshotBlock);
  for (;;) {
    const std::size_t n = file.Read(block.data(), block.size());
    if (n == 0) break;
    copy->WriteBuffer(block.data(), n);
  }
  return copy;
}

void SnapshotInto(const std::string& folder, const std::string& prefix, FolderSnapshot& snapshot) {
  std::vector<std::string> names;
  {
    platform::FolderListing listing(folder + "*", platform::kAttrAny);
    // A folder that is there but cannot be listed is not an empty one.
    if (!listing.IsOpen() && platform::LookAt(folder) != platform::EntryKind::kMissing) {
      throw EReadError(Format("Unable to list folder \"%s\"", {platform::DisplayPath(folder)}));
    }
    platform::FolderEntry entry;
    while (listing.Next(entry)) {
      if (entry.name != "." && entry.name != "..") names.push_back(entry.name);
    }
    // A listing that broke off saw only part of the folder; an archive of
    // that part would lose the rest of the user's dictionary.
    if (listing.Failed())
      throw EReadError(Format("Unable to list folder \"%s\"", {platform::DisplayPath(folder)}));
  }
  for (const std::string& name : names) {
    const std::string path = folder + name;
    switch (platform::LookAt(path)) {
      case platform::EntryKind::kFile:
        snapshot.items.push_back({prefix + name, false, Snapshot(path)});
        break;
      case platform::EntryKind::kFolder:
        snapshot.items.push_back({prefix + name + "/", true, nullptr});
        SnapshotInto(path + "\\", prefix + name + "/", snapshot);
        break;
      default:
        // A link leads elsewhere, and a FIFO, a socket or a device holds
        // nothing an archive could: left out, never opened.
        break;
    }
  }
}

struct NamedItem {
  PackedName name;
  const FolderSnapshot::Item* item;
};

// The snapshot's items that get a name, in the order they are written. A
// name the writer would cut short, or one given twice, would bring a file
// back under another name, or not at all.
std::vector<NamedItem> NameItems(const FolderSnapshot& snapshot, const PackedNameOf& name_of) {
  std::vector<NamedItem> named;
  std::set<std::string> seen;
  for (const FolderSnapshot::Item& item : snapshot.items) {
    std::optional<PackedName> name = name_of(item.path);
    if (!name) continue;
    if (name->stored.bytes.size() > kMaxNameLength) {
      throw EZipError(
          Format("The name of \"%s\" is longer than the %d bytes an archive entry "
                 "may have here",
                 {item.path, kMaxNameLength}));
    }
    if (!seen.insert(name->stored.bytes).second) {
      throw EZipError(Format("Two files would be stored under the name of \"%s\"", {item.path}));
    }
    named.push_back({std::move(*name), &item});
  }
  std::stable_sort(named.begin(), named.end(), [](const NamedItem& a, const NamedItem& b) {
    return a.name.rank < b.name.rank;
  });
  return named;
}

EntrySum SumOf(const NamedItem& named) {
  const TMemoryStream* content = named.item->content.get();
  if (content == nullptr) return {named.name.stored, 0, 0};
  const auto size = static_cast<std::size_t>(const_cast<TMemoryStream*>(content)->Size());
  return {named.name.stored, static_cast<std::int64_t>(size), Crc32Of(content->Memory(), size)};
}

// Removes a new archive file unless the pack finished and took it over.
class NewFileGuard {
 public:
  explicit NewFileGuard(std::string path) : path_(std::move(path)) {}
  ~NewFileGuard() {
    if (!released_) platform::RemoveFile(path_);
  }
  NewFileGuard(const NewFileGuard&) = delete;
  NewFileGuard& operator=(const NewFileGuard&) = delete;
  void Release() { released_ = true; }

 private:
  std::string path_;
  bool released_ = false;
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

std::optional<PackedName> DefaultPackedName(const std::string& path) {
  if (!path.empty() && path.back() == '/') return std::nullopt;
  return PackedName{platform::ArchiveNameOfFileName(path), 0};
}

bool SameEntries(std::vector<EntrySum> a, std::vector<EntrySum> b) {
  const auto less = [](const EntrySum& x, const EntrySum& y) {
    return std::tie(x.stored.bytes, x.stored.utf8, x.size, x.crc32) <
           std::tie(y.stored.bytes, y.stored.utf8, y.size, y.crc32);
  };
  std::sort(a.begin(), a.end(), less);
  std::sort(b.begin(), b.end(), less);
  return a == b;
}

FolderSnapshot SnapshotFolder(const std::string& folder_path) {
  // Only the folder itself is read, never one reached through a link.
  if (platform::IsSymbolicLink(folder_path)) RaiseOpenError(folder_path);
  FolderSnapshot snapshot;
  SnapshotInto(folder_path, "", snapshot);
  return snapshot;
}

std::vector<EntrySum> SumsOfSnapshot(const FolderSnapshot& snapshot, const PackedNameOf& name_of) {
  std::vector<EntrySum> sums;
  for (const NamedItem& named : NameItems(snapshot, name_of)) sums.push_back(SumOf(named));
  return sums;
}

std::vector<EntrySum> WriteSnapshotArchive(const FolderSnapshot& snapshot,
                                           const PackedNameOf& name_of,
                                           const std::string& archive_path) {
  const std::vector<NamedItem> named = NameItems(snapshot, name_of);
  if (named.empty()) return {};
  // Empty streams for folder entries; declared before the writer, which
  // refers to them.
  std::vector<std::unique_ptr<TMemoryStream>> folder_streams;
  TZipper zipper;
  for (const NamedItem& item : named) {
    TMemoryStream* content = item.item->content.get();
    if (content == nullptr) {
      folder_streams.push_back(std::make_unique<TMemoryStream>());
      content = folder_streams.back().get();
    }
    content->SetPosition(0);
    zipper.Entries()
        .AddStream(*content, item.name.stored.bytes)
        .SetNameIsUtf8(item.name.stored.utf8);
  }
  const std::string archive = ToCodePage(archive_path);
  NewFileGuard guard(archive_path);
  zipper.SetOutputFileName(archive);
  zipper.SetCreateNew(true);
  zipper.WriteArchive();
  if (!platform::FlushFileToDisk(archive_path)) {
    throw EWriteError(
        Format("Unable to write to file \"%s\"", {platform::DisplayPath(archive_path)}));
  }
  std::vector<EntrySum> sums;
  for (int i = 0; i < zipper.Entries().Count(); ++i) {
    const TZipFileEntry& entry = zipper.Entries().Items(i);
    sums.push_back({{entry.ArchiveFileName(), entry.NameIsUtf8()}, entry.Size(), entry.Crc32()});
  }
  guard.Release();
  return sums;
}

std::vector<EntrySum> ArchiveSums(const std::string& archive_path) {
  TUnZipper reader;
  reader.SetInputFileName(ToCodePage(archive_path));
  reader.ReadDirectory();
  std::vector<EntrySum> sums;
  for (int i = 0; i < reader.Entries().Count(); ++i) {
    const TZipFileEntry& entry = reader.Entries().Items(i);
    const CentralDirectoryHeader* header = reader.CentralHeaderOf(entry);
    sums.push_back({{entry.ArchiveFileName(), entry.NameIsUtf8()},
                    header == nullptr ? 0 : std::int64_t{header->uncompressed_size},
                    entry.Crc32()});
  }
  return sums;
}

std::vector<EntrySum> PackFolder(const std::string& folder_path, const std::string& archive_path,
                                 const BeforeReplace& before_replace, const PackedNameOf& name_of) {
  const FolderSnapshot snapshot = SnapshotFolder(folder_path);
  if (NameItems(snapshot, name_of).empty()) return {};  // nothing to pack: the old archive stays
  // The new archive is written under a name of this run's own, made new, and
  // replaces the old one only once it is complete and on the disk.
  const std::string pending = PendingFileName(archive_path);
  std::vector<EntrySum> sums = WriteSnapshotArchive(snapshot, name_of, pending);
  NewFileGuard guard(pending);
  if (before_replace) before_replace(pending);
  if (!platform::ReplaceFile(pending, archive_path)) {
    throw EFCreateError(
        Format("Unable to create file \"%s\"", {platform::DisplayPath(archive_path)}));
  }
  guard.Release();
  platform::FlushFolderToDisk(archive_path);
  return sums;
}

}  // namespace orvane
