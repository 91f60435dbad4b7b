#include "payload/payload_check.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "payload/appended_payload.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "zip/unzipper.h"

namespace orvane {

namespace {

// A folder of our own in the temporary folder, removed with everything in it
// when the check ends, however it ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    const std::string base = platform::TempFolder() + "orvane-payload-check-";
    // Creating the folder is the test that nobody else has it: two checks at
    // once take two numbers.
    for (int n = 0; n < kAttempts; ++n) {
      const std::string candidate = base + std::to_string(n);
      if (platform::CreateOneFolder(candidate)) {
        path_ = candidate + "/";
        return;
      }
    }
    throw EFCreateError(Format("Unable to create file \"%s\"", {base + "0"}));
  }
  ~ScratchFolder() { platform::RemoveFolderTree(path_, false); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder as the zip library takes paths.
  [[nodiscard]] std::string ZipPath() const { return platform::Utf8ToSystemCodePage(path_); }

 private:
  static constexpr int kAttempts = 1000;
  std::string path_;  // UTF-8, as the file services take it
};

bool IsTopLevel(const std::string& name) {
  return name.find_first_of("/\\") == std::string::npos;
}

// The payload's top-level entry names, in directory order.
std::vector<std::string> TopLevelNames(const std::string& payload) {
  TUnZipper reader;
  reader.SetInputFileName(payload);
  try {
    reader.ReadDirectory();
  } catch (const Exception& failure) {
    throw EPayloadError(
        Format("The payload \"%s\" is not a zip archive the launcher can read: %s: %s",
               {payload, failure.ClassName(), failure.Message()}));
  }
  std::vector<std::string> names;
  for (int i = 0; i < reader.Entries().Count(); ++i) {
    const std::string& name = reader.Entries().Items(i).ArchiveFileName();
    if (IsTopLevel(name)) names.push_back(name);
  }
  return names;
}

char FoldAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The stored spelling of a required name, matched as the launcher finds it.
const std::string* FindEntry(const std::vector<std::string>& names, std::string_view wanted) {
  for (const std::string& name : names) {
    if (std::ranges::equal(name, wanted, {}, FoldAsciiLetter, FoldAsciiLetter)) return &name;
  }
  return nullptr;
}

void RequireEntries(const std::string& payload, const std::vector<std::string>& names) {
  std::string missing;
  for (const char* wanted : kPayloadRequiredEntries) {
    if (FindEntry(names, wanted) != nullptr) continue;
    missing += missing.empty() ? "" : ", ";
    missing += std::string("\"") + wanted + "\"";
  }
  if (!missing.empty()) {
    throw EPayloadError(
        Format("The payload \"%s\" lacks the top-level entries the launcher needs: %s",
               {payload, missing}));
  }
}

// Unpacks an archive into a folder as the launcher does; `what` names the
// archive in the message of a failure.
void Unpack(const std::string& archive, const std::string& folder, const std::string& what) {
  TUnZipper reader;
  reader.SetInputFileName(archive);
  reader.SetOutputFolder(folder);
  try {
    reader.ExtractAll();
  } catch (const Exception& failure) {
    throw EPayloadError(Format("%s cannot be unpacked by the launcher: %s: %s",
                               {what, failure.ClassName(), failure.Message()}));
  }
}

}  // namespace

void CheckPayload(const std::string& payload) {
  const std::vector<std::string> names = TopLevelNames(payload);
  RequireEntries(payload, names);
  const ScratchFolder scratch;
  const std::string folder = scratch.ZipPath();
  Unpack(payload, folder, Format("The payload \"%s\"", {payload}));
  for (const char* nested : kPayloadNestedArchives) {
    const std::string& stored = *FindEntry(names, nested);
    Unpack(folder + stored, folder + stored + ".unpacked/",
           Format("The \"%s\" inside the payload \"%s\"", {stored, payload}));
  }
}

}  // namespace orvane
