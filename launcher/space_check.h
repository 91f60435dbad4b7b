// Room on the disk, checked before the launcher writes: the set-up of the
// work folder against the free space of the temporary folder, and (for the
// return of results) the dictionary and the translations against the free
// space of the launcher folder. A full disk is then told in words, with the
// figures and what to do, before anything is touched, rather than met in
// the middle of a write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

// Files as the check counts them: one by one where their sizes are known
// (from a central directory), and as a total and a count where only those
// are (the figures carried with the payload).
struct FileSizes {
  std::vector<std::uint64_t> each;
  std::uint64_t bytes = 0;
  std::uint64_t count = 0;
};

// The room one file takes on a volume that gives files whole blocks of
// block_size bytes (0: the block size is unknown, the bytes count as they
// are).
std::uint64_t RoomOf(std::uint64_t size, std::uint64_t block_size);
// The room the files take: exact for those known one by one; for a total
// and a count, the most they can take (each file may waste all but one byte
// of its last block).
std::uint64_t RoomOf(const FileSizes& files, std::uint64_t block_size);

// What the set-up writes into the work folder, in its order: the payload
// file, everything in it, the run-time archive's contents (the archive
// itself still there), then the user's dictionary archive over the
// payload's default one, the dictionary's contents and the translation
// table, the payload file and the run-time archive deleted on the way.
struct SetUpSizes {
  std::uint64_t payload_file = 0;
  FileSizes payload_entries;  // every file of the payload, the two archives included
  std::uint64_t runtime_archive = 0;
  FileSizes runtime;  // what "Yap.zip" unpacks to; empty when not known
  std::uint64_t default_dictionary_archive = 0;
  // The user's "dictheo.zip", copied over the default one; nullopt when the
  // user has none and the default one stays.
  std::optional<std::uint64_t> user_dictionary_archive;
  FileSizes dictionary;                 // what the dictionary used unpacks to
  std::uint64_t translation_table = 0;  // "trad_dyn.csv"; 0 when there is none
};

// The most room the set-up's files take at any moment: once the payload is
// unpacked (its file still there), once the run-time is unpacked (its
// archive still there), and at the end.
std::uint64_t PeakSetUpRoom(const SetUpSizes& sizes, std::uint64_t block_size);

// The room asked for, with a margin for what the check does not count
// (folders, the record, the file system's own books): 5 % and 1 MiB more.
std::uint64_t WithMargin(std::uint64_t room);

// The sizes of the set-up this launcher would make for the launcher folder,
// from its payload's central directory, the facts carried with the payload,
// and the user's files in L. nullopt when no payload is registered or it is
// no archive this can read (the set-up then fails and says why).
//
// Without carried facts (a bundle made by an orvane-zip from before them),
// what "Yap.zip" and the payload's default dictionary unpack to count as
// nothing: the check then asks for less than the set-up takes, so it still
// refuses only a run that cannot fit, and never one that could, and the
// start costs no inflating of "Yap.zip" only to count it. A disk that fills
// up later in the set-up still ends the run safely, W removed.
std::optional<SetUpSizes> SetUpSizesFor(const std::string& launcher_folder);

// Raises EInOutError, before the set-up writes anything into the work
// folder, when its peak room with the margin passes the space available to
// this user on the temporary folder's volume: how much is needed and free,
// in MB, which folder, that nothing was changed, and what to do. Nothing
// when the sizes or the free space cannot be told.
void CheckRoomForSetUp(const std::string& launcher_folder, const std::string& temp_folder,
                       const std::string& work_folder);

// The room a return of results into the launcher folder needs there: the
// new dictionary archive is written beside the old one before it replaces
// it (at most the dictionary folder's files, stored, with their headers),
// and trad_dyn.pl likewise; with the margin. `available` is the space this
// user has on L's volume, nullopt when the system cannot tell.
struct ReturnRoom {
  std::uint64_t needed = 0;
  std::optional<std::uint64_t> available;
  [[nodiscard]] bool Fits() const { return !available || needed <= *available; }
};
ReturnRoom RoomForReturn(const std::string& launcher_folder, const std::string& work_folder);

// A size in MiB with one decimal, rounded up ("12.4"), or down for a free
// space, so that a need is never shown smaller, nor a free space larger,
// than it is.
std::string MegabytesText(std::uint64_t bytes, bool round_up);

}  // namespace orvane
