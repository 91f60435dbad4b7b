#include "payload/appended_payload.h"

#include <algorithm>
#include <limits>

#include "platform/executable_image.h"
#include "platform/platform.h"
#include "zip/stream.h"
#include "zip/zip_format.h"

namespace orvane {

namespace {

using platform::PathEncoding;

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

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
  return offset > kUnbounded - size ? kUnbounded : offset + size;
}

// Reads the little-endian fields of an executable's headers; a field past
// the end of the file means the file is cut short within its headers.
class HeaderReader {
 public:
  HeaderReader(std::string_view file, const std::string& file_name)
      : file_(file), file_name_(file_name) {}

  std::uint64_t Field(std::uint64_t offset, int size) const {
    if (EndOf(offset, size) > file_.size()) {
      throw EPayloadError(
          Format("The executable \"%s\" is cut short within its headers", {file_name_}));
    }
    return GetLittleEndian(file_, static_cast<std::size_t>(offset), size);
  }
  [[nodiscard]] bool StartsWith(std::uint64_t offset, std::string_view bytes) const {
    return EndOf(offset, bytes.size()) <= file_.size() &&
           file_.substr(static_cast<std::size_t>(offset), bytes.size()) == bytes;
  }

 private:
  std::string_view file_;
  const std::string& file_name_;
};

// ELF: the header, the program headers and every segment, the section
// headers and every section that has contents in the file.
std::uint64_t ElfImageEnd(const HeaderReader& elf) {
  constexpr std::uint64_t kElfClass64 = 2;
  constexpr std::uint64_t kSectionWithoutContents = 8;  // SHT_NOBITS
  const bool wide = elf.Field(4, 1) == kElfClass64;
  const int word = wide ? 8 : 4;
  const std::uint64_t program_headers = elf.Field(wide ? 32 : 28, word);
  const std::uint64_t section_headers = elf.Field(wide ? 40 : 32, word);
  const std::uint64_t program_header_size = elf.Field(wide ? 54 : 42, 2);
  const std::uint64_t program_header_count = elf.Field(wide ? 56 : 44, 2);
  const std::uint64_t section_header_size = elf.Field(wide ? 58 : 46, 2);
  std::uint64_t section_count = elf.Field(wide ? 60 : 48, 2);

  std::uint64_t end = elf.Field(wide ? 52 : 40, 2);
  if (program_header_count > 0) {
    end = std::max(end, EndOf(program_headers, program_header_count * program_header_size));
  }
  for (std::uint64_t i = 0; i < program_header_count; ++i) {
    const std::uint64_t header = program_headers + i * program_header_size;
    end = std::max(end, EndOf(elf.Field(header + (wide ? 8 : 4), word),
                              elf.Field(header + (wide ? 32 : 16), word)));
  }
  if (section_headers == 0) return end;
  // More sections than the 16-bit count holds: the first section header's
  // size field holds the count.
  if (section_count == 0) section_count = elf.Field(section_headers + (wide ? 32 : 20), word);
  end = std::max(end, EndOf(section_headers, section_count * section_header_size));
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t header = section_headers + i * section_header_size;
    if (elf.Field(header + 4, 4) == kSectionWithoutContents) continue;
    end = std::max(end, EndOf(elf.Field(header + (wide ? 24 : 16), word),
                              elf.Field(header + (wide ? 32 : 20), word)));
  }
  return end;
}

// PE: the headers, the section table and every section's raw data, the COFF
// symbol table with the string table behind it, and the certificate table
// (an Authenticode signature, which sits at the end of a signed file).
std::uint64_t PeImageEnd(const HeaderReader& pe, std::uint64_t signature_at) {
  constexpr std::uint64_t kSectionHeaderSize = 40;
  constexpr std::uint64_t kSymbolSize = 18;
  constexpr std::uint64_t kPe32PlusMagic = 0x20B;
  constexpr std::uint64_t kCertificateDirectory = 4;
  const std::uint64_t coff = signature_at + 4;
  const std::uint64_t section_count = pe.Field(coff + 2, 2);
  const std::uint64_t symbol_table = pe.Field(coff + 8, 4);
  const std::uint64_t symbol_count = pe.Field(coff + 12, 4);
  const std::uint64_t optional_header = coff + 20;
  const std::uint64_t sections = optional_header + pe.Field(coff + 16, 2);

  std::uint64_t end = std::max(pe.Field(optional_header + 60, 4),  // SizeOfHeaders
                               sections + section_count * kSectionHeaderSize);
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t header = sections + i * kSectionHeaderSize;
    end = std::max(end, EndOf(pe.Field(header + 20, 4), pe.Field(header + 16, 4)));
  }
  if (symbol_table != 0) {
    const std::uint64_t strings = symbol_table + symbol_count * kSymbolSize;
    end = std::max(end, EndOf(strings, std::max<std::uint64_t>(pe.Field(strings, 4), 4)));
  }
  const bool wide = pe.Field(optional_header, 2) == kPe32PlusMagic;
  const std::uint64_t directory_count = pe.Field(optional_header + (wide ? 108 : 92), 4);
  if (directory_count > kCertificateDirectory) {
    const std::uint64_t entry = optional_header + (wide ? 112 : 96) + 8 * kCertificateDirectory;
    end = std::max(end, EndOf(pe.Field(entry, 4), pe.Field(entry + 4, 4)));
  }
  return end;
}

// The end of the executable proper, which must lie within the file.
std::uint64_t ImageEndWithinFile(std::string_view file, const std::string& file_name) {
  const std::uint64_t image_end = ExecutableImageEnd(file, file_name);
  if (image_end > file.size()) {
    throw EPayloadError(Format("\"%s\" is cut short: its headers describe %d bytes, it holds %d",
                               {file_name, static_cast<unsigned long long>(image_end),
                                static_cast<unsigned long long>(file.size())}));
  }
  return image_end;
}

// Others may read the file meanwhile: the launcher being bundled may be
// running, and must still start while it is read here.
std::string ReadWholeFile(const std::string& path) {
  TFileStream stream(path, TFileStream::Mode::kOpenReadDenyWrite);
  std::string bytes(static_cast<std::size_t>(stream.Size()), '\0');
  stream.ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

std::string EncodeTrailer(const PayloadTrailer& trailer) {
  std::string bytes;
  bytes.reserve(kTrailerSize);
  PutLittleEndian(bytes, trailer.payload_size, 8);
  PutLittleEndian(bytes, trailer.crc32, 4);
  bytes += kTrailerSignature;
  return bytes;
}

std::optional<PayloadTrailer> DecodeTrailer(std::string_view bytes) {
  if (bytes.size() != kTrailerSize || bytes.substr(12) != kTrailerSignature) return std::nullopt;
  return PayloadTrailer{GetLittleEndian(bytes, 0, 8),
                        static_cast<std::uint32_t>(GetLittleEndian(bytes, 8, 4))};
}

std::uint64_t ExecutableImageEnd(std::string_view file, const std::string& file_name) {
  const HeaderReader headers(file, file_name);
  constexpr std::uint64_t kElfLittleEndian = 1;
  if (headers.StartsWith(0,
                         "\x7F"
                         "ELF") &&
      headers.Field(5, 1) == kElfLittleEndian) {
    return ElfImageEnd(headers);
  }
  if (headers.StartsWith(0, "MZ")) {
    const std::uint64_t signature_at = headers.Field(0x3C, 4);
    if (headers.StartsWith(signature_at, std::string_view("PE\0\0", 4))) {
      return PeImageEnd(headers, signature_at);
    }
  }
  throw EPayloadError(
      Format("\"%s\" is not an executable (ELF or PE) this tool knows", {file_name}));
}

std::string_view PayloadInAppendedData(std::string_view appended, const std::string& file_name) {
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
  const std::uint64_t image_end = ImageEndWithinFile(file, file_name);
  if (image_end == file.size()) return {};
  return PayloadInAppendedData(file.substr(static_cast<std::size_t>(image_end)), file_name);
}

void WriteBundle(const std::string& launcher, const std::string& payload,
                 const std::string& output) {
  const std::string launcher_bytes = ReadWholeFile(launcher);
  const std::uint64_t image_end = ImageEndWithinFile(launcher_bytes, launcher);
  const std::string payload_bytes = ReadWholeFile(payload);
  const std::string trailer =
      EncodeTrailer({payload_bytes.size(), Crc32Of(payload_bytes.data(), payload_bytes.size())});

  // Written beside the output and renamed over it: the launcher may be the
  // output itself, and a failure must leave the old file whole.
  const std::string pending = output + ".tmp";
  try {
    {
      TFileStream stream(pending, TFileStream::Mode::kCreate);
      stream.WriteBuffer(launcher_bytes.data(), static_cast<std::size_t>(image_end));
      stream.WriteBuffer(payload_bytes.data(), payload_bytes.size());
      stream.WriteBuffer(trailer.data(), trailer.size());
      stream.Close();
    }
    if (!platform::CopyPermissions(launcher, pending, PathEncoding::kSystemCodePage) ||
        !platform::ReplaceFile(pending, output, PathEncoding::kSystemCodePage)) {
      throw EFCreateError(Format("Unable to create file \"%s\"", {output}));
    }
  } catch (...) {
    platform::RemoveFile(pending, PathEncoding::kSystemCodePage);
    throw;
  }
}

}  // namespace orvane
