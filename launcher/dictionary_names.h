// The names the files of W's dictionary folder came with.
//
// An entry's name is bytes, and a file's name is text of the system: the
// bytes "Caf\xE9" of an archive written on a Windows in code page 1252
// become the file "Café", and no rule that makes bytes from the file name
// again can promise the same bytes on every system. So the set-up keeps, in
// W beside its record, the stored name and flag of every entry the
// dictionary folder was unpacked from, with the entry's size and CRC-32, and
// packing the folder back gives each file the name it came with. Files the
// application made get a name made for them (ArchiveNameOfFileName).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/archive_folders.h"
#include "platform/platform.h"

namespace orvane {

// One entry of the archive a dictionary folder was unpacked from.
struct DictionaryEntry {
  platform::ArchiveName stored;
  // Where its file lies in the dictionary folder: the name as the file got
  // it, "/" between folders, a folder entry ending in "/".
  std::string path;
  std::int64_t size = 0;
  std::uint32_t crc32 = 0;
  bool operator==(const DictionaryEntry&) const = default;
};

class DictionaryNames {
 public:
  std::vector<DictionaryEntry> entries;

  // The entry a file of the folder came from (path as in DictionaryEntry);
  // nullptr for a file no entry gave.
  [[nodiscard]] const DictionaryEntry* Find(const std::string& path) const;
  // The stored name a file of the folder goes back under: the one it came
  // with, or one made for it; and its place: where its entry stood, files
  // the application made after all others. A folder gets an entry only
  // when it came with one.
  [[nodiscard]] std::optional<PackedName> PackedNameOf(const std::string& path) const;
  // The entries the folder came with, as sums (folder entries included).
  [[nodiscard]] std::vector<EntrySum> Sums() const;

 private:
  // The place of each path in entries, made on the first look (a dictionary
  // may hold tens of thousands of figures).
  [[nodiscard]] const std::unordered_map<std::string, std::size_t>& Index() const;
  mutable std::unordered_map<std::string, std::size_t> index_;
  mutable std::size_t indexed_ = 0;
};

// The path a file gets from an entry, in DictionaryEntry's form.
std::string DictionaryPathOf(const platform::ArchiveName& stored);

// The central directory of an archive (a launcher path) as DictionaryNames.
// Raises as the zip reader does.
DictionaryNames ReadArchiveNames(const std::string& archive_path);

// Keeps the names in W. Raises EFCreateError or EWriteError.
void WriteDictionaryNames(const std::string& work_folder, const DictionaryNames& names);
// The names W keeps; nullopt when W has none (a set-up that did not get so
// far), or when what is there is not a whole list. A file that cannot be
// read raises.
std::optional<DictionaryNames> ReadDictionaryNames(const std::string& work_folder);

}  // namespace orvane
