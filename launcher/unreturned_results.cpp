#include "launcher/unreturned_results.h"

#include "launcher/pending_files.h"
#include "launcher/result_return.h"
#include "launcher/work_folder.h"
#include "platform/errors.h"
#include "platform/filesystem.h"

namespace orvane {

namespace {

// Why the results cannot go back to the folder of the record; empty when
// they can be tried.
std::string ReasonNotToReturn(const RecordReading& reading) {
  if (!reading.IsWhole()) return "the work folder's record is damaged";
  const WorkFolderRecord& record = reading.record;
  const std::optional<platform::FileIdentity> identity =
      platform::IdentityOf(record.launcher_folder);
  if (!identity) return "the folder is gone";
  if (*identity != record.launcher_identity) return "the folder was replaced by another";
  return {};
}

// A new folder beside W for kept results.
std::string MakeKeptFolder(const std::string& home) {
  for (;;) {
    std::string folder =
        home + names::kWorkFolder + names::kKeptExtension + "." + RandomSuffix() + "\\";
    if (platform::CreateOneFolder(folder)) return folder;
    const int code = platform::LastErrorCode();
    // Taken by a name drawn before: draw again. Anything else is a failure.
    if (platform::LookAt(folder) == platform::EntryKind::kMissing) {
      throw EInOutError(Format("Cannot create folder \"%s\" : %s",
                               {platform::DisplayPath(folder), platform::SystemErrorText(code)}),
                        code);
    }
  }
}

void MoveInto(const std::string& from, const std::string& to) {
  if (platform::LookAt(from) == platform::EntryKind::kMissing) return;
  if (!platform::RenameFolder(from, to)) {
    const int code = platform::LastErrorCode();
    throw EInOutError(Format("Cannot move \"%s\" to \"%s\" : %s",
                             {platform::DisplayPath(from), platform::DisplayPath(to),
                              platform::SystemErrorText(code)}),
                      code);
  }
}

// Moves the results and a copy of the record into a kept folder; returns it.
std::string KeepResults(const std::string& home, const std::string& work_folder) {
  std::string kept = MakeKeptFolder(home);
  MoveInto(platform::WithoutFinalSeparators(work_folder + names::kDictionaryFolder),
           kept + names::kDictionaryFolder);
  MoveInto(work_folder + names::kTranslations, kept + names::kTranslations);
  // The record tells where the results came from; a copy that fails does
  // not undo keeping them.
  const std::string record = work_folder + names::kReadyRecord;
  if (platform::LookAt(record) == platform::EntryKind::kFile) {
    try {
      platform::CopyFileToNew(record, kept + names::kReadyRecord);
    } catch (const Exception&) {
    }
  }
  return kept;
}

std::string FolderName(const RecordReading& reading) {
  return reading.IsWhole() ? reading.record.launcher_folder : std::string("an unknown folder");
}

}  // namespace

bool HoldsResults(const std::string& work_folder) {
  return platform::LookAt(work_folder + names::kDictionaryFolder) !=
             platform::EntryKind::kMissing ||
         platform::LookAt(work_folder + names::kTranslations) != platform::EntryKind::kMissing;
}

bool ResultsMayBeUnreturned(const RecordReading& reading) {
  switch (reading.state) {
    case RecordReading::State::kAbsent:
      return false;
    case RecordReading::State::kDamaged:
      return true;
    case RecordReading::State::kWhole:
      return reading.record.results_pending;
  }
  return true;
}

std::string ReturnOrKeepResults(const std::string& home, const std::string& work_folder,
                                const RecordReading& reading) {
  std::string reason = ReasonNotToReturn(reading);
  if (reason.empty()) {
    WorkFolderRecord record = reading.record;
    try {
      ReturnResultsTo(record.launcher_folder, record.launcher_identity, work_folder, record);
      record.results_pending = false;
      WriteWorkFolderRecord(work_folder, record);
      return {};
    } catch (const EInterrupted&) {
      throw;  // asked to stop: the results stay in W for the next run
    } catch (const Exception& e) {
      reason = e.Message();
    }
  }
  const std::string kept = KeepResults(home, work_folder);
  // Where they are comes first: a box or a log that cuts a long text short
  // still shows it.
  return Format(
      "The results of an earlier session were kept in \"%s\": they could not be returned to "
      "\"%s\" (%s)",
      {platform::DisplayPath(kept), platform::DisplayPath(FolderName(reading)), reason});
}

}  // namespace orvane
