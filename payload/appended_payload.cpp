/*
 * Finds where an executable's own bytes end, from its headers alone: little-endian ELF, or PE with
 * its section table, COFF symbol and string tables, and certificate directory. It then reads or
 * writes a payload placed directly behind that end. HeaderReader bounds-checks every header field
 * it reads, so a truncated header raises EPayloadError instead of reading past the buffer. Reading
 * runs ReadExecutableLayout, then LayoutWithinFile, then AppendedDataEnd, which strips a trailing
 * signer table and its padding, then PayloadInAppendedData, which checks the trailer's length and
 * CRC. WriteBundle reverses this: unsigned image, payload, trailer, then a recomputed PE checksum,
 * written to a temporary file that replaces the output.
 */
#include "payload/appended_payload.h"

#include <algorithm>
#include <limits>

#include "payload/payload_facts.h"
#include "platform/executable_image.h"
#include "platform/platform.h"
#include "zip/stream.h"
#include "zip/zip_format.h"

namespace orvane {

namespace {

using platform::PathEncoding;

// A saturated end value: any comparison against a real file size treats it as past the end.
constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kElfMagic{
    "\x7F"
    "ELF",
    4};
constexpr std::string_view kDosMagic{"MZ", 2};

// Appends the lowest byte first; for example value 0x0102 with bytes 2 appends 0x02 then 0x01.
void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Walks from the highest byte down, shifting left each time, so bytes 0x02 0x01 give 0x0102. It
// does no bounds check, so callers must ensure at + count fits.
std::uint64_t GetLittleEndian(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  }
  return value;
}

// An end offset that does not wrap: a header claiming more than 2^64 bytes
// lies past any file.
std::uint64_t EndOf(std::uint64_t offset, std::uint64_t size) {
  // For example, offset 2^64-2 with size 4 returns kUnbounded rather than wrapping to 2.
  return offset > kUnbounded - size ? kUnbounded : offset + size;
}

// Reads the little-endian fields of an executable's headers; a field past
// the end of the file means the file is cut short within its headers.
class HeaderReader {
 public:
  HeaderReader(std::string_view file, const std::string& file_name)
      : file_(file), file_name_(file_name) {}

  // Throws rather than returning a partial value, so every header walk below stops at the first
  // field that lies outside the file.
  std::uint64_t Field(std::uint64_t offset, int size) const {
    if (EndOf(offset, size) > file_.size()) {
      throw EPayloadError(
          Format("The executable \"%s\" is cut short within its headers", {file_name_}));
    }
    return GetLittleEndian(file_, static_cast<std::size_t>(offset), size);
  }
  // Unlike Field, this returns false for bytes past the end, so a short file is simply not
  // recognised.
  [[nodiscard]] bool StartsWith(std::uint64_t offset, std::string_view bytes) const {
    return EndOf(offset, bytes.size()) <= file_.size() &&
           file_.substr(static_cast<std::size_t>(offset), bytes.size()) == bytes;
  }

 private:
  std::string_view file_;
  // Held by reference: the reader must not outlive the name it was given.
  const std::string& file_name_;
};

// ELF: the header, the program headers and every segment, the section
// headers and every section that has contents in the file.
std::uint64_t ElfImageEnd(const HeaderReader& elf) {
  constexpr std::uint64_t kElfClass64 = 2;
  constexpr std::uint64_t kSectionWithoutContents = 8;  // SHT_NOBITS
  // Any class byte other than 2 is read with the 32-bit layout.
  const bool wide = elf.Field(4, 1) == kElfClass64;
  const int word = wide ? 8 : 4;
  // These are e_phoff, e_shoff, e_phentsize, e_phnum, e_shentsize and e_shnum, at their 64-bit or
  // 32-bit header offsets.
  const std::uint64_t program_headers = elf.Field(wide ? 32 : 28, word);
  const std::uint64_t section_headers = elf.Field(wide ? 40 : 32, word);
  const std::uint64_t program_header_size = elf.Field(wide ? 54 : 42, 2);
  const std::uint64_t program_header_count = elf.Field(wide ? 56 : 44, 2);
  const std::uint64_t section_header_size = elf.Field(wide ? 58 : 46, 2);
  std::uint64_t section_count = elf.Field(wide ? 60 : 48, 2);

  // Starts from e_ehsize, the size of the ELF header itself.
  std::uint64_t end = elf.Field(wide ? 52 : 40, 2);
  if (program_header_count > 0) {
    end = std::max(end, EndOf(program_headers, program_header_count * program_header_size));
  }
  for (std::uint64_t i = 0; i < program_header_count; ++i) {
    const std::uint64_t header = program_headers + i * program_header_size;
    // Reads p_offset and p_filesz, which sit at 8 and 32 in a 64-bit program header and at 4 and
    // 16 in a 32-bit one.
    end = std::max(end, EndOf(elf.Field(header + (wide ? 8 : 4), word),
                              elf.Field(header + (wide ? 32 : 16), word)));
  }
  // Without a section header table, the end comes from the header and segments alone.
  if (section_headers == 0) return end;
  // More sections than the 16-bit count holds: the first section header's
  // size field holds the count.
  if (section_count == 0) section_count = elf.Field(section_headers + (wide ? 32 : 20), word);
  end = std::max(end, EndOf(section_headers, section_count * section_header_size));
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t header = section_headers + i * section_header_size;
    // NOBITS sections such as .bss occupy no file bytes, so their offset and size would overstate
    // the end.
    if (elf.Field(header + 4, 4) == kSectionWithoutContents) continue;
    // Reads sh_offset and sh_size, at 24 and 32 for 64-bit and at 16 and 20 for 32-bit.
    end = std::max(end, EndOf(elf.Field(header + (wide ? 24 : 16), word),
                              elf.Field(header + (wide ? 32 : 20), word)));
  }
  return end;
}

// PE: the headers, the section table and every section's raw data, the COFF
// symbol table with the string table behind it; the certificate table apart.
ExecutableLayout PeLayout(const HeaderReader& pe, std::uint64_t signature_at) {
  constexpr std::uint64_t kSectionHeaderSize = 40;
  constexpr std::uint64_t kSymbolSize = 18;
  constexpr std::uint64_t kPe32PlusMagic = 0x20B;
  constexpr std::uint64_t kCertificateDirectory = 4;
  constexpr std::uint64_t kChecksumField = 64;
  // The COFF file header follows the 4-byte "PE\0\0" signature.
  const std::uint64_t coff = signature_at + 4;
  const std::uint64_t section_count = pe.Field(coff + 2, 2);
  const std::uint64_t symbol_table = pe.Field(coff + 8, 4);
  const std::uint64_t symbol_count = pe.Field(coff + 12, 4);
  const std::uint64_t optional_header = coff + 20;
  // The section table starts right after the optional header, whose size is SizeOfOptionalHeader
  // at COFF offset 16.
  const std::uint64_t sections = optional_header + pe.Field(coff + 16, 2);

  ExecutableLayout layout;
  layout.image_end = std::max(pe.Field(optional_header + 60, 4),  // SizeOfHeaders
                              sections + section_count * kSectionHeaderSize);
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t header = sections + i * kSectionHeaderSize;
    layout.image_end =
        std::max(layout.image_end, EndOf(pe.Field(header + 20, 4), pe.Field(header + 16, 4)));
  }
  if (symbol_table != 0) {
    // The string table follows the 18-byte symbols; its first 4 bytes give its length including
    // those 4. For example, table 0x1000 with 3 symbols puts strings at 0x1036, and a zero length
    // still counts 4 bytes, ending at 0x103A.
    const std::uint64_t strings = symbol_table + symbol_count * kSymbolSize;
    layout.image_end = std::max(layout.image_end,
                                EndOf(strings, std::max<std::uint64_t>(pe.Field(strings, 4), 4)));
  }
  // The fields that bundling rewrites lie within the executable proper.
  layout.checksum_at = optional_header + kChecksumField;
  // Keeps the checksum field inside the copied image, so WriteBundle can rewrite it in place.
  layout.image_end = std::max(layout.image_end, *layout.checksum_at + 4);
  const bool wide = pe.Field(optional_header, 2) == kPe32PlusMagic;
  // NumberOfRvaAndSizes sits at 108 in PE32+ and 92 in PE32. The directories follow at 112 or 96,
  // 8 bytes each, and index 4 is the certificate table, whose first field is a file offset.
  const std::uint64_t directory_count = pe.Field(optional_header + (wide ? 108 : 92), 4);
  if (directory_count > kCertificateDirectory) {
    const std::uint64_t entry = optional_header + (wide ? 112 : 96) + 8 * kCertificateDirectory;
    layout.certificate_entry_at = entry;
    layout.image_end = std::max(layout.image_end, entry + 8);
    const CertificateTable table{pe.Field(entry, 4), pe.Field(entry + 4, 4)};
    // An all-zero entry means unsigned: certificate_table stays empty while certificate_entry_at
    // is still set.
    if (table.offset != 0 || table.size != 0) layout.certificate_table = table;
  }
  return layout;
}

// Where the appended data ends: at the end of the file, or, in a signed
// file, before the certificate table and the zero bytes that align it.
std::uint64_t AppendedDataEnd(std::string_view file, const ExecutableLayout& layout,
                              const std::string& file_name) {
  // ELF files and unsigned PE files: appended data runs to the end of the file.
  if (!layout.certificate_table) return file.size();
  const CertificateTable& table = *layout.certificate_table;
  if (table.offset < layout.image_end || EndOf(table.offset, table.size) != file.size()) {
    throw EPayloadError(Format(
        "The certificate table of \"%s\" (%d bytes at offset %d) is not where a signer puts it: "
        "behind the executable, ending the file of %d bytes",
        {file_name, static_cast<unsigned long long>(table.size),
         static_cast<unsigned long long>(table.offset),
         static_cast<unsigned long long>(file.size())}));
  }
  constexpr std::uint64_t kTableAlignment = 8;
  std::uint64_t end = table.offset;
  // Strips at most 7 zero bytes and never goes below image_end. For example, table at 1000 with
  // bytes 995 to 999 zero and byte 994 not zero gives 995. The trailer ends in its nonzero
  // signature byte, so stripping stops at it.
  while (end > layout.image_end && table.offset - end < kTableAlignment - 1 &&
         file[static_cast<std::size_t>(end - 1)] == '\0') {
    --end;
  }
  return end;
}

// The layout of an executable whose executable proper lies within the file.
ExecutableLayout LayoutWithinFile(std::string_view file, const std::string& file_name) {
  const ExecutableLayout layout = ReadExecutableLayout(file, file_name);
  // Headers that describe more bytes than the file holds mean the file is truncated, and no
  // appended data can be located.
  if (layout.image_end > file.size()) {
    throw EPayloadError(Format("\"%s\" is cut short: its headers describe %d bytes, it holds %d",
                               {file_name, static_cast<unsigned long long>(layout.image_end),
                                static_cast<unsigned long long>(file.size())}));
  }
  return layout;
}

void PutLittleEndianAt(std::string& out, std::uint64_t at, std::uint64_t value, int bytes) {
  std::string encoded;
  PutLittleEndian(encoded, value, bytes);
  // Overwrites in place; at + bytes must lie within out, which image_end guarantees for the
  // checksum and certificate entry.
  out.replace(static_cast<std::size_t>(at), encoded.size(), encoded);
}

// The launcher's executable proper as the bundle starts: unsigned, its
// certificate directory entry cleared, since the table is left behind.
std::string UnsignedExecutable(std::string_view launcher, const ExecutableLayout& layout) {
  // Drops everything past image_end: any earlier payload, its trailer and the certificate table.
  std::string image(launcher.substr(0, static_cast<std::size_t>(layout.image_end)));
  if (layout.certificate_table) PutLittleEndianAt(image, *layout.certificate_entry_at, 0, 8);
  return image;
}

}  // namespace

std::string EncodeTrailer(const PayloadTrailer& trailer) {
  std::string bytes;
  // 8 + 4 + 8 bytes make up the 20 of kTrailerSize.
  bytes.reserve(kTrailerSize);
  PutLittleEndian(bytes, trailer.payload_size, 8);
  PutLittleEndian(bytes, trailer.crc32, 4);
  bytes += kTrailerSignature;
  return bytes;
}

std::optional<PayloadTrailer> DecodeTrailer(std::string_view bytes) {
  // substr(12) is the final 8 bytes, where the signature must be.
  if (bytes.size() != kTrailerSize || bytes.substr(12) != kTrailerSignature) return std::nullopt;
  return PayloadTrailer{GetLittleEndian(bytes, 0, 8),
                        static_cast<std::uint32_t>(GetLittleEndian(bytes, 8, 4))};
}

// Only a magic check; ReadExecutableLayout also requires little-endian ELF or a real PE signature.
bool LooksLikeExecutable(std::string_view file) {
  return file.starts_with(kElfMagic) || file.starts_with(kDosMagic);
}

ExecutableLayout ReadExecutableLayout(std::string_view file, const std::string& file_name) {
  const HeaderReader headers(file, file_name);
  constexpr std::uint64_t kElfLittleEndian = 1;
  // Big-endian ELF is rejected, since every field is read little-endian.
  if (headers.StartsWith(0, kElfMagic) && headers.Field(5, 1) == kElfLittleEndian) {
    ExecutableLayout layout;
    layout.image_end = ElfImageEnd(headers);
    return layout;
  }
  if (headers.StartsWith(0, kDosMagic)) {
    // e_lfanew at 0x3C gives the offset of the PE signature; an MZ file without one falls through
    // to the throw.
    const std::uint64_t signature_at = headers.Field(0x3C, 4);
    if (headers.StartsWith(signature_at, std::string_view("PE\0\0", 4))) {
      return PeLayout(headers, signature_at);
    }
  }
  throw EPayloadError(
      Format("\"%s\" is not an executable (ELF or PE) this tool knows", {file_name}));
}

std::uint64_t ExecutableImageEnd(std::string_view file, const std::string& file_name) {
  return ReadExecutableLayout(file, file_name).image_end;
}

std::string_view PayloadInAppendedData(std::string_view appended, const std::string& file_name) {
  // Fewer than 20 bytes cannot hold a trailer and count as none.
  const std::optional<PayloadTrailer> trailer =
      appended.size() < kTrailerSize
          ? std::nullopt
          : DecodeTrailer(appended.substr(appended.size() - kTrailerSize));
  if (!trailer) {
    throw EPayloadError(Format(
        "The %d bytes appended to \"%s\" end in no payload trailer: the file is cut short or "
        "damaged",
        {static_cast<unsigned long long>(appended.size()), file_name}));
  }
  const std::uint64_t available = appended.size() - kTrailerSize;
  // Requires an exact match, so stray bytes before the payload or between it and the trailer are
  // reported.
  if (trailer->payload_size != available) {
    throw EPayloadError(Format(
        "The payload trailer of \"%s\" gives %d bytes, but %d bytes lie between the executable "
        "and the trailer",
        {file_name, static_cast<unsigned long long>(trailer->payload_size),
         static_cast<unsigned long long>(available)}));
  }
  const std::string_view payload = appended.substr(0, static_cast<std::size_t>(available));
  const std::uint32_t crc = Crc32Of(payload.data(), payload.size());
  if (crc != trailer->crc32) {
    throw EPayloadError(
        Format("The payload appended to \"%s\" is damaged: its CRC-32 is %x, the trailer gives %x",
               {file_name, crc, trailer->crc32}));
  }
  return payload;
}

std::string_view AppendedPayload(std::string_view file, const std::string& file_name) {
  const ExecutableLayout layout = LayoutWithinFile(file, file_name);
  const std::uint64_t end = AppendedDataEnd(file, layout, file_name);
  // Nothing but padding and a certificate table (or nothing at all) yields an empty view; any
  // other remainder must hold a valid trailer.
  if (end == layout.image_end) return {};
  return PayloadInAppendedData(file.substr(static_cast<std::size_t>(layout.image_end),
                                           static_cast<std::size_t>(end - layout.image_end)),
                               file_name);
}

std::uint32_t PeChecksum(std::string_view file, std::uint64_t checksum_at) {
  const auto byte = [&](std::size_t at) -> std::uint64_t {
    // Bytes past the end, such as the missing partner of an odd final byte, and the 4 checksum
    // bytes count as zero.
    if (at >= file.size() || (at >= checksum_at && at - checksum_at < 4)) return 0;
    return static_cast<std::uint8_t>(file[at]);
  };
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < file.size(); at += 2) {
    sum += byte(at) | (byte(at + 1) << 8);
    // Folds the carry back each step; for example 0xFFFF + 0x0002 = 0x10001 becomes 0x0001 + 1 =
    // 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint32_t>(sum + file.size());
}

std::string ReadWholeFile(const std::string& path) {
  TFileStream stream(path, TFileStream::Mode::kOpenReadDenyWrite);
  // Sized from the stream and filled by one read.
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  stream.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

BundleOutcome WriteBundle(const std::string& launcher, const std::string& payload,
                          const std::string& output) {
  // The launcher is read whole before anything is written, so it may also be the output.
  const std::string launcher_bytes = ReadWholeFile(launcher);
  const ExecutableLayout layout = LayoutWithinFile(launcher_bytes, launcher);
  const std::string payload_bytes = ReadWholeFile(payload);
  std::string bundle = UnsignedExecutable(launcher_bytes, layout);
  // What the payload unpacks to rides in the launcher's own slot for it; a
  // launcher built before the slot existed runs the payload without it.
  PutAppendedFacts(bundle, ComputePayloadFacts(payload_bytes));
  bundle += payload_bytes;
  bundle +=
      EncodeTrailer({payload_bytes.size(), Crc32Of(payload_bytes.data(), payload_bytes.size())});
  // A checksum of 0 means none, and stays so; one the launcher carries (a
  // signer sets it) is kept true.
  if (layout.checksum_at && GetLittleEndian(bundle, *layout.checksum_at, 4) != 0) {
    PutLittleEndianAt(bundle, *layout.checksum_at, PeChecksum(bundle, *layout.checksum_at), 4);
  }

  // Written beside the output and renamed over it: the launcher may be the
  // output itself, and a failure must leave the old file whole.
  const std::string pending = output + ".tmp";
  try {
    {
      TFileStream stream(pending, TFileStream::Mode::kCreate);
      stream.WriteBuffer(bundle.data(), bundle.size());
      // Closed within its own scope before the permission copy and rename touch the file.
      stream.Close();
    }
    // Either call failing becomes EFCreateError, which the catch below also handles.
    if (!platform::CopyPermissions(launcher, pending, PathEncoding::kSystemCodePage) ||
        !platform::ReplaceFile(pending, output, PathEncoding::kSystemCodePage)) {
      throw EFCreateError(Format("Unable to create file \"%s\"", {output}));
    }
  } catch (...) {
    // Any failure removes the pending file and rethrows, leaving the output untouched.
    platform::RemoveFile(pending, PathEncoding::kSystemCodePage);
    throw;
  }
  // Reports whether the launcher had a certificate table, which the bundle no longer carries.
  return {.signature_removed = layout.certificate_table.has_value()};
}

}  // namespace orvane
