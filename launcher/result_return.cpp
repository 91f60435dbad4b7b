#include "launcher/result_return.h"

#include <algorithm>
#include <memory>

#include "launcher/archive_folders.h"
#include "launcher/failure_words.h"
#include "launcher/lock_wait.h"
#include "launcher/pending_files.h"
#include "launcher/work_folder.h"
#include "platform/errors.h"
#include "platform/filesystem.h"
#include "zip/zip_errors.h"

namespace orvane {

namespace {

using platform::EntryKind;

// Kept copies of one minute are numbered; this many are tried.
constexpr int kMostKeptCopiesAMinute = 999;

// --- L's lock ------------------------------------------------------------------

// Held while a launcher looks at and writes L's files: launchers of one L,
// whatever their temporary folders, check and replace them one after the
// other, and the pending files they find are abandoned ones.
class LauncherFolderLock {
 public:
  LauncherFolderLock(const std::string& folder, const platform::FileIdentity& identity)
      : lock_(folder, identity) {
    if (!lock_.IsOpen()) {
      const int code = platform::LastErrorCode();
      throw EInOutError(Format("Cannot lock the launcher folder \"%s\" : %s",
                               {platform::DisplayPath(folder), platform::SystemErrorText(code)}),
                        code);
    }
    WaitForLock(
        [&] {
          return TakenOrBusy(lock_.TryLock(), platform::FolderLock::IsBusy, "the launcher folder",
                             folder);
        },
        folder, OnSignal::kGoOnWaiting,
        {"your folder " + Quoted(folder),
         "Your results stay where they were (in the work folder, or in the package of kept "
         "results that holds them) and go back with the next run"});
    RemoveLeftoverPendingFiles(folder + names::kTranslations);
    RemoveLeftoverPendingFiles(folder + names::kDictionaryArchive);
  }

 private:
  platform::FolderLock lock_;
};

// --- Files as bytes ------------------------------------------------------------

std::string ReadBytes(const std::string& path) {
  TFileStream file(path, TFileStream::Mode::kOpenReadShared, platform::PathEncoding::kUtf8);
  std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
  if (!bytes.empty()) file.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

// A file that could not be made, with the system's reason.
[[noreturn]] void RaiseCreateFailure(const std::string& path, int code) {
  RaiseWithCode(
      EFCreateError(Format("Unable to create file \"%s\" : %s",
                           {platform::DisplayPath(path), platform::SystemErrorText(code)})),
      code);
}

// Writes the bytes into a new file at the path, never through an existing
// name; false when the name is taken. Other failures raise, and leave
// nothing behind.
bool WriteNewFile(const std::string& path, const std::string& bytes) {
  platform::File file = platform::CreateNewFile(path);
  if (!file.IsOpen()) {
    const int code = platform::LastErrorCode();
    if (platform::LookAt(path) != EntryKind::kMissing) return false;
    RaiseCreateFailure(path, code);
  }
  const std::int64_t written = bytes.empty() ? 0 : file.Write(bytes.data(), bytes.size());
  int code = written == static_cast<std::int64_t>(bytes.size()) ? 0 : platform::LastErrorCode();
  // Closed before anything else: Windows deletes no file that is open.
  const bool closed = file.Close();
  if (code == 0 && !closed) code = platform::LastErrorCode();
  const bool flushed = code == 0 && closed && platform::FlushFileToDisk(path);
  if (code == 0 && !flushed) code = platform::LastErrorCode();
  if (written != static_cast<std::int64_t>(bytes.size()) || !closed || !flushed) {
    platform::RemoveFile(path);
    RaiseWithCode(
        EWriteError(Format("Unable to write to file \"%s\" : %s",
                           {platform::DisplayPath(path), platform::SystemErrorText(code)})),
        code);
  }
  return true;
}

// The same, for a path that must be free: a name taken is a failure too.
void WriteNewFileOrFail(const std::string& path, const std::string& bytes) {
  if (!WriteNewFile(path, bytes)) {
    throw EFCreateError(Format("Unable to create file \"%s\"", {platform::DisplayPath(path)}));
  }
}

// --- What is to go back ----------------------------------------------------------

// Results on their way to L, from W or from a package in H: translations'
// bytes, and the dictionary as the entries of the archive it goes back as,
// with a way to write that archive.
struct ResultSource {
  std::optional<std::string> translations;
  std::vector<EntrySum> dictionary;  // empty: no dictionary to return
  // Makes a new archive file at the path holding exactly those entries.
  std::function<void(const std::string& path)> write_dictionary;
  // A dictionary of a session that started without a user's archive: a
  // result only beside an archive the user has put into L since.
  bool dictionary_only_beside_an_archive = false;

  [[nodiscard]] bool DictionaryIsAResultFor(bool launcher_folder_has_archive) const {
    return !dictionary.empty() &&
           (!dictionary_only_beside_an_archive || launcher_folder_has_archive);
  }
};

// W's results as they are now.
struct WorkResults {
  std::optional<std::string> translations;  // W's trad_dyn.pl
  std::shared_ptr<FolderSnapshot> dictionary = std::make_shared<FolderSnapshot>();
  std::vector<EntrySum> dictionary_sums;  // under the names the files go back by
  // What the dictionary folder came with; shared with name_of.
  std::shared_ptr<const DictionaryNames> names;
  PackedNameOf name_of = DefaultPackedName;

  // Nothing in the dictionary differs from what came into it.
  [[nodiscard]] bool DictionaryAsItCame() const {
    return names && SameEntries(dictionary_sums, names->Sums());
  }
};

std::optional<std::string> ReadTranslationsIn(const std::string& folder) {
  const std::string path = folder + names::kTranslations;
  switch (platform::LookAt(path)) {
    case EntryKind::kMissing:
      return std::nullopt;
    case EntryKind::kFile:
      return ReadBytes(path);
    default:
      // A link in W leads elsewhere: what it names is no result of this run.
      throw EFOpenError(Format("Unable to open file \"%s\"", {platform::DisplayPath(path)}));
  }
}

WorkResults ReadWorkResults(const std::string& work_folder) {
  WorkResults results;
  results.translations = ReadTranslationsIn(work_folder);
  if (std::optional<DictionaryNames> names = ReadDictionaryNames(work_folder)) {
    auto shared = std::make_shared<const DictionaryNames>(std::move(*names));
    results.names = shared;
    results.name_of = [shared](const std::string& path) { return shared->PackedNameOf(path); };
  }
  // Only a real folder is read: a link under its name leads elsewhere, and
  // what it leads to is nobody's result.
  const std::string dictionary = work_folder + names::kDictionaryFolder;
  if (platform::LookAt(platform::WithoutFinalSeparators(dictionary)) == EntryKind::kFolder) {
    *results.dictionary = SnapshotFolder(dictionary);
  }
  results.dictionary_sums = SumsOfSnapshot(*results.dictionary, results.name_of);
  return results;
}

// What W's results look like from outside: trad_dyn.pl's size and time,
// and the dictionary folder's names and sizes. Cheap beside reading them.
std::string OutsideOf(const std::string& work_folder) {
  std::string state;
  const std::string translations = work_folder + names::kTranslations;
  if (platform::LookAt(translations) == EntryKind::kFile) {
    platform::File file = platform::OpenFileForReading(translations, platform::ShareMode::kAll);
    state += std::to_string(file.Size()) + " " + std::to_string(file.ModificationTime()) + "\n";
  }
  std::vector<std::string> folders{work_folder + names::kDictionaryFolder};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    platform::FolderListing listing(folder + "*", platform::kAttrAny);
    platform::FolderEntry entry;
    while (listing.Next(entry)) {
      if (entry.name == "." || entry.name == "..") continue;
      if ((entry.attributes & platform::kAttrFolder) != 0 &&
          (entry.attributes & platform::kAttrSymLink) == 0) {
        folders.push_back(folder + entry.name + "\\");
      }
      state += folder + entry.name + " " + std::to_string(entry.size) + "\n";
    }
  }
  return state;
}

// W's results once they hold still: another application in W may be
// writing them at this very moment (a file emptied and not yet written
// again), and a copy taken then would put a file cut short into L. They are
// read again until they look the same a moment after the reading as before
// it; a bounded number of times, since nothing can wait for ever.
WorkResults ReadQuietWorkResults(const std::string& work_folder) {
  constexpr int kAttempts = 25;
  constexpr unsigned kQuietMilliseconds = 20;
  WorkResults results;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string before = OutsideOf(work_folder);
    results = ReadWorkResults(work_folder);
    platform::SleepMilliseconds(kQuietMilliseconds);
    if (OutsideOf(work_folder) == before) break;
  }
  return results;
}

// W's results as a source. The dictionary is none when it is empty (nothing
// to pack: the user's archive stays) or as it came in; and none in a W with
// neither names nor record: a set-up that never finished unpacking it, in
// which no application ever ran (the names are written before the record,
// and an application starts only after the record).
ResultSource SourceOf(const WorkResults& results, const WorkFolderRecord* record) {
  ResultSource source;
  source.translations = results.translations;
  if (results.dictionary_sums.empty() || results.DictionaryAsItCame() ||
      (!results.names && record == nullptr)) {
    return source;
  }
  source.dictionary = results.dictionary_sums;
  source.write_dictionary = [dictionary = results.dictionary,
                             name_of = results.name_of](const std::string& path) {
    WriteSnapshotArchive(*dictionary, name_of, path);
  };
  source.dictionary_only_beside_an_archive =
      record != nullptr && !record->DictionaryCameFromTheUser();
  return source;
}

// --- Kept copies in L ---------------------------------------------------------------

std::string KeptPattern(const std::string& file_name) {
  const std::size_t point = file_name.rfind('.');
  return file_name.substr(0, point) + " (kept *)" + file_name.substr(point);
}

// The kept copies of the file that lie in the folder.
std::vector<std::string> KeptCopiesIn(const std::string& folder, const std::string& file_name) {
  std::vector<std::string> found;
  platform::FolderListing listing(folder + KeptPattern(file_name),
                                  platform::kAttrAny & ~platform::kAttrFolder);
  platform::FolderEntry entry;
  while (listing.Next(entry)) {
    if (platform::LookAt(folder + entry.name) == EntryKind::kFile) {
      found.push_back(folder + entry.name);
    }
  }
  return found;
}

bool HoldsBytes(const std::string& path, const std::string& bytes) {
  return platform::LookAt(path) == EntryKind::kFile && ReadBytes(path) == bytes;
}

// True when the archive holds exactly these entries; an archive that cannot
// be read does not.
bool HoldsEntries(const std::string& path, const std::vector<EntrySum>& sums) {
  if (platform::LookAt(path) != EntryKind::kFile) return false;
  try {
    return SameEntries(ArchiveSums(path), sums);
  } catch (const EZipError&) {
    return false;
  } catch (const EStreamError&) {
    return false;
  }
}

bool TranslationsLieIn(const std::string& folder, const std::string& bytes) {
  if (HoldsBytes(folder + names::kTranslations, bytes)) return true;
  const std::vector<std::string> kept = KeptCopiesIn(folder, names::kTranslations);
  return std::any_of(kept.begin(), kept.end(),
                     [&](const std::string& path) { return HoldsBytes(path, bytes); });
}

bool DictionaryLiesIn(const std::string& folder, const std::vector<EntrySum>& sums) {
  if (HoldsEntries(folder + names::kDictionaryArchive, sums)) return true;
  const std::vector<std::string> kept = KeptCopiesIn(folder, names::kDictionaryArchive);
  return std::any_of(kept.begin(), kept.end(),
                     [&](const std::string& path) { return HoldsEntries(path, sums); });
}

// Puts a result beside the user's file under a kept copy's name of its own:
// place(path) makes the copy at a free name and gives false when the name is
// taken. Returns the copy's path.
std::string PlaceKeptCopy(const std::string& folder, const std::string& file_name,
                          const std::function<bool(const std::string&)>& place) {
  const std::string time = platform::LocalTimeForFileName();
  for (int number = 1; number <= kMostKeptCopiesAMinute; ++number) {
    std::string path = folder + KeptCopyName(file_name, time, number);
    if (!place(path)) continue;
    // As private as the file it stands beside (the owner's alone when
    // there is none).
    platform::SetPermissionsLike(path, folder + file_name);
    platform::FlushFolderToDisk(path);
    return path;
  }
  throw EFCreateError(Format("Unable to create file \"%s\"",
                             {platform::DisplayPath(folder + KeptCopyName(file_name, time, 1))}));
}

// A kept copy is written whole under a pending name of its own and only
// then given its name, so that a launcher killed meanwhile never leaves a
// copy cut short where the user works. write_pending makes the copy as a
// new file at the path it is given.
std::string KeepBeside(const std::string& folder, const std::string& file_name,
                       const std::function<void(const std::string&)>& write_pending) {
  const std::string pending = PendingFileName(folder + file_name);
  write_pending(pending);
  try {
    return PlaceKeptCopy(folder, file_name, [&](const std::string& path) {
      if (platform::RenameFolder(pending, path)) return true;
      const int code = platform::LastErrorCode();
      if (platform::LookAt(path) != EntryKind::kMissing) return false;
      RaiseCreateFailure(path, code);
    });
  } catch (...) {
    platform::RemoveFile(pending);
    throw;
  }
}

std::string KeepTranslationsBeside(const std::string& folder, const std::string& bytes) {
  return KeepBeside(folder, names::kTranslations,
                    [&](const std::string& pending) { WriteNewFileOrFail(pending, bytes); });
}

std::string KeepDictionaryBeside(const std::string& folder, const ResultSource& source) {
  return KeepBeside(folder, names::kDictionaryArchive, source.write_dictionary);
}

// Why a result could not replace the user's file (now: what L holds under
// its name).
std::string WhyKept(const std::string& path, const std::optional<Fingerprint>& now,
                    const KnownFile& at_start) {
  const std::string file = Quoted(path);
  if (now && platform::IsReadOnlyFile(path)) {
    return file +
           " is read-only: clear its read-only attribute so that the next results can "
           "replace it";
  }
  if (!at_start.known)
    return "nothing tells whether " + file + " is the one the session started from";
  if (!now && !at_start.fingerprint) return "there was no " + file + " when the session started";
  if (!now) return file + " was moved away or deleted since the session started";
  if (!at_start.fingerprint) return file + " was not there when the session started";
  return file + " changed since the session started";
}

// --- Writing into L -------------------------------------------------------------------

// Puts a new version in place of the file in one step (a reader sees the
// old file or the whole new one), with the file's permissions, and tells the
// record what was written first: a launcher killed in between leaves a
// record that knows both versions. write_pending makes the new version as
// a new file at the path it is given.
void ReplaceFileOfL(const std::string& target,
                    const std::function<void(const std::string&)>& write_pending,
                    const std::string& record_folder, WorkFolderRecord& record,
                    KnownFile& written) {
  const std::string pending = PendingFileName(target);
  write_pending(pending);
  try {
    written = {true, FingerprintOf(pending)};
    WriteWorkFolderRecord(record_folder, record);
    if (!platform::ReplaceFile(pending, target)) {
      const int code = platform::LastErrorCode();
      RaiseCreateFailure(target, code);
    }
  } catch (...) {
    platform::RemoveFile(pending);
    throw;
  }
  platform::FlushFolderToDisk(target);
  written = {true, FingerprintOf(target)};
  WriteWorkFolderRecord(record_folder, record);
}

void ReturnTranslations(const std::string& folder, const std::string& record_folder,
                        const ResultSource& source, WorkFolderRecord& record,
                        std::vector<KeptResults>& kept) {
  if (!source.translations) return;  // the application wrote none: L keeps what it had
  const std::string& bytes = *source.translations;
  const std::string target = folder + names::kTranslations;
  const std::optional<Fingerprint> now = FingerprintOfFileIn(target);
  if (now && HoldsBytes(target, bytes)) return;
  if (record.TranslationsAreTheSessions(now) && !(now && platform::IsReadOnlyFile(target))) {
    ReplaceFileOfL(
        target, [&](const std::string& pending) { WriteNewFileOrFail(pending, bytes); },
        record_folder, record, record.translations_written);
    return;
  }
  if (TranslationsLieIn(folder, bytes)) return;  // kept once already
  kept.push_back({KeepTranslationsBeside(folder, bytes),
                  WhyKept(target, now, record.translations_at_start), folder});
}

void ReturnDictionary(const std::string& folder, const std::string& record_folder,
                      const ResultSource& source, WorkFolderRecord& record,
                      std::vector<KeptResults>& kept) {
  const std::string target = folder + names::kDictionaryArchive;
  const std::optional<Fingerprint> now = FingerprintOfFileIn(target);
  if (!source.DictionaryIsAResultFor(now.has_value())) return;
  if (now && HoldsEntries(target, source.dictionary)) return;
  if (now && record.ArchiveIsTheSessions(now) && !platform::IsReadOnlyFile(target)) {
    ReplaceFileOfL(target, source.write_dictionary, record_folder, record, record.archive_written);
    return;
  }
  if (DictionaryLiesIn(folder, source.dictionary)) return;  // kept once already
  kept.push_back({KeepDictionaryBeside(folder, source),
                  WhyKept(target, now, record.archive_at_start), folder});
}

// Writes the source into L under L's lock; the record (kept in
// record_folder: W, or a package) learns what was written.
void ReturnSourceInto(const std::string& folder, const std::string& record_folder,
                      const ResultSource& source, WorkFolderRecord& record,
                      std::vector<KeptResults>& kept) {
  if (!IsStillTheFolder(folder, record.launcher_identity)) {
    throw EInOutError(Format("the folder \"%s\" is gone, or was replaced by another folder",
                             {platform::DisplayPath(folder)}),
                      0);
  }
  const LauncherFolderLock lock(folder, record.launcher_identity);
  ReturnTranslations(folder, record_folder, source, record, kept);
  ReturnDictionary(folder, record_folder, source, record, kept);
}

bool SourceLiesIn(const std::string& folder, const ResultSource& source) {
  if (source.translations && !TranslationsLieIn(folder, *source.translations)) return false;
  const bool has_archive =
      platform::LookAt(folder + names::kDictionaryArchive) != EntryKind::kMissing;
  return !source.DictionaryIsAResultFor(has_archive) || DictionaryLiesIn(folder, source.dictionary);
}

// --- Packages in H -----------------------------------------------------------------

std::string PackagePrefix() {
  return std::string(names::kWorkFolder + 1) + names::kKeptExtension + ".";
}

std::string KeepingPrefix() {
  return std::string(names::kWorkFolder + 1) + names::kKeepingExtension + ".";
}

// A package is made under "orvane42.keeping.<16 hex digits>" and renamed to
// "orvane42.kept.<16 hex digits>" once it holds the results whole: a
// keeper killed meanwhile leaves a folder nobody takes for a package, which
// the next launcher under the state lock removes (RemoveRemovalLeftovers).
struct PackageFolder {
  std::string keeping;  // while it is being made
  std::string kept;     // once it holds the results whole
};

std::string PackagePath(const std::string& home, const std::string& prefix,
                        const std::string& suffix) {
  std::string path = home;
  path += prefix;
  path += suffix;
  path += '\\';
  return path;
}

PackageFolder MakePackageFolder(const std::string& home) {
  for (;;) {
    const std::string suffix = RandomSuffix();
    PackageFolder folder{PackagePath(home, KeepingPrefix(), suffix),
                         PackagePath(home, PackagePrefix(), suffix)};
    if (platform::LookAt(platform::WithoutFinalSeparators(folder.kept)) == EntryKind::kMissing &&
        platform::CreateOneFolder(folder.keeping)) {
      // Owner-only, as W itself: a shared temporary folder lets others look.
      platform::SecureWorkFolder(folder.keeping);
      return folder;
    }
    const int code = platform::LastErrorCode();
    // Taken by a name drawn before: draw again. Anything else is a failure.
    if (platform::LookAt(folder.keeping) == EntryKind::kMissing &&
        platform::LookAt(folder.kept) == EntryKind::kMissing) {
      throw EInOutError(
          Format("Cannot create folder \"%s\" : %s",
                 {platform::DisplayPath(folder.keeping), platform::SystemErrorText(code)}),
          code);
    }
  }
}

// What a package holds, as a source: trad_dyn.pl, and the dictionary as an
// archive (or, in a package of an earlier launcher, as a folder).
ResultSource SourceOfPackage(const std::string& package, const WorkFolderRecord* record) {
  ResultSource source;
  source.dictionary_only_beside_an_archive =
      record != nullptr && !record->DictionaryCameFromTheUser();
  source.translations = ReadTranslationsIn(package);
  const std::string archive = package + names::kDictionaryArchive;
  const std::string folder = package + names::kDictionaryFolder;
  if (platform::LookAt(archive) == EntryKind::kFile) {
    source.dictionary = ArchiveSums(archive);
    source.write_dictionary = [archive](const std::string& path) {
      WriteNewFileOrFail(path, ReadBytes(archive));
    };
  } else if (platform::LookAt(platform::WithoutFinalSeparators(folder)) == EntryKind::kFolder) {
    auto snapshot = std::make_shared<FolderSnapshot>(SnapshotFolder(folder));
    source.dictionary = SumsOfSnapshot(*snapshot, DefaultPackedName);
    source.write_dictionary = [snapshot](const std::string& path) {
      WriteSnapshotArchive(*snapshot, DefaultPackedName, path);
    };
  }
  return source;
}

std::string Described(const KeptResults& kept) {
  return Format("\"%s\" (%s)", {platform::DisplayPath(kept.path), kept.reason});
}

}  // namespace

std::string KeptCopyName(const std::string& file_name, const std::string& time, int number) {
  const std::size_t point = file_name.rfind('.');
  const std::string stem = file_name.substr(0, point);
  const std::string extension = point == std::string::npos ? "" : file_name.substr(point);
  const std::string counted = number > 1 ? Format(" #%d", {number}) : std::string();
  return stem + " (kept " + time + counted + ")" + extension;
}

LauncherFolderFiles FingerprintLauncherFolder(const std::string& launcher_folder) {
  return {FingerprintOfFileIn(launcher_folder + names::kTranslations),
          FingerprintOfFileIn(launcher_folder + names::kDictionaryArchive)};
}

bool IsStillTheFolder(const std::string& folder, const platform::FileIdentity& identity) {
  const bool full = identity.lasting || identity.generation != 0;
  const std::optional<platform::FileIdentity> now =
      full ? platform::FullIdentityOf(folder) : platform::IdentityOf(folder);
  return now && *now == identity;
}

void ReturnResultsInto(const std::string& launcher_folder, const std::string& work_folder,
                       WorkFolderRecord& record, std::vector<KeptResults>& kept,
                       bool others_in_work_folder) {
  const WorkResults results =
      others_in_work_folder ? ReadQuietWorkResults(work_folder) : ReadWorkResults(work_folder);
  ReturnSourceInto(launcher_folder, work_folder, SourceOf(results, &record), record, kept);
}

bool ResultsLieIn(const std::string& launcher_folder, const std::string& work_folder,
                  const WorkFolderRecord* record) {
  return SourceLiesIn(launcher_folder, SourceOf(ReadWorkResults(work_folder), record));
}

bool HoldsNoResults(const std::string& work_folder, const WorkFolderRecord* record) {
  if (platform::LookAt(platform::WithoutFinalSeparators(work_folder)) == EntryKind::kMissing) {
    return true;
  }
  const ResultSource source = SourceOf(ReadWorkResults(work_folder), record);
  if (source.translations) return false;
  const bool has_archive =
      record != nullptr &&
      platform::LookAt(record->launcher_folder + names::kDictionaryArchive) != EntryKind::kMissing;
  return !source.DictionaryIsAResultFor(has_archive);
}

bool ResultsLieInPackage(const std::string& package, const std::string& work_folder,
                         const WorkFolderRecord* record) {
  const ResultSource kept = SourceOfPackage(package, record);
  const ResultSource now = SourceOf(ReadWorkResults(work_folder), record);
  return (!now.translations || now.translations == kept.translations) &&
         (now.dictionary.empty() || SameEntries(now.dictionary, kept.dictionary));
}

KeptResults KeepResultsInHome(const std::string& home, const std::string& work_folder,
                              const RecordReading& reading, const std::string& reason,
                              bool others_in_work_folder) {
  const WorkFolderRecord* record = reading.IsWhole() ? &reading.record : nullptr;
  const ResultSource source = SourceOf(
      others_in_work_folder ? ReadQuietWorkResults(work_folder) : ReadWorkResults(work_folder),
      record);
  const PackageFolder folder = MakePackageFolder(home);
  std::string package = folder.keeping;
  try {
    if (record != nullptr) WriteWorkFolderRecord(package, *record);
    if (source.translations) WriteNewFile(package + names::kTranslations, *source.translations);
    if (!source.dictionary.empty()) source.write_dictionary(package + names::kDictionaryArchive);
    // What lies in the package is read back before W lets its results go.
    const ResultSource kept = SourceOfPackage(package, record);
    if (kept.translations != source.translations ||
        !SameEntries(kept.dictionary, source.dictionary)) {
      throw EInOutError(
          Format("The results could not be kept whole in \"%s\"", {platform::DisplayPath(package)}),
          0);
    }
    // Whole: it becomes a package.
    if (!platform::RenameFolder(folder.keeping, folder.kept)) {
      const int code = platform::LastErrorCode();
      RaiseWithCode(
          EInOutError(Format("Cannot rename \"%s\"", {platform::DisplayPath(folder.keeping)}),
                      code),
          code);
    }
    package = folder.kept;
  } catch (...) {
    // A package that does not hold the results whole is no package: they
    // stay in W.
    platform::RemoveFolderTree(package, false);
    throw;
  }
  return {package, reason, record != nullptr ? record->launcher_folder : "an unknown folder"};
}

KeptPackages DeliverKeptPackages(const std::string& home, const std::string& launcher_folder) {
  std::vector<std::string> packages;
  {
    platform::FolderListing listing(home + PackagePrefix() + "*", platform::kAttrAny);
    platform::FolderEntry entry;
    while (listing.Next(entry)) {
      const std::string suffix =
          entry.name.substr(std::min(entry.name.size(), PackagePrefix().size()));
      if (IsRandomSuffix(suffix) && platform::LookAt(home + entry.name) == EntryKind::kFolder) {
        packages.push_back(home + entry.name + "\\");
      }
    }
  }
  KeptPackages result;
  for (const std::string& package : packages) {
    RecordReading reading = ReadWorkFolderRecord(package);
    const std::string belongs_to =
        reading.IsWhole() ? reading.record.launcher_folder : std::string("an unknown folder");
    if (!reading.IsWhole() ||
        !IsStillTheFolder(launcher_folder, reading.record.launcher_identity)) {
      result.waiting.push_back(
          {package, "they could not be written into their folder", belongs_to});
      continue;
    }
    // Delivered as a return: into L's files while those are still the
    // session's, beside them otherwise.
    WorkFolderRecord& record = reading.record;
    const ResultSource source = SourceOfPackage(package, &record);
    std::vector<KeptResults> made;
    ReturnSourceInto(launcher_folder, package, source, record, made);
    result.delivered.insert(result.delivered.end(), made.begin(), made.end());
    // The package goes only once L is seen to hold what it held.
    if (SourceLiesIn(launcher_folder, source)) platform::RemoveFolderTree(package, false);
  }
  return result;
}

std::string DescribeKept(const std::vector<KeptResults>& kept) {
  std::string text;
  for (const KeptResults& one : kept) text += (text.empty() ? "" : "; ") + Described(one);
  return text;
}

}  // namespace orvane
