#include "launcher/work_folder_record.h"

#include <cstdio>

#include "launcher/work_folder.h"
#include "platform/errors.h"
#include "zip/zip_format.h"

namespace orvane {

namespace {

constexpr std::size_t kReadBlock = std::size_t{64} * 1024;
// A ready record is a few lines; anything longer is not one.
constexpr std::int64_t kMaxRecordSize = std::int64_t{64} * 1024;

// The heading names the record's kind: a record of an earlier kind (without
// the launcher folder's identity, the payload or the results' state) is not
// trusted as one of this kind.
constexpr std::string_view kRecordHeading = "orvane work folder 2";
constexpr std::string_view kFolderKey = "launcher-folder ";
constexpr std::string_view kIdentityKey = "launcher-identity ";
constexpr std::string_view kBootKey = "boot ";
constexpr std::string_view kPayloadKey = "payload ";
constexpr std::string_view kResultsKey = "results ";
constexpr std::string_view kDictionaryKey = "dictionary ";
constexpr std::string_view kResultsPending = "pending";
constexpr std::string_view kResultsReturned = "returned";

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

std::string FingerprintText(const Fingerprint& fingerprint) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(fingerprint.crc32));
  return std::to_string(fingerprint.size) + " " + crc;
}

std::optional<Fingerprint> ParseFingerprint(const std::string& text) {
  unsigned long long size = 0;
  unsigned crc = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%llu %8x%c", &size, &crc, &rest) != 2) return std::nullopt;
  return Fingerprint{static_cast<std::int64_t>(size), crc};
}

std::string IdentityText(const platform::FileIdentity& identity) {
  char text[48];
  std::snprintf(text, sizeof text, "%llx %llx", static_cast<unsigned long long>(identity.volume),
                static_cast<unsigned long long>(identity.index));
  return text;
}

std::optional<platform::FileIdentity> ParseIdentity(const std::string& text) {
  unsigned long long volume = 0;
  unsigned long long index = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%llx %llx%c", &volume, &index, &rest) != 2) return std::nullopt;
  return platform::FileIdentity{volume, index};
}

// The value of a "key value" line, or nullopt when the line has another key.
std::optional<std::string> ValueOf(const std::string& line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  return line.substr(key.size());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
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
  if (size > max_size) return std::string();
  std::string text(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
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
  platform::File file = platform::OpenFileForReading(path, platform::ShareMode::kAll, encoding);
  if (!file.IsOpen())
    throw EFOpenError(Format("Unable to open file \"%s\"", {platform::DisplayPath(path)}));
  Fingerprint fingerprint;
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
  return fingerprint;
}

Fingerprint FingerprintOfBytes(std::string_view bytes) {
  return {static_cast<std::int64_t>(bytes.size()),
          ~UpdateCrc32Block(0xFFFFFFFFU, bytes.data(), bytes.size())};
}

bool WorkFolderRecord::Matches(const std::optional<Fingerprint>& archive) const {
  if (!archive) return dictionaries.empty();
  for (const Fingerprint& known : dictionaries) {
    if (known == *archive) return true;
  }
  return false;
}

std::string RecordText(const WorkFolderRecord& record) {
  std::string text(kRecordHeading);
  text += "\n";
  text += std::string(kFolderKey) + Escape(record.launcher_folder) + "\n";
  text += std::string(kIdentityKey) + IdentityText(record.launcher_identity) + "\n";
  text += std::string(kBootKey) + Escape(record.boot) + "\n";
  text += std::string(kPayloadKey) + FingerprintText(record.payload) + "\n";
  text += std::string(kResultsKey) +
          std::string(record.results_pending ? kResultsPending : kResultsReturned) + "\n";
  if (record.dictionaries.empty()) text += std::string(kDictionaryKey) + "none\n";
  for (const Fingerprint& fingerprint : record.dictionaries) {
    text += std::string(kDictionaryKey) + FingerprintText(fingerprint) + "\n";
  }
  return text;
}

std::optional<WorkFolderRecord> ParseRecord(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  constexpr std::size_t kFixedLines = 6;
  if (lines.size() <= kFixedLines || lines[0] != kRecordHeading) return std::nullopt;
  const auto folder = ValueOf(lines[1], kFolderKey);
  const auto identity = ValueOf(lines[2], kIdentityKey);
  const auto boot = ValueOf(lines[3], kBootKey);
  const auto payload = ValueOf(lines[4], kPayloadKey);
  const auto results = ValueOf(lines[5], kResultsKey);
  if (!folder || !identity || !boot || !payload || !results) return std::nullopt;
  if (*results != kResultsPending && *results != kResultsReturned) return std::nullopt;

  WorkFolderRecord record;
  const auto unescaped_folder = Unescape(*folder);
  const auto unescaped_boot = Unescape(*boot);
  const auto parsed_identity = ParseIdentity(*identity);
  const auto parsed_payload = ParseFingerprint(*payload);
  if (!unescaped_folder || !unescaped_boot || !parsed_identity || !parsed_payload) {
    return std::nullopt;
  }
  record.launcher_folder = *unescaped_folder;
  record.launcher_identity = *parsed_identity;
  record.boot = *unescaped_boot;
  record.payload = *parsed_payload;
  record.results_pending = *results == kResultsPending;
  for (std::size_t i = kFixedLines; i < lines.size(); ++i) {
    const auto value = ValueOf(lines[i], kDictionaryKey);
    if (!value) return std::nullopt;
    if (*value == "none") continue;
    const std::optional<Fingerprint> fingerprint = ParseFingerprint(*value);
    if (!fingerprint) return std::nullopt;
    record.dictionaries.push_back(*fingerprint);
  }
  return record;
}

RecordReading ReadWorkFolderRecord(const std::string& work_folder) {
  const std::optional<std::string> text =
      ReadBookkeepingFile(work_folder + names::kReadyRecord, kMaxRecordSize);
  if (!text) return {};
  const std::optional<WorkFolderRecord> record = ParseRecord(*text);
  if (!record) return {RecordReading::State::kDamaged, {}};
  return {RecordReading::State::kWhole, *record};
}

void WriteBookkeepingFile(const std::string& path, const std::string& text, RecordWrite how) {
  const std::string pending = path + ".new";
  {
    platform::File file = platform::CreateFileForWriting(pending);
    if (!file.IsOpen())
      throw EFCreateError(Format("Unable to create file \"%s\"", {platform::DisplayPath(pending)}));
    const std::int64_t written = file.Write(text.data(), text.size());
    if (!file.Close() || written != static_cast<std::int64_t>(text.size()) ||
        (how == RecordWrite::kOnDisk && !platform::FlushFileToDisk(pending))) {
      platform::RemoveFile(pending);
      throw EWriteError(Format("Unable to write to file \"%s\"", {platform::DisplayPath(pending)}));
    }
  }
  if (!platform::ReplaceFile(pending, path)) {
    platform::RemoveFile(pending);
    throw EFCreateError(Format("Unable to create file \"%s\"", {platform::DisplayPath(path)}));
  }
  if (how == RecordWrite::kOnDisk && !platform::FlushFolderToDisk(path)) {
    throw EWriteError(Format("Unable to write to file \"%s\"", {platform::DisplayPath(path)}));
  }
}

void WriteWorkFolderRecord(const std::string& work_folder, const WorkFolderRecord& record,
                           RecordWrite how) {
  WriteBookkeepingFile(work_folder + names::kReadyRecord, RecordText(record), how);
}

}  // namespace orvane
