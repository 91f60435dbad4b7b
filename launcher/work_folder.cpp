// The work folder W and the launchers that share it.
//
// Every launcher of one user computes the same W, and several may meet in
// it: a double click twice, a launcher started from a second launcher
// folder, a launcher killed at any instant (its application living on), a
// return of results that failed. W lies in the user's work-folder home H
// (the temporary folder, or a folder of the user's own in a shared one), and
// is in one of these states; this file is the only one that moves it
// between them:
//
//   absent     no W. Whoever holds the state lock may make it.
//   unready    W without a ready record: a set-up that did not finish. No
//              application ever ran in it (one runs only after a complete
//              set-up), so nothing in it is anyone's work: it is cleared
//              before it is set up.
//   ready      W holds a complete set-up. Its ready record ("orvane-ready",
//              work_folder_record.h) names the launcher folder L it was set
//              up for (path and identity), the boot it was made in, the
//              payload it came from, the user's archive its dictionary came
//              from, and whether results are pending: an application has
//              run in it since the last complete return. The mark "pending"
//              is on the disk before any application starts.
//   damaged    a record that cannot be read whole: whether results are
//              pending cannot be told, so they are taken to be.
//   removing   W renamed to "orvane42.removing.<16 hex digits>" in H and
//              being deleted. Each removal has a name of its own, so that a
//              leftover that cannot be deleted never stands in the way of
//              the next; leftovers are deleted by whoever holds the state
//              lock.
//   kept       results that could not go back, moved to
//              "orvane42.kept.<16 hex digits>" in H. Never used as W again.
//
// The lock file "orvane42.lock" lies in H beside W (never in it, and never
// deleted, so that everyone always locks the same file). It has two slots:
//
//   state  exclusive, for moments: held by whoever looks at or changes W's
//          state or record, writes into L, or removes W. Waited for within
//          a limit, and never past a signal that asks the launcher to stop.
//   run    shared by every launcher in W, and by every application started
//          in it, which inherits a hold of its own: W counts as in use
//          until the last of them ends, also when its launcher was killed.
//          Tried exclusively, without waiting and under the state lock, to
//          learn whether anyone else is in W.
//
// Writing into L is a third lock, of L itself (result_return.h): launchers
// of one L meet on it whatever their temporary folders.
//
// Enter, under the state lock:
//   - W in use: join it when its record names this L (by identity), this
//     payload and this version of the user's archive; otherwise refuse at
//     once, before anything is touched.
//   - Not in use, ready for this L, payload and archive, made in this boot,
//     with the inner executable and a real dictionary folder: take it up
//     (pending results go back with this run's).
//   - Otherwise clear it: results that may be unreturned (pending, or a
//     damaged record) go back to the L they came from, or are kept
//     (unreturned_results.h); then W is renamed away and deleted, and set
//     up afresh.
//   Every launcher hands its first argument to its application, however it
//   entered.
// Run: results are marked pending before the application starts.
// Return, under the state lock: trad_dyn.pl and the dictionary go back into
// L (under L's lock); the dictionary only into the archive it came from, or
// into a new one when that archive is gone. The one who returns while
// nobody else is in W marks the results returned. A return that fails
// leaves them pending, in W.
// Leave, under the state lock: the last one out removes W, unless results
// are pending: those stay for the next run, which returns or keeps them.
//
// A file's presence alone never proves a state: W is ready only by its
// record, and in use only by the run slot. A look that fails is a failure,
// never taken for an answer.

#include "launcher/work_folder.h"

#include "launcher/archive_folders.h"
#include "launcher/dictionary_names.h"
#include "launcher/lock_wait.h"
#include "launcher/pending_files.h"
#include "launcher/result_return.h"
#include "launcher/space_check.h"
#include "launcher/unreturned_results.h"
#include "payload/resource_registry.h"
#include "platform/errors.h"
#include "platform/filesystem.h"

namespace orvane {

namespace {

constexpr unsigned kStateSlot = 0;
constexpr unsigned kRunSlot = 1;

using platform::EntryKind;

// The user's dictionary archive in L, or nullopt when there is none.
std::optional<Fingerprint> UserArchive(const std::string& launcher_folder) {
  const std::string archive = launcher_folder + names::kDictionaryArchive;
  if (!UserFileIsPresent(archive)) return std::nullopt;
  return FingerprintOf(archive);
}

// What an earlier use of W may have left that must not reach this run: the
// dictionary folder and the two exchanged files. W is cleared before a
// set-up; whatever could not be cleared (a file still in use) must at least
// not be one of these.
void ClearExchangedFiles(const std::string& work_folder) {
  const std::string dictionary = work_folder + names::kDictionaryFolder;
  if (platform::LookAt(dictionary) != EntryKind::kMissing) {
    platform::RemoveFolderTree(dictionary, false);
  }
  for (const char* name : {names::kTranslations, names::kTranslationTable}) {
    if (platform::LookAt(work_folder + name) != EntryKind::kMissing) {
      platform::RemoveFile(work_folder + name);
    }
  }
  for (const std::string& left :
       {dictionary, work_folder + names::kTranslations, work_folder + names::kTranslationTable}) {
    if (platform::LookAt(left) != EntryKind::kMissing) {
      throw EInOutError(Format("Cannot clear \"%s\" in the work folder: it is in use",
                               {platform::DisplayPath(left)}),
                        platform::LastErrorCode());
    }
  }
}

std::string WorkFolderName() {
  return names::kWorkFolder + 1;  // without its leading separator
}

// W's name and the names beside it: the home (which ends in a separator)
// followed by "\orvane42", the doubled separator included, as W has always
// been spelled (the application's command line shows it).
std::string WorkFolderBase(const std::string& home) {
  return home + names::kWorkFolder;
}

// A new name in H for W on its way out.
std::string RemovalName(const std::string& home) {
  return WorkFolderBase(home) + names::kRemovalExtension + "." + RandomSuffix();
}

// True when the name is one a removal gives W: "orvane42.removing" and a
// point and a random suffix, or, from launchers before, "orvane42.removing"
// alone. Nothing else in H of a similar name is the launcher's to delete.
bool IsRemovalName(std::string_view name) {
  const std::string removing = WorkFolderName() + names::kRemovalExtension;
  if (name == removing) return true;
  return name.starts_with(removing + ".") && IsRandomSuffix(name.substr(removing.size() + 1));
}

// Deletes what earlier removals left in H. Called under the state lock,
// which every removal holds: each one found is abandoned. What cannot be
// deleted stays, in nobody's way.
void RemoveRemovalLeftovers(const std::string& home) {
  std::vector<std::string> leftovers;
  {
    platform::FolderListing listing(home + WorkFolderName() + names::kRemovalExtension + "*",
                                    platform::kAttrAny);
    platform::FolderEntry entry;
    while (listing.Next(entry)) {
      if (IsRemovalName(entry.name)) leftovers.push_back(entry.name);
    }
  }
  for (const std::string& name : leftovers) {
    const std::string path = home + name;
    if (platform::LookAt(path) == EntryKind::kFolder) {
      platform::RemoveFolderTree(path + "\\", false);
    } else {
      platform::RemoveFile(path);
    }
  }
}

}  // namespace

Fingerprint CarriedPayloadFingerprint() {
  const TLResource* payload = ResourceRegistry().Find(names::kPayloadResource);
  if (payload == nullptr) return {};
  return FingerprintOfBytes(payload->Value());
}

bool UserFileIsPresent(const std::string& path) {
  const EntryKind kind = platform::LookAt(path);
  return kind != EntryKind::kMissing && kind != EntryKind::kFolder;
}

std::string SetUpWorkFolder(const WorkFolderOrigin& origin, const std::string& work_folder) {
  const std::string& L = origin.launcher_folder;
  const std::string& W = work_folder;

  platform::MakeFolders(W);
  ClearExchangedFiles(W);
  std::string argument = platform::FirstArgument();

  SaveResourceToFile(names::kPayloadResource, W + names::kPayloadFile);
  UnpackArchive(W + names::kPayloadFileUnpacked, W, 0);
  platform::RemoveFile(W + names::kPayloadFile);

  UnpackArchive(W + names::kRunTimeArchive, W, 0);
  platform::RemoveFile(W + names::kRunTimeArchive);

  WorkFolderRecord record{
      L, origin.launcher_identity, platform::BootIdentity(), origin.payload, {}, false};
  if (UserFileIsPresent(L + names::kDictionaryArchive)) {
    platform::CopyFileData(L + names::kDictionaryArchive, W + names::kDictionaryArchive,
                           platform::kCopyOverwrite);
    // What was unpacked is what was copied, whatever the user's file holds
    // by the time the dictionary comes back.
    record.dictionaries.push_back(FingerprintOf(W + names::kDictionaryArchive));
  }
  UnpackArchive(W + names::kDictionaryArchiveUnpacked, W + names::kDictionaryFolder, 0);
  // Each figure goes back under the very name bytes it came with.
  WriteDictionaryNames(W, ReadArchiveNames(W + names::kDictionaryArchive));

  if (UserFileIsPresent(L + names::kTranslationTable)) {
    platform::CopyFileData(L + names::kTranslationTable, W + names::kTranslationTable,
                           platform::kCopyOverwrite);
  }
  WriteWorkFolderRecord(W, record);
  return argument;
}

void ReturnDictionary(const std::string& launcher_folder, const std::string& work_folder,
                      WorkFolderRecord& record) {
  // A dictionary folder from the payload's default never makes or replaces
  // an archive of the user's.
  if (record.dictionaries.empty()) return;
  const std::string archive_path = launcher_folder + names::kDictionaryArchiveUnpacked;
  const std::string archive_name = launcher_folder + names::kDictionaryArchive;  // for messages
  // An archive the user moved away during the session is written anew.
  const std::optional<Fingerprint> archive = UserArchive(launcher_folder);
  if (archive) {
    if (!record.Matches(archive)) {
      throw EInOutError(Format("The dictionary \"%s\" was replaced while the application ran; "
                               "it was left as it is",
                               {platform::DisplayPath(archive_name)}),
                        0);
    }
    RefuseReadOnlyFile(archive_name);
  }
  // Until the new archive is in place, the record accepts both the old and
  // the new one, so that a launcher killed in between leaves a record that
  // still knows the archive L holds.
  std::optional<Fingerprint> packed;
  const std::optional<DictionaryNames> dictionary_names = ReadDictionaryNames(work_folder);
  PackFolder(
      work_folder + names::kDictionaryFolder, archive_path,
      [&](const std::string& pending_archive) {
        packed = FingerprintOf(pending_archive, platform::PathEncoding::kSystemCodePage);
        record.dictionaries = {*packed};
        if (archive) record.dictionaries.push_back(*archive);
        WriteWorkFolderRecord(work_folder, record);
      },
      [&](const std::string& file_name) {
        return dictionary_names ? dictionary_names->PackedNameOf(file_name)
                                : PackedName{platform::ArchiveNameOfFileName(file_name), 0};
      });
  if (packed) {
    record.dictionaries = {*packed};
    WriteWorkFolderRecord(work_folder, record);
  }
}

// --- WorkFolderUse ------------------------------------------------------------

WorkFolderUse::WorkFolderUse(std::string launcher_folder, std::string temp_folder)
    : launcher_folder_(std::move(launcher_folder)), temp_folder_(std::move(temp_folder)) {
  // Until the home is known, W is named as in the temporary folder, for
  // messages that may come first.
  work_folder_ = temp_folder_ + names::kWorkFolder + "\\";
}

WorkFolderUse::~WorkFolderUse() {
  LeaveWorkFolder();
}

void WorkFolderUse::OpenLockFile() {
  // Nothing is made in a temporary folder where others could replace it:
  // in a shared one, W and its lock lie in a folder of the user's own.
  home_ = platform::WorkFolderHome(temp_folder_);
  work_folder_ = WorkFolderBase(home_) + "\\";
  lock_path_ = WorkFolderBase(home_) + names::kLockFileExtension;
  lock_.emplace(lock_path_);
  if (!lock_->IsOpen()) {
    const int code = platform::LastErrorCode();
    throw EInOutError(Format("Cannot open the lock file \"%s\" : %s",
                             {platform::DisplayPath(lock_path_), platform::SystemErrorText(code)}),
                      code);
  }
}

void WorkFolderUse::HoldStateLock() {
  if (state_held_) return;
  if (!lock_) OpenLockFile();
  WaitForLock(
      [&] {
        return TakenOrBusy(lock_->Lock(kStateSlot, true, false), platform::LockFile::IsBusy,
                           "the lock file", lock_path_);
      },
      lock_path_, results_pending_ || entered_ ? OnSignal::kGoOnWaiting : OnSignal::kStopWaiting);
  state_held_ = true;
}

void WorkFolderUse::ReleaseStateLock() {
  if (!state_held_) return;
  lock_->Unlock(kStateSlot);
  state_held_ = false;
}

bool WorkFolderUse::OthersInWorkFolder() {
  // Held shared by this launcher itself once it has entered: the
  // exclusive try asks whether anyone else holds it too.
  return !TakenOrBusy(lock_->Lock(kRunSlot, true, false), platform::LockFile::IsBusy,
                      "the lock file", lock_path_);
}

std::string WorkFolderUse::Enter() {
  HoldStateLock();
  const std::optional<platform::FileIdentity> identity = platform::IdentityOf(launcher_folder_);
  if (!identity) {
    throw EInOutError(Format("Cannot examine the launcher folder \"%s\"",
                             {platform::DisplayPath(launcher_folder_)}),
                      0);
  }
  origin_ = {launcher_folder_, *identity, CarriedPayloadFingerprint()};
  RemoveRemovalLeftovers(home_);
  MoveAsideOddEntryAtWorkFolder();
  // The work folder may lie where other users may write: it must be ours
  // before anything in it is trusted or removed.
  platform::SecureWorkFolder(work_folder_);
  // From here on W is ours to judge, and leaving may remove it.
  entered_ = true;
  const bool others = OthersInWorkFolder();
  const RecordReading reading = ReadWorkFolderRecord(work_folder_);
  if (others) {
    JoinOthers(reading);
  } else if (!CanTakeUp(reading)) {
    ClearWorkFolder(reading);
    platform::SecureWorkFolder(work_folder_);
    CheckRoomForSetUp(launcher_folder_, temp_folder_, work_folder_);
    SetUpWorkFolder(origin_, work_folder_);
  }
  if (!lock_->Lock(kRunSlot, false, false)) {
    throw EInOutError(
        Format("Cannot share the work folder \"%s\"", {platform::DisplayPath(work_folder_)}), 0);
  }
  ReleaseStateLock();
  // Whichever way W was entered, the document the user gave goes to the
  // application.
  return platform::FirstArgument();
}

void WorkFolderUse::MoveAsideOddEntryAtWorkFolder() {
  // A plain file under W's name (left by anything) would keep W from ever
  // being made: it goes, the way W does. A link or anything stranger is
  // not taken for a leftover: the folder check refuses it.
  const std::string entry = platform::WithoutFinalSeparators(work_folder_);
  if (platform::LookAt(entry) != EntryKind::kFile) return;
  const std::string removal = RemovalName(home_);
  if (platform::RenameFolder(entry, removal)) platform::RemoveFile(removal);
}

void WorkFolderUse::JoinOthers(const RecordReading& reading) const {
  // Another launcher or its application is in W. Only one of this launcher
  // folder, with this payload, on this very dictionary archive, may join;
  // nothing in L has been touched yet.
  if (!reading.IsWhole() || reading.record.launcher_identity != origin_.launcher_identity) {
    throw EInOutError(
        Format("The work folder \"%s\" is in use by the application started from \"%s\"",
               {platform::DisplayPath(work_folder_),
                reading.IsWhole() ? platform::DisplayPath(reading.record.launcher_folder)
                                  : std::string("another folder")}),
        0);
  }
  const WorkFolderRecord& record = reading.record;
  if (record.payload != origin_.payload) {
    throw EInOutError(Format("The work folder \"%s\" is in use by another version of the "
                             "application, started from \"%s\"",
                             {platform::DisplayPath(work_folder_),
                              platform::DisplayPath(record.launcher_folder)}),
                      0);
  }
  const std::optional<Fingerprint> archive = UserArchive(launcher_folder_);
  if (archive && !record.dictionaries.empty() && !record.Matches(archive)) {
    throw EInOutError(Format("The work folder \"%s\" is in use with another version of \"%s\"",
                             {platform::DisplayPath(work_folder_),
                              platform::DisplayPath(launcher_folder_ + names::kDictionaryArchive)}),
                      0);
  }
}

bool WorkFolderUse::CanTakeUp(const RecordReading& reading) const {
  if (!reading.IsWhole()) return false;
  const WorkFolderRecord& record = reading.record;
  return record.launcher_identity == origin_.launcher_identity &&
         record.payload == origin_.payload && record.boot == platform::BootIdentity() &&
         platform::LookAt(work_folder_ + names::kInnerExecutableProbe) == EntryKind::kFile &&
         platform::LookAt(work_folder_ + names::kDictionaryFolder) == EntryKind::kFolder &&
         record.Matches(UserArchive(launcher_folder_));
}

void WorkFolderUse::ClearWorkFolder(const RecordReading& reading) {
  // Nothing anyone has not got back is thrown away: it goes back to its
  // folder first, or is kept.
  if (ResultsMayBeUnreturned(reading) && HoldsResults(work_folder_)) {
    const std::string note = ReturnOrKeepResults(home_, work_folder_, reading);
    if (!note.empty()) kept_notes_.push_back(note);
  }
  // The record goes first: whatever happens next, W is not taken as ready.
  platform::RemoveFile(work_folder_ + names::kReadyRecord);
  const std::string removal = RemovalName(home_) + "\\";
  if (platform::RenameFolder(work_folder_, removal)) {
    platform::RemoveFolderTree(removal, false);
  } else {
    // Something in W is in use: empty W as far as it goes. The set-up makes
    // sure nothing that reaches the user is left over.
    platform::RemoveFolderTree(work_folder_, true);
  }
}

bool WorkFolderUse::SetResultsPending(bool pending) {
  RecordReading reading = ReadWorkFolderRecord(work_folder_);
  if (!reading.IsWhole()) {
    throw EInOutError(Format("The work folder's record \"%s\" is damaged",
                             {platform::DisplayPath(work_folder_ + names::kReadyRecord)}),
                      0);
  }
  if (reading.record.results_pending == pending) return false;
  reading.record.results_pending = pending;
  // The mark that results are pending must outlast a power loss: after one,
  // a record that still said "returned" would let the session's results go
  // with W.
  WriteWorkFolderRecord(work_folder_, reading.record,
                        pending ? RecordWrite::kOnDisk : RecordWrite::kReplaced);
  return true;
}

platform::InheritedSlotHold WorkFolderUse::HoldForApplication() {
  HoldStateLock();
  marked_pending_ = SetResultsPending(true);
  platform::InheritedSlotHold hold = lock_->HoldForStartedProgram(kRunSlot);
  ReleaseStateLock();
  return hold;
}

void WorkFolderUse::ApplicationDidNotStart() {
  // Only the mark this launcher made is taken back, and only while nobody
  // else is in W whose application may have written since.
  try {
    HoldStateLock();
    if (marked_pending_ && !OthersInWorkFolder()) SetResultsPending(false);
    lock_->Lock(kRunSlot, false, false);
  } catch (const Exception&) {
    // The mark stays: the next run returns what W holds, which is harmless.
  }
}

void WorkFolderUse::ReturnResults() {
  try {
    HoldStateLock();
    RecordReading reading = ReadWorkFolderRecord(work_folder_);
    if (!reading.IsWhole() || reading.record.launcher_identity != origin_.launcher_identity) {
      throw EInOutError(Format("The work folder's record \"%s\" is damaged",
                               {platform::DisplayPath(work_folder_ + names::kReadyRecord)}),
                        0);
    }
    WorkFolderRecord& record = reading.record;
    ReturnResultsTo(launcher_folder_, origin_.launcher_identity, work_folder_, record);
    // Results of others still in W (an application still running) go back
    // with their own launchers, or with the next run.
    if (!OthersInWorkFolder()) record.results_pending = false;
    WriteWorkFolderRecord(work_folder_, record);
    lock_->Lock(kRunSlot, false, false);
    results_pending_ = false;
  } catch (Exception& e) {
    e.AddNote(Format("the results stay in \"%s\" and go back with the next run",
                     {platform::DisplayPath(work_folder_)}));
    throw;
  }
}

void WorkFolderUse::ReportKeptResults() const {
  if (kept_notes_.empty()) return;
  std::string text;
  for (const std::string& note : kept_notes_) text += (text.empty() ? "" : "; ") + note;
  throw EInOutError(text, 0);
}

void WorkFolderUse::AddKeptResultsTo(Exception& failure) const {
  for (const std::string& note : kept_notes_) failure.AddNote(note);
}

void WorkFolderUse::RemoveWorkFolder() {
  const std::string removal = RemovalName(home_) + "\\";
  // W goes whole or not at all: one that cannot be renamed stays ready.
  if (platform::RenameFolder(work_folder_, removal)) {
    platform::RemoveFolderTree(removal, false);
  }
}

void WorkFolderUse::LeaveWorkFolder() noexcept {
  try {
    if (!lock_ || !lock_->IsOpen() || !entered_) return;
    HoldStateLock();
    // Results this launcher could not return stay in W, pending.
    if (!results_pending_ && !OthersInWorkFolder()) {
      const RecordReading reading = ReadWorkFolderRecord(work_folder_);
      // Results of a launcher killed after its application ran, or whose
      // return failed, stay for the next run, which returns or keeps them.
      if (!ResultsMayBeUnreturned(reading)) {
        RemoveRemovalLeftovers(home_);
        RemoveWorkFolder();
      }
    }
  } catch (...) {
    // Leaving must not fail: whatever W holds stays, in a state the next
    // launcher judges by its record.
  }
  if (lock_) lock_->Close();
}

}  // namespace orvane
