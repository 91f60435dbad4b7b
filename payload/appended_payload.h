// A payload appended to a built launcher, so that a new payload needs no
// compiler: `orvane-zip bundle` writes the launcher's executable as it was
// linked, then the payload archive, then a trailer; at start-up a launcher
// that finds such a payload behind its own executable registers it instead of
// the one built in.
//
// The trailer is 20 bytes, little-endian:
//
//   offset  size  field
//   0       8     length of the payload in bytes
//   8       4     CRC-32 of the payload (the zip format's CRC-32)
//   12      8     signature "ORVPAYL1"
//
// The payload starts where the executable proper ends, and the trailer
// follows it directly. Where the executable proper ends is taken from its own
// headers (ELF or PE), so every byte behind it must belong to an appended
// payload: a bundled file cut short anywhere, or with a damaged trailer, is
// reported as damaged, never mistaken for a launcher without one.
//
// A signed Windows launcher. An Authenticode signer (osslsigncode, signtool)
// appends its certificate table to the file as it finds it, after zero bytes
// that align the table to 8 bytes, and points the PE certificate directory at
// it. So a bundled file signed afterwards is laid out as
//
//   executable proper | payload | trailer | 0 to 7 zero bytes | certificate table
//
// and the launcher finds the trailer just before the table. The table is the
// one thing allowed behind the trailer, and only where the certificate
// directory points: it must end the file, lie behind the executable proper,
// and the bytes between the trailer and it must be that padding, fewer than
// 8 zero bytes. Anything else is reported as damaged.
//
// Signing covers the payload, so bundling a signed launcher breaks its
// signature: `bundle` drops the table, clears the certificate directory entry
// and makes the PE checksum true again, and the bundled file is unsigned, to
// be signed by the distributor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace orvane {

// An executable, an appended payload or a payload archive the launcher could
// not use.
ORVANE_EXCEPTION_CLASS(EPayloadError, Exception);

inline constexpr std::size_t kTrailerSize = 20;
inline constexpr std::string_view kTrailerSignature{"ORVPAYL1", 8};

struct PayloadTrailer {
  std::uint64_t payload_size = 0;
  std::uint32_t crc32 = 0;
};

// The 20 bytes of the trailer.
std::string EncodeTrailer(const PayloadTrailer& trailer);
// The trailer in 20 bytes; nothing when they are not 20 or do not end in the
// signature.
std::optional<PayloadTrailer> DecodeTrailer(std::string_view bytes);

// Where a PE file's certificate table (its Authenticode signature) lies, as
// its certificate directory entry gives it.
struct CertificateTable {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// What the headers of an executable say about the file's layout.
struct ExecutableLayout {
  // The offset just past the last byte of the executable proper (ELF:
  // header, program and section headers, every segment and section with file
  // contents; PE: headers, sections, the COFF symbol and string tables). It
  // may lie past the end of a file cut short.
  std::uint64_t image_end = 0;
  // PE only: the certificate table, when the directory entry is not empty,
  // and the file offsets of that entry and of the optional header's CheckSum.
  std::optional<CertificateTable> certificate_table;
  std::optional<std::uint64_t> certificate_entry_at;
  std::optional<std::uint64_t> checksum_at;
};

// True when the bytes begin as an executable this code reads (ELF or PE).
bool LooksLikeExecutable(std::string_view file);

// Raises EPayloadError when the file is neither a little-endian ELF nor a PE
// file, or when its headers themselves lie past its end.
ExecutableLayout ReadExecutableLayout(std::string_view file, const std::string& file_name);

// ReadExecutableLayout(...).image_end.
std::uint64_t ExecutableImageEnd(std::string_view file, const std::string& file_name);

// The payload in the bytes behind the executable proper, which must be
// exactly the payload and its trailer. Raises EPayloadError when the trailer
// is missing or damaged, when it gives a length other than the bytes before
// it, or when the payload's CRC-32 is not the trailer's.
std::string_view PayloadInAppendedData(std::string_view appended, const std::string& file_name);

// The payload appended to an executable file, signed or not; empty when
// nothing but a signer's padding and certificate table follows the
// executable proper. Raises EPayloadError as the functions above, when the
// file is shorter than its headers say, and when a certificate table is not
// where a signer puts it.
std::string_view AppendedPayload(std::string_view file, const std::string& file_name);

// The PE checksum of a file: its 16-bit words summed with end-around carry,
// the CheckSum field at `checksum_at` counting as zero, plus the file's length.
std::uint32_t PeChecksum(std::string_view file, std::uint64_t checksum_at);

struct BundleOutcome {
  // The launcher was signed; the bundled file is not (see above).
  bool signature_removed = false;
};

// Writes `output` as the launcher's executable proper (whatever was appended
// to it, and its signature, are dropped), the payload and its trailer, with
// the launcher's permissions. The payload's facts (payload_facts.h) go into
// the launcher's slot for them, when it has one. A PE checksum the launcher carries is made true
// for the output. The file is written under a temporary name beside `output`
// and put in place in one step; a failure leaves `output` as it was. Paths
// are in the system code page. Raises EPayloadError for a launcher that is
// no executable, and the stream errors of the files.
BundleOutcome WriteBundle(const std::string& launcher, const std::string& payload,
                          const std::string& output);

// The whole file, read with read sharing: the launcher being bundled or
// checked may be running meanwhile, and must still start while it is read.
std::string ReadWholeFile(const std::string& path);

}  // namespace orvane
