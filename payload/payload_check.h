// The check a payload passes before it ships: the launcher could unpack it
// and start what it holds. The build runs it on the payload it embeds and
// `orvane-zip bundle` on the payload it appends, both through
// `orvane-zip check-payload`, so that a distributor learns of a bad payload on
// their own machine rather than from a user's error box. The check also
// takes a launcher file and checks the payload that launcher would run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "payload/payload_facts.h"

namespace orvane {

// The names the run sequence relies on, at the top level of the payload. The
// launcher finds them without regard to ASCII letter case, as the Windows
// file system does.
inline constexpr const char* kPayloadRequiredEntries[] = {"orvane.exe", "Yap.zip", "dictheo.zip"};
// The archives inside the payload that the launcher unpacks in turn.
inline constexpr const char* kPayloadNestedArchives[] = {"Yap.zip", "dictheo.zip"};

// Unpacks the payload as the launcher does, into a scratch folder in the
// temporary folder that goes again afterwards, and raises EPayloadError
// naming what is wrong: not an archive the zip reader unpacks (an archive
// comment, a damaged entry, an unsafe name, names a file system would merge
// or change ...), a required top-level entry missing, or a nested archive
// the reader refuses. The path is in the system
// code page.
void CheckPayload(const std::string& payload);

// Where the payload that a file holds comes from: the file is the payload
// archive itself, or a launcher that runs the payload appended to it or,
// with none appended, the one built into it.
enum class PayloadSource { kArchive, kAppended, kBuiltIn };

// "payload archive", "appended payload" or "built-in payload".
const char* PayloadSourceName(PayloadSource source);

// The payload a file holds, read from the file once. A launcher (an ELF or
// PE file) is read as it reads itself at start-up: an appended payload,
// signed or not, wins; otherwise the built-in one, which lies framed in the
// launcher's read-only data (payload/embed_payload.S.in). Raises
// EPayloadError for a damaged appended payload, and for an executable that
// carries no payload; the stream errors of the file.
class PayloadInFile {
 public:
  explicit PayloadInFile(const std::string& path);

  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] PayloadSource Source() const { return source_; }
  [[nodiscard]] std::string_view Bytes() const;
  [[nodiscard]] std::uint32_t Crc32() const;
  // What the payload unpacks to: counted for an archive; for a launcher, the
  // facts it carries for that very payload (nullopt when it carries none,
  // as a bundle made by an orvane-zip from before the facts).
  [[nodiscard]] std::optional<PayloadFacts> Facts() const;

 private:
  std::string path_;
  std::string file_;
  PayloadSource source_ = PayloadSource::kArchive;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

// CheckPayload on the payload the file holds; a launcher's payload is
// written into the scratch folder first.
void CheckPayload(const PayloadInFile& payload);

}  // namespace orvane
