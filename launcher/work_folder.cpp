// The work folder W and the launchers that share it.
//
// Every launcher of one user computes the same W, and several may meet in
// it: a double click twice, a launcher started from a second launcher
// folder, a launcher killed at any instant, one whose removal of W stopped
// at a file still in use. W is in one of these states, and this file is the
// only one that moves it between them:
//
//   absent     no W. Whoever holds the state lock may make it.
//   unready    W without a ready record: a set-up that did not finish, a
//              removal that stopped half-way, or anything else. Never
//              trusted: it is cleared before it is set up.
//   ready(L)   W holds a complete set-up for launcher folder L. Its ready
//              record ("orvane-ready") names L, the boot of the system it
//              was made in, and the user's dictionary archive its
//              dictionary folder came from (size and CRC-32; or none, for
//              the payload's default). The record is written last by a
//              set-up that completed, and brought up to date by each
//              dictionary return.
//   removing   W renamed to "orvane42.removing" beside it and being
//              deleted. Nobody reaches it through W's name any more.
//
// The lock file "orvane42.lock" lies beside W (never in it: on Windows an
// open file in W would keep W from being renamed; and it is never deleted,
// so that everyone always locks the same file). It has two slots:
//
//   state  exclusive, for moments: held by whoever looks at or changes W's
//          state or record, writes into L, or removes W.
//   run    shared by every launcher from entering W until leaving it;
//          tried exclusively, without waiting and under the state lock, to
//          learn whether any other launcher is in W.
//
// Enter, under the state lock:
//   - W in use by others, ready for this L and this user archive: join.
//   - In use for another L, or for another archive of this L: refuse at
//     once, before anything in L is touched.
//   - Not in use, ready for this L and archive, made in this boot, with the
//     inner executable and a real dictionary folder: join without a set-up
//     (the argument is not handed on). W left by a run that was killed, or
//     whose removal met a file in use, is taken up again this way.
//   - Otherwise: clear W and set it up afresh.
// Return, under the state lock: trad_dyn.pl and the dictionary go back into
// L, one launcher after the other; the dictionary only into the archive it
// came from.
// Leave, under the state lock: the last one out (run exclusively) renames W
// away whole and deletes it. A rename that fails (a file in W in use) leaves
// W whole and ready, and a launcher whose results could not be returned
// leaves it ready too, so that the next run from L returns them.
//
// A file's presence alone never proves a state: W is ready only by its
// record. A power loss may leave a record whose files never reached the
// disk; the boot in the record keeps such a W from being trusted.

#include "launcher/work_folder.h"

#include <array>

#include "launcher/archive_folders.h"
#include "launcher/pending_files.h"
#include "payload/resource_registry.h"
#include "platform/errors.h"
#include "platform/filesystem.h"
#include "zip/zip_format.h"

namespace orvane {

namespace {

constexpr unsigned kStateSlot = 0;
constexpr unsigned kRunSlot = 1;

constexpr std::size_t kReadBlock = std::size_t{64} * 1024;
// A ready record is a few lines; anything longer is not one.
constexpr std::int64_t kMaxRecordSize = std::int64_t{64} * 1024;

constexpr std::string_view kRecordHeading = "orvane work folder 1";
constexpr std::string_view kFolderKey = "launcher-folder ";
constexpr std::string_view kBootKey = "boot ";
constexpr std::string_view kDictionaryKey = "dictionary ";

// --- The ready record ---------------------------------------------------------

// Bytes below 32 and "%" are written as %XX, so that a folder name holding a
// line break cannot end its line early.
std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || c == '%') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
    i += 2;
  }
  return out;
}

std::string FingerprintText(const DictionaryFingerprint& fingerprint) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(fingerprint.crc32));
  return std::to_string(fingerprint.size) + " " + crc;
}

std::optional<DictionaryFingerprint> ParseFingerprint(const std::string& text) {
  unsigned long long size = 0;
  unsigned crc = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%llu %8x%c", &size, &crc, &rest) != 2) return std::nullopt;
  return DictionaryFingerprint{static_cast<std::int64_t>(size), crc};
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
  platform::File file = platform::OpenFileForReading(path, platform::ShareMode::kRead);
  if (!file.IsOpen()) return std::nullopt;
  const std::int64_t size = file.Size();
  if (size < 0 || size > kMaxRecordSize) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const std::int64_t n = file.Read(text.data() + done, text.size() - done);
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return text;
}

std::optional<WorkFolderRecord> ParseRecord(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return std::nullopt;  // cut short
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() < 4 || lines[0] != kRecordHeading || !lines[1].starts_with(kFolderKey) ||
      !lines[2].starts_with(kBootKey)) {
    return std::nullopt;
  }
  WorkFolderRecord record;
  const std::optional<std::string> folder = Unescape(lines[1].substr(kFolderKey.size()));
  if (!folder) return std::nullopt;
  record.launcher_folder = *folder;
  record.boot = lines[2].substr(kBootKey.size());
  for (std::size_t i = 3; i < lines.size(); ++i) {
    if (!lines[i].starts_with(kDictionaryKey)) return std::nullopt;
    const std::string value = lines[i].substr(kDictionaryKey.size());
    if (value == "none") continue;
    const std::optional<DictionaryFingerprint> fingerprint = ParseFingerprint(value);
    if (!fingerprint) return std::nullopt;
    record.dictionaries.push_back(*fingerprint);
  }
  return record;
}

std::string RecordText(const WorkFolderRecord& record) {
  std::string text(kRecordHeading);
  text += "\n" + std::string(kFolderKey) + Escape(record.launcher_folder) + "\n";
  text += std::string(kBootKey) + Escape(record.boot) + "\n";
  if (record.dictionaries.empty()) text += std::string(kDictionaryKey) + "none\n";
  for (const DictionaryFingerprint& fingerprint : record.dictionaries) {
    text += std::string(kDictionaryKey) + FingerprintText(fingerprint) + "\n";
  }
  return text;
}

// The user's dictionary archive in L, or nullopt when there is none.
std::optional<DictionaryFingerprint> UserArchive(const std::string& launcher_folder) {
  const std::string archive = launcher_folder + names::kDictionaryArchive;
  if (!platform::FileIsPresent(archive)) return std::nullopt;
  return FingerprintOf(archive);
}

// --- Set-up -------------------------------------------------------------------

// What an earlier use of W may have left that must not reach this run: the
// dictionary folder and the two exchanged files. W is cleared before a
// set-up; whatever could not be cleared (a file still in use) must at least
// not be one of these.
void ClearExchangedFiles(const std::string& work_folder) {
  const std::string dictionary = work_folder + names::kDictionaryFolder;
  if (platform::FolderIsPresent(dictionary) || platform::IsSymbolicLink(dictionary)) {
    platform::RemoveFolderTree(dictionary, false);
  }
  for (const char* name : {names::kTranslations, names::kTranslationTable}) {
    platform::RemoveFile(work_folder + name);
  }
  for (const std::string& left :
       {dictionary, work_folder + names::kTranslations, work_folder + names::kTranslationTable}) {
    if (platform::FileIsPresent(left) || platform::FolderIsPresent(left) ||
        platform::IsSymbolicLink(left)) {
      throw EInOutError(Format("Cannot clear \"%s\" in the work folder: it is in use", {left}),
                        platform::LastErrorCode());
    }
  }
}

}  // namespace

DictionaryFingerprint FingerprintOf(const std::string& path, platform::PathEncoding encoding) {
  platform::File file = platform::OpenFileForReading(path, platform::ShareMode::kAll, encoding);
  if (!file.IsOpen()) throw EFOpenError(Format("Unable to open file \"%s\"", {path}));
  DictionaryFingerprint fingerprint;
  std::uint32_t crc = 0xFFFFFFFFU;
  std::vector<char> block(kReadBlock);
  for (;;) {
    const std::int64_t n = file.Read(block.data(), block.size());
    if (n < 0) throw EReadError(Format("Unable to read from file \"%s\"", {path}));
    if (n == 0) break;
    crc = UpdateCrc32Block(crc, block.data(), static_cast<std::size_t>(n));
    fingerprint.size += n;
  }
  fingerprint.crc32 = ~crc;
  return fingerprint;
}

bool WorkFolderRecord::Matches(const std::optional<DictionaryFingerprint>& archive) const {
  if (!archive) return dictionaries.empty();
  for (const DictionaryFingerprint& known : dictionaries) {
    if (known == *archive) return true;
  }
  return false;
}

std::optional<WorkFolderRecord> ReadWorkFolderRecord(const std::string& work_folder) {
  const std::optional<std::string> text = ReadSmallFile(work_folder + names::kReadyRecord);
  if (!text) return std::nullopt;
  return ParseRecord(*text);
}

void WriteWorkFolderRecord(const std::string& work_folder, const WorkFolderRecord& record) {
  const std::string pending = work_folder + names::kReadyRecordPending;
  const std::string target = work_folder + names::kReadyRecord;
  const std::string text = RecordText(record);
  {
    platform::File file = platform::CreateFileForWriting(pending);
    if (!file.IsOpen()) throw EFCreateError(Format("Unable to create file \"%s\"", {pending}));
    const std::int64_t written = file.Write(text.data(), text.size());
    if (!file.Close() || written != static_cast<std::int64_t>(text.size())) {
      platform::RemoveFile(pending);
      throw EWriteError(Format("Unable to write to file \"%s\"", {pending}));
    }
  }
  if (!platform::ReplaceFile(pending, target)) {
    platform::RemoveFile(pending);
    throw EFCreateError(Format("Unable to create file \"%s\"", {target}));
  }
}

std::string SetUpWorkFolder(const std::string& launcher_folder, const std::string& work_folder) {
  const std::string& L = launcher_folder;
  const std::string& W = work_folder;

  platform::MakeFolders(W);
  ClearExchangedFiles(W);
  std::string argument = platform::FirstArgument();

  SaveResourceToFile(names::kPayloadResource, W + names::kPayloadFile);
  UnpackArchive(W + names::kPayloadFileUnpacked, W, 0);
  platform::RemoveFile(W + names::kPayloadFile);

  UnpackArchive(W + names::kRunTimeArchive, W, 0);
  platform::RemoveFile(W + names::kRunTimeArchive);

  WorkFolderRecord record{L, platform::BootIdentity(), {}};
  if (platform::FileIsPresent(L + names::kDictionaryArchive)) {
    platform::CopyFileData(L + names::kDictionaryArchive, W + names::kDictionaryArchive,
                           platform::kCopyOverwrite);
    // What was unpacked is what was copied, whatever the user's file holds
    // by the time the dictionary comes back.
    record.dictionaries.push_back(FingerprintOf(W + names::kDictionaryArchive));
  }
  UnpackArchive(W + names::kDictionaryArchiveUnpacked, W + names::kDictionaryFolder, 0);

  if (platform::FileIsPresent(L + names::kTranslationTable)) {
    platform::CopyFileData(L + names::kTranslationTable, W + names::kTranslationTable,
                           platform::kCopyOverwrite);
  }
  WriteWorkFolderRecord(W, record);
  return argument;
}

void ReturnDictionary(const std::string& launcher_folder, const std::string& work_folder) {
  // The launcher never creates a dictionary archive in L; it only replaces one.
  const std::optional<DictionaryFingerprint> archive = UserArchive(launcher_folder);
  if (!archive) return;
  std::optional<WorkFolderRecord> record = ReadWorkFolderRecord(work_folder);
  // A dictionary folder from the payload's default never replaces the user's archive.
  if (!record || record->dictionaries.empty()) return;
  const std::string archive_path = launcher_folder + names::kDictionaryArchiveUnpacked;
  if (!record->Matches(archive)) {
    throw EInOutError(Format("The dictionary \"%s\" was replaced while the application ran; "
                             "it was left as it is",
                             {archive_path}),
                      0);
  }
  // Until the new archive is in place, the record accepts both the old and
  // the new one, so that a launcher killed in between leaves a record that
  // still knows the archive L holds.
  std::optional<DictionaryFingerprint> packed;
  PackFolder(work_folder + names::kDictionaryFolder, archive_path,
             [&](const std::string& pending_archive) {
               packed = FingerprintOf(pending_archive, platform::PathEncoding::kSystemCodePage);
               record->dictionaries = {*archive, *packed};
               WriteWorkFolderRecord(work_folder, *record);
             });
  if (packed) {
    record->dictionaries = {*packed};
    WriteWorkFolderRecord(work_folder, *record);
  }
}

// --- WorkFolderUse ------------------------------------------------------------

WorkFolderUse::WorkFolderUse(std::string launcher_folder, const std::string& temp_folder)
    : launcher_folder_(std::move(launcher_folder)),
      temp_folder_(platform::WorkFolderHome(temp_folder)),
      work_folder_(temp_folder_ + names::kWorkFolder + "\\"),
      lock_path_(temp_folder_ + names::kWorkFolder + names::kLockFileExtension),
      removal_folder_(temp_folder_ + names::kWorkFolder + names::kRemovalExtension + "\\") {}

WorkFolderUse::~WorkFolderUse() {
  LeaveWorkFolder();
}

void WorkFolderUse::HoldStateLock() {
  if (state_held_) return;
  if (!lock_) {
    // Nothing is made in a temporary folder where others could replace it.
    platform::CheckTemporaryFolder(temp_folder_);
    lock_.emplace(lock_path_);
  }
  if (!lock_->IsOpen()) {
    const int code = platform::LastErrorCode();
    throw EInOutError(Format("Cannot open the lock file \"%s\" : %d", {lock_path_, code}), code);
  }
  lock_->Lock(kStateSlot, true, true);
  state_held_ = true;
}

std::string WorkFolderUse::Enter() {
  HoldStateLock();
  // The work folder lies where other users may write: it must be ours before
  // anything in it is trusted or removed.
  platform::SecureWorkFolder(work_folder_);
  secured_ = true;
  const bool others = !lock_->Lock(kRunSlot, true, false);
  const std::optional<WorkFolderRecord> record = ReadWorkFolderRecord(work_folder_);
  std::string argument;
  if (others) {
    JoinOthers(record);
  } else if (IsTrusted(record)) {
    // Left by a run that did not return its results, or whose removal met a
    // file in use: whatever W holds from this L is returned at the end.
    results_pending_ = true;
  } else {
    DiscardWorkFolder();
    platform::SecureWorkFolder(work_folder_);
    argument = SetUpWorkFolder(launcher_folder_, work_folder_);
  }
  if (!lock_->Lock(kRunSlot, false, false)) {
    throw EInOutError(Format("Cannot share the work folder \"%s\"", {work_folder_}), 0);
  }
  lock_->Unlock(kStateSlot);
  state_held_ = false;
  return argument;
}

void WorkFolderUse::JoinOthers(const std::optional<WorkFolderRecord>& record) {
  // Another launcher runs in W. Only one of this launcher folder, on this
  // very dictionary archive, may join it; nothing in L has been touched yet.
  if (!record || record->launcher_folder != launcher_folder_) {
    throw EInOutError(
        Format("The work folder \"%s\" is in use by the application started from \"%s\"",
               {work_folder_, record ? record->launcher_folder : std::string("another folder")}),
        0);
  }
  const std::optional<DictionaryFingerprint> archive = UserArchive(launcher_folder_);
  if (archive && !record->dictionaries.empty() && !record->Matches(archive)) {
    throw EInOutError(Format("The work folder \"%s\" is in use with another version of \"%s\"",
                             {work_folder_, launcher_folder_ + names::kDictionaryArchive}),
                      0);
  }
}

bool WorkFolderUse::IsTrusted(const std::optional<WorkFolderRecord>& record) const {
  const std::string dictionary = work_folder_ + names::kDictionaryFolder;
  return record && record->launcher_folder == launcher_folder_ &&
         record->boot == platform::BootIdentity() &&
         platform::FileIsPresent(work_folder_ + names::kInnerExecutableProbe) &&
         platform::FolderIsPresent(dictionary) && !platform::IsSymbolicLink(dictionary) &&
         record->Matches(UserArchive(launcher_folder_));
}

void WorkFolderUse::DiscardWorkFolder() {
  // The record goes first: whatever happens next, W is not taken as ready.
  platform::RemoveFile(work_folder_ + names::kReadyRecord);
  platform::RemoveFolderTree(removal_folder_, false);  // left by a removal cut short
  if (platform::RenameFolder(work_folder_, removal_folder_)) {
    platform::RemoveFolderTree(removal_folder_, false);
  } else {
    // A file in W is in use: empty W as far as it goes. The set-up makes
    // sure nothing that reaches the user is left over.
    platform::RemoveFolderTree(work_folder_, true);
  }
}

void WorkFolderUse::ReturnResults() {
  HoldStateLock();
  const std::string& L = launcher_folder_;
  const std::string& W = work_folder_;
  RemoveLeftoverPendingFiles(L + names::kTranslations);
  RemoveLeftoverPendingFiles(L + names::kDictionaryArchive);
  const std::string translations = W + names::kTranslations;
  if (platform::FileIsPresent(translations)) {
    // A link in W leads elsewhere: what it names is no result of this run.
    if (platform::IsSymbolicLink(translations)) {
      throw EFOpenError(Format("Unable to open file \"%s\"", {translations}));
    }
    ReplaceWithCopy(translations, L + names::kTranslations);
  }
  ReturnDictionary(L, W);
  results_pending_ = false;
}

void WorkFolderUse::LeaveWorkFolder() noexcept {
  try {
    if (!lock_ || !lock_->IsOpen() || !secured_) return;
    HoldStateLock();
    // Results that could not be returned stay in W, ready for the next run.
    const bool last_out = !results_pending_ && lock_->Lock(kRunSlot, true, false);
    if (last_out) {
      platform::RemoveFolderTree(removal_folder_, false);  // left by a removal cut short
      // W goes whole or not at all: a folder that holds a file still in use
      // cannot be renamed, and then stays ready for the next run.
      if (platform::RenameFolder(work_folder_, removal_folder_)) {
        platform::RemoveFolderTree(removal_folder_, false);
      }
    }
  } catch (...) {
    // Leaving must not fail: whatever W holds stays, in a state the next
    // launcher judges by its record.
  }
  if (lock_) lock_->Close();
}

}  // namespace orvane
