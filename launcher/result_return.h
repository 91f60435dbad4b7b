// The way of a work folder's results from W to the launcher folder L, in one
// place: what L's files were when the session started, writing each result
// into L, the look that proves the results lie there, and keeping them when
// they cannot go where they belong.
//
// A result is trad_dyn.pl, and the dictionary folder when the session came
// from a user's dictheo.zip (or nobody knows whether it did). Rules:
//
// - A result replaces a file of L only while that file is still the one
//   the session started from, or the one a launcher of this W last wrote
//   there (a fingerprint in W's record tells). Otherwise the user's file
//   stays, and the result is written beside it as a kept copy, named after
//   it and the minute: "dictheo (kept 2026-12-13 10.42).zip", "trad_dyn
//   (kept 2026-12-13 10.42).pl". A read-only dictheo.zip likewise.
// - Content is the proof. W's results are deleted (W cleared or removed)
//   only when they were just seen in L: L's trad_dyn.pl holds their bytes,
//   and L's dictheo.zip holds exactly the files of the dictionary folder
//   (stored names, sizes and CRC-32s), or a kept copy in L does. A
//   dictionary folder as it came in (the names list in W) is no result, nor
//   one of a session that started without a user's archive while L still
//   has none. A record, a lock or a file's presence never proves anything.
// - When L is gone (no folder of its identity), cannot be written or is
//   full, the results are packed into a package in the work folder home H
//   ("orvane42.kept.<16 hex digits>": the dictionary as one archive, the
//   translations, a copy of W's record), named in the failure text of every
//   later run, from any folder, until a run from L delivers them into L as
//   kept copies.
//
// Writing into L happens under L's folder lock, so that launchers of one L
// with different temporary folders take turns.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher/dictionary_names.h"
#include "launcher/work_folder_record.h"
#include "platform/platform.h"

namespace orvane {

// A copy of results made where the user should look, and why it is there.
struct KeptResults {
  std::string path;    // a kept copy in L, or a package in H
  std::string reason;  // in words: "it changed since the session started"
  std::string folder;  // the L the results belong to (for a package)
};

// L's files as a set-up sees them: trad_dyn.pl and dictheo.zip, fingerprinted.
struct LauncherFolderFiles {
  std::optional<Fingerprint> translations;
  std::optional<Fingerprint> archive;
};
LauncherFolderFiles FingerprintLauncherFolder(const std::string& launcher_folder);

// Writes W's results into L (its folder lock held), each into its file or
// beside it, and adds every kept copy made to `kept`. The record learns what
// was written into L's files. Raises when L cannot take them (gone,
// replaced, full, not writable): what went into L is whole (a file is the
// old one or the complete new one), and nothing of W's was deleted.
// others_in_work_folder: another application may be writing W's results
// right now; they are then read once they hold still.
void ReturnResultsInto(const std::string& launcher_folder, const std::string& work_folder,
                       WorkFolderRecord& record, std::vector<KeptResults>& kept,
                       bool others_in_work_folder = false);

// Looks, without writing: true when W holds no result, or every result of W
// lies in L now (record nullptr: a W whose record is damaged or gone, whose
// dictionary then counts as the user's).
bool ResultsLieIn(const std::string& launcher_folder, const std::string& work_folder,
                  const WorkFolderRecord* record);

// True when W holds nothing that is a result: no trad_dyn.pl, and a
// dictionary folder as it came in (or none, or one that is no result).
bool HoldsNoResults(const std::string& work_folder, const WorkFolderRecord* record);

// True when the folder at the path is still the launcher folder of the
// identity (a folder made again at its path is not, where the system tells
// them apart).
bool IsStillTheFolder(const std::string& folder, const platform::FileIdentity& identity);

// Packs W's results into a new package in H, proves it holds them, and
// returns it. Raises when H cannot take them either: nothing is then left
// in H, and nothing of W's goes.
// others_in_work_folder as for ReturnResultsInto.
KeptResults KeepResultsInHome(const std::string& home, const std::string& work_folder,
                              const RecordReading& reading, const std::string& reason,
                              bool others_in_work_folder = false);

// True when the package holds W's results as they are now.
bool ResultsLieInPackage(const std::string& package, const std::string& work_folder,
                         const WorkFolderRecord* record);

// The packages in H. Those whose launcher folder is this L (by identity,
// from the copy of W's record they hold) are returned into L as results
// are: into its files while those are still the session's, beside them as
// kept copies otherwise; a package leaves H once L is seen to hold what it
// held. The others are returned, for the failure text.
struct KeptPackages {
  std::vector<KeptResults> delivered;  // kept copies made in L
  std::vector<KeptResults> waiting;    // packages still in H
};
KeptPackages DeliverKeptPackages(const std::string& home, const std::string& launcher_folder);

// ""path" (reason); ..." for a message.
std::string DescribeKept(const std::vector<KeptResults>& kept);

// The name of a kept copy beside the file: its stem, " (kept " and the
// time, a number when given, ")" and its extension.
std::string KeptCopyName(const std::string& file_name, const std::string& time, int number);

}  // namespace orvane
