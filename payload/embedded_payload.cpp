#include "payload/embedded_payload.h"

#include <memory>
#include <optional>

#include "payload/appended_payload.h"
#include "payload/payload_facts.h"
#include "payload/resource_registry.h"
#include "platform/executable_image.h"

// Defined by the assembler file that includes the payload archive.
extern "C" const char orvane_payload_begin[];
extern "C" const char orvane_payload_end[];
extern "C" const char orvane_builtin_facts[];
extern "C" const char orvane_appended_facts[];

namespace orvane {

namespace {

// The mapped executable that an appended payload is read from. It lives to
// program end, past the registry that refers to its bytes.
std::unique_ptr<platform::ExecutableImage>& MappedExecutable() {
  static std::unique_ptr<platform::ExecutableImage> image;
  return image;
}

// Registers the facts of the payload in use, when the record describes that
// very payload: a slot no bundle filled, or filled for another payload, is
// no figure of this one's.
void RegisterFacts(const char* record, std::string_view payload, std::uint32_t crc32) {
  const std::optional<PayloadFacts> facts = DecodeFacts({record, kFactsSize});
  if (!facts || facts->payload_size != payload.size() || facts->payload_crc32 != crc32) return;
  ResourceRegistry().Add(kFactsResource, "BIN", {std::string_view(record, kFactsSize)});
}

}  // namespace

std::string_view EmbeddedPayload() {
  return {orvane_payload_begin,
          static_cast<std::size_t>(orvane_payload_end - orvane_payload_begin)};
}

void RegisterPayload() {
  auto image = std::make_unique<platform::ExecutableImage>();
  const std::string_view appended = AppendedPayload(image->Bytes(), image->Path());
  if (appended.empty()) {
    ResourceRegistry().Add("orvaneprincipal", "ZIP", {EmbeddedPayload()});
    // Counted from this payload at build time: its CRC-32 is the record's.
    const std::optional<PayloadFacts> facts = DecodeFacts({orvane_builtin_facts, kFactsSize});
    if (facts) RegisterFacts(orvane_builtin_facts, EmbeddedPayload(), facts->payload_crc32);
    return;
  }
  MappedExecutable() = std::move(image);
  ResourceRegistry().Add("orvaneprincipal", "ZIP", {appended});
  // The trailer follows the payload; AppendedPayload checked its CRC-32.
  const std::optional<PayloadTrailer> trailer =
      DecodeTrailer({appended.data() + appended.size(), kTrailerSize});
  if (trailer) RegisterFacts(orvane_appended_facts, appended, trailer->crc32);
}

}  // namespace orvane
