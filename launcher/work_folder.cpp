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
//   unready    W without a whole ready record: a set-up that did not
//              finish, or a record someone deleted or damaged. Judged by its
//              content alone: it is cleared freely only when it holds no
//              result (no trad_dyn.pl, and a dictionary folder as the names
//              list says it came in, or one a set-up never finished
//              unpacking: no names list either); otherwise its results are
//              kept in H first.
//   ready      W holds a complete set-up. Its ready record ("orvane-ready",
//              work_folder_record.h) names the launcher folder L it was set
//              up for (path and identity), the boot it was made in, the
//              payload it came from, L's trad_dyn.pl and dictheo.zip as they
//              were when the session started and as a launcher of W last
//              wrote them, and the processes using W. It says where the
//              results belong and what they may replace; never that they
//              are safe to delete.
//   removing   W renamed to "orvane42.removing.<16 hex digits>" in H and
//              being deleted. Each removal has a name of its own, so that a
//              leftover that cannot be deleted never stands in the way of
//              the next; leftovers are deleted by whoever holds the state
//              lock.
//
// Results that can go nowhere else are packed into "orvane42.kept.<16 hex
// digits>" in H (result_return.h): never used as W, named by every run, and
// delivered into their L as kept copies by the next run from it.
//
// W is in use while someone other than the looking launcher holds the run
// slot of the lock file "orvane42.lock", or a process the record names
// (a launcher in W, an application it started) may still run. The lock
// file lies in H beside W (never in it) and is never deleted by a launcher;
// a cleaner of old files may delete it, so every run refreshes its time, a
// launcher that took a lock checks that the name still leads to the file it
// locked, and the record's processes keep W in use whatever became of it.
// Its two slots:
//
//   state  exclusive, for moments: held by whoever looks at or changes W's
//          state or record, writes into L, or removes W. Waited for within
//          a limit, and never past a signal that asks the launcher to stop.
//   run    shared by every launcher in W, and by every application started
//          in it, which inherits a hold of its own. Tried exclusively,
//          without waiting and under the state lock, to learn whether
//          anyone else is in W; tried again for a moment, since a process on
//          its way out (a console host) may hold it a little longer.
//
// Writing into L is a third lock, of L itself (result_return.h): launchers
// of one L meet on it whatever their temporary folders.
//
// Enter, under the state lock:
//   - Packages of kept results in H for this L are delivered into it; the
//     others are named when the run ends.
//   - W in use: join it when its record names this L (by identity), this
//     payload and a version of the user's archive the session knows;
//     otherwise refuse at once, before anything is touched.
//   - Not in use, ready for this L, payload and archive, made in this boot,
//     with the inner executable, a real dictionary folder and its names:
//     take it up (bringing in the user's current trad_dyn.csv).
//   - Otherwise clear it: its results go back to the L of its record (when
//     that folder is still there, the same one) and are seen there, or are
//     kept in H; then W is renamed away and deleted, and set up afresh.
//   The record names the launcher among W's users. Every launcher hands
//   its first argument to its application, however it entered.
// Run: the record names the application among W's users once it exists.
// Return, under the state lock: trad_dyn.pl and the dictionary go into L
// (under L's lock), into their files while those are still the session's,
// beside them as kept copies otherwise, into a package in H when L cannot
// take them.
// Leave, under the state lock: the launcher leaves the record's users.
// When nobody else is in W, W is removed if it holds no result, or if its
// results are seen in L now (returned once more first, when this launcher
// returned before and they are not); otherwise it stays for the next run,
// which returns or keeps them.
//
// A file's presence alone never proves a state: W is ready only by its
// record, in use only by the run slot or a live process, and results are
// safe only by their content seen in L or in a package. A look that fails is
// a failure, never taken for an answer.

#include "launcher/work_folder.h"

#include <chrono>

#include "launcher/archive_folders.h"
#include "launcher/dictionary_names.h"
#include "launcher/failure_words.h"
#include "launcher/lock_wait.h"
#include "launcher/pending_files.h"
#include "launcher/result_return.h"
#include "launcher/space_check.h"
#include "payload/resource_registry.h"
#include "platform/errors.h"
#include "platform/filesystem.h"
#include "zip/zip_errors.h"

namespace orvane {

namespace {

// How long a launcher tries the run slot again before it takes a holder for
// another launcher in W, and how often: a console host of an application
// that has ended holds its inherited slot a moment longer.
constexpr auto kRunSlotSettling = std::chrono::milliseconds(1000);
constexpr unsigned kRunSlotRetryMilliseconds = 5;
// How often a leaving launcher returns results again that it finds not yet
// in L (another application in W saved after the return had read them).
constexpr int kReturnsAtLeaving = 2;

using platform::EntryKind;

// What an earlier use of W may have left that must not reach this run: the
// dictionary folder and the exchanged files. W is cleared before a set-up;
// whatever could not be cleared (a file still in use) must at least not be
// one of these.
void ClearExchangedFiles(const std::string& work_folder) {
  const std::string dictionary = work_folder + names::kDictionaryFolder;
  if (platform::LookAt(dictionary) != EntryKind::kMissing) {
    platform::RemoveFolderTree(dictionary, false);
  }
  for (const char* name :
       {names::kTranslations, names::kTranslationTable, names::kDictionaryNames}) {
    if (platform::LookAt(work_folder + name) != EntryKind::kMissing) {
      platform::RemoveFile(work_folder + name);
    }
  }
  for (const std::string& left :
       {dictionary, work_folder + names::kTranslations, work_folder + names::kTranslationTable,
        work_folder + names::kDictionaryNames}) {
    if (platform::LookAt(left) != EntryKind::kMissing) {
      throw EInOutError(Format("Cannot clear \"%s\" in the work folder: it is in use",
                               {platform::DisplayPath(left)}),
                        platform::LastErrorCode());
    }
  }
}

// Brings the user's translation table in from L, or takes away one that L
// no longer has.
void BringInTranslationTable(const std::string& launcher_folder, const std::string& work_folder) {
  if (UserFileIsPresent(launcher_folder + names::kTranslationTable)) {
    platform::CopyFileData(launcher_folder + names::kTranslationTable,
                           work_folder + names::kTranslationTable, platform::kCopyOverwrite);
  } else if (platform::LookAt(work_folder + names::kTranslationTable) != EntryKind::kMissing) {
    platform::RemoveFile(work_folder + names::kTranslationTable);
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
// alone; or one a package of kept results has while it is being made,
// "orvane42.keeping" and a random suffix. Nothing else in H of a similar
// name is the launcher's to delete.
bool IsRemovalName(std::string_view name) {
  const std::string removing = WorkFolderName() + names::kRemovalExtension;
  if (name == removing) return true;
  const std::string keeping = WorkFolderName() + names::kKeepingExtension + ".";
  if (name.starts_with(keeping) && IsRandomSuffix(name.substr(keeping.size()))) return true;
  return name.starts_with(removing + ".") && IsRandomSuffix(name.substr(removing.size() + 1));
}

// Deletes what earlier removals left in H. Called under the state lock,
// which every removal holds: each one found is abandoned. What cannot be
// deleted stays, in nobody's way.
void RemoveRemovalLeftovers(const std::string& home) {
  std::vector<std::string> leftovers;
  {
    platform::FolderListing listing(home + WorkFolderName() + ".*", platform::kAttrAny);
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

const WorkFolderRecord* RecordOf(const RecordReading& reading) {
  return reading.IsWhole() ? &reading.record : nullptr;
}

// --- Words for the failures of each step ---------------------------------------

constexpr char kStartAgain[] = "then start again";

// Why results could not go into their folder, in words, for the name of
// the package they were kept in instead (never an internal file's name).
std::string WhyNotReturned(const Exception& failure, const std::string& launcher_folder) {
  if (IsOutOfSpace(failure)) return "the disk of " + Quoted(launcher_folder) + " is full";
  const std::string reason = ReasonOf(failure);
  if (!reason.empty()) {
    return "they could not be written into " + Quoted(launcher_folder) + ": " + reason;
  }
  // The launcher's own reasons (a folder gone, too little room) are words
  // already.
  if (dynamic_cast<const EInOutError*>(&failure) != nullptr) return failure.Message();
  return "they could not be written into " + Quoted(launcher_folder);
}

std::string FilesAsTheyWere(const std::string& launcher_folder) {
  return std::string(kNothingChanged) + ": your files in " + Quoted(launcher_folder) +
         " are as they were";
}

// What to do when the temporary folder would not take the set-up.
std::string TemporaryFolderToDo(const Exception& failure) {
  if (IsOutOfSpace(failure)) {
    return "Free some space on that disk, or set TEMP to a folder on another disk, "
           "then start again";
  }
  return "Check that TEMP names a folder of yours that you may write to, then start again";
}

FailureWords SetUpWords(const Exception& failure, const std::string& launcher_folder,
                        const std::string& work_folder) {
  if (!IsOutOfSpace(failure) && (dynamic_cast<const EZipError*>(&failure) != nullptr ||
                                 dynamic_cast<const EDecompressionError*>(&failure) != nullptr)) {
    return {"The application inside this program file could not be unpacked into " +
                Quoted(work_folder) + ": the program file may be damaged",
            FilesAsTheyWere(launcher_folder),
            "Download or copy the program again, then start it again"};
  }
  return {"The application could not be set up in the temporary folder " + Quoted(work_folder),
          FilesAsTheyWere(launcher_folder), TemporaryFolderToDo(failure)};
}

FailureWords DictionaryWords(const Exception& failure, const std::string& launcher_folder,
                             const std::string& work_folder) {
  const std::string archive = Quoted(launcher_folder + names::kDictionaryArchive);
  if (IsOutOfSpace(failure)) return SetUpWords(failure, launcher_folder, work_folder);
  if (dynamic_cast<const EZipNamesError*>(&failure) != nullptr) {
    return {"Your dictionary " + archive +
                " holds figure names that Windows would merge or change (the details name them)",
            std::string(kNothingChanged) + ": it and your other files are as they were",
            "Give each of those figures a name of its own with another zip tool (names that "
            "differ in more than letter case, without a final point or space, no device name "
            "such as CON, none of \\ / : * ? \" < > |), or put back a good copy, then start again"};
  }
  return {"Your dictionary " + archive + " could not be read",
          std::string(kNothingChanged) + ": it and your other files are as they were",
          "Close any program that holds it; if it is damaged, put back a good copy (from a "
          "backup), then start again"};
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

  const auto set_up_words = [&](const Exception& failure) { return SetUpWords(failure, L, W); };
  WithWords(set_up_words, [&] {
    SaveResourceToFile(names::kPayloadResource, W + names::kPayloadFile);
    UnpackArchive(W + names::kPayloadFileUnpacked, W, 0);
    platform::RemoveFile(W + names::kPayloadFile);
    UnpackArchive(W + names::kRunTimeArchive, W, 0);
    platform::RemoveFile(W + names::kRunTimeArchive);
  });

  WorkFolderRecord record;
  record.launcher_folder = L;
  record.launcher_identity = origin.launcher_identity;
  record.boot = platform::BootIdentity();
  record.payload = origin.payload;
  // What the session starts from: a result replaces these and nothing newer.
  const LauncherFolderFiles at_start = WithWords(
      [&](const Exception&) {
        return FailureWords{"Your files " + Quoted(L + names::kTranslations) + " and " +
                                Quoted(L + names::kDictionaryArchive) + " could not be read",
                            FilesAsTheyWere(L),
                            "Close any program that holds them, check that you may read them, "
                            "then start again"};
      },
      [&] { return FingerprintLauncherFolder(L); });
  record.translations_at_start = {true, at_start.translations};
  record.archive_at_start = {true, at_start.archive};
  WithWords(
      [&](const Exception& failure) { return DictionaryWords(failure, L, W); },
      [&] {
        if (at_start.archive) {
          platform::CopyFileData(L + names::kDictionaryArchive, W + names::kDictionaryArchive,
                                 platform::kCopyOverwrite);
          // What was unpacked must be the version fingerprinted: one the user
          // replaced meanwhile would have its results judged against another.
          const Fingerprint copied = FingerprintOf(W + names::kDictionaryArchive);
          if (copied.size != at_start.archive->size || copied.crc32 != at_start.archive->crc32) {
            throw EInOutError(Format("The dictionary \"%s\" changed while it was being copied",
                                     {platform::DisplayPath(L + names::kDictionaryArchive)}),
                              0);
          }
        }
        UnpackArchive(W + names::kDictionaryArchiveUnpacked, W + names::kDictionaryFolder, 0);
        // Each figure goes back under the very name bytes it came with.
        WriteDictionaryNames(W, ReadArchiveNames(W + names::kDictionaryArchive));
      });
  WithWords(
      [&](const Exception& failure) {
        if (IsOutOfSpace(failure)) return SetUpWords(failure, L, W);
        return FailureWords{
            "Your translation table " + Quoted(L + names::kTranslationTable) + " could not be read",
            FilesAsTheyWere(L),
            "Close any program that holds it, check that you may read it, "
            "then start again"};
      },
      [&] { BringInTranslationTable(L, W); });
  WithWords(set_up_words, [&] { WriteWorkFolderRecord(W, record); });
  return argument;
}

// --- WorkFolderUse ------------------------------------------------------------

WorkFolderUse::WorkFolderUse(std::string launcher_folder, std::string temp_folder)
    : launcher_folder_(std::move(launcher_folder)), temp_folder_(std::move(temp_folder)) {
  // Until the home is known, W is named as in the temporary folder, for
  // messages that may come first.
  work_folder_ = temp_folder_ + names::kWorkFolder + "\\";
}

WorkFolderUse::~WorkFolderUse() {
  Leave();
}

void WorkFolderUse::Leave() noexcept {
  if (left_) return;
  left_ = true;
  LeaveWorkFolder();
}

std::string WorkFolderUse::WhatBecameOfResults() const {
  switch (stage_) {
    case Stage::kEntering:
      return kNothingChanged;
    case Stage::kRunning:
      return "The application goes on; what it saves goes back with the next run";
    case Stage::kReturning:
      return "Your results stay in the work folder " + Quoted(work_folder_) +
             " and go back with the next run from " + Quoted(launcher_folder_) +
             "; nothing of yours was replaced";
  }
  return kNothingChanged;
}

void WorkFolderUse::OpenLockFile() {
  // Nothing is made in a temporary folder where others could replace it:
  // in a shared one, W and its lock lie in a folder of the user's own.
  WithWords(
      [&](const Exception& failure) {
        return FailureWords{"The launcher cannot use the temporary folder " + Quoted(temp_folder_),
                            kNothingChanged, TemporaryFolderToDo(failure)};
      },
      [&] {
        home_ = platform::WorkFolderHome(temp_folder_);
        work_folder_ = WorkFolderBase(home_) + "\\";
        lock_path_ = WorkFolderBase(home_) + names::kLockFileExtension;
        lock_.emplace(lock_path_);
        if (!lock_->IsOpen()) {
          const int code = platform::LastErrorCode();
          throw EInOutError(
              Format("Cannot open the lock file \"%s\" : %s",
                     {platform::DisplayPath(lock_path_), platform::SystemErrorText(code)}),
              code);
        }
      });
  // An old file is what a cleaner of the temporary folder deletes first.
  lock_->Refresh();
}

void WorkFolderUse::HoldStateLock() {
  if (state_held_) return;
  if (!lock_) OpenLockFile();
  for (;;) {
    WaitForLock(
        [&] {
          return TakenOrBusy(lock_->Lock(kStateSlot, true, false), platform::LockFile::IsBusy,
                             "the lock file", lock_path_);
        },
        lock_path_, entered_ ? OnSignal::kGoOnWaiting : OnSignal::kStopWaiting,
        {"the work folder " + Quoted(work_folder_), WhatBecameOfResults()});
    // A lock on a file that no longer has the lock file's name is a lock
    // nobody else meets: the file is opened again, by its name.
    if (lock_->PathStillNamesIt()) break;
    lock_->Close();
    lock_.reset();
    OpenLockFile();
    if (entered_ && !lock_->Lock(kRunSlot, false, false)) {
      throw EInOutError(
          Format("Cannot share the work folder \"%s\"", {platform::DisplayPath(work_folder_)}), 0);
    }
  }
  state_held_ = true;
}

void WorkFolderUse::ReleaseStateLock() {
  if (!state_held_) return;
  lock_->Unlock(kStateSlot);
  state_held_ = false;
}

bool WorkFolderUse::RunSlotHeldByOthers(bool settle) {
  // Held shared by this launcher itself once it has entered: the
  // exclusive try asks whether anyone else holds it too.
  const auto settled =
      std::chrono::steady_clock::now() + (settle ? kRunSlotSettling : std::chrono::milliseconds(0));
  for (;;) {
    if (TakenOrBusy(lock_->Lock(kRunSlot, true, false), platform::LockFile::IsBusy, "the lock file",
                    lock_path_)) {
      // Back to a shared hold when this launcher had one.
      if (entered_)
        lock_->Lock(kRunSlot, false, false);
      else
        lock_->Unlock(kRunSlot);
      return false;
    }
    if (std::chrono::steady_clock::now() >= settled) return true;
    platform::SleepMilliseconds(kRunSlotRetryMilliseconds);
  }
}

bool WorkFolderUse::OthersInWorkFolder(const RecordReading& reading, bool settle) {
  // The record's processes keep W in use whatever became of the lock file
  // they held; in another boot every one of them has ended.
  if (reading.IsWhole() && reading.record.boot == platform::BootIdentity()) {
    for (const platform::ProcessStamp& user : reading.record.users) {
      if (own_stamp_ && user == *own_stamp_) continue;
      if (platform::MayStillBeRunning(user)) return true;
    }
  }
  // With no launcher or application of W running, a slot still held may be
  // held by a process on its way out: only then is it given a moment.
  return RunSlotHeldByOthers(settle);
}

void WorkFolderUse::UpdateUsers(const std::optional<platform::ProcessStamp>& added,
                                bool remove_own) {
  RecordReading reading = ReadWorkFolderRecord(work_folder_);
  if (!reading.IsWhole()) return;
  std::vector<platform::ProcessStamp> users;
  for (const platform::ProcessStamp& user : reading.record.users) {
    if (remove_own && own_stamp_ && user == *own_stamp_) continue;
    if (platform::MayStillBeRunning(user)) users.push_back(user);
  }
  if (added && std::find(users.begin(), users.end(), *added) == users.end()) {
    users.push_back(*added);
  }
  if (users == reading.record.users) return;
  reading.record.users = std::move(users);
  WriteWorkFolderRecord(work_folder_, reading.record);
}

std::string WorkFolderUse::Enter() {
  stage_ = Stage::kEntering;
  HoldStateLock();
  const std::optional<platform::FileIdentity> identity = WithWords(
      [&](const Exception&) {
        return FailureWords{"The launcher cannot examine the folder it was started from, " +
                                Quoted(launcher_folder_),
                            kNothingChanged,
                            "Start it from a folder you may read and write, then start again"};
      },
      [&] {
        std::optional<platform::FileIdentity> found = platform::FullIdentityOf(launcher_folder_);
        if (!found) {
          throw EInOutError(Format("Cannot examine the launcher folder \"%s\"",
                                   {platform::DisplayPath(launcher_folder_)}),
                            0);
        }
        return found;
      });
  origin_ = {launcher_folder_, *identity, CarriedPayloadFingerprint()};
  own_stamp_ = platform::StampOfProcess(platform::CurrentProcessId());
  RemoveRemovalLeftovers(home_);
  MoveAsideOddEntryAtWorkFolder();
  // The work folder may lie where other users may write: it must be ours
  // before anything in it is trusted or removed.
  const auto unsafe_words = [&](const Exception&) {
    return FailureWords{"The work folder " + Quoted(work_folder_) + " cannot be used safely",
                        kNothingChanged,
                        "Set TEMP to a folder of your own that other users may not write to, "
                        "then start again"};
  };
  WithWords(unsafe_words, [&] { platform::SecureWorkFolder(work_folder_); });
  WithWords(
      [&](const Exception& failure) {
        return FailureWords{
            "Results of an earlier session, kept in the temporary folder " + Quoted(home_) +
                ", could not be put into " + Quoted(launcher_folder_),
            "They stay where they were kept; nothing of yours was replaced",
            IsOutOfSpace(failure)
                ? "Free some space on the disk of " + Quoted(launcher_folder_) +
                      ", then start again"
                : "Check that you may write to " + Quoted(launcher_folder_) + ", then start again"};
      },
      [&] { DeliverKeptResults(); });
  // From here on W is ours to judge, and leaving may remove it.
  entered_ = true;
  RecordReading reading = ReadWorkFolderRecord(work_folder_);
  // A launcher that may join does so at once; one that would be refused
  // first gives a process on its way out (a console host) a moment to let go.
  bool others = OthersInWorkFolder(reading, false);
  if (others && !MayJoin(reading)) others = OthersInWorkFolder(reading, true);
  if (others) {
    JoinOthers(reading);
  } else if (CanTakeUp(reading)) {
    TakeUp();
  } else {
    WithWords(
        [&](const Exception& failure) {
          return FailureWords{"The work folder " + Quoted(work_folder_) +
                                  ", left by an earlier session, could not be cleared",
                              "What it holds stays in it; nothing of yours was changed",
                              IsOutOfSpace(failure) ? TemporaryFolderToDo(failure)
                                                    : "Close any application still running "
                                                      "from it, then start again"};
        },
        [&] { ClearWorkFolder(reading); });
    WithWords(unsafe_words, [&] { platform::SecureWorkFolder(work_folder_); });
    CheckRoomForSetUp(launcher_folder_, temp_folder_, work_folder_);
    SetUpWorkFolder(origin_, work_folder_);
  }
  if (!lock_->Lock(kRunSlot, false, false)) {
    throw EInOutError(
        Format("Cannot share the work folder \"%s\"", {platform::DisplayPath(work_folder_)}), 0);
  }
  UpdateUsers(own_stamp_, false);
  ReleaseStateLock();
  // Whichever way W was entered, the document the user gave goes to the
  // application.
  return platform::FirstArgument();
}

void WorkFolderUse::DeliverKeptResults() {
  const KeptPackages packages = DeliverKeptPackages(home_, launcher_folder_);
  kept_.insert(kept_.end(), packages.delivered.begin(), packages.delivered.end());
  waiting_ = packages.waiting;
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
  // folder, with this payload, on a version of the archive the session
  // knows, may join; nothing in L has been touched yet.
  if (!reading.IsWhole() || reading.record.launcher_identity != origin_.launcher_identity) {
    const std::string other =
        reading.IsWhole() ? Quoted(reading.record.launcher_folder) : std::string("another folder");
    EInOutError refusal(
        Format("The work folder \"%s\" is in use by the application started from %s",
               {platform::DisplayPath(work_folder_), other}),
        0);
    refusal.Explain(Format(
        "The application is already running, started from %s (in the work folder %s), and the "
        "one of %s cannot start beside it. Nothing was changed. Close the application started "
        "from %s, or wait until it ends, then start again.",
        {other, Quoted(work_folder_), Quoted(launcher_folder_), other}));
    throw refusal;
  }
  const WorkFolderRecord& record = reading.record;
  if (record.payload != origin_.payload) {
    EInOutError refusal(Format("The work folder \"%s\" is in use by another version of the "
                               "application, started from \"%s\"",
                               {platform::DisplayPath(work_folder_),
                                platform::DisplayPath(record.launcher_folder)}),
                        0);
    refusal.Explain(
        Format("Another version of the application is already running from %s. "
               "Nothing was changed. Close it, or wait until it ends, then start "
               "again.",
               {Quoted(record.launcher_folder)}));
    throw refusal;
  }
  const std::optional<Fingerprint> archive =
      FingerprintOfFileIn(launcher_folder_ + names::kDictionaryArchive);
  if (!record.ArchiveIsTheSessions(archive)) {
    const std::string user_archive = Quoted(launcher_folder_ + names::kDictionaryArchive);
    EInOutError refusal(Format("The work folder \"%s\" is in use with another version of %s",
                               {platform::DisplayPath(work_folder_), user_archive}),
                        0);
    refusal.Explain(
        Format("The application is already running from %s with another version of %s than the one "
               "there now. Nothing was changed. Close that application first (what it saves goes "
               "beside your dictionary), then start again.",
               {Quoted(launcher_folder_), user_archive}));
    throw refusal;
  }
}

bool WorkFolderUse::MayJoin(const RecordReading& reading) const {
  try {
    JoinOthers(reading);
    return true;
  } catch (const EInOutError&) {
    return false;
  }
}

bool WorkFolderUse::CanTakeUp(const RecordReading& reading) const {
  if (!reading.IsWhole()) return false;
  const WorkFolderRecord& record = reading.record;
  return record.launcher_identity == origin_.launcher_identity &&
         record.payload == origin_.payload && record.boot == platform::BootIdentity() &&
         record.archive_at_start.known &&
         platform::LookAt(work_folder_ + names::kInnerExecutableProbe) == EntryKind::kFile &&
         platform::LookAt(work_folder_ + names::kDictionaryFolder) == EntryKind::kFolder &&
         ReadDictionaryNames(work_folder_).has_value() &&
         record.ArchiveIsTheSessions(
             FingerprintOfFileIn(launcher_folder_ + names::kDictionaryArchive));
}

void WorkFolderUse::TakeUp() {
  // The application reads the table the user has now, as after a set-up.
  BringInTranslationTable(launcher_folder_, work_folder_);
}

bool WorkFolderUse::ResultsAreSafe(const RecordReading& reading) {
  if (HoldsNoResults(work_folder_, RecordOf(reading))) return true;
  if (!home_package_.empty() &&
      ResultsLieInPackage(home_package_, work_folder_, RecordOf(reading))) {
    return true;
  }
  if (!reading.IsWhole()) return false;
  const WorkFolderRecord& record = reading.record;
  // The record names L by identity: this launcher's own folder, when it is
  // that one, whatever path the record spells.
  const std::string& folder = entered_ && record.launcher_identity == origin_.launcher_identity
                                  ? launcher_folder_
                                  : record.launcher_folder;
  return IsStillTheFolder(folder, record.launcher_identity) &&
         ResultsLieIn(folder, work_folder_, &record);
}

bool WorkFolderUse::ReturnOrKeep(const RecordReading& reading) {
  std::string reason = "the work folder's record is damaged or gone";
  if (reading.IsWhole()) {
    WorkFolderRecord record = reading.record;
    try {
      ReturnResultsInto(record.launcher_folder, work_folder_, record, kept_);
      if (ResultsLieIn(record.launcher_folder, work_folder_, &record)) return true;
      reason = "they changed while they were being returned";
    } catch (const EInterrupted&) {
      throw;  // asked to stop: the results stay in W for the next run
    } catch (const Exception& e) {
      reason = WhyNotReturned(e, record.launcher_folder);
    }
  }
  kept_.push_back(KeepResultsInHome(home_, work_folder_, reading, reason));
  return true;
}

void WorkFolderUse::ClearWorkFolder(const RecordReading& reading) {
  // Nothing anyone has not got back is thrown away: it goes back to its
  // folder first, and is seen there, or is kept.
  if (!ResultsAreSafe(reading)) ReturnOrKeep(reading);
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

platform::InheritedSlotHold WorkFolderUse::HoldForApplication() {
  stage_ = Stage::kEntering;
  HoldStateLock();
  platform::InheritedSlotHold hold = lock_->HoldForStartedProgram(kRunSlot);
  ReleaseStateLock();
  return hold;
}

void WorkFolderUse::NoteApplicationStarted(const platform::ProcessStamp& application) {
  stage_ = Stage::kRunning;
  HoldStateLock();
  UpdateUsers(application, false);
  ReleaseStateLock();
}

void WorkFolderUse::ApplicationDidNotStart() {
  try {
    HoldStateLock();
    lock_->Lock(kRunSlot, false, false);
    ReleaseStateLock();
  } catch (const Exception&) {
    // W stays as it is; leaving judges it by its content.
  }
}

void WorkFolderUse::ReturnResults() {
  stage_ = Stage::kReturning;
  WithWords(
      [&](const Exception& failure) {
        return FailureWords{"Your results could not be returned to " + Quoted(launcher_folder_),
                            WhatBecameOfResults(),
                            IsOutOfSpace(failure)
                                ? "Free some space on the disk of " + Quoted(launcher_folder_) +
                                      ", then start again"
                                : "Check that you may write to " + Quoted(launcher_folder_) +
                                      " and its files, then start again"};
      },
      [&] { ReturnResultsOnce(); });
}

void WorkFolderUse::ReturnResultsOnce() {
  HoldStateLock();
  RecordReading reading = ReadWorkFolderRecord(work_folder_);
  if (!reading.IsWhole() || reading.record.launcher_identity != origin_.launcher_identity) {
    // The results stay in W: the next run keeps them in H, since nothing
    // tells where they belong.
    EInOutError failure(Format("The work folder's record \"%s\" is damaged",
                               {platform::DisplayPath(work_folder_ + names::kReadyRecord)}),
                        0);
    ExplainFailure(failure, {"The work folder " + Quoted(work_folder_) +
                                 " no longer says where its results belong: its record was damaged",
                             "Your results stay in it; the next run keeps them in a package in the "
                             "temporary folder and names it",
                             "Start again"});
    throw failure;
  }
  WorkFolderRecord& record = reading.record;
  // Another application in W may be writing the results at this moment.
  const bool others = OthersInWorkFolder(reading, false);
  try {
    // A return that would fill L's disk is not begun: the results go where
    // there is room.
    const ReturnRoom room = RoomForReturn(launcher_folder_, work_folder_);
    if (!room.Fits()) {
      RaiseInWords(
          Format("the disk of %s has too little free space for them (they need %s MB, "
                 "%s MB are free)",
                 {Quoted(launcher_folder_), MegabytesText(room.needed, true),
                  MegabytesText(*room.available, false)}));
    }
    ReturnResultsInto(launcher_folder_, work_folder_, record, kept_, others);
    returned_ = true;
  } catch (const EInterrupted&) {
    throw;
  } catch (const ELockWaitTimeout&) {
    throw;  // L is busy, not lost: the results wait in W for the next run
  } catch (Exception& e) {
    // L cannot take them (gone, replaced, full, not writable): they go into
    // a package in H, which every run names until one from L delivers it.
    try {
      const KeptResults package = KeepResultsInHome(home_, work_folder_, reading,
                                                    WhyNotReturned(e, launcher_folder_), others);
      kept_.push_back(package);
      home_package_ = package.path;
      returned_ = true;
    } catch (const Exception&) {
      // The home cannot take them either: they stay in W, which is not
      // removed without them.
    }
    if (!returned_) throw;
  }
}

std::string WorkFolderUse::KeptResultsText() const {
  std::string text;
  for (const KeptResults& kept : kept_) {
    text += Format("%sresults of %s were kept in %s (%s)",
                   {text.empty() ? "" : "; ", Quoted(kept.folder), Quoted(kept.path), kept.reason});
  }
  for (const KeptResults& waiting : waiting_) {
    text += Format(
        "%sresults of %s were kept in %s (%s)",
        {text.empty() ? "" : "; ", Quoted(waiting.folder), Quoted(waiting.path), waiting.reason});
  }
  return text;
}

void WorkFolderUse::ReportKeptResults() const {
  if (kept_.empty() && waiting_.empty()) return;
  EInOutError failure(KeptResultsText(), 0);
  ExplainFailure(
      failure,
      {"Some results could not go into their files and were kept where you can find them: " +
           KeptResultsText(),
       "Nothing of yours was replaced",
       "Compare each kept copy with the file it stands beside and keep what you want (rename "
       "it to use it); results kept in the temporary folder go into their folder with the next "
       "run from there, or copy them from the temporary folder yourself"});
  throw failure;
}

void WorkFolderUse::AddKeptResultsTo(Exception& failure) const {
  if (kept_.empty() && waiting_.empty()) return;
  failure.AddNote("besides, " + KeptResultsText());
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
    UpdateUsers(std::nullopt, true);
    RecordReading reading = ReadWorkFolderRecord(work_folder_);
    if (!OthersInWorkFolder(reading, true)) {
      bool safe = ResultsAreSafe(reading);
      // Another application in W may have saved after this launcher's
      // return had read the results: they go back once more, now that
      // nobody else is in W.
      for (int attempt = 0; !safe && returned_ && reading.IsWhole() && attempt < kReturnsAtLeaving;
           ++attempt) {
        ReturnResultsInto(launcher_folder_, work_folder_, reading.record, kept_);
        safe = ResultsAreSafe(reading);
      }
      if (safe) {
        RemoveRemovalLeftovers(home_);
        RemoveWorkFolder();
      }
    }
  } catch (...) {
    // Leaving must not fail: whatever W holds stays, in a state the next
    // launcher judges by its content.
  }
  if (lock_) lock_->Close();
}

}  // namespace orvane
