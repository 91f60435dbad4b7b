// The ready record of the work folder W ("orvane-ready"): what a completed
// set-up wrote last, and what every later launcher judges W by. It says
// where W's results belong and what they may replace there; it never says
// that they are safe to delete (only their content, seen in the launcher
// folder, does: result_return.h).
//
// It names the launcher folder L that W was set up for (by path, for
// messages, and by identity, for comparison), the boot of the system it was
// made in, the payload it was unpacked from, L's two result files as they
// were when the session started and as a launcher of this W last wrote
// them, and the processes using W (launchers and their applications).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvane {

// What tells one version of a file from another: its size, its last
// modification time (nanoseconds since 1970; 0 where it is not taken, as
// for the payload) and its CRC-32.
struct Fingerprint {
  std::int64_t size = 0;
  std::int64_t time = 0;
  std::uint32_t crc32 = 0;
  bool operator==(const Fingerprint&) const = default;
};

// The fingerprint of the file, read whole while others may go on using it.
// Raises EFOpenError or EReadError.
Fingerprint FingerprintOf(const std::string& path,
                          platform::PathEncoding encoding = platform::PathEncoding::kUtf8);
// The fingerprint of bytes in memory (time 0).
Fingerprint FingerprintOfBytes(std::string_view bytes);
// The fingerprint of the file at the path, or nullopt when nothing is there.
// Anything but a regular file under the name raises EFOpenError.
std::optional<Fingerprint> FingerprintOfFileIn(const std::string& path);

// A file of L as the record knows it.
struct KnownFile {
  // False in a record of a kind that did not keep it: then no version of
  // the file is known to be the session's, and nothing replaces it.
  bool known = false;
  std::optional<Fingerprint> fingerprint;  // nullopt: there was no such file
  bool operator==(const KnownFile&) const = default;

  [[nodiscard]] bool Is(const std::optional<Fingerprint>& now) const {
    return known && fingerprint == now;
  }
};

struct WorkFolderRecord {
  std::string launcher_folder;               // the L it was set up for, as it was spelled
  platform::FileIdentity launcher_identity;  // that L's identity (FullIdentityOf)
  std::string boot;                          // the boot of the system it was made in
  Fingerprint payload;                       // the payload it was unpacked from
  // L's trad_dyn.pl and dictheo.zip when the session started...
  KnownFile translations_at_start;
  KnownFile archive_at_start;
  // ... and as a launcher of this W last wrote them there.
  KnownFile translations_written;
  KnownFile archive_written;
  // The processes that use W: launchers that entered it and the
  // applications they started. W is in use while any of them may run.
  std::vector<platform::ProcessStamp> users;

  // True when the user's archive in L (nullopt: none) is the one the
  // dictionary folder belongs to: the one the session started from, or the
  // one a launcher of W last wrote.
  [[nodiscard]] bool ArchiveIsTheSessions(const std::optional<Fingerprint>& archive) const {
    return archive_at_start.Is(archive) || (archive && archive_written.Is(archive));
  }
  // The same for L's trad_dyn.pl.
  [[nodiscard]] bool TranslationsAreTheSessions(const std::optional<Fingerprint>& file) const {
    return translations_at_start.Is(file) || (file && translations_written.Is(file));
  }
  // True when the dictionary folder holds results for L: the session
  // started from a user's archive, or does not know whether it did.
  [[nodiscard]] bool DictionaryCameFromTheUser() const {
    return !archive_at_start.known || archive_at_start.fingerprint.has_value();
  }
};

// What W's record says, as far as it can be read.
struct RecordReading {
  enum class State {
    kAbsent,   // no record: no set-up of W ever completed (or it was deleted)
    kDamaged,  // something is there, but not a whole record of a known kind
    kWhole,    // a record of this kind, or of the kind before (nothing known of L's files)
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
