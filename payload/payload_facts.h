// What the launcher needs to know of its payload beyond the bytes it holds:
// how much the two archives nested in it unpack to. Both lie inside
// compressed entries, so they are counted once, when the payload is built
// in or bundled, and carried with it, rather than inflated at every start
// for the free-space check of the set-up.
//
// The facts are a 48-byte record, little-endian:
//
//   offset  size  field
//   0       8     length of the payload they describe
//   8       4     CRC-32 of that payload
//   12      4     flags: 1 the run-time figures are known, 2 the default
//                 dictionary's are
//   16      8     bytes the run-time archive ("Yap.zip") unpacks to
//   24      8     files it holds
//   32      8     bytes the payload's default "dictheo.zip" unpacks to
//   40      8     files it holds
//
// A launcher carries two records, each in a frame of its own in its
// read-only data (payload/embed_payload.S.in): signature, record, end mark.
// The built-in frame ("ORVFCTSB") describes the built-in payload and is
// written at build time. The appended frame ("ORVFCTSA") is a slot, zero
// when built, that `orvane-zip bundle` fills in place for the payload it
// appends. The appended-payload trailer thus stays as it was: a launcher
// built before the facts existed still runs a bundle made now, and a bundle
// made by an orvane-zip from before (the slot left zero) still runs here,
// without the figures. A record counts only for the payload whose length
// and CRC-32 it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The files of an archive, as its central directory gives them.
struct UnpackedSize {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  bool operator==(const UnpackedSize&) const = default;
};

struct PayloadFacts {
  std::uint64_t payload_size = 0;
  std::uint32_t payload_crc32 = 0;
  std::optional<UnpackedSize> runtime;     // "Yap.zip"
  std::optional<UnpackedSize> dictionary;  // the payload's own "dictheo.zip"
  bool operator==(const PayloadFacts&) const = default;
};

inline constexpr std::size_t kFactsSize = 48;
inline constexpr std::string_view kBuiltInFactsSignature{"ORVFCTSB", 8};
inline constexpr std::string_view kAppendedFactsSignature{"ORVFCTSA", 8};
inline constexpr std::string_view kFactsEndSignature{"ORVFCEND", 8};
// The name under which the launcher registers the facts of the payload it
// runs, when it has them.
inline constexpr char kFactsResource[] = "orvanefacts";

std::string EncodeFacts(const PayloadFacts& facts);
// nullopt when the bytes are not 48, or are the zero slot no bundle filled.
std::optional<PayloadFacts> DecodeFacts(std::string_view record);

// One entry of a central directory.
struct ArchivedEntry {
  std::string name;
  std::uint64_t size = 0;  // uncompressed: the file's size once unpacked
  std::uint64_t compressed_size = 0;
  std::uint16_t method = 0;
  std::uint64_t local_header_offset = 0;
  [[nodiscard]] bool IsFolder() const { return name.ends_with('/') || name.ends_with('\\'); }
};

// Where the end record found in the last bytes of an archive places its
// central directory. The end record is looked for from the end back, past a
// comment of up to 65535 bytes.
struct DirectoryPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
};
// The last bytes of an archive that can hold the end record and a comment.
inline constexpr std::size_t kEndRecordSearch = 22 + 65535;
std::optional<DirectoryPlace> FindCentralDirectory(std::string_view tail);
// The entries of a central directory's bytes; nullopt when they do not
// parse as `entries` central headers.
std::optional<std::vector<ArchivedEntry>> ParseCentralDirectory(std::string_view directory,
                                                                std::uint64_t entries);
// Both, on a whole archive held in memory.
std::optional<std::vector<ArchivedEntry>> CentralDirectoryOf(std::string_view archive);

// The bytes and the number of the file entries (folders left out).
UnpackedSize SizeOfFiles(const std::vector<ArchivedEntry>& entries);

// The top-level entry of that name, ASCII letters compared without regard to
// case, as the launcher finds it.
const ArchivedEntry* FindTopLevelEntry(const std::vector<ArchivedEntry>& entries,
                                       std::string_view name);

// Counts the facts of a payload: inflates its nested archives once. A
// payload that is no readable archive, or a nested archive missing or
// unreadable, leaves those figures unknown: the check of the payload says
// what is wrong with it, not this.
PayloadFacts ComputePayloadFacts(std::string_view payload);

// The record in the one complete frame of that signature in the bytes;
// nullopt when there is none, or more than one.
std::optional<std::size_t> FindFactsFrame(std::string_view file, std::string_view signature);
std::optional<PayloadFacts> FactsInFrame(std::string_view file, std::string_view signature);
// Writes the facts into the appended-facts slot of an executable image;
// false when the image has no such slot (a launcher built before it).
bool PutAppendedFacts(std::string& image, const PayloadFacts& facts);

// "Yap.zip unpacks to N bytes in M files; dictheo.zip to ..." as
// check-payload prints it, or what is unknown.
std::string FactsText(const std::optional<PayloadFacts>& facts);

}  // namespace orvane
