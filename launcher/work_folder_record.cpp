/*
 * Reads and writes the ready record of a work folder as plain text: a heading naming its kind,
 * four fixed "key value" lines saying where the results belong, four lines for L's two files, then
 * one "user" line per process. RecordText builds that text and ParseRecord turns it back,
 * rejecting anything that is not whole. ReadWorkFolderRecord and WriteWorkFolderRecord join these
 * to ReadBookkeepingFile and WriteBookkeepingFile, which read a bounded regular file and put new
 * text in place through a ".new" file. The fingerprints the record holds (size, modification time,
 * CRC-32) are also computed here, from files or from bytes in memory.
 */
#include "launcher/work_folder_record.h"

#include <cstdio>

#include "launcher/work_folder.h"
#include "platform/errors.h"
#include "zip/zip_format.h"

namespace orvane {

namespace {

// Fingerprints read a file in blocks of this size, so a file of any length needs only one block of
// memory.
constexpr std::size_t kReadBlock = std::size_t{64} * 1024;
// A ready record is a few lines; anything longer is not one.
constexpr std::int64_t kMaxRecordSize = std::int64_t{64} * 1024;

// The heading names the record's kind. A record of the kind before ("2")
// is read for where its results belong (folder, identity, boot, payload),
// and nothing of L's files is known from it.
constexpr std::string_view kRecordHeading = "orvane work folder 3";
constexpr std::string_view kEarlierRecordHeading = "orvane work folder 2";
constexpr std::string_view kFolderKey = "launcher-folder ";
constexpr std::string_view kIdentityKey = "launcher-identity ";
constexpr std::string_view kBootKey = "boot ";
constexpr std::string_view kPayloadKey = "payload ";
constexpr std::string_view kTranslationsAtStartKey = "translations-at-start ";
constexpr std::string_view kArchiveAtStartKey = "archive-at-start ";
constexpr std::string_view kTranslationsWrittenKey = "translations-written ";
constexpr std::string_view kArchiveWrittenKey = "archive-written ";
constexpr std::string_view kUserKey = "user ";
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kAbsent = "absent";

// Bytes below 32 and "%" are written as %XX, so that a folder name holding a
// line break cannot end its line early.
std::string Escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Example: a line break (byte 10) becomes "%0A", and "%" itself becomes "%25", so Unescape can
    // tell an escaped byte from a plain one; bytes from 128 up pass through unchanged.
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

// Only upper-case digits count, as Escape writes them, so "%0a" makes Unescape reject the whole
// field.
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
    // A "%" needs two characters after it: in "ab%4" (size 4) the "%" is at 2, 2 + 2 >= 4, and the
    // field is rejected.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
    // Skips the two digits; the loop's own increment passes the last of them.
    i += 2;
  }
  return out;
}

// The words of a field, separated by single spaces; nothing else.
std::vector<std::string> Words(const std::string& text) {
  // Starts with one empty word, and each space starts another, so a leading, trailing or doubled
  // space, or an empty text, leaves an empty word behind.
  std::vector<std::string> words(1);
  for (const char c : text) {
    if (c == ' ') {
      words.emplace_back();
    } else {
      words.back() += c;
    }
  }
  for (const std::string& word : words) {
    // Any empty word rejects the whole field. The empty vector then fails every caller's
    // word-count check: "12  5" gives "12", "" and "5", and so nothing.
    if (word.empty()) return {};
  }
  return words;
}

// A whole word of decimal digits (a leading minus sign where allowed) that
// a long long holds.
std::optional<long long> Decimal(const std::string& word, bool may_be_negative) {
  // A lone "-" is not taken as a sign; it stays in digits and is rejected by the digit check
  // below.
  const bool negative = may_be_negative && word.size() > 1 && word[0] == '-';
  const std::string digits = negative ? word.substr(1) : word;
  constexpr std::string_view kLargest = "9223372036854775807";
  // Digit strings of the same length compare like their numbers, so anything longer than kLargest,
  // or as long and greater, is rejected before stoll could overflow. More than 19 digits are
  // rejected even when they are leading zeros.
  if (digits.empty() || digits.size() > kLargest.size() ||
      digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() == kLargest.size() && digits > kLargest)) {
    return std::nullopt;
  }
  const long long value = std::stoll(digits);
  return negative ? -value : value;
}

// A whole word of lower-case hexadecimal digits, at most max_digits of them.
std::optional<unsigned long long> Hexadecimal(const std::string& word, std::size_t max_digits) {
  // Upper-case digits are rejected because the writers use lower case. With max_digits at most 16,
  // stoull cannot overflow 64 bits.
  if (word.empty() || word.size() > max_digits ||
      word.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(word, nullptr, 16);
}

std::string FingerprintText(const Fingerprint& fingerprint) {
  // Example: size 1024, time 0 and CRC 0x1a2b give "1024 0 00001a2b". The CRC is padded to exactly
  // eight digits, which ParseFingerprint demands.
  char text[64];
  std::snprintf(text, sizeof text, "%lld %lld %08x", static_cast<long long>(fingerprint.size),
                static_cast<long long>(fingerprint.time), static_cast<unsigned>(fingerprint.crc32));
  return text;
}

std::optional<Fingerprint> ParseFingerprint(const std::string& text) {
  const std::vector<std::string> words = Words(text);
  // The size must not be negative, but the time may be, as a moment before 1970.
  if (words.size() != 3 || words[2].size() != 8) return std::nullopt;
  const auto size = Decimal(words[0], false);
  const auto time = Decimal(words[1], true);
  const auto crc = Hexadecimal(words[2], 8);
  if (!size || !time || !crc) return std::nullopt;
  return Fingerprint{*size, *time, static_cast<std::uint32_t>(*crc)};
}

// The payload's fingerprint in a record of the kind before: size and CRC.
std::optional<Fingerprint> ParseEarlierFingerprint(const std::string& text) {
  const std::vector<std::string> words = Words(text);
  if (words.size() != 2 || words[1].size() != 8) return std::nullopt;
  const auto size = Decimal(words[0], false);
  const auto crc = Hexadecimal(words[1], 8);
  if (!size || !crc) return std::nullopt;
  // The earlier kind kept no time, so the time is set to 0.
  return Fingerprint{*size, 0, static_cast<std::uint32_t>(*crc)};
}

// Three forms: "unknown" when the record's kind did not keep the file, "absent" when there was no
// file, and otherwise its fingerprint.
std::string KnownFileText(const KnownFile& file) {
  if (!file.known) return std::string(kUnknown);
  return file.fingerprint ? FingerprintText(*file.fingerprint) : std::string(kAbsent);
}

std::optional<KnownFile> ParseKnownFile(const std::string& text) {
  if (text == kUnknown) return KnownFile{};
  if (text == kAbsent) return KnownFile{true, std::nullopt};
  const std::optional<Fingerprint> fingerprint = ParseFingerprint(text);
  if (!fingerprint) return std::nullopt;
  return KnownFile{true, fingerprint};
}

std::string IdentityText(const platform::FileIdentity& identity) {
  char text[96];
  // Volume, index and generation in lower-case hexadecimal, then the lasting flag as 0 or 1, which
  // ParseIdentity accepts only in exactly those spellings.
  std::snprintf(text, sizeof text, "%llx %llx %llx %d",
                static_cast<unsigned long long>(identity.volume),
                static_cast<unsigned long long>(identity.index),
                static_cast<unsigned long long>(identity.generation), identity.lasting ? 1 : 0);
  return text;
}

std::optional<platform::FileIdentity> ParseIdentity(const std::string& text) {
  const std::vector<std::string> words = Words(text);
  if (words.size() != 4 || (words[3] != "0" && words[3] != "1")) return std::nullopt;
  const auto volume = Hexadecimal(words[0], 16);
  const auto index = Hexadecimal(words[1], 16);
  const auto generation = Hexadecimal(words[2], 16);
  if (!volume || !index || !generation) return std::nullopt;
  return platform::FileIdentity{*volume, *index, *generation, words[3] == "1"};
}

// The identity in a record of the kind before: volume and index alone.
std::optional<platform::FileIdentity> ParseEarlierIdentity(const std::string& text) {
  const std::vector<std::string> words = Words(text);
  if (words.size() != 2) return std::nullopt;
  const auto volume = Hexadecimal(words[0], 16);
  const auto index = Hexadecimal(words[1], 16);
  if (!volume || !index) return std::nullopt;
  // The earlier kind kept no generation, so it reads as 0 and not lasting.
  return platform::FileIdentity{*volume, *index, 0, false};
}

std::string StampText(const platform::ProcessStamp& stamp) {
  char text[48];
  std::snprintf(text, sizeof text, "%lu %llu", static_cast<unsigned long>(stamp.process_id),
                static_cast<unsigned long long>(stamp.start_time));
  return text;
}

std::optional<platform::ProcessStamp> ParseStamp(const std::string& text) {
  const std::vector<std::string> words = Words(text);
  if (words.size() != 2) return std::nullopt;
  const auto id = Decimal(words[0], false);
  const auto start = Decimal(words[1], false);
  // A process id of 0, or one above 32 bits that the cast below would cut, rejects the stamp.
  if (!id || !start || *id == 0 || *id > 0xFFFFFFFFLL) return std::nullopt;
  return platform::ProcessStamp{static_cast<std::uint32_t>(*id),
                                static_cast<std::uint64_t>(*start)};
}

// The value of a "key value" line, or nullopt when the line has another key.
std::optional<std::string> ValueOf(const std::string& line, std::string_view key) {
  // The key carries its trailing space. The value is everything after it, so extra spaces there
  // reach Words and are rejected.
  if (!line.starts_with(key)) return std::nullopt;
  return line.substr(key.size());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Every line must end in '\n'. A text whose last line lacks one gives no lines at all, and so
  // does an empty text; ParseRecord rejects both.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return {};  // cut short
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::optional<std::string> ReadBookkeepingFile(const std::string& path, std::int64_t max_size) {
  // Missing gives nullopt (no record). Anything else that is not a usable file gives "", which
  // ParseRecord rejects, so the record reads as damaged rather than absent.
  const platform::EntryKind kind = platform::LookAt(path);
  if (kind == platform::EntryKind::kMissing) return std::nullopt;
  // A folder, a link or a device under the record's name is no record.
  if (kind != platform::EntryKind::kFile) return std::string();
  platform::File file = platform::OpenFileForReading(path, platform::ShareMode::kRead);
  if (!file.IsOpen())
    throw EFOpenError(Format("Unable to open file \"%s\"", {platform::DisplayPath(path)}));
  const std::int64_t size = file.Size();
  if (size < 0)
    throw EReadError(Format("Unable to read from file \"%s\"", {platform::DisplayPath(path)}));
  // A file longer than the bound is not read at all.
  if (size > max_size) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  // Reads exactly the size taken at opening, looping because one Read may return fewer bytes than
  // asked.
  while (done < text.size()) {
    const std::int64_t n = file.Read(text.data() + done, text.size() - done);
    if (n < 0)
      throw EReadError(Format("Unable to read from file \"%s\"", {platform::DisplayPath(path)}));
    if (n == 0) return std::string();  // shorter than its size: not whole
    done += static_cast<std::size_t>(n);
  }
  return text;
}

Fingerprint FingerprintOf(const std::string& path, platform::PathEncoding encoding) {
  // Opened with every sharing mode, so others may go on writing, renaming or deleting the file
  // while it is read.
  platform::File file = platform::OpenFileForReading(path, platform::ShareMode::kAll, encoding);
  if (!file.IsOpen())
    throw EFOpenError(Format("Unable to open file \"%s\"", {platform::DisplayPath(path)}));
  Fingerprint fingerprint;
  // The CRC starts at all ones and is complemented at the end, as CRC-32 is conditioned;
  // FingerprintOfBytes does the same, so both give the same CRC for the same bytes.
  std::uint32_t crc = 0xFFFFFFFFU;
  std::vector<char> block(kReadBlock);
  for (;;) {
    const std::int64_t n = file.Read(block.data(), block.size());
    if (n < 0)
      throw EReadError(Format("Unable to read from file \"%s\"", {platform::DisplayPath(path)}));
    if (n == 0) break;
    crc = UpdateCrc32Block(crc, block.data(), static_cast<std::size_t>(n));
    fingerprint.size += n;
  }
  fingerprint.crc32 = ~crc;
  // The time is taken after the content has been read. A negative time counts as a failed read
  // here.
  fingerprint.time = file.ModificationTime();
  if (fingerprint.time < 0)
    throw EReadError(Format("Unable to read from file \"%s\"", {platform::DisplayPath(path)}));
  return fingerprint;
}

std::optional<Fingerprint> FingerprintOfFileIn(const std::string& path) {
  switch (platform::LookAt(path)) {
    case platform::EntryKind::kMissing:
      return std::nullopt;
    case platform::EntryKind::kFile:
      return FingerprintOf(path);
    default:
      // A link, a folder or a device under the user's file name is not the
      // file any session started from.
      throw EFOpenError(Format("Unable to open file \"%s\"", {platform::DisplayPath(path)}));
  }
}

Fingerprint FingerprintOfBytes(std::string_view bytes) {
  // The size and CRC match those FingerprintOf gives for a file with the same bytes. The time does
  // not, since it is 0 here, so the whole Fingerprints compare unequal.
  return {static_cast<std::int64_t>(bytes.size()), 0,
          ~UpdateCrc32Block(0xFFFFFFFFU, bytes.data(), bytes.size())};
}

std::string RecordText(const WorkFolderRecord& record) {
  // The line order is fixed, since ParseRecord reads by position: heading, folder, identity, boot,
  // payload, the four files, then the users. Only folder and boot are escaped; the other values
  // hold just digits, letters and single spaces.
  std::string text(kRecordHeading);
  text += "\n";
  const auto line = [&](std::string_view key, const std::string& value) {
    text += std::string(key) + value + "\n";
  };
  line(kFolderKey, Escape(record.launcher_folder));
  line(kIdentityKey, IdentityText(record.launcher_identity));
  line(kBootKey, Escape(record.boot));
  line(kPayloadKey, FingerprintText(record.payload));
  line(kTranslationsAtStartKey, KnownFileText(record.translations_at_start));
  line(kArchiveAtStartKey, KnownFileText(record.archive_at_start));
  line(kTranslationsWrittenKey, KnownFileText(record.translations_written));
  line(kArchiveWrittenKey, KnownFileText(record.archive_written));
  for (const platform::ProcessStamp& user : record.users) line(kUserKey, StampText(user));
  return text;
}

namespace {

// The part every kind of record begins with: folder, identity, boot and
// payload on lines 1 to 4.
bool ParseWhere(const std::vector<std::string>& lines, bool earlier, WorkFolderRecord& record) {
  const auto folder = ValueOf(lines[1], kFolderKey);
  const auto identity = ValueOf(lines[2], kIdentityKey);
  const auto boot = ValueOf(lines[3], kBootKey);
  const auto payload = ValueOf(lines[4], kPayloadKey);
  if (!folder || !identity || !boot || !payload) return false;
  const auto unescaped_folder = Unescape(*folder);
  const auto unescaped_boot = Unescape(*boot);
  const auto parsed_identity = earlier ? ParseEarlierIdentity(*identity) : ParseIdentity(*identity);
  const auto parsed_payload =
      earlier ? ParseEarlierFingerprint(*payload) : ParseFingerprint(*payload);
  if (!unescaped_folder || !unescaped_boot || !parsed_identity || !parsed_payload) return false;
  record.launcher_folder = *unescaped_folder;
  record.launcher_identity = *parsed_identity;
  record.boot = *unescaped_boot;
  record.payload = *parsed_payload;
  return true;
}

std::optional<WorkFolderRecord> ParseEarlierRecord(const std::vector<std::string>& lines) {
  WorkFolderRecord record;
  constexpr std::size_t kFixedLines = 6;
  // Needs at least seven lines, though only the first five are read. The file fields keep known =
  // false and users stays empty, so nothing in L counts as the session's and nobody is named as
  // using W.
  if (lines.size() <= kFixedLines || !ParseWhere(lines, true, record)) return std::nullopt;
  return record;  // nothing of L's files known
}

}  // namespace

std::optional<WorkFolderRecord> ParseRecord(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  // The earlier heading is checked first, because that kind has fewer fixed lines than this one.
  if (!lines.empty() && lines[0] == kEarlierRecordHeading) return ParseEarlierRecord(lines);
  constexpr std::size_t kFixedLines = 9;
  if (lines.size() < kFixedLines || lines[0] != kRecordHeading) return std::nullopt;
  WorkFolderRecord record;
  if (!ParseWhere(lines, false, record)) return std::nullopt;
  const std::pair<std::string_view, KnownFile*> files[] = {
      {kTranslationsAtStartKey, &record.translations_at_start},
      {kArchiveAtStartKey, &record.archive_at_start},
      {kTranslationsWrittenKey, &record.translations_written},
      {kArchiveWrittenKey, &record.archive_written}};
  std::size_t at = 5;
  for (const auto& [key, file] : files) {
    const auto value = ValueOf(lines[at++], key);
    const std::optional<KnownFile> parsed = value ? ParseKnownFile(*value) : std::nullopt;
    if (!parsed) return std::nullopt;
    *file = *parsed;
  }
  // Every line after the fixed ones must be a user line; any other line rejects the whole record.
  // A record with no users is whole.
  for (; at < lines.size(); ++at) {
    const auto value = ValueOf(lines[at], kUserKey);
    const std::optional<platform::ProcessStamp> stamp = value ? ParseStamp(*value) : std::nullopt;
    if (!stamp) return std::nullopt;
    record.users.push_back(*stamp);
  }
  return record;
}

RecordReading ReadWorkFolderRecord(const std::string& work_folder) {
  const std::optional<std::string> text =
      ReadBookkeepingFile(work_folder + names::kReadyRecord, kMaxRecordSize);
  // No file gives kAbsent; "" or any text that does not parse gives kDamaged.
  if (!text) return {};
  const std::optional<WorkFolderRecord> record = ParseRecord(*text);
  if (!record) return {RecordReading::State::kDamaged, {}};
  return {RecordReading::State::kWhole, *record};
}

void WriteBookkeepingFile(const std::string& path, const std::string& text, RecordWrite how) {
  const std::string pending = path + ".new";
  {
    platform::File file = platform::CreateFileForWriting(pending);
    if (!file.IsOpen()) {
      RaiseWithCode(
          EFCreateError(Format("Unable to create file \"%s\"", {platform::DisplayPath(pending)})),
          platform::LastErrorCode());
    }
    const std::int64_t written = file.Write(text.data(), text.size());
    // The error code is taken at once, before Close can change the last error.
    int code = written == static_cast<std::int64_t>(text.size()) ? 0 : platform::LastErrorCode();
    const bool closed = file.Close();
    if (code == 0 && !closed) code = platform::LastErrorCode();
    // With kOnDisk, the pending file is flushed before it replaces the old one, so the text that
    // takes the record's place is already on the disk.
    if (code == 0 && how == RecordWrite::kOnDisk && !platform::FlushFileToDisk(pending)) {
      code = platform::LastErrorCode();
    }
    // On any failure the pending file is removed, so no half-written ".new" file is left behind,
    // and the first error code found is raised.
    if (written != static_cast<std::int64_t>(text.size()) || !closed || code != 0) {
      platform::RemoveFile(pending);
      RaiseWithCode(
          EWriteError(Format("Unable to write to file \"%s\"", {platform::DisplayPath(pending)})),
          code);
    }
  }
  if (!platform::ReplaceFile(pending, path)) {
    const int code = platform::LastErrorCode();
    platform::RemoveFile(pending);
    RaiseWithCode(
        EFCreateError(Format("Unable to create file \"%s\"", {platform::DisplayPath(path)})), code);
  }
  // Flushing the folder after the replacement makes the replacement itself survive a power loss;
  // with kReplaced, neither flush is done.
  if (how == RecordWrite::kOnDisk && !platform::FlushFolderToDisk(path)) {
    RaiseWithCode(
        EWriteError(Format("Unable to write to file \"%s\"", {platform::DisplayPath(path)})),
        platform::LastErrorCode());
  }
}

void WriteWorkFolderRecord(const std::string& work_folder, const WorkFolderRecord& record,
                           RecordWrite how) {
  WriteBookkeepingFile(work_folder + names::kReadyRecord, RecordText(record), how);
}

}  // namespace orvane
