// The payload archive carried inside the launcher's executable.
#pragma once

#include <string_view>

namespace orvane {

// The payload's bytes where they lie in the executable image.
std::string_view EmbeddedPayload();

// Start-up step: registers the payload as "orvaneprincipal" of type "ZIP",
// as one piece, so that the registry refers to the bytes unchanged where they
// lie. A payload appended to the executable file (appended_payload.h) is
// registered instead of the built-in one, straight from the mapped file.
// The facts of the payload registered (payload_facts.h) are registered
// beside it as "orvanefacts", when the launcher carries them for it.
// Raises EPayloadError when something is appended but is no intact payload,
// and EFOpenError when the executable file cannot be mapped.
void RegisterPayload();

}  // namespace orvane
