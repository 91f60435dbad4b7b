#include "payload/embedded_payload.h"

#include <memory>

#include "payload/appended_payload.h"
#include "payload/resource_registry.h"
#include "platform/executable_image.h"

// Defined by the assembler file that includes the payload archive.
extern "C" const char orvane_payload_begin[];
extern "C" const char orvane_payload_end[];

namespace orvane {

namespace {

// The mapped executable that an appended payload is read from. It lives to
// program end, past the registry that refers to its bytes.
std::unique_ptr<platform::ExecutableImage>& MappedExecutable() {
  static std::unique_ptr<platform::ExecutableImage> image;
  return image;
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
    return;
  }
  MappedExecutable() = std::move(image);
  ResourceRegistry().Add("orvaneprincipal", "ZIP", {appended});
}

}  // namespace orvane
