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

#include "launcher/result_return.h"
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

// Names of the launcher's own beside W: each removal and each package of
// kept results under a name never used before, so that nothing left over
// from one can stand in the way of the next.
namespace names {
inline constexpr char kKeptExtension[] = ".kept";
inline constexpr char kKeepingExtension[] = ".keeping";
}  // namespace names

// The slots of the lock file beside W: the state slot, held exclusive while
// a launcher reads or changes W and its record; the run slot, held shared by
// every launcher in W and by its application.
inline constexpr unsigned kStateSlot = 0;
inline constexpr unsigned kRunSlot = 1;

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
// unpacks the dictionary, keeps the names the dictionary came with, and
// writes the ready record for L last: with what L's trad_dyn.pl and
// dictheo.zip were when the session started. W must be empty, but for files
// still in use. Returns the launcher's first command-line argument.
std::string SetUpWorkFolder(const WorkFolderOrigin& origin, const std::string& work_folder);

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

  // Joins W, takes it up, or clears it (its results returned or kept first)
  // and sets it up. Returns the launcher's first argument, whichever it was.
  // Raises EInOutError when W is in use for another launcher folder,
  // another payload or another version of the archive.
  std::string Enter();
  // A hold on W that the application inherits: W counts as in use until
  // the application ends, also when this launcher is killed first.
  platform::InheritedSlotHold HoldForApplication();
  // The application has been created: W's record names it among W's users,
  // so that W counts as in use while it runs whatever becomes of the lock
  // file.
  void NoteApplicationStarted(const platform::ProcessStamp& application);
  // The application could not be started.
  void ApplicationDidNotStart();
  // Carries trad_dyn.pl and the dictionary back into L, one launcher at a
  // time: into their files, or beside them as kept copies; into a package
  // in the home when L cannot take them. W is left to the proof at leaving.
  void ReturnResults();
  // Leaves W: removes it when nobody else is in it and its results are seen
  // safe. Happens when the object goes, if not before.
  void Leave() noexcept;
  // Raises EInOutError naming the results this run kept aside (kept copies
  // in L, packages in the home), when there are any; nothing otherwise.
  void ReportKeptResults() const;
  // Adds the same to a failure that ends the run.
  void AddKeptResultsTo(Exception& failure) const;
  // What has become of the user's things should the run fail now, in words.
  [[nodiscard]] std::string WhatBecameOfResults() const;

 private:
  [[nodiscard]] std::string KeptResultsText() const;
  void ReturnResultsOnce();
  void OpenLockFile();
  // Waits for the state lock; until the application has run, a signal that
  // asks the launcher to stop ends the wait.
  void HoldStateLock();
  void ReleaseStateLock();
  // True while a launcher or an application other than this launcher uses
  // W: the run slot is held by someone else (with settle, tried again for a
  // moment, so that a process that holds it on its way out does not count),
  // or a process the record names may still run.
  [[nodiscard]] bool OthersInWorkFolder(const RecordReading& reading, bool settle);
  [[nodiscard]] bool RunSlotHeldByOthers(bool settle);
  // True when W's record lets this launcher join the others in W.
  [[nodiscard]] bool MayJoin(const RecordReading& reading) const;
  void LeaveWorkFolder() noexcept;
  [[nodiscard]] bool CanTakeUp(const RecordReading& reading) const;
  void TakeUp();
  void JoinOthers(const RecordReading& reading) const;
  void ClearWorkFolder(const RecordReading& reading);
  // Returns W's results to the folder of its record, or keeps them in the
  // home; true when they are seen safe afterwards.
  bool ReturnOrKeep(const RecordReading& reading);
  // True when W holds no result, or every result lies in the folder of its
  // record now.
  [[nodiscard]] bool ResultsAreSafe(const RecordReading& reading);
  // Names this launcher (and, when given, its application) among W's
  // users in the record; drops users that have ended.
  void UpdateUsers(const std::optional<platform::ProcessStamp>& added, bool remove_own);
  void RemoveWorkFolder();
  void MoveAsideOddEntryAtWorkFolder();
  void DeliverKeptResults();

  std::string launcher_folder_;
  std::string temp_folder_;
  // The folder that holds W, its lock file and its leftovers.
  std::string home_;
  std::string work_folder_;
  std::string lock_path_;
  WorkFolderOrigin origin_;
  // Opened once the temporary folder has been found safe to create it in.
  std::optional<platform::LockFile> lock_;
  std::optional<platform::ProcessStamp> own_stamp_;
  // Where the run stands, for the words of a failure.
  enum class Stage { kEntering, kRunning, kReturning };
  Stage stage_ = Stage::kEntering;
  bool state_held_ = false;
  bool entered_ = false;
  bool returned_ = false;
  // The package in the home this launcher kept W's results in, if any.
  std::string home_package_;
  bool left_ = false;
  // What this run kept aside, and packages of other folders' results that
  // wait in the home.
  std::vector<KeptResults> kept_;
  std::vector<KeptResults> waiting_;
};

}  // namespace orvane
