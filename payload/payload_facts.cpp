/*
 * Encodes, decodes and locates the fixed facts record that describes a payload archive: its size,
 * its CRC-32 and, when they could be counted, the unpacked sizes of its two nested archives.
 * ComputePayloadFacts counts those sizes by reading the payload's zip central directory, inflating
 * each nested archive with zlib and summing the entries of its own directory. FindFactsFrame and
 * FactsInFrame find a record inside an executable by its signature and end signature, and
 * PutAppendedFacts overwrites that record in place. Multi-byte fields are little-endian
 * throughout, both in zip structures and in the record.
 */
#include "payload/payload_facts.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "platform/errors.h"
#include "zip/zip_format.h"

namespace orvane {

namespace {

// Flag bits of the record's third field; a record with both sizes known carries 3.
constexpr std::uint32_t kRuntimeKnown = 1;
constexpr std::uint32_t kDictionaryKnown = 2;
constexpr const char* kRuntimeArchive = "Yap.zip";
constexpr const char* kDictionaryArchive = "dictheo.zip";

// Appends the lowest `bytes` bytes of value, least significant first.
void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads `count` little-endian bytes at `at`; callers first make sure that at + count lies within
// bytes.
std::uint64_t Get(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

char FoldAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The entry's data as it lies in the archive, behind its local header.
std::optional<std::string_view> StoredData(std::string_view archive, const ArchivedEntry& entry) {
  // The bounds are tested in this order so that no subtraction can wrap: at is compared with the
  // size before size - at is formed.
  const std::uint64_t at = entry.local_header_offset;
  if (at > archive.size() || archive.size() - at < kLocalFileHeaderSize ||
      Get(archive, at, 4) != kLocalFileHeaderSignature) {
    return std::nullopt;
  }
  // Name and extra lengths are taken from the local header at offsets 26 and 28, not from the
  // central directory, because the data begins after the local copies.
  const std::uint64_t data =
      at + kLocalFileHeaderSize + Get(archive, at + 26, 2) + Get(archive, at + 28, 2);
  if (data > archive.size() || archive.size() - data < entry.compressed_size) return std::nullopt;
  return archive.substr(data, entry.compressed_size);
}

// The entry's bytes once unpacked, inflated with zlib's raw stream.
std::optional<std::string> Unpacked(std::string_view archive, const ArchivedEntry& entry) {
  const std::optional<std::string_view> stored = StoredData(archive, entry);
  if (!stored) return std::nullopt;
  // A stored entry is copied unchanged; only the stored and deflated methods are handled.
  if (entry.method == kMethodStored) return std::string(*stored);
  // A nested archive is never this large; a size claiming more is no
  // figure to allocate for.
  constexpr std::uint64_t kLargestNested = std::uint64_t{1} << 30;
  if (entry.method != kMethodDeflated || entry.size > kLargestNested) return std::nullopt;
  std::string out(entry.size, '\0');
  z_stream stream{};
  // A negative window size selects raw deflate with no zlib header, which is the form a zip entry
  // holds.
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored->data()));
  stream.avail_in = static_cast<uInt>(stored->size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&stream, Z_FINISH);
  // The output buffer is exactly the declared size, so a stream that ends short or runs past it
  // counts as damaged.
  const bool whole = result == Z_STREAM_END && stream.total_out == out.size();
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

// What the nested archive of that name unpacks to; nullopt when it is
// missing or cannot be read.
std::optional<UnpackedSize> NestedArchiveSize(std::string_view payload,
                                              const std::vector<ArchivedEntry>& entries,
                                              const char* name) {
  // Matches the whole entry name without ASCII case, so "YAP.ZIP" is found but "sub/Yap.zip" is
  // not.
  const ArchivedEntry* entry = FindTopLevelEntry(entries, name);
  if (entry == nullptr) return std::nullopt;
  const std::optional<std::string> nested = Unpacked(payload, *entry);
  if (!nested) return std::nullopt;
  const std::optional<std::vector<ArchivedEntry>> contents = CentralDirectoryOf(*nested);
  if (!contents) return std::nullopt;
  return SizeOfFiles(*contents);
}

std::string SizeText(const char* name, const std::optional<UnpackedSize>& size) {
  if (!size) return std::string(name) + " unknown";
  return Format("%s %d bytes in %d files", {name, size->bytes, size->files});
}

}  // namespace

// Writes 48 bytes in this order: size (8), CRC (4), flags (4), runtime bytes and files (8 each),
// dictionary bytes and files (8 each); an unknown size is written as zeros with its flag bit
// clear.
std::string EncodeFacts(const PayloadFacts& facts) {
  std::string record;
  record.reserve(kFactsSize);
  Put(record, facts.payload_size, 8);
  Put(record, facts.payload_crc32, 4);
  Put(record, (facts.runtime ? kRuntimeKnown : 0) | (facts.dictionary ? kDictionaryKnown : 0), 4);
  const UnpackedSize runtime = facts.runtime.value_or(UnpackedSize{});
  const UnpackedSize dictionary = facts.dictionary.value_or(UnpackedSize{});
  Put(record, runtime.bytes, 8);
  Put(record, runtime.files, 8);
  Put(record, dictionary.bytes, 8);
  Put(record, dictionary.files, 8);
  return record;
}

std::optional<PayloadFacts> DecodeFacts(std::string_view record) {
  if (record.size() != kFactsSize) return std::nullopt;
  PayloadFacts facts;
  facts.payload_size = Get(record, 0, 8);
  // A payload size of zero marks an empty slot, so such a record is never decoded as facts.
  if (facts.payload_size == 0) return std::nullopt;  // a slot no bundle filled
  facts.payload_crc32 = static_cast<std::uint32_t>(Get(record, 8, 4));
  const std::uint64_t flags = Get(record, 12, 4);
  if ((flags & kRuntimeKnown) != 0)
    facts.runtime = UnpackedSize{Get(record, 16, 8), Get(record, 24, 8)};
  if ((flags & kDictionaryKnown) != 0) {
    facts.dictionary = UnpackedSize{Get(record, 32, 8), Get(record, 40, 8)};
  }
  return facts;
}

std::optional<DirectoryPlace> FindCentralDirectory(std::string_view tail) {
  if (tail.size() < kEndOfCentralDirectorySize) return std::nullopt;
  // Scans backwards from the last place an end record fits; with no archive comment the first
  // position already matches.
  for (std::size_t at = tail.size() - kEndOfCentralDirectorySize;; --at) {
    // The end record's comment must run exactly to the end of the archive.
    if (Get(tail, at, 4) == kEndOfCentralDirectorySignature &&
        at + kEndOfCentralDirectorySize + Get(tail, at + 20, 2) == tail.size()) {
      // Reads the directory offset, size and entry count from the end record's fields at 16, 12
      // and 10.
      return DirectoryPlace{Get(tail, at + 16, 4), Get(tail, at + 12, 4), Get(tail, at + 10, 2)};
    }
    // Stops here because the unsigned position cannot step below zero.
    if (at == 0) return std::nullopt;
  }
}

std::optional<std::vector<ArchivedEntry>> ParseCentralDirectory(std::string_view directory,
                                                                std::uint64_t entries) {
  std::vector<ArchivedEntry> parsed;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    // at never passes the directory's size, because each record's full length is checked before at
    // advances.
    if (directory.size() - at < kCentralDirectoryHeaderSize ||
        Get(directory, at, 4) != kCentralDirectorySignature) {
      return std::nullopt;
    }
    const std::size_t name_length = Get(directory, at + 28, 2);
    // A record's length is the fixed header plus its name, extra field and comment, with lengths
    // read at 28, 30 and 32.
    const std::size_t record = kCentralDirectoryHeaderSize + name_length +
                               Get(directory, at + 30, 2) + Get(directory, at + 32, 2);
    if (directory.size() - at < record) return std::nullopt;
    ArchivedEntry entry;
    entry.name = std::string(directory.substr(at + kCentralDirectoryHeaderSize, name_length));
    entry.method = static_cast<std::uint16_t>(Get(directory, at + 10, 2));
    entry.compressed_size = Get(directory, at + 20, 4);
    entry.size = Get(directory, at + 24, 4);
    entry.local_header_offset = Get(directory, at + 42, 4);
    parsed.push_back(std::move(entry));
    at += record;
  }
  return parsed;
}

std::optional<std::vector<ArchivedEntry>> CentralDirectoryOf(std::string_view archive) {
  // The end record is searched only within the archive's last kEndRecordSearch bytes; the offset
  // it gives counts from the archive's start.
  const std::size_t tail = std::min(archive.size(), kEndRecordSearch);
  const std::optional<DirectoryPlace> place =
      FindCentralDirectory(archive.substr(archive.size() - tail));
  if (!place || place->offset > archive.size() || archive.size() - place->offset < place->size) {
    return std::nullopt;
  }
  return ParseCentralDirectory(archive.substr(place->offset, place->size), place->entries);
}

UnpackedSize SizeOfFiles(const std::vector<ArchivedEntry>& entries) {
  UnpackedSize size;
  for (const ArchivedEntry& entry : entries) {
    // Folders add neither bytes nor files; bytes is the sum of the sizes once unpacked.
    if (entry.IsFolder()) continue;
    size.bytes += entry.size;
    ++size.files;
  }
  return size;
}

const ArchivedEntry* FindTopLevelEntry(const std::vector<ArchivedEntry>& entries,
                                       std::string_view name) {
  for (const ArchivedEntry& entry : entries) {
    if (std::ranges::equal(entry.name, name, {}, FoldAsciiLetter, FoldAsciiLetter)) return &entry;
  }
  return nullptr;
}

PayloadFacts ComputePayloadFacts(std::string_view payload) {
  PayloadFacts facts;
  facts.payload_size = payload.size();
  facts.payload_crc32 = Crc32Of(payload.data(), payload.size());
  const std::optional<std::vector<ArchivedEntry>> entries = CentralDirectoryOf(payload);
  // Size and CRC are always filled; both nested sizes stay unknown when the payload's directory
  // cannot be read.
  if (!entries) return facts;
  facts.runtime = NestedArchiveSize(payload, *entries, kRuntimeArchive);
  facts.dictionary = NestedArchiveSize(payload, *entries, kDictionaryArchive);
  return facts;
}

std::optional<std::size_t> FindFactsFrame(std::string_view file, std::string_view signature) {
  std::optional<std::size_t> found;
  const std::size_t frame = signature.size() + kFactsSize + kFactsEndSignature.size();
  for (std::size_t at = file.find(signature); at != std::string_view::npos;
       at = file.find(signature, at + 1)) {
    // Later matches lie further on, so once one has no room for a whole frame, none after it has
    // either.
    if (file.size() - at < frame) break;
    if (file.substr(at + signature.size() + kFactsSize, kFactsEndSignature.size()) !=
        kFactsEndSignature) {
      continue;
    }
    // More than one complete frame means no record can be chosen.
    if (found) return std::nullopt;  // two frames: neither can be trusted to be the one
    found = at + signature.size();
  }
  return found;
}

std::optional<PayloadFacts> FactsInFrame(std::string_view file, std::string_view signature) {
  const std::optional<std::size_t> at = FindFactsFrame(file, signature);
  if (!at) return std::nullopt;
  return DecodeFacts(file.substr(*at, kFactsSize));
}

bool PutAppendedFacts(std::string& image, const PayloadFacts& facts) {
  const std::optional<std::size_t> at = FindFactsFrame(image, kAppendedFactsSignature);
  if (!at) return false;
  // The record is overwritten in place, so the image keeps its length.
  image.replace(*at, kFactsSize, EncodeFacts(facts));
  return true;
}

std::string FactsText(const std::optional<PayloadFacts>& facts) {
  // For example: "unpacked sizes: Yap.zip 100 bytes in 3 files; dictheo.zip unknown".
  if (!facts) return "unpacked sizes: not carried";
  return "unpacked sizes: " + SizeText(kRuntimeArchive, facts->runtime) + "; " +
         SizeText(kDictionaryArchive, facts->dictionary);
}

}  // namespace orvane
