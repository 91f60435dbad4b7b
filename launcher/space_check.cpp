#include "launcher/space_check.h"

#include "launcher/failure_words.h"

#include <algorithm>

#include "launcher/work_folder.h"
#include "payload/payload_facts.h"
#include "payload/resource_registry.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace orvane {

namespace {

constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
// A central directory larger than this is no user dictionary's: its figures
// are not read (the set-up unpacks it, or says why it cannot).
constexpr std::uint64_t kLargestDirectoryRead = kMebibyte * 64;
// What each entry adds to a stored archive: its local and central headers
// without the name, which both hold.
constexpr std::uint64_t kEntryHeaders = 30 + 46;
constexpr std::uint64_t kEndRecord = 22;

// The payload's names, as the set-up finds them in it.
constexpr const char* kRuntimeArchiveName = "Yap.zip";
constexpr const char* kDictionaryArchiveName = "dictheo.zip";

FileSizes SizesOf(const std::vector<ArchivedEntry>& entries) {
  FileSizes sizes;
  for (const ArchivedEntry& entry : entries) {
    if (!entry.IsFolder()) sizes.each.push_back(entry.size);
  }
  return sizes;
}

FileSizes SizesOf(const std::optional<UnpackedSize>& carried) {
  if (!carried) return {};
  return {{}, carried->bytes, carried->files};
}

bool ReadExactly(platform::File& file, std::uint64_t at, std::string& bytes) {
  if (file.Seek(static_cast<std::int64_t>(at), platform::SeekOrigin::kBegin) < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::int64_t read = file.Read(bytes.data() + done, bytes.size() - done);
    if (read <= 0) return false;
    done += static_cast<std::size_t>(read);
  }
  return true;
}

// The size of a plain file in L; nullopt for anything else (a FIFO is never
// opened here: it would block) or a look that fails.
std::optional<std::uint64_t> PlainFileSize(const std::string& path, platform::File* opened) {
  try {
    if (platform::LookAt(path) != platform::EntryKind::kFile) return std::nullopt;
  } catch (const Exception&) {
    return std::nullopt;
  }
  platform::File file = platform::OpenFileForReading(path, platform::ShareMode::kAll);
  const std::int64_t size = file.IsOpen() ? file.Size() : -1;
  if (size < 0) return std::nullopt;
  if (opened != nullptr) *opened = std::move(file);
  return static_cast<std::uint64_t>(size);
}

// The user's archive in L: its size, and its files from its central
// directory, read alone from the end of the file. The files stay unknown
// (empty) when the directory cannot be read: the set-up says why.
struct UserArchive {
  std::uint64_t size = 0;
  FileSizes files;
};

std::optional<UserArchive> UserArchiveAt(const std::string& path) {
  platform::File file;
  const std::optional<std::uint64_t> size = PlainFileSize(path, &file);
  if (!size) return std::nullopt;
  UserArchive archive{*size, {}};
  std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(*size, kEndRecordSearch)),
                   '\0');
  if (!ReadExactly(file, *size - tail.size(), tail)) return archive;
  const std::optional<DirectoryPlace> place = FindCentralDirectory(tail);
  if (!place || place->size > kLargestDirectoryRead || place->offset > *size ||
      *size - place->offset < place->size) {
    return archive;
  }
  std::string directory(static_cast<std::size_t>(place->size), '\0');
  if (!ReadExactly(file, place->offset, directory)) return archive;
  const std::optional<std::vector<ArchivedEntry>> entries =
      ParseCentralDirectory(directory, place->entries);
  if (entries) archive.files = SizesOf(*entries);
  return archive;
}

std::optional<PayloadFacts> CarriedFacts() {
  const TLResource* record = ResourceRegistry().Find(kFactsResource);
  if (record == nullptr) return std::nullopt;
  return DecodeFacts(record->Value());
}

std::uint64_t EntrySize(const std::vector<ArchivedEntry>& entries, const char* name) {
  const ArchivedEntry* entry = FindTopLevelEntry(entries, name);
  return entry != nullptr ? entry->size : 0;
}

}  // namespace

std::uint64_t RoomOf(std::uint64_t size, std::uint64_t block_size) {
  if (block_size == 0) return size;
  return (size + block_size - 1) / block_size * block_size;
}

std::uint64_t RoomOf(const FileSizes& files, std::uint64_t block_size) {
  std::uint64_t room = 0;
  for (const std::uint64_t size : files.each) room += RoomOf(size, block_size);
  if (block_size == 0) return room + files.bytes;
  // Whole blocks, each file's last one perhaps nearly empty.
  return room + (files.bytes + files.count * (block_size - 1)) / block_size * block_size;
}

std::uint64_t PeakSetUpRoom(const SetUpSizes& sizes, std::uint64_t block_size) {
  const auto room = [block_size](const auto& what) { return RoomOf(what, block_size); };
  const std::uint64_t entries = room(sizes.payload_entries);
  const std::uint64_t runtime = room(sizes.runtime);
  const std::uint64_t unpacking = room(sizes.payload_file) + entries;
  const std::uint64_t runtime_unpacked = entries + runtime;
  // The user's archive replaces the default one in place (the copy starts
  // by emptying it): never both at once.
  const std::uint64_t dictionary_archive =
      room(sizes.user_dictionary_archive.value_or(sizes.default_dictionary_archive));
  const std::uint64_t settled = entries + runtime + dictionary_archive + room(sizes.dictionary) +
                                room(sizes.translation_table);
  const std::uint64_t deleted =
      room(sizes.runtime_archive) + room(sizes.default_dictionary_archive);
  return std::max({unpacking, runtime_unpacked, settled > deleted ? settled - deleted : 0});
}

std::uint64_t WithMargin(std::uint64_t room) {
  return room + room / 20 + kMebibyte;
}

std::string MegabytesText(std::uint64_t bytes, bool round_up) {
  const std::uint64_t tenths =
      round_up ? (bytes * 10 + kMebibyte - 1) / kMebibyte : bytes * 10 / kMebibyte;
  return Format("%d.%d", {tenths / 10, tenths % 10});
}

std::optional<SetUpSizes> SetUpSizesFor(const std::string& launcher_folder) {
  const TLResource* payload = ResourceRegistry().Find(names::kPayloadResource);
  if (payload == nullptr) return std::nullopt;
  const std::optional<std::vector<ArchivedEntry>> entries = CentralDirectoryOf(payload->Value());
  if (!entries) return std::nullopt;
  const std::optional<PayloadFacts> facts = CarriedFacts();

  SetUpSizes sizes;
  sizes.payload_file = payload->Size();
  sizes.payload_entries = SizesOf(*entries);
  sizes.runtime_archive = EntrySize(*entries, kRuntimeArchiveName);
  sizes.default_dictionary_archive = EntrySize(*entries, kDictionaryArchiveName);
  if (facts) sizes.runtime = SizesOf(facts->runtime);
  if (const std::optional<UserArchive> user =
          UserArchiveAt(launcher_folder + names::kDictionaryArchive)) {
    sizes.user_dictionary_archive = user->size;
    sizes.dictionary = user->files;
  } else if (facts) {
    sizes.dictionary = SizesOf(facts->dictionary);
  }
  sizes.translation_table =
      PlainFileSize(launcher_folder + names::kTranslationTable, nullptr).value_or(0);
  return sizes;
}

void CheckRoomForSetUp(const std::string& launcher_folder, const std::string& temp_folder,
                       const std::string& work_folder) {
  const std::optional<SetUpSizes> sizes = SetUpSizesFor(launcher_folder);
  if (!sizes) return;
  const std::optional<platform::VolumeSpace> space = platform::SpaceAvailableAt(work_folder);
  if (!space) return;
  const std::uint64_t needed = WithMargin(PeakSetUpRoom(*sizes, space->block_size));
  if (needed <= space->available) return;
  RaiseInWords(
      Format("The temporary folder \"%s\" has too little free space to set up the application: "
             "it needs %s MB, and %s MB are free on its disk. Nothing of yours was changed: your "
             "files in \"%s\" are as they were. Free some space on that disk, or set TEMP to a "
             "folder on a disk with more free space, then start again.",
             {platform::DisplayPath(temp_folder), MegabytesText(needed, true),
              MegabytesText(space->available, false), platform::DisplayPath(launcher_folder)}));
}

ReturnRoom RoomForReturn(const std::string& launcher_folder, const std::string& work_folder) {
  std::uint64_t archive = kEndRecord;
  {
    platform::FolderListing listing(work_folder + names::kDictionaryFolder + "*",
                                    platform::kAttrAny);
    platform::FolderEntry entry;
    while (listing.Next(entry)) {
      if ((entry.attributes & platform::kAttrFolder) != 0) continue;
      archive += static_cast<std::uint64_t>(entry.size) + kEntryHeaders + 2 * entry.name.size();
    }
  }
  const std::optional<platform::VolumeSpace> space = platform::SpaceAvailableAt(launcher_folder);
  const std::uint64_t block_size = space ? space->block_size : 0;
  const std::uint64_t translations =
      PlainFileSize(work_folder + names::kTranslations, nullptr).value_or(0);
  ReturnRoom room;
  room.needed = WithMargin(RoomOf(archive, block_size) + RoomOf(translations, block_size));
  if (space) room.available = space->available;
  return room;
}

}  // namespace orvane
