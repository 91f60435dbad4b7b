// The work folder W: its set-up, the return of the user's dictionary, and
// the protocol by which every launcher of one user shares it (described at
// the top of work_folder.cpp). Paths are joined by plain concatenation; the
// doubled separators this gives are harmless, since a run of separators
// counts as one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace orvane {

// The fixed names appended to L or W.
namespace names {
inline constexpr char kPayloadResource[] = "orvaneprincipal";
inline constexpr char kPayloadFile[] = "orvaneprincipal.zip";
inline constexpr char kPayloadFileUnpacked[] = "\\orvaneprincipal.zip";
inline constexpr char kRunTimeArchive[] = "\\yap.zip";
inline constexpr char kDictionaryArchive[] = "dictheo.zip";
inline constexpr char kDictionaryArchiveUnpacked[] = "\\dictheo.zip";
inline constexpr char kDictionaryFolder[] = "dictheo\\";
inline constexpr char kTranslationTable[] = "trad_dyn.csv";
inline constexpr char kInnerExecutableProbe[] = "\\orvane.exe";
inline constexpr char kInnerExecutable[] = "orvane.exe";
inline constexpr char kTranslations[] = "trad_dyn.pl";
// The work folder's own name, appended to the temporary folder, and the
// launcher's bookkeeping beside it and in it.
inline constexpr char kWorkFolder[] = "\\orvane42";
inline constexpr char kLockFileExtension[] = ".lock";
inline constexpr char kRemovalExtension[] = ".removing";
inline constexpr char kReadyRecord[] = "orvane-ready";
inline constexpr char kReadyRecordPending[] = "orvane-ready.new";
}  // namespace names

// What tells one dictionary archive from another: its size and CRC-32.
struct DictionaryFingerprint {
  std::int64_t size = 0;
  std::uint32_t crc32 = 0;
  bool operator==(const DictionaryFingerprint&) const = default;
};

// The fingerprint of the file, read whole while others may go on using it.
// Raises EFOpenError or EReadError.
DictionaryFingerprint FingerprintOf(
    const std::string& path, platform::PathEncoding encoding = platform::PathEncoding::kUtf8);

// The ready record of W: written last by a set-up that completed.
struct WorkFolderRecord {
  std::string launcher_folder;  // the L it was set up for
  std::string boot;             // the boot of the system it was made in
  // The user's archive the dictionary folder was unpacked from, and any it
  // was packed into since; empty when it came from the payload's default.
  std::vector<DictionaryFingerprint> dictionaries;

  // True when the dictionary folder belongs to this archive of the user
  // (nullopt: the user has none): the archive is one it came from or was
  // packed into, or both are the default.
  [[nodiscard]] bool Matches(const std::optional<DictionaryFingerprint>& archive) const;
};

std::optional<WorkFolderRecord> ReadWorkFolderRecord(const std::string& work_folder);
// Replaces the record in one step.
void WriteWorkFolderRecord(const std::string& work_folder, const WorkFolderRecord& record);

// Makes W, writes the payload into it and unpacks it, unpacks the nested
// run-time, brings in the user's dictionary and translation table from L,
// unpacks the dictionary, and writes the ready record for L last. W must be
// empty, but for files still in use. Returns the launcher's first
// command-line argument (the only place where it is read).
std::string SetUpWorkFolder(const std::string& launcher_folder, const std::string& work_folder);

// When the user keeps a dictionary archive in L and the dictionary folder of
// W was unpacked from that very archive (or packed into it since), packs the
// folder back into it and records the new archive. A folder unpacked from
// the payload's default dictionary never replaces the user's archive; an
// archive replaced by someone else meanwhile is left as it is and raises
// EInOutError.
void ReturnDictionary(const std::string& launcher_folder, const std::string& work_folder);

// One launcher's use of the work folder, from entering it to leaving it.
// Leaving happens when the object goes, however the run ends.
class WorkFolderUse {
 public:
  // temp_folder as TempFolder gives it; W is temp_folder + "\orvane42\".
  WorkFolderUse(std::string launcher_folder, const std::string& temp_folder);
  ~WorkFolderUse();
  WorkFolderUse(const WorkFolderUse&) = delete;
  WorkFolderUse& operator=(const WorkFolderUse&) = delete;

  [[nodiscard]] const std::string& WorkFolder() const { return work_folder_; }

  // Joins W when it is ready for this launcher folder, or clears it and sets
  // it up. Returns the handed-on argument: empty when W was joined. Raises
  // EInOutError when W is in use for another launcher folder.
  std::string Enter();
  // Carries trad_dyn.pl and the dictionary back into L, one launcher at a
  // time. Until it has succeeded, W is not removed: the next run from L
  // returns what this one could not.
  void ReturnResults();
  // The inner application has run: its results are in W.
  void NoteResultsInWorkFolder() { results_pending_ = true; }

 private:
  void HoldStateLock();
  void LeaveWorkFolder() noexcept;
  [[nodiscard]] bool IsTrusted(const std::optional<WorkFolderRecord>& record) const;
  void JoinOthers(const std::optional<WorkFolderRecord>& record);
  void DiscardWorkFolder();

  std::string launcher_folder_;
  std::string temp_folder_;
  std::string work_folder_;
  std::string lock_path_;
  std::string removal_folder_;
  // Opened once the temporary folder has been found safe to create it in.
  std::optional<platform::LockFile> lock_;
  bool state_held_ = false;
  bool secured_ = false;
  bool results_pending_ = false;
};

}  // namespace orvane
