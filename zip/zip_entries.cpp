/*
 * Gives the entry and list classes their class names, name fallback and copying between entries.
 * TZipFileEntries holds each entry through a unique_ptr, so a reference returned by Add stays
 * valid when the vector grows. Items and CheckIndex guard every indexed access.
 */
#include "zip/zip_entries.h"

#include "platform/errors.h"

namespace orvane {

TPersistent::~TPersistent() = default;

const char* TPersistent::ClassName() const {
  return "TPersistent";
}

// The base class knows no source class, so it always throws; the message names the source's class
// first, then the target's.
void TPersistent::Assign(const TPersistent& source) {
  throw EConvertError(Format("Cannot assign a %s to a %s.", {source.ClassName(), ClassName()}));
}

const char* TCollectionItem::ClassName() const {
  return "TCollectionItem";
}

const char* TZipFileEntry::ClassName() const {
  return "TZipFileEntry";
}

const std::string& TZipFileEntry::ArchiveFileName() const {
  // An entry added with AddFile has no stored archive name, so it reports its disk name here.
  return archive_file_name_.empty() ? disk_file_name_ : archive_file_name_;
}

void TZipFileEntry::Assign(const TPersistent& source) {
  // A source of any other class falls back to the base Assign, which throws.
  const auto* entry = dynamic_cast<const TZipFileEntry*>(&source);
  if (entry == nullptr) {
    TCollectionItem::Assign(source);
    return;
  }
  // header_position_ is not copied, and the stream pointer is shared with the source, not owned by
  // either entry.
  archive_file_name_ = entry->archive_file_name_;
  disk_file_name_ = entry->disk_file_name_;
  size_ = entry->size_;
  date_time_ = entry->date_time_;
  stream_ = entry->stream_;
  name_is_utf8_ = entry->name_is_utf8_;
  crc32_ = entry->crc32_;
}

TZipFileEntry& TZipFileEntries::Add() {
  // The entry is created here with default fields; AddFile and AddStream set their fields on the
  // returned reference.
  entries_.push_back(std::make_unique<TZipFileEntry>());
  return *entries_.back();
}

TZipFileEntry& TZipFileEntries::AddFile(const std::string& disk_file_name) {
  TZipFileEntry& entry = Add();
  entry.SetDiskFileName(disk_file_name);
  return entry;
}

TZipFileEntry& TZipFileEntries::AddStream(TStream& stream, const std::string& archive_file_name) {
  TZipFileEntry& entry = Add();
  entry.SetStream(&stream);
  entry.SetArchiveFileName(archive_file_name);
  return entry;
}

void TZipFileEntries::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) {
    throw EListError(Format("List index (%d) out of bounds", {index}));
  }
}

TZipFileEntry& TZipFileEntries::Items(int index) {
  CheckIndex(index);
  return *entries_[static_cast<std::size_t>(index)];
}

const TZipFileEntry& TZipFileEntries::Items(int index) const {
  CheckIndex(index);
  return *entries_[static_cast<std::size_t>(index)];
}

}  // namespace orvane
