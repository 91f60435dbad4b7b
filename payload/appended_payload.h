// A payload appended to a built launcher, so that a new payload needs no
// compiler: `orvane-zip bundle` writes the launcher's executable as it was
// linked, then the payload archive, then a trailer; at start-up a launcher
// that finds such a payload behind its own executable registers it instead of
// the one built in.
//
// The trailer is the file's last 20 bytes, little-endian:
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

// The offset just past the last byte that the executable's headers account
// for (ELF: header, program and section headers, every segment and section
// with file contents; PE: headers, sections, the COFF symbol and string
// tables, the certificate table). The result may lie past the end of a file
// cut short. Raises EPayloadError when the file is neither a little-endian
// ELF nor a PE file, or when its headers themselves lie past its end.
std::uint64_t ExecutableImageEnd(std::string_view file, const std::string& file_name);

// The payload in the bytes behind the executable proper, which must be
// exactly the payload and its trailer. Raises EPayloadError when the trailer
// is missing or damaged, when it gives a length other than the bytes before
// it, or when the payload's CRC-32 is not the trailer's.
std::string_view PayloadInAppendedData(std::string_view appended, const std::string& file_name);

// The payload appended to an executable file; empty when nothing follows
// the executable proper. Raises EPayloadError as the two functions above,
// and when the file is shorter than its headers say.
std::string_view AppendedPayload(std::string_view file, const std::string& file_name);

// Writes `output` as the launcher's executable proper (whatever was appended
// to it is replaced), the payload and its trailer, with the launcher's
// permissions. The file is written under a temporary name beside `output`
// and put in place in one step; a failure leaves `output` as it was. Paths
// are in the system code page. Raises EPayloadError for a launcher that is
// no executable, and the stream errors of the files.
void WriteBundle(const std::string& launcher, const std::string& payload,
                 const std::string& output);

}  // namespace orvane
