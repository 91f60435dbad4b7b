/*
 * Records an archive's entries (stored name, UTF-8 flag, size, CRC-32 and the path they unpack to)
 * and keeps that list as a text file in the work folder. ReadArchiveNames builds the list from the
 * archive's central directory. WriteDictionaryNames stores it as a heading line plus one
 * hex-encoded line per entry, and ReadDictionaryNames parses it back. DictionaryNames looks
 * entries up by path through a lazily built index, and ranks known paths by their place in the
 * list so that a repack keeps the archive's order.
 */
#include "launcher/dictionary_names.h"

#include <cstdio>

#include "launcher/work_folder.h"
#include "launcher/work_folder_record.h"
#include "platform/errors.h"
#include "zip/unzipper.h"

namespace orvane {

namespace {

// The list is as long as the dictionary: 65535 entries of 255-byte names,
// written in hexadecimal, stay below this.
constexpr std::int64_t kMaxNamesSize = std::int64_t{64} * 1024 * 1024;
// Text that does not begin with exactly this line and a newline is read as no list at all.
constexpr std::string_view kNamesHeading = "orvane dictionary names 1";

// Each byte becomes two lowercase digits, high half first: the byte 0x4A gives "4a".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Only lowercase digits count, as Hex writes them; an uppercase digit gives -1 and the line is
// refused.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Odd length or any non-digit gives nullopt rather than a partial result.
std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

// "<name hex> <0|1> <size> <crc32 hex> <path hex>"; an empty name or path
// is written as "-".
std::string EntryLine(const DictionaryEntry& entry) {
  // For UTF-8, size 1234 and CRC 0xBEEF this gives " 1 1234 0000beef ", whose leading and trailing
  // spaces separate the hex name and path.
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, " %d %lld %08x ", entry.stored.utf8 ? 1 : 0,
                static_cast<long long>(entry.size), static_cast<unsigned>(entry.crc32));
  const std::string name = Hex(entry.stored.bytes);
  const std::string path = Hex(entry.path);
  // An empty field would leave sscanf no token to read; Hex never yields "-", so the mark cannot
  // clash with a real name.
  return (name.empty() ? "-" : name) + numbers + (path.empty() ? "-" : path) + "\n";
}

std::optional<DictionaryEntry> ParseEntryLine(const std::string& line) {
  // Room for 2048 hex digits (1024 bytes) and a terminator, matching the %2048s widths below.
  char name[1024 * 2 + 1];
  char path[1024 * 2 + 1];
  int utf8 = 0;
  long long size = 0;
  unsigned crc = 0;
  char rest = 0;
  // Names are at most 65535 bytes in an archive, but every name the
  // launcher unpacks has at most 255 (longer ones are refused).
  if (line.size() > sizeof name + sizeof path + 64) return std::nullopt;
  // Exactly five fields must match; text after the path fills %c, makes the count 6 and refuses
  // the line.
  if (std::sscanf(line.c_str(), "%2048s %d %lld %8x %2048s%c", name, &utf8, &size, &crc, path,
                  &rest) != 5 ||
      (utf8 != 0 && utf8 != 1) || size < 0) {
    return std::nullopt;
  }
  const std::string_view name_text = name;
  const std::string_view path_text = path;
  const std::optional<std::string> stored = name_text == "-" ? std::string() : FromHex(name_text);
  const std::optional<std::string> file = path_text == "-" ? std::string() : FromHex(path_text);
  if (!stored || !file) return std::nullopt;
  return DictionaryEntry{{*stored, utf8 == 1}, *file, size, crc};
}

}  // namespace

// Backslashes become "/" so these paths compare equal to the snapshot's relative paths.
std::string DictionaryPathOf(const platform::ArchiveName& stored) {
  std::string path = platform::FileNameOfArchiveName(stored);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

const std::unordered_map<std::string, std::size_t>& DictionaryNames::Index() const {
  // The index is rebuilt whenever the entry count differs from the last build; try_emplace keeps
  // the first index for a path given twice.
  if (indexed_ != entries.size() || index_.size() > entries.size()) {
    index_.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) index_.try_emplace(entries[i].path, i);
    indexed_ = entries.size();
  }
  return index_;
}

const DictionaryEntry* DictionaryNames::Find(const std::string& path) const {
  const auto found = Index().find(path);
  return found == Index().end() ? nullptr : &entries[found->second];
}

// A known path takes its index as rank, so entries keep the archive's order. An unknown folder is
// left out. An unknown file ranks entries.size(): with 3 entries it gets rank 3, after every known
// one.
std::optional<PackedName> DictionaryNames::PackedNameOf(const std::string& path) const {
  const auto found = Index().find(path);
  if (found != Index().end()) return PackedName{entries[found->second].stored, found->second};
  if (!path.empty() && path.back() == '/') return std::nullopt;
  return PackedName{platform::ArchiveNameOfFileName(path), entries.size()};
}

std::vector<EntrySum> DictionaryNames::Sums() const {
  std::vector<EntrySum> sums;
  for (const DictionaryEntry& entry : entries)
    sums.push_back({entry.stored, entry.size, entry.crc32});
  return sums;
}

DictionaryNames ReadArchiveNames(const std::string& archive_path) {
  TUnZipper reader;
  reader.SetInputFileName(platform::Utf8ToSystemCodePage(archive_path));
  reader.ReadDirectory();
  DictionaryNames names;
  for (int i = 0; i < reader.Entries().Count(); ++i) {
    const TZipFileEntry& entry = reader.Entries().Items(i);
    // The size comes from the central header, 0 when the reader has none for the entry.
    const CentralDirectoryHeader* header = reader.CentralHeaderOf(entry);
    const platform::ArchiveName stored{entry.ArchiveFileName(), entry.NameIsUtf8()};
    names.entries.push_back({stored, DictionaryPathOf(stored),
                             header == nullptr ? 0 : std::int64_t{header->uncompressed_size},
                             entry.Crc32()});
  }
  return names;
}

void WriteDictionaryNames(const std::string& work_folder, const DictionaryNames& names) {
  std::string text(kNamesHeading);
  text += "\n";
  for (const DictionaryEntry& entry : names.entries) text += EntryLine(entry);
  WriteBookkeepingFile(work_folder + names::kDictionaryNames, text);
}

std::optional<DictionaryNames> ReadDictionaryNames(const std::string& work_folder) {
  const std::optional<std::string> text =
      ReadBookkeepingFile(work_folder + names::kDictionaryNames, kMaxNamesSize);
  // The required final newline guarantees that every find below succeeds, so end is never npos.
  if (!text || !text->starts_with(std::string(kNamesHeading) + "\n") || text->back() != '\n') {
    return std::nullopt;
  }
  DictionaryNames names;
  std::size_t start = kNamesHeading.size() + 1;
  while (start < text->size()) {
    const std::size_t end = text->find('\n', start);
    const std::optional<DictionaryEntry> entry = ParseEntryLine(text->substr(start, end - start));
    // One bad line rejects the whole list, never a partial one.
    if (!entry) return std::nullopt;
    names.entries.push_back(*entry);
    start = end + 1;
  }
  return names;
}

}  // namespace orvane
