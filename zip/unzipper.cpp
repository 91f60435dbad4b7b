#include "zip/unzipper.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "platform/errors.h"
#include "platform/filesystem.h"
#include "zip/entry_names.h"
#include "zip/zip_errors.h"

namespace orvane {

namespace {

using platform::PathEncoding;

constexpr std::uint32_t kInitialCrc = 0xFFFFFFFFU;
// Name bytes read together with a local header; longer names are rare.
constexpr std::size_t kNamePrefetch = 256;

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}
// The bytes after the last of these begin the file-name part of a path.
bool EndsFolderPart(char c) {
  return IsSeparator(c) || c == ':';
}

char FoldCase(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares two names without regard to ASCII letter case.
int CompareText(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto fa = static_cast<unsigned char>(FoldCase(a[i]));
    const auto fb = static_cast<unsigned char>(FoldCase(b[i]));
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool LessText(const std::string& a, const std::string& b) {
  return CompareText(a, b) < 0;
}

// "..", and the forms Windows trims to it (trailing dots and spaces).
bool IsParentComponent(const std::string& name, std::size_t begin, std::size_t end) {
  if (end - begin < 2 || name[begin] != '.' || name[begin + 1] != '.') return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(begin) + 2,
                     name.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char c) { return c == '.' || c == ' '; });
}

bool HasParentComponent(const std::string& name) {
  std::size_t begin = 0;
  while (begin <= name.size()) {
    std::size_t end = begin;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (IsParentComponent(name, begin, end)) return true;
    begin = end + 1;
  }
  return false;
}

bool IsFolderEntryName(const std::string& name) {
  return !name.empty() && name.back() == '/';
}

// A stored name is written below the output folder only when it cannot lead
// out of it: it is not empty, does not start at a root, holds no parent
// component and no NUL byte (which would cut the path short at the system
// call). A folder entry is made at the joined path as it stands, so a drive
// (":") in it would leave the folder as well.
bool IsUnsafeName(const std::string& name) {
  if (name.empty() || IsSeparator(name.front())) return true;
  if (name.find('\0') != std::string::npos) return true;
  if (IsFolderEntryName(name) && name.find(':') != std::string::npos) return true;
  return HasParentComponent(name);
}

// The bytes after the last "/", "\" or ":".
std::string FileNamePart(const std::string& path) {
  const auto last = std::find_if(path.rbegin(), path.rend(), EndsFolderPart);
  return {last.base(), path.end()};
}

// The bytes up to and including the last "/", "\" or ":".
std::string FolderPart(const std::string& path) {
  const auto last = std::find_if(path.rbegin(), path.rend(), EndsFolderPart);
  return {path.begin(), last.base()};
}

[[noreturn]] void RaiseReadError() {
  throw EReadError("Stream read error");
}

template <std::size_t N>
std::array<std::uint8_t, N> ReadRecord(TStream& stream) {
  std::array<std::uint8_t, N> bytes{};
  stream.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

// A name of a record, refused before it is allocated when the archive cannot
// hold that many bytes after the current position.
std::string ReadName(TStream& stream, std::size_t length, std::int64_t archive_size) {
  if (stream.Position() + static_cast<std::int64_t>(length) > archive_size) RaiseReadError();
  std::string name(length, '\0');
  stream.ReadBuffer(name.data(), length);
  return name;
}

void Skip(TStream& stream, std::int64_t count) {
  if (count != 0) stream.Seek(count, SeekOrigin::kCurrent);
}

// Reads a stream through a block buffer, for the central directory: its
// small records and names, read one by one, would otherwise cost a system
// call each. Reads past the end of the underlying stream end short, as
// there, and a seek only moves the position this view keeps.
class TReadAhead final : public TStream {
 public:
  TReadAhead(TStream& source, std::int64_t size)
      : source_(source), size_(size), position_(source.Position()) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      if (!Buffered() && !Refill()) break;
      const auto offset = static_cast<std::size_t>(position_ - block_start_);
      const std::size_t n = std::min(count - done, block_size_ - offset);
      std::memcpy(out + done, block_.data() + offset, n);
      done += n;
      position_ += static_cast<std::int64_t>(n);
    }
    return done;
  }
  std::size_t Write(const void* /*buffer*/, std::size_t /*count*/) override { return 0; }
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    std::int64_t base = position_;
    if (origin == SeekOrigin::kBegin) base = 0;
    if (origin == SeekOrigin::kEnd) base = size_;
    if (base + offset < 0) RaiseReadError();
    position_ = base + offset;
    return position_;
  }
  std::int64_t Size() override { return size_; }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{64} * 1024;

  [[nodiscard]] bool Buffered() const {
    return position_ >= block_start_ &&
           position_ < block_start_ + static_cast<std::int64_t>(block_size_);
  }
  bool Refill() {
    source_.SetPosition(position_);
    block_start_ = position_;
    block_size_ = source_.Read(block_.data(), block_.size());
    return block_size_ != 0;
  }

  TStream& source_;
  std::int64_t size_;
  std::int64_t position_;
  std::int64_t block_start_ = 0;
  std::size_t block_size_ = 0;
  TByteBlock block_ = TByteBlock(kBlockSize);
};

// A little-endian 32-bit word, as record signatures are stored.
std::uint32_t Word32At(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The compressed data of one entry: reads end with the entry's record. The
// layout check vouches for the bytes a record claims, so a deflate stream
// that ran on past them, through the records behind it, would inflate data
// that the check never saw as this entry's.
class TBoundedInput final : public TStream {
 public:
  TBoundedInput(TStream& source, std::int64_t count) : source_(source), left_(count) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    const std::int64_t allowed = std::min(left_, static_cast<std::int64_t>(count));
    if (allowed <= 0) return 0;
    const std::size_t n = source_.Read(buffer, static_cast<std::size_t>(allowed));
    left_ -= static_cast<std::int64_t>(n);
    return n;
  }
  std::size_t Write(const void* /*buffer*/, std::size_t /*count*/) override { return 0; }
  // Only asks for the position are answered: the data is read in order.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    if (offset != 0 || origin != SeekOrigin::kCurrent) RaiseReadError();
    return source_.Position();
  }

 private:
  TStream& source_;
  std::int64_t left_;
};

// Up to count bytes, fewer only where the stream ends.
std::size_t ReadUpTo(TStream& stream, std::uint8_t* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t n = stream.Read(buffer + done, count - done);
    if (n == 0) break;
    done += n;
  }
  return done;
}

// Stands between the entry's data and the output file: counts the bytes
// written, and refuses any byte beyond the size the entry declares, so that
// data which inflates past it stops at that point. It sums the CRC-32 of what
// passes only when asked: a decompressor already sums the bytes it writes,
// and summing them twice would cost as much as the whole check.
class TCheckedOutput final : public TStream {
 public:
  enum class Sum { kNone, kCrc32 };

  TCheckedOutput(TStream& target, std::int64_t limit, const std::string& entry_name, Sum sum)
      : target_(target), limit_(limit), entry_name_(entry_name), sums_(sum == Sum::kCrc32) {}

  std::size_t Read(void* /*buffer*/, std::size_t /*count*/) override { return 0; }

  std::size_t Write(const void* buffer, std::size_t count) override {
    if (static_cast<std::int64_t>(count) > limit_ - written_) {
      RaiseZipError(zipmsg::kSizeMismatch, {entry_name_, limit_});
    }
    target_.WriteBuffer(buffer, count);
    if (sums_) crc_ = UpdateCrc32Block(crc_, buffer, count);
    written_ += static_cast<std::int64_t>(count);
    return count;
  }

  // Only asks for the position are answered: the output is written in order.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
    const bool stays = offset == 0 ? origin != SeekOrigin::kBegin || written_ == 0
                                   : origin == SeekOrigin::kBegin && offset == written_;
    if (!stays) throw EWriteError("Stream write error");
    return written_;
  }
  std::int64_t Size() override { return written_; }

  [[nodiscard]] std::int64_t Written() const { return written_; }
  [[nodiscard]] std::uint32_t Crc32() const { return ~crc_; }

 private:
  TStream& target_;
  std::int64_t limit_;
  const std::string& entry_name_;
  bool sums_;
  std::int64_t written_ = 0;
  std::uint32_t crc_ = kInitialCrc;
};

}  // namespace

std::string& ForcedOutputName() {
  static std::string name;
  return name;
}

// --- TNameList --------------------------------------------------------------

void TNameList::Add(const std::string& name) {
  const auto at = std::lower_bound(names_.begin(), names_.end(), name, LessText);
  if (at != names_.end() && CompareText(*at, name) == 0) return;
  names_.insert(at, name);
}

const std::string& TNameList::Items(int index) const {
  if (index < 0 || index >= Count()) {
    throw EListError(Format("List index (%d) out of bounds", {index}));
  }
  return names_[static_cast<std::size_t>(index)];
}

bool TNameList::Contains(const std::string& name) const {
  return std::binary_search(names_.begin(), names_.end(), name, LessText);
}

// --- Scopes -----------------------------------------------------------------

// Busy from construction to destruction.
class TUnZipper::BusyScope {
 public:
  explicit BusyScope(TUnZipper& reader) : reader_(reader) {
    reader_.RefuseWhileBusy();
    reader_.busy_ = true;
  }
  ~BusyScope() { reader_.busy_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  TUnZipper& reader_;
};

// The archive is open from construction to destruction.
class TUnZipper::ArchiveScope {
 public:
  explicit ArchiveScope(TUnZipper& reader) : reader_(reader) { reader_.OpenArchiveFile(); }
  ~ArchiveScope() { reader_.CloseArchiveFile(); }
  ArchiveScope(const ArchiveScope&) = delete;
  ArchiveScope& operator=(const ArchiveScope&) = delete;

 private:
  TUnZipper& reader_;
};

// Releases the output file on every way out; the normal way closes it first
// through CloseTarget, which reports lost data.
class TUnZipper::TargetScope {
 public:
  explicit TargetScope(TUnZipper& reader) : reader_(reader) {}
  ~TargetScope() { reader_.DiscardTarget(); }
  TargetScope(const TargetScope&) = delete;
  TargetScope& operator=(const TargetScope&) = delete;

 private:
  TUnZipper& reader_;
};

// What the data of a file entry must come to.
struct TUnZipper::ExpectedData {
  std::uint32_t crc32 = 0;
  std::int64_t compressed_size = 0;
  std::int64_t uncompressed_size = 0;
};

// Bytes of the archive that one record claims: an entry's local record (its
// end known once its header is read), the central directory or the end
// record.
struct TUnZipper::Claim {
  std::int64_t start = 0;
  std::int64_t end = 0;
  TZipFileEntry* entry = nullptr;  // none for the directory and the end record
  const CentralDirectoryHeader* central = nullptr;
  // The local header and the name the directory foretells.
  std::size_t expected_header = 0;
};

// Reads the local headers and their names in offset order. A read takes in
// the headers that follow while only a small entry's data lies between
// them: for a folder of small files one read serves many headers, and
// reading those few data bytes once more costs less than a system call of
// its own. The data of a larger entry is never read here.
class TUnZipper::HeaderSpans {
 public:
  HeaderSpans(TStream& archive, std::int64_t archive_size, const std::vector<Claim>& claims)
      : archive_(archive), archive_size_(archive_size), claims_(claims) {}

  // The count bytes at position, for the claim at index; EReadError where
  // the archive ends first.
  const std::uint8_t* Bytes(std::size_t index, std::int64_t position, std::size_t count) {
    const auto end = position + static_cast<std::int64_t>(count);
    if (position < span_start_ || end > span_start_ + static_cast<std::int64_t>(span_.size())) {
      Fill(index, position, end);
    }
    return span_.data() + (position - span_start_);
  }

 private:
  // Data of at most this size between two headers is read with them.
  static constexpr std::int64_t kSmallGap = std::int64_t{16} * 1024;
  static constexpr std::int64_t kSpanLimit = std::int64_t{64} * 1024;

  void Fill(std::size_t index, std::int64_t position, std::int64_t needed_end) {
    const Claim& own = claims_[index];
    std::int64_t end =
        std::max(needed_end, own.start + static_cast<std::int64_t>(own.expected_header));
    for (std::size_t next = index + 1; next < claims_.size(); ++next) {
      const Claim& claim = claims_[next];
      const std::int64_t header_end =
          claim.start + static_cast<std::int64_t>(claim.expected_header);
      if (claim.entry == nullptr || claim.start - end > kSmallGap ||
          header_end - position > kSpanLimit) {
        break;
      }
      end = std::max(end, header_end);
    }
    end = std::min(end, archive_size_);
    if (end < needed_end) RaiseReadError();
    span_.resize(static_cast<std::size_t>(end - position));
    span_start_ = position;
    archive_.SetPosition(position);
    archive_.ReadBuffer(span_.data(), span_.size());
  }

  TStream& archive_;
  std::int64_t archive_size_;
  const std::vector<Claim>& claims_;
  std::int64_t span_start_ = 0;
  std::vector<std::uint8_t> span_;
};

// The layout check's local records exist until ExtractAll ends.
class TUnZipper::LocalRecordsScope {
 public:
  explicit LocalRecordsScope(TUnZipper& reader) : reader_(reader) {}
  ~LocalRecordsScope() { reader_.local_records_.clear(); }
  LocalRecordsScope(const LocalRecordsScope&) = delete;
  LocalRecordsScope& operator=(const LocalRecordsScope&) = delete;

 private:
  TUnZipper& reader_;
};

// --- TUnZipper --------------------------------------------------------------

TUnZipper::TUnZipper() = default;

TUnZipper::~TUnZipper() {
  DiscardTarget();
  name_filter_.Clear();
  entries_.Clear();
  central_headers_.clear();
}

void TUnZipper::RefuseWhileBusy() const {
  if (busy_) RaiseZipError(zipmsg::kFileChange);
}

void TUnZipper::SetInputFileName(const std::string& name) {
  RefuseWhileBusy();
  input_file_name_ = name;
}

void TUnZipper::SetOutputFolder(const std::string& folder) {
  RefuseWhileBusy();
  output_folder_ = folder;
}

void TUnZipper::Clear() {
  RefuseWhileBusy();
  name_filter_.Clear();
  entries_.Clear();
  central_headers_.clear();
}

const CentralDirectoryHeader* TUnZipper::CentralHeaderOf(const TZipFileEntry& entry) const {
  const auto found = central_headers_.find(&entry);
  if (found == central_headers_.end()) return nullptr;
  // An entry the caller put at the address of a discarded one is not the
  // directory's.
  if (static_cast<std::int32_t>(found->second.local_header_offset) != entry.HeaderPosition()) {
    return nullptr;
  }
  return &found->second;
}

void TUnZipper::ExtractAll() {
  const BusyScope busy(*this);
  const bool extract_every_entry = name_filter_.Count() == 0;
  folder_made_.clear();
  const ArchiveScope archive(*this);
  const int first_read = entries_.Count();
  ReadCentralDirectory();
  const LocalRecordsScope local_records(*this);
  CheckLocalRecords(first_read);
  if (exact_names_) CheckExactNames(first_read);
  const int count = entries_.Count();
  for (int i = 0; i < count; ++i) {
    TZipFileEntry& entry = entries_.Items(i);
    if (extract_every_entry || name_filter_.Contains(entry.ArchiveFileName())) ExtractEntry(entry);
  }
}

void TUnZipper::CheckExactNames(int first_entry) const {
  std::vector<platform::ArchiveName> names;
  for (int i = first_entry; i < entries_.Count(); ++i) {
    const TZipFileEntry& entry = entries_.Items(i);
    const auto local = local_records_.find(&entry);
    if (local != local_records_.end()) {
      const bool local_utf8 = (local->second.header.flags & kFlagUtf8Name) != 0;
      if (local->second.name != entry.ArchiveFileName() || local_utf8 != entry.NameIsUtf8()) {
        RaiseZipError(
            zipmsg::kNameMismatch,
            {platform::FileNameOfArchiveName({entry.ArchiveFileName(), entry.NameIsUtf8()}),
             platform::FileNameOfArchiveName({local->second.name, local_utf8})});
      }
    }
    names.push_back({entry.ArchiveFileName(), entry.NameIsUtf8()});
  }
  const std::vector<NameChange> changes = NamesThatWouldChange(names);
  if (!changes.empty()) {
    throw EZipNamesError(
        ZipMessage(zipmsg::kChangedNames, {input_file_name_, DescribeNameChanges(changes)}));
  }
}

void TUnZipper::ReadDirectory() {
  const BusyScope busy(*this);
  const ArchiveScope archive(*this);
  ReadCentralDirectory();
}

void TUnZipper::OpenArchiveFile() {
  archive_stream_ = std::make_unique<TFileStream>(input_file_name_, TFileStream::Mode::kOpenRead,
                                                  PathEncoding::kSystemCodePage);
}

void TUnZipper::CloseArchiveFile() {
  archive_stream_.reset();
}

void TUnZipper::ReadCentralDirectory() {
  TStream& archive = *archive_stream_;
  const std::int64_t archive_size = archive.Size();
  // The end record is not searched for: an archive comment or bytes after
  // the record make the archive unreadable.
  const std::int64_t end_position =
      archive_size - static_cast<std::int64_t>(kEndOfCentralDirectorySize);
  if (end_position < 0) RaiseZipError(zipmsg::kCorruptZip, {input_file_name_});
  ReadEndRecord(archive, end_position);
  directory_start_ = end_record_.central_directory_offset;
  archive.SetPosition(directory_start_);
  TReadAhead directory(archive, archive_size);
  // Each header read consumes 46 bytes of the archive, so a count larger
  // than the archive can hold ends in a read error, not in a large list.
  for (unsigned i = 0; i < end_record_.entries_on_disk; ++i) {
    ReadCentralHeader(directory, archive_size);
  }
  directory_end_ = directory.Position();
  CheckDirectoryEnd(directory, end_position);
}

// Reads the end record together with the bytes where a ZIP64 locator would
// stand, in one read.
void TUnZipper::ReadEndRecord(TStream& archive, std::int64_t end_position) {
  const std::int64_t tail_start =
      std::max<std::int64_t>(0, end_position - static_cast<std::int64_t>(kZip64EndLocatorSize));
  const auto locator_room = static_cast<std::size_t>(end_position - tail_start);
  std::array<std::uint8_t, kZip64EndLocatorSize + kEndOfCentralDirectorySize> tail{};
  archive.SetPosition(tail_start);
  archive.ReadBuffer(tail.data(), locator_room + kEndOfCentralDirectorySize);
  end_record_ = EndOfCentralDirectory::Parse(tail.data() + locator_room);
  if (end_record_.signature != kEndOfCentralDirectorySignature) {
    RaiseZipError(zipmsg::kCorruptZip, {input_file_name_});
  }
  const bool has_locator =
      locator_room == kZip64EndLocatorSize && Word32At(tail.data()) == kZip64EndLocatorSignature;
  if (has_locator || end_record_.central_directory_offset == kZip64Escape ||
      end_record_.central_directory_size == kZip64Escape) {
    RaiseZipError(zipmsg::kUnsupportedZip64, {input_file_name_});
  }
}

// The counted records must reach the end record. Where they stop short, the
// bytes after them tell why: another central header, or a directory size
// that reaches past them, means a directory of more records than the 16-bit
// count can say (a ZIP64 writer leaves 0xFFFF there), and so does a ZIP64
// end record. Anything else there belongs to no record: the archive is
// corrupt. A size that says less than the records read is no danger and is
// let pass, as before: every counted record is read and checked.
void TUnZipper::CheckDirectoryEnd(TStream& directory, std::int64_t end_position) const {
  if (directory_end_ > end_position) RaiseZipError(zipmsg::kCorruptZip, {input_file_name_});
  if (directory_end_ == end_position) return;
  std::array<std::uint8_t, 4> next{};
  const bool signature_fits = ReadUpTo(directory, next.data(), next.size()) == next.size() &&
                              directory_end_ + 4 <= end_position;
  const std::uint32_t signature = signature_fits ? Word32At(next.data()) : 0;
  const bool more_records = signature == kCentralDirectorySignature ||
                            signature == kZip64EndOfCentralDirectorySignature ||
                            end_record_.central_directory_size > directory_end_ - directory_start_;
  RaiseZipError(more_records ? zipmsg::kUnsupportedZip64 : zipmsg::kCorruptZip, {input_file_name_});
}

void TUnZipper::ReadCentralHeader(TStream& archive, std::int64_t archive_size) {
  central_header_ =
      CentralDirectoryHeader::Parse(ReadRecord<kCentralDirectoryHeaderSize>(archive).data());
  if (central_header_.signature != kCentralDirectorySignature) {
    RaiseZipError(zipmsg::kCorruptZip, {input_file_name_});
  }
  if (central_header_.compressed_size == kZip64Escape ||
      central_header_.uncompressed_size == kZip64Escape ||
      central_header_.local_header_offset == kZip64Escape) {
    RaiseZipError(zipmsg::kUnsupportedZip64, {input_file_name_});
  }
  TZipFileEntry& entry = entries_.Add();
  entry.SetHeaderPosition(static_cast<std::int32_t>(central_header_.local_header_offset));
  central_headers_.insert_or_assign(&entry, central_header_);
  entry.SetArchiveFileName(ReadName(archive, central_header_.file_name_length, archive_size));
  entry.SetNameIsUtf8((central_header_.flags & kFlagUtf8Name) != 0);
  entry.SetCrc32(central_header_.crc32);
  Skip(archive, static_cast<std::int64_t>(central_header_.extra_field_length) +
                    central_header_.file_comment_length);
}

// Every claim is checked in order of its start: one that starts before the
// furthest end claimed so far shares bytes with the record that claimed it.
// An entry's end is known once its local header is read, and the headers are
// read in the same order, so the check reads each of them once and sorts
// once.
void TUnZipper::CheckLocalRecords(int first_entry) {
  const std::int64_t archive_size = archive_stream_->Size();
  std::vector<Claim> claims;
  claims.reserve(static_cast<std::size_t>(entries_.Count() - first_entry) + 2);
  for (int i = first_entry; i < entries_.Count(); ++i) {
    TZipFileEntry& entry = entries_.Items(i);
    const CentralDirectoryHeader* central = CentralHeaderOf(entry);
    if (central == nullptr) continue;
    claims.push_back({central->local_header_offset, 0, &entry, central,
                      kLocalFileHeaderSize + central->file_name_length});
  }
  if (directory_end_ > directory_start_) {
    claims.push_back({directory_start_, directory_end_, nullptr, nullptr, 0});
  }
  claims.push_back(
      {archive_size - static_cast<std::int64_t>(kEndOfCentralDirectorySize), archive_size});
  // Stable: of two records at one offset, the later in the directory is named.
  std::stable_sort(claims.begin(), claims.end(),
                   [](const Claim& a, const Claim& b) { return a.start < b.start; });
  HeaderSpans spans(*archive_stream_, archive_size, claims);
  local_records_.reserve(claims.size());
  std::int64_t claimed_end = 0;
  const Claim* holder = nullptr;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    Claim& claim = claims[i];
    if (claim.start < claimed_end) {
      // The directory and the end record cannot overlap each other here:
      // reading the directory has made sure of that.
      const Claim* named = claim.entry != nullptr ? &claim : holder;
      if (named == nullptr || named->entry == nullptr) {
        RaiseZipError(zipmsg::kCorruptZip, {input_file_name_});
      }
      RaiseZipError(zipmsg::kOverlappedEntries, {named->entry->ArchiveFileName()});
    }
    if (claim.entry != nullptr) claim.end = ReadLocalRecord(spans, i, claim, archive_size);
    if (claim.end > claimed_end) {
      claimed_end = claim.end;
      holder = &claim;
    }
  }
}

// Reads the local header and name of a claim's entry and returns the end of
// its record.
std::int64_t TUnZipper::ReadLocalRecord(HeaderSpans& spans, std::size_t index, const Claim& claim,
                                        std::int64_t archive_size) {
  const std::string& entry_name = claim.entry->ArchiveFileName();
  const std::int64_t name_start = claim.start + static_cast<std::int64_t>(kLocalFileHeaderSize);
  if (name_start > archive_size) RaiseZipError(zipmsg::kEntryOutsideArchive, {entry_name});
  LocalRecord record;
  record.header = LocalFileHeader::Parse(spans.Bytes(index, claim.start, kLocalFileHeaderSize));
  if (record.header.compressed_size == kZip64Escape ||
      record.header.uncompressed_size == kZip64Escape) {
    RaiseZipError(zipmsg::kUnsupportedZip64, {input_file_name_});
  }
  const std::size_t name_length = record.header.file_name_length;
  if (name_start + static_cast<std::int64_t>(name_length) > archive_size) {
    RaiseZipError(zipmsg::kEntryOutsideArchive, {entry_name});
  }
  if (name_length != 0) {
    record.name.assign(reinterpret_cast<const char*>(spans.Bytes(index, name_start, name_length)),
                       name_length);
  }
  record.data_start =
      name_start + static_cast<std::int64_t>(name_length) + record.header.extra_field_length;
  const std::int64_t end =
      record.data_start + ExpectedDataOf(record.header, claim.central).compressed_size;
  if (end > archive_size) RaiseZipError(zipmsg::kEntryOutsideArchive, {entry_name});
  local_records_.insert_or_assign(claim.entry, std::move(record));
  return end;
}

TUnZipper::TLocalHeaderInfo TUnZipper::ReadLocalHeader(TZipFileEntry& entry) {
  std::string name;
  const auto checked = local_records_.find(&entry);
  if (checked != local_records_.end()) {
    local_header_ = checked->second.header;
    name = checked->second.name;
    archive_stream_->SetPosition(checked->second.data_start);
  } else {
    name = ReadLocalHeaderFromArchive(entry);
  }
  entry.SetArchiveFileName(name);
  entry.SetDiskFileName(name);
  entry.SetNameIsUtf8((local_header_.flags & kFlagUtf8Name) != 0);
  entry.SetSize(static_cast<std::int32_t>(ExpectedDataOf(entry).uncompressed_size));
  entry.SetDateTime(
      UnpackDosDateTime(local_header_.modification_date, local_header_.modification_time));
  return {local_header_.crc32, local_header_.compression_method};
}

std::string TUnZipper::ReadLocalHeaderFromArchive(const TZipFileEntry& entry) {
  TStream& archive = *archive_stream_;
  archive.SetPosition(entry.HeaderPosition());
  // The header and the name come in one read when the directory's name
  // length holds for the local header too, as it does in sound archives.
  const CentralDirectoryHeader* central = CentralHeaderOf(entry);
  const std::size_t expected_name =
      central == nullptr ? 0 : std::min<std::size_t>(central->file_name_length, kNamePrefetch);
  std::array<std::uint8_t, kLocalFileHeaderSize + kNamePrefetch> bytes{};
  const std::size_t got = ReadUpTo(archive, bytes.data(), kLocalFileHeaderSize + expected_name);
  if (got < kLocalFileHeaderSize) RaiseReadError();
  local_header_ = LocalFileHeader::Parse(bytes.data());
  const std::size_t length = local_header_.file_name_length;
  const std::size_t prefetched = got - kLocalFileHeaderSize;
  const auto* after_header = reinterpret_cast<const char*>(bytes.data()) + kLocalFileHeaderSize;
  std::string name(after_header, std::min(length, prefetched));
  if (length > prefetched) name += ReadName(archive, length - prefetched, archive.Size());
  // Bytes read beyond the name belong to the extra field or the data.
  const auto overread = static_cast<std::int64_t>(prefetched - std::min(length, prefetched));
  Skip(archive, static_cast<std::int64_t>(local_header_.extra_field_length) - overread);
  return name;
}

TUnZipper::ExpectedData TUnZipper::ExpectedDataOf(const LocalFileHeader& local,
                                                  const CentralDirectoryHeader* central) {
  if ((local.flags & kFlagDataDescriptor) != 0 && central != nullptr) {
    return {central->crc32, central->compressed_size, central->uncompressed_size};
  }
  return {local.crc32, local.compressed_size, local.uncompressed_size};
}

TUnZipper::ExpectedData TUnZipper::ExpectedDataOf(const TZipFileEntry& entry) const {
  return ExpectedDataOf(local_header_, CentralHeaderOf(entry));
}

std::string TUnZipper::OutputPathOf(const std::string& name) const {
  if (output_folder_.empty()) return name;
  if (IsSeparator(output_folder_.back())) return output_folder_ + name;
  return output_folder_ + '\\' + name;
}

void TUnZipper::ExtractEntry(TZipFileEntry& entry) {
  const TLocalHeaderInfo local = ReadLocalHeader(entry);
  // The name is read in its encoding before any rule looks at its
  // separators: in a double-byte code page the second byte of a character
  // may be 0x5C, a backslash.
  const std::string stored_name =
      platform::FileNameOfArchiveName({entry.DiskFileName(), entry.NameIsUtf8()});
  if (IsUnsafeName(stored_name)) RaiseZipError(zipmsg::kUnsafeName, {stored_name});
  if (IsFolderEntryName(stored_name)) {
    ExtractFolderEntry(stored_name);
  } else {
    ExtractFileEntry(entry, local, stored_name);
  }
}

void TUnZipper::ExtractFolderEntry(const std::string& stored_name) {
  // A folder that cannot be made shows when a file is created in it.
  platform::MakeFolders(OutputPathOf(stored_name), PathEncoding::kSystemCodePage);
}

void TUnZipper::ExtractFileEntry(TZipFileEntry& entry, const TLocalHeaderInfo& local,
                                 const std::string& stored_name) {
  const ExpectedData expected = ExpectedDataOf(entry);
  std::string output_name = ForcedOutputName();
  if (output_name.empty()) {
    output_name =
        stored_name.find(':') != std::string::npos ? FileNamePart(stored_name) : stored_name;
  }
  const TargetScope target(*this);
  OpenTarget(OutputPathOf(output_name));
  if (!ExtractWhole(local, expected)) {
    ExtractStreamed(entry, local, expected, stored_name);
  }
  CloseTarget();
}

bool TUnZipper::ExtractWhole(const TLocalHeaderInfo& local, const ExpectedData& expected) {
  if (local.method != TInflater::MethodCode() ||
      expected.compressed_size + expected.uncompressed_size > whole_entry_limit_) {
    return false;
  }
  if (!whole_inflater_) whole_inflater_ = std::make_unique<TWholeInflater>();
  const auto compressed_size = static_cast<std::size_t>(expected.compressed_size);
  const auto plain_size = static_cast<std::size_t>(expected.uncompressed_size);
  std::uint8_t* compressed = WholeEntryBuffer(compressed_size + plain_size);
  const std::span<std::uint8_t> plain(compressed + compressed_size, plain_size);
  TStream& archive = *archive_stream_;
  const std::int64_t data_start = archive.Position();
  // A read that ends short leaves the data cut, which TInflater reports. A
  // CRC-32 that does not match goes there too: it writes the data and then
  // refuses it, as it always has, or refuses data that zlib finds damaged
  // before the sum is reached.
  const std::size_t got = ReadUpTo(archive, compressed, compressed_size);
  if (!whole_inflater_->Inflate({compressed, got}, plain) ||
      Crc32Of(plain.data(), plain.size()) != expected.crc32) {
    archive.SetPosition(data_start);
    return false;
  }
  target_stream_->WriteBuffer(plain.data(), plain.size());
  return true;
}

void TUnZipper::ExtractStreamed(TZipFileEntry& entry, const TLocalHeaderInfo& local,
                                const ExpectedData& expected, const std::string& stored_name) {
  const bool stored = local.method == kMethodStored;
  TCheckedOutput output(*target_stream_, expected.uncompressed_size, stored_name,
                        stored ? TCheckedOutput::Sum::kCrc32 : TCheckedOutput::Sum::kNone);
  std::uint32_t crc32 = 0;
  if (stored) {
    output.CopyFrom(*archive_stream_, expected.compressed_size);
    crc32 = output.Crc32();
  } else {
    TBoundedInput input(*archive_stream_, expected.compressed_size);
    const std::unique_ptr<TDeCompressor> decompressor =
        MakeDecompressor(entry, local.method, input, output);
    decompressor->Decompress();
    crc32 = decompressor->Crc32();
  }
  if (output.Written() != expected.uncompressed_size) {
    RaiseZipError(zipmsg::kSizeMismatch, {stored_name, expected.uncompressed_size});
  }
  if (crc32 != expected.crc32) RaiseZipError(zipmsg::kCrcMismatch, {stored_name});
}

std::uint8_t* TUnZipper::WholeEntryBuffer(std::size_t size) {
  if (whole_buffer_.size() < size) {
    // One block of the limit's size serves every entry. Its pages are not
    // written until an entry needs them, so memory grows with the largest
    // entry only; blocks grown step by step would each stay with the heap.
    whole_buffer_ = TByteBlock(std::max(size, static_cast<std::size_t>(whole_entry_limit_)));
  }
  return whole_buffer_.data();
}

std::unique_ptr<TDeCompressor> TUnZipper::MakeDecompressor(TZipFileEntry& /*entry*/,
                                                           std::uint16_t method, TStream& archive,
                                                           TStream& output) {
  if (method != TInflater::MethodCode()) {
    RaiseZipError(zipmsg::kUnsupportedCompressionFormat, {static_cast<unsigned>(method)});
  }
  return std::make_unique<TInflater>(archive, output, buffer_size_);
}

bool TUnZipper::OpenTarget(const std::string& output_path) {
  const std::string folder = FolderPart(output_path);
  // A folder that cannot be made shows when the file cannot be created.
  if (!folder.empty() && folder != folder_made_) {
    folder_made_ = platform::MakeFolders(folder, PathEncoding::kSystemCodePage) ? folder : "";
  }
  // With exact names a file is made new: one that exists already can only
  // be another entry's, or something nobody unpacked.
  const bool create_new = exact_names_ && ForcedOutputName().empty();
  target_stream_ = std::make_unique<TFileStream>(
      output_path, create_new ? TFileStream::Mode::kCreateNew : TFileStream::Mode::kCreate,
      PathEncoding::kSystemCodePage);
  if (on_entry_start_) on_entry_start_(*this, output_path);
  return true;
}

void TUnZipper::CloseTarget() {
  if (!target_stream_) return;
  const std::unique_ptr<TFileStream> target = std::move(target_stream_);
  target->Close();
}

void TUnZipper::DiscardTarget() noexcept {
  target_stream_.reset();
}

}  // namespace orvane
