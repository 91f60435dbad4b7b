#include "launcher/result_return.h"

#include "launcher/lock_wait.h"
#include "launcher/pending_files.h"
#include "launcher/work_folder.h"
#include "platform/errors.h"

namespace orvane {

namespace {

void TakeFolderLock(platform::FolderLock& lock, const std::string& folder) {
  if (!lock.IsOpen()) {
    const int code = platform::LastErrorCode();
    throw EInOutError(Format("Cannot lock the launcher folder \"%s\" : %s",
                             {platform::DisplayPath(folder), platform::SystemErrorText(code)}),
                      code);
  }
  WaitForLock(
      [&] {
        return TakenOrBusy(lock.TryLock(), platform::FolderLock::IsBusy, "the launcher folder",
                           folder);
      },
      folder, OnSignal::kGoOnWaiting);
}

void ReturnTranslations(const std::string& launcher_folder, const std::string& work_folder) {
  const std::string source = work_folder + names::kTranslations;
  switch (platform::LookAt(source)) {
    case platform::EntryKind::kMissing:
      return;  // the application wrote none: L keeps what it had
    case platform::EntryKind::kFile:
      break;
    default:
      // A link in W leads elsewhere: what it names is no result of this run.
      throw EFOpenError(Format("Unable to open file \"%s\"", {platform::DisplayPath(source)}));
  }
  const std::string target = launcher_folder + names::kTranslations;
  RefuseReadOnlyFile(target);
  ReplaceWithCopy(source, target);
}

}  // namespace

void RefuseReadOnlyFile(const std::string& path) {
  if (platform::IsReadOnlyFile(path)) {
    throw EInOutError(
        Format("The file \"%s\" is read-only; it was left as it is", {platform::DisplayPath(path)}),
        0);
  }
}

void ReturnResultsTo(const std::string& launcher_folder, const platform::FileIdentity& identity,
                     const std::string& work_folder, WorkFolderRecord& record) {
  platform::FolderLock lock(launcher_folder, identity);
  TakeFolderLock(lock, launcher_folder);
  RemoveLeftoverPendingFiles(launcher_folder + names::kTranslations);
  RemoveLeftoverPendingFiles(launcher_folder + names::kDictionaryArchive);
  ReturnTranslations(launcher_folder, work_folder);
  ReturnDictionary(launcher_folder, work_folder, record);
}

}  // namespace orvane
