// The ready record of the work folder W ("orvane-ready"): what a completed
// set-up wrote last, and what every later launcher judges W by. It names the
// launcher folder L that W was set up for (by path, for messages, and by
// identity, for comparison), the boot of the system it was made in, the
// payload it was unpacked from, the user's dictionary archive its dictionary
// folder came from, and whether W holds results that have not gone back yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvane {

// What tells one archive (a dictionary, the payload) from another: its size
// and CRC-32.
struct Fingerprint {
  std::int64_t size = 0;
  std::uint32_t crc32 = 0;
  bool operator==(const Fingerprint&) const = default;
};
using DictionaryFingerprint = Fingerprint;

// The fingerprint of the file, read whole while others may go on using it.
// Raises EFOpenError or EReadError.
Fingerprint FingerprintOf(const std::string& path,
                          platform::PathEncoding encoding = platform::PathEncoding::kUtf8);
// The fingerprint of bytes in memory.
Fingerprint FingerprintOfBytes(std::string_view bytes);

struct WorkFolderRecord {
  std::string launcher_folder;               // the L it was set up for, as it was spelled
  platform::FileIdentity launcher_identity;  // that L's identity
  std::string boot;                          // the boot of the system it was made in
  Fingerprint payload;                       // the payload it was unpacked from
  // The user's archive the dictionary folder was unpacked from, and any it
  // was packed into since; empty when it came from the payload's default.
  std::vector<Fingerprint> dictionaries;
  // An application has run in W since the last complete return: its
  // results (the dictionary folder, trad_dyn.pl) have not all gone back.
  bool results_pending = false;

  // True when the dictionary folder belongs to this archive of the user
  // (nullopt: the user has none): the archive is one it came from or was
  // packed into, or both are the default.
  [[nodiscard]] bool Matches(const std::optional<Fingerprint>& archive) const;
};

// What W's record says, as far as it can be read.
struct RecordReading {
  enum class State {
    kAbsent,   // no record: no set-up of W ever completed
    kDamaged,  // something is there, but not a whole record of this kind
    kWhole,
  };
  State state = State::kAbsent;
  WorkFolderRecord record;  // meaningful when whole

  [[nodiscard]] bool IsWhole() const { return state == State::kWhole; }
};

// Reads W's record. A record that cannot be read for a reason other than
// its absence raises (a look that fails is not an answer).
RecordReading ReadWorkFolderRecord(const std::string& work_folder);
// How far a record must have gone when its writing returns.
enum class RecordWrite {
  kReplaced,  // in place for every other launcher
  kOnDisk,    // in place, and on the disk: it survives a power loss
};

// The launcher's bookkeeping files in W (the record, the dictionary's
// names): written under the name followed by ".new" and put in place in one
// step, so that a reader sees the old text or the new one, never a mix.
void WriteBookkeepingFile(const std::string& path, const std::string& text,
                          RecordWrite how = RecordWrite::kReplaced);
// The text of such a file; nullopt when there is none. Anything but a
// regular file under its name, a file longer than max_size or one that ends
// before its size gives "" (no whole text). A file that is there but cannot
// be read raises.
std::optional<std::string> ReadBookkeepingFile(const std::string& path, std::int64_t max_size);

// Replaces the record in one step.
void WriteWorkFolderRecord(const std::string& work_folder, const WorkFolderRecord& record,
                           RecordWrite how = RecordWrite::kReplaced);

// The record's text, and back; nullopt for anything but a whole record.
std::string RecordText(const WorkFolderRecord& record);
std::optional<WorkFolderRecord> ParseRecord(const std::string& text);

}  // namespace orvane
