/*
 * Converts zip's fixed-size header records between structs and little-endian byte arrays, converts
 * between TDateTime day counts and calendar dates or DOS date-time words, and computes CRC-32
 * values. Each record type has a Serialize and a Parse that visit the fields in the same order, so
 * a record that is serialized and parsed back comes out unchanged; FromLocal builds a central
 * header from a local one. The calendar helpers count days from 1970 and shift by kUnixEpochDay
 * into TDateTime's numbering. The CRC-32 functions pass through libdeflate and translate between
 * its complemented register and the plain one kept here.
 */
#include "zip/zip_format.h"

#include <libdeflate.h>

#include <cmath>
#include <limits>

#include "platform/errors.h"

namespace orvane {

const std::array<std::uint32_t, 256> Crc32Table = detail::kCrc32Table;

namespace {

// Little-endian field writer and reader over a record buffer.
class FieldWriter {
 public:
  explicit FieldWriter(std::uint8_t* out) : out_(out) {}
  // Writes the low byte first, then the high byte, advancing the cursor by 2 each time.
  FieldWriter& U16(std::uint16_t v) {
    out_[at_++] = static_cast<std::uint8_t>(v);
    out_[at_++] = static_cast<std::uint8_t>(v >> 8);
    return *this;
  }
  FieldWriter& U32(std::uint32_t v) {
    // Low byte first: 0x04030201 is written as 01 02 03 04.
    for (int shift = 0; shift < 32; shift += 8) out_[at_++] = static_cast<std::uint8_t>(v >> shift);
    return *this;
  }

 private:
  std::uint8_t* out_;
  std::size_t at_ = 0;
};

class FieldReader {
 public:
  explicit FieldReader(const std::uint8_t* in) : in_(in) {}
  std::uint16_t U16() {
    // The byte at the lower offset is the low byte: bytes 34 12 read as 0x1234.
    const auto v = static_cast<std::uint16_t>(in_[at_] | (in_[at_ + 1] << 8));
    at_ += 2;
    return v;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    // Walks from the highest offset down so that the byte at offset 3 ends up most significant:
    // bytes 01 02 03 04 give 0x04030201.
    for (int i = 3; i >= 0; --i) v = (v << 8) | in_[at_ + static_cast<std::size_t>(i)];
    at_ += 4;
    return v;
  }

 private:
  const std::uint8_t* in_;
  std::size_t at_ = 0;
};

}  // namespace

LocalFileHeader::Bytes LocalFileHeader::Serialize() const {
  // Starts zero-filled; the chained writes fill 30 bytes in the order Parse reads them back.
  Bytes bytes{};
  FieldWriter(bytes.data())
      .U32(signature)
      .U16(version_needed)
      .U16(flags)
      .U16(compression_method)
      .U16(modification_time)
      .U16(modification_date)
      .U32(crc32)
      .U32(compressed_size)
      .U32(uncompressed_size)
      .U16(file_name_length)
      .U16(extra_field_length);
  return bytes;
}

LocalFileHeader LocalFileHeader::Parse(const std::uint8_t* bytes) {
  FieldReader r(bytes);
  // Reads the signature as stored and does not compare it with any expected value.
  LocalFileHeader h;
  h.signature = r.U32();
  h.version_needed = r.U16();
  h.flags = r.U16();
  h.compression_method = r.U16();
  h.modification_time = r.U16();
  h.modification_date = r.U16();
  h.crc32 = r.U32();
  h.compressed_size = r.U32();
  h.uncompressed_size = r.U32();
  h.file_name_length = r.U16();
  h.extra_field_length = r.U16();
  return h;
}

CentralDirectoryHeader::Bytes CentralDirectoryHeader::Serialize() const {
  // The chained writes fill 46 bytes, in the same field order as Parse below.
  Bytes bytes{};
  FieldWriter(bytes.data())
      .U32(signature)
      .U16(version_made_by)
      .U16(version_needed)
      .U16(flags)
      .U16(compression_method)
      .U16(modification_time)
      .U16(modification_date)
      .U32(crc32)
      .U32(compressed_size)
      .U32(uncompressed_size)
      .U16(file_name_length)
      .U16(extra_field_length)
      .U16(file_comment_length)
      .U16(disk_number_start)
      .U16(internal_attributes)
      .U32(external_attributes)
      .U32(local_header_offset);
  return bytes;
}

CentralDirectoryHeader CentralDirectoryHeader::Parse(const std::uint8_t* bytes) {
  FieldReader r(bytes);
  CentralDirectoryHeader h;
  h.signature = r.U32();
  h.version_made_by = r.U16();
  h.version_needed = r.U16();
  h.flags = r.U16();
  h.compression_method = r.U16();
  h.modification_time = r.U16();
  h.modification_date = r.U16();
  h.crc32 = r.U32();
  h.compressed_size = r.U32();
  h.uncompressed_size = r.U32();
  h.file_name_length = r.U16();
  h.extra_field_length = r.U16();
  h.file_comment_length = r.U16();
  h.disk_number_start = r.U16();
  h.internal_attributes = r.U16();
  h.external_attributes = r.U32();
  h.local_header_offset = r.U32();
  return h;
}

CentralDirectoryHeader CentralDirectoryHeader::FromLocal(const LocalFileHeader& local,
                                                         std::uint32_t offset) {
  CentralDirectoryHeader h;
  h.signature = kCentralDirectorySignature;
  // Only the fields that both headers carry come from the local header; comment length, disk
  // number and internal attributes are zero, and the external attributes and offset are set here.
  h.version_made_by = kVersionWritten;
  h.version_needed = local.version_needed;
  h.flags = local.flags;
  h.compression_method = local.compression_method;
  h.modification_time = local.modification_time;
  h.modification_date = local.modification_date;
  h.crc32 = local.crc32;
  h.compressed_size = local.compressed_size;
  h.uncompressed_size = local.uncompressed_size;
  h.file_name_length = local.file_name_length;
  h.extra_field_length = local.extra_field_length;
  h.file_comment_length = 0;
  h.disk_number_start = 0;
  h.internal_attributes = 0;
  h.external_attributes = kExternalAttributesWritten;
  h.local_header_offset = offset;
  return h;
}

EndOfCentralDirectory::Bytes EndOfCentralDirectory::Serialize() const {
  Bytes bytes{};
  // The chained writes fill 22 bytes, matching Parse.
  FieldWriter(bytes.data())
      .U32(signature)
      .U16(disk_number)
      .U16(central_directory_disk)
      .U16(entries_on_disk)
      .U16(total_entries)
      .U32(central_directory_size)
      .U32(central_directory_offset)
      .U16(comment_length);
  return bytes;
}

EndOfCentralDirectory EndOfCentralDirectory::Parse(const std::uint8_t* bytes) {
  FieldReader r(bytes);
  EndOfCentralDirectory e;
  e.signature = r.U32();
  e.disk_number = r.U16();
  e.central_directory_disk = r.U16();
  e.entries_on_disk = r.U16();
  e.total_entries = r.U16();
  e.central_directory_size = r.U32();
  e.central_directory_offset = r.U32();
  e.comment_length = r.U16();
  return e;
}

// --- Calendar --------------------------------------------------------------

namespace {

constexpr std::int64_t kMillisecondsPerDay = 86400000;
// Day number of 1970-01-01 counted from 1899-12-30.
constexpr std::int64_t kUnixEpochDay = 25569;

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexes kDays with month - 1, so month must be 1 to 12; UnpackDosDateTime checks the range
  // before it calls this.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts the year from March so that a leap day falls at the year's end; January and February
  // belong to the previous year.
  y -= m <= 2 ? 1 : 0;
  // Floors the division for negative years, so every era holds exactly 400 years of 146097 days.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: for m = 3 and d = 1 it gives (153 * 0 + 2) / 5 + 0 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Year of the era, corrected for the 4-, 100- and 400-year leap rules; z = 0 traces to era 4,
  // doe 135080, yoe 369, doy 306, mp 10, giving month 1, day 1 and year 1970.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Months 1 and 2 were counted in the previous March-based year, so they move one year on.
  year = static_cast<int>(y + (month <= 2 ? 1 : 0));
}

}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDay;
  // The time of day as a fraction of 86400000 ms; the largest value, 86399999, fits in an int.
  const double time =
      static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) /
      static_cast<double>(kMillisecondsPerDay);
  // Before day 0 the fraction counts forward from the day's start as well,
  // so it is subtracted.
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

DecodedDateTime DecodeDateTime(TDateTime value) {
  DecodedDateTime out{};
  // A non-finite value or one of more than three million days becomes 0, so the calendar
  // arithmetic below never sees extreme inputs.
  if (!std::isfinite(value) || std::fabs(value) > 3.0e6) value = 0;  // far outside any DOS date
  std::int64_t days = static_cast<std::int64_t>(std::trunc(value));
  // The fraction is taken as an absolute value, matching EncodeDateTime, which subtracts it for
  // negative days.
  std::int64_t ms =
      std::llround(std::fabs(value - std::trunc(value)) * static_cast<double>(kMillisecondsPerDay));
  // A value such as 1.9999999999 rounds to 86400000 ms; this carries it into day 2 with 0 ms, away
  // from zero for negative values.
  if (ms >= kMillisecondsPerDay) {  // rounded up into the next day
    ms -= kMillisecondsPerDay;
    days += value >= 0 ? 1 : -1;
  }
  CivilFromDays(days - kUnixEpochDay, out.year, out.month, out.day);
  out.hour = static_cast<int>(ms / 3600000);
  out.minute = static_cast<int>(ms / 60000 % 60);
  out.second = static_cast<int>(ms / 1000 % 60);
  out.millisecond = static_cast<int>(ms % 1000);
  return out;
}

// Date word: bits 0-4 day of month, 5-8 month, 9-15 years since 1980.
// Time word: bits 0-4 seconds / 2, 5-10 minutes, 11-15 hours.
DosDateTime PackDosDateTime(TDateTime value) {
  const DecodedDateTime d = DecodeDateTime(value);
  DosDateTime packed;
  // Each field is shifted into place by multiplying: 512 is bit 9 and 32 is bit 5. The DOS word
  // keeps no odd second.
  packed.date = static_cast<std::uint16_t>((d.year - 1980) * 512 + d.month * 32 + d.day);
  // 12:30:46 packs as 12 * 2048 + 30 * 32 + 23 = 25559.
  packed.time = static_cast<std::uint16_t>(d.hour * 2048 + d.minute * 32 + d.second / 2);
  return packed;
}

TDateTime UnpackDosDateTime(std::uint16_t date, std::uint16_t time) {
  const int year = (date >> 9) + 1980;
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  const int hour = time >> 11;
  const int minute = (time >> 5) & 0x3F;
  // The 5-bit field stores seconds halved, so it can decode to 62; the check below rejects
  // anything over 59.
  const int second = (time & 0x1F) * 2;
  // The month test comes first, and || stops there, so DaysInMonth is only ever called with a
  // month from 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    throw EConvertError(Format("%d-%d-%d is not a valid date specification", {year, month, day}));
  }
  // The 5-bit hour can reach 31 and the 6-bit minute 63; both are rejected here.
  if (hour > 23 || minute > 59 || second > 59) {
    throw EConvertError(
        Format("%d:%d:%d.%d is not a valid time specification", {hour, minute, second, 0}));
  }
  return EncodeDateTime(year, month, day, hour, minute, second, 0);
}

// --- CRC-32 ----------------------------------------------------------------

std::uint32_t UpdateCrc32Block(std::uint32_t crc, const void* data, std::size_t length) {
  // libdeflate's CRC-32 (carry-less multiplication where the processor has
  // it) runs about four times as fast as zlib 1.2's here. Like zlib it keeps
  // its value complemented; our register is not.
  return ~libdeflate_crc32(~crc, data, length);
}

std::uint32_t Crc32Of(const void* data, std::size_t length) {
  // Starting from all ones and complementing the result gives the standard CRC-32 of the block; an
  // empty block gives 0.
  return ~UpdateCrc32Block(0xFFFFFFFFU, data, length);
}

}  // namespace orvane
