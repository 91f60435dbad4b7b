// The zip reader: unpacks the entries of an archive file into a folder.
//
// The end record is taken from the last 22 bytes of the file and the central
// directory supplies the entry names and the positions of the local headers;
// method, sizes, date-time and the name an entry is written under come from
// each local header. An entry whose general purpose flag announces a data
// descriptor takes its CRC-32 and sizes from its central header instead,
// because its local header holds zeros there.
//
// What the reader refuses before it writes anything:
// - an archive that needs the 64-bit extensions: a ZIP64 end record or its
//   locator, a 32-bit size or offset with all bits set, or a central
//   directory that holds more records than the end record's 16-bit count
//   (another central header, or a directory size reaching past the last
//   record counted). Reading only the counted records would extract part of
//   the archive and report success. Other bytes between the directory and
//   the end record make the archive corrupt.
// - entries whose local records (header, name, extra field and compressed
//   data, with the sizes the extraction itself goes by) overlap each other,
//   the central directory or the end record, or lie outside the archive. An
//   archive of entries that share their data would inflate far beyond its
//   size with every entry honest: the CRC-32 and size checks cannot stop it.
//   A data descriptor after the data is no part of the record.
// Reading the directory alone (for a listing) refuses what the directory
// shows of the first kind, and does not check the second: it writes nothing
// and reads no local header.
//
// What the reader writes is checked: every file receives exactly the
// uncompressed size the entry declares (an entry that inflates past it is
// stopped at that point, so a hostile archive cannot fill the disk), its
// deflate data is read no further than its compressed size, and its CRC-32
// must match the stored one. A deflated entry of moderate size is read,
// inflated and written in one piece each (see WholeEntryLimit); the rest
// stream through TInflater in blocks. Both ways give the same files and the
// same failures: data the whole-entry inflater does not take goes through
// TInflater again for zlib's own verdict. Entry names that would lead out of the output
// folder are refused before anything is created for them.
//
// Paths and names are byte strings in the system code page; stored names are
// used byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zip/codecs.h"
#include "zip/stream.h"
#include "zip/zip_entries.h"
#include "zip/zip_format.h"

namespace orvane {

// The one output name of the process: when not empty, every file entry that
// any reader extracts is written under this name (inside its OutputFolder)
// instead of its stored name; folder entries are not affected. Empty at
// start-up. It is a process-wide value without a lock, set only by the code
// that unpacks archives into launcher folders.
std::string& ForcedOutputName();

// An ordered set of names, matched without regard to ASCII letter case. A
// name that is already present is not added twice.
class TNameList {
 public:
  void Add(const std::string& name);
  void Clear() { names_.clear(); }
  [[nodiscard]] int Count() const { return static_cast<int>(names_.size()); }
  // Raises EListError "List index (%d) out of bounds" outside 0..Count()-1.
  [[nodiscard]] const std::string& Items(int index) const;
  [[nodiscard]] bool Contains(const std::string& name) const;

 private:
  std::vector<std::string> names_;  // kept sorted, case folded
};

class TUnZipper {
 public:
  // Raised after each output file has been created, with the reader and the
  // file's path. The handler must not empty Entries: the entry being
  // extracted belongs to it.
  using TEntryStartEvent = std::function<void(TUnZipper& sender, const std::string& output_path)>;

  // What a local header tells about the data that follows it.
  struct TLocalHeaderInfo {
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
  };

  static constexpr std::uint32_t kDefaultBufferSize = 16384;
  // Compressed and plain bytes held at once for a whole entry: with the
  // payload mapped, a first run stays within the payload's size + 16 MB.
  static constexpr std::int64_t kDefaultWholeEntryLimit = std::int64_t{10} * 1024 * 1024;

  TUnZipper();
  virtual ~TUnZipper();
  TUnZipper(const TUnZipper&) = delete;
  TUnZipper& operator=(const TUnZipper&) = delete;

  // True while ExtractAll (or ReadDirectory) runs.
  [[nodiscard]] bool Busy() const { return busy_; }

  // Block size handed to the decompressor.
  [[nodiscard]] std::uint32_t BufferSize() const { return buffer_size_; }
  void SetBufferSize(std::uint32_t size) { buffer_size_ = size; }

  // A deflated entry whose compressed and plain sizes together come to at
  // most this many bytes is read and inflated in one piece and written with
  // one write; a larger one streams in blocks of BufferSize. 0 streams every
  // entry. The one-piece way serves method 8 itself, without asking
  // MakeDecompressor.
  [[nodiscard]] std::int64_t WholeEntryLimit() const { return whole_entry_limit_; }
  void SetWholeEntryLimit(std::int64_t limit) { whole_entry_limit_ = limit; }

  // The archive to read. Raises EZipError (file change) while busy.
  [[nodiscard]] const std::string& InputFileName() const { return input_file_name_; }
  void SetInputFileName(const std::string& name);

  // The folder the entries are written into; empty means the current folder.
  // Raises EZipError (file change) while busy.
  [[nodiscard]] const std::string& OutputFolder() const { return output_folder_; }
  void SetOutputFolder(const std::string& folder);

  // One entry per central header read, in directory order. Every run appends
  // the directory again; Clear empties the list.
  TZipFileEntries& Entries() { return entries_; }
  [[nodiscard]] const TZipFileEntries& Entries() const { return entries_; }

  // The archive names to extract (central directory names); empty means all.
  TNameList& NameFilter() { return name_filter_; }

  // With exact names, ExtractAll refuses before it writes anything an
  // archive with names a file system would merge or change (NamesThatWould
  // Change: names that differ only in case, device names ...) or an entry
  // whose local header gives another name or UTF-8 flag than the central
  // directory, and creates every file as a new one, failing where one
  // exists: no entry's data ever ends up under another entry's name. Off by
  // default (two entries of one name then leave the later one's data).
  [[nodiscard]] bool ExactNames() const { return exact_names_; }
  void SetExactNames(bool exact) { exact_names_ = exact; }

  [[nodiscard]] const TEntryStartEvent& OnEntryStart() const { return on_entry_start_; }
  void SetOnEntryStart(TEntryStartEvent handler) { on_entry_start_ = std::move(handler); }

  // Opens the archive, appends its whole directory to Entries, reads every
  // local header the directory names and checks the records' layout, then
  // extracts the selected entries in directory order. The archive is closed
  // and Busy cleared on every way out; files written before a failure stay.
  virtual void ExtractAll();

  // Opens the archive, appends its directory to Entries and closes it again,
  // extracting nothing and reading no local header.
  void ReadDirectory();

  // The central header that the directory gave for an entry of Entries;
  // nullptr for an entry the directory did not supply.
  [[nodiscard]] const CentralDirectoryHeader* CentralHeaderOf(const TZipFileEntry& entry) const;

  // Empties NameFilter and Entries. Raises EZipError (file change) while busy.
  void Clear();

 protected:
  // Extracts one entry whose HeaderPosition is set, while the archive is open.
  virtual void ExtractEntry(TZipFileEntry& entry);
  // The decompressor of a method: method 8 gives a TInflater; any other
  // method raises EZipError (unsupported compression format).
  virtual std::unique_ptr<TDeCompressor> MakeDecompressor(TZipFileEntry& entry,
                                                          std::uint16_t method, TStream& archive,
                                                          TStream& output);

  void OpenArchiveFile();
  void CloseArchiveFile();
  // Appends the archive's directory to Entries; refuses a ZIP64 archive.
  void ReadCentralDirectory();
  // Reads the entry's local header, name and extra field, and fills the
  // entry's names, size and date-time from them. The archive then stands at
  // the entry's data.
  TLocalHeaderInfo ReadLocalHeader(TZipFileEntry& entry);
  // Creates the output file (and its folders) and raises OnEntryStart.
  bool OpenTarget(const std::string& output_path);
  // Closes the output file; raises EWriteError when written data was lost.
  void CloseTarget();

 private:
  class BusyScope;
  class ArchiveScope;
  class TargetScope;
  class LocalRecordsScope;
  struct ExpectedData;
  struct Claim;
  class HeaderSpans;

  // An entry's local header and name as the layout check read them, and where
  // its data starts: the extraction goes on from here without reading the
  // header again.
  struct LocalRecord {
    LocalFileHeader header;
    std::string name;
    std::int64_t data_start = 0;
  };

  void RefuseWhileBusy() const;
  void ReadEndRecord(TStream& archive, std::int64_t end_position);
  void ReadCentralHeader(TStream& archive, std::int64_t archive_size);
  // Reads an entry's local header into the reader's record buffer, its name
  // and extra field; returns the name. The archive then stands at the data.
  std::string ReadLocalHeaderFromArchive(const TZipFileEntry& entry);
  void CheckDirectoryEnd(TStream& directory, std::int64_t end_position) const;
  // With exact names: refuses the names of Entries from first_entry on
  // (their local records already read).
  void CheckExactNames(int first_entry) const;
  // Reads the local headers of Entries from first_entry on, in offset order,
  // and refuses records that overlap or leave the archive.
  void CheckLocalRecords(int first_entry);
  [[nodiscard]] std::int64_t ReadLocalRecord(HeaderSpans& spans, std::size_t index,
                                             const Claim& claim, std::int64_t archive_size);
  [[nodiscard]] static ExpectedData ExpectedDataOf(const LocalFileHeader& local,
                                                   const CentralDirectoryHeader* central);
  [[nodiscard]] ExpectedData ExpectedDataOf(const TZipFileEntry& entry) const;
  [[nodiscard]] std::string OutputPathOf(const std::string& name) const;
  void ExtractFolderEntry(const std::string& stored_name);
  void ExtractFileEntry(TZipFileEntry& entry, const TLocalHeaderInfo& local,
                        const std::string& stored_name);
  // Extracts a deflated entry within WholeEntryLimit in one piece. False,
  // with nothing written and the archive back at the entry's data, for any
  // other entry and for data that did not inflate to exactly its size and
  // CRC-32.
  bool ExtractWhole(const TLocalHeaderInfo& local, const ExpectedData& expected);
  void ExtractStreamed(TZipFileEntry& entry, const TLocalHeaderInfo& local,
                       const ExpectedData& expected, const std::string& stored_name);
  // Room for an entry's compressed and plain bytes, kept from one entry to
  // the next so that their pages are brought in once per archive.
  std::uint8_t* WholeEntryBuffer(std::size_t size);
  void DiscardTarget() noexcept;

  bool busy_ = false;
  bool exact_names_ = false;
  std::uint32_t buffer_size_ = kDefaultBufferSize;
  std::int64_t whole_entry_limit_ = kDefaultWholeEntryLimit;
  std::unique_ptr<TWholeInflater> whole_inflater_;
  TByteBlock whole_buffer_{0};
  std::string input_file_name_;
  std::string output_folder_;
  TZipFileEntries entries_;
  TNameList name_filter_;
  std::unique_ptr<TFileStream> target_stream_;
  // The folder OpenTarget made last in this run: entries of one folder follow
  // each other, and making it again for each would cost a few stats apiece.
  std::string folder_made_;
  std::unique_ptr<TFileStream> archive_stream_;
  LocalFileHeader local_header_;
  CentralDirectoryHeader central_header_;
  EndOfCentralDirectory end_record_;
  TEntryStartEvent on_entry_start_;
  // The central header of each entry the directory supplied; entries are
  // owned through pointers, so their addresses stay put until Clear.
  std::unordered_map<const TZipFileEntry*, CentralDirectoryHeader> central_headers_;
  // Where the central directory read last lies: from its offset to the end
  // of its last counted record.
  std::int64_t directory_start_ = 0;
  std::int64_t directory_end_ = 0;
  // The local records read by the layout check of the running ExtractAll;
  // empty outside it. Entries of earlier runs have none and are read anew.
  std::unordered_map<const TZipFileEntry*, LocalRecord> local_records_;
};

}  // namespace orvane
