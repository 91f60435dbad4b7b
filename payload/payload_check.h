// The check a payload passes before it ships: the launcher could unpack it
// and start what it holds. The build runs it on the payload it embeds and
// `orvane-zip bundle` on the payload it appends, both through
// `orvane-zip check-payload`, so that a distributor learns of a bad payload on
// their own machine rather than from a user's error box.
#pragma once

#include <string>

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
// comment, a damaged entry, an unsafe name ...), a required top-level entry
// missing, or a nested archive the reader refuses. The path is in the system
// code page.
void CheckPayload(const std::string& payload);

}  // namespace orvane
