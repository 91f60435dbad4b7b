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

#include "launcher/work_folder_record.h"
#include "platform/errors.h"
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
// The names and sums of the entries the dictionary folder was unpacked from.
inline constexpr char kDictionaryNames[] = "orvane-names";
}  // namespace names

// Names of the launcher's own beside W: each removal and each set of kept
// results under a name never used before, so that nothing left over from
// one can stand in the way of the next.
namespace names {
inline constexpr char kKeptExtension[] = ".kept";
}  // namespace names

// What W was made from and for: the launcher folder (its path, for
// messages, and its identity), and the payload this launcher carries.
struct WorkFolderOrigin {
  std::string launcher_folder;
  platform::FileIdentity launcher_identity;
  Fingerprint payload;
};

// The fingerprint of the payload this launcher carries (as registered).
Fingerprint CarriedPayloadFingerprint();

// True when an entry lies under the user file's name in L that is not a
// folder (a FIFO or a device included: opening it then fails with the
// name). A look that fails raises.
bool UserFileIsPresent(const std::string& path);

// Makes W, writes the payload into it and unpacks it, unpacks the nested
// run-time, brings in the user's dictionary and translation table from L,
// unpacks the dictionary, and writes the ready record for L last. W must be
// empty, but for files still in use. Returns the launcher's first
// command-line argument.
std::string SetUpWorkFolder(const WorkFolderOrigin& origin, const std::string& work_folder);

// Packs the dictionary folder of W back into L's archive, when the record
// says it came from a user's archive: into that very archive (or one it was
// packed into since), or, when the archive is gone from L, into a new one.
// An archive replaced by another meanwhile, a read-only one, or anything
// but a file under its name is left as it is and raises. The record learns
// the new archive; it is written into W as the archive is replaced.
void ReturnDictionary(const std::string& launcher_folder, const std::string& work_folder,
                      WorkFolderRecord& record);

// One launcher's use of the work folder, from entering it to leaving it.
// Leaving happens when the object goes, however the run ends.
class WorkFolderUse {
 public:
  // temp_folder as TempFolder gives it.
  WorkFolderUse(std::string launcher_folder, std::string temp_folder);
  ~WorkFolderUse();
  WorkFolderUse(const WorkFolderUse&) = delete;
  WorkFolderUse& operator=(const WorkFolderUse&) = delete;

  [[nodiscard]] const std::string& WorkFolder() const { return work_folder_; }

  // Joins W, takes it up, or clears it (its unreturned results returned or
  // kept first) and sets it up. Returns the launcher's first argument,
  // whichever it was. Raises EInOutError when W is in use for another
  // launcher folder, another payload or another version of the archive.
  std::string Enter();
  // A hold on W that the application inherits: W counts as in use until
  // the application ends, also when this launcher is killed first.
  // Marks W's results pending first: from now on they are not thrown away.
  platform::InheritedSlotHold HoldForApplication();
  // The application could not be started: nothing in W changed.
  void ApplicationDidNotStart();
  // The application has run: its results are in W, and until they are back
  // in L they are not thrown away.
  void NoteResultsInWorkFolder() { results_pending_ = true; }
  // Carries trad_dyn.pl and the dictionary back into L, one launcher at a
  // time. On a failure they stay in W for the next run, and the failure
  // says so.
  void ReturnResults();
  // Raises EInOutError naming where results of an earlier session were
  // kept, when this run had to keep any; nothing otherwise.
  void ReportKeptResults() const;
  // Adds the same to a failure that ends the run.
  void AddKeptResultsTo(Exception& failure) const;

 private:
  void OpenLockFile();
  // Waits for the state lock; until the application has run, a signal that
  // asks the launcher to stop ends the wait.
  void HoldStateLock();
  void ReleaseStateLock();
  [[nodiscard]] bool OthersInWorkFolder();
  void LeaveWorkFolder() noexcept;
  [[nodiscard]] bool CanTakeUp(const RecordReading& reading) const;
  void JoinOthers(const RecordReading& reading) const;
  void ClearWorkFolder(const RecordReading& reading);
  // Sets whether results are pending in W's record; true when it changed.
  bool SetResultsPending(bool pending);
  void RemoveWorkFolder();
  void MoveAsideOddEntryAtWorkFolder();

  std::string launcher_folder_;
  std::string temp_folder_;
  // The folder that holds W, its lock file and its leftovers.
  std::string home_;
  std::string work_folder_;
  std::string lock_path_;
  WorkFolderOrigin origin_;
  // Opened once the temporary folder has been found safe to create it in.
  std::optional<platform::LockFile> lock_;
  bool state_held_ = false;
  bool entered_ = false;
  bool results_pending_ = false;
  bool marked_pending_ = false;
  std::vector<std::string> kept_notes_;
};

}  // namespace orvane
