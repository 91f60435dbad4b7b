#include "payload/payload_check.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "payload/appended_payload.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "zip/stream.h"
#include "zip/unzipper.h"
#include "zip/zip_format.h"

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
std::vector<std::string> TopLevelNames(const std::string& path, const std::string& payload) {
  TUnZipper reader;
  reader.SetInputFileName(path);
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

// Unpacks an archive into a folder as the launcher does, refusing names a
// file system would merge or change; `what` names the archive in the
// message of a failure.
void Unpack(const std::string& archive, const std::string& folder, const std::string& what) {
  TUnZipper reader;
  reader.SetInputFileName(archive);
  reader.SetOutputFolder(folder);
  reader.SetExactNames(true);
  try {
    reader.ExtractAll();
  } catch (const Exception& failure) {
    throw EPayloadError(Format("%s cannot be unpacked by the launcher: %s: %s",
                               {what, failure.ClassName(), failure.Message()}));
  }
}

// Checks the archive at `path`; `name` is the payload's name in messages.
void CheckArchive(const std::string& path, const std::string& name, const ScratchFolder& scratch) {
  const std::vector<std::string> names = TopLevelNames(path, name);
  RequireEntries(name, names);
  const std::string folder = scratch.ZipPath() + "unpacked/";
  Unpack(path, folder, Format("The payload \"%s\"", {name}));
  for (const char* nested : kPayloadNestedArchives) {
    const std::string& stored = *FindEntry(names, nested);
    Unpack(folder + stored, folder + stored + ".unpacked/",
           Format("The \"%s\" inside the payload \"%s\"", {stored, name}));
  }
}

// The frame around a built-in payload, as payload/embed_payload.S.in lays it
// out: signature, 4-byte length, the archive, end signature.
constexpr std::string_view kBuiltInSignature{"ORVBUILT", 8};
constexpr std::string_view kBuiltInEndSignature{"ORVBUEND", 8};
constexpr std::size_t kBuiltInLengthSize = 4;

struct Span {
  std::size_t offset = 0;
  std::size_t size = 0;
};

// The first complete frame in the file. A signature alone proves nothing
// (the bytes may occur by chance); the length must lead to the end mark.
std::optional<Span> FindBuiltInPayload(std::string_view file) {
  const std::size_t header = kBuiltInSignature.size() + kBuiltInLengthSize;
  for (std::size_t at = file.find(kBuiltInSignature); at != std::string_view::npos;
       at = file.find(kBuiltInSignature, at + 1)) {
    if (file.size() - at < header) break;
    std::size_t size = 0;
    for (std::size_t i = kBuiltInLengthSize; i-- > 0;) {
      size = (size << 8) | static_cast<std::uint8_t>(file[at + kBuiltInSignature.size() + i]);
    }
    const std::size_t begin = at + header;
    if (file.size() - begin < size || file.size() - begin - size < kBuiltInEndSignature.size()) {
      continue;
    }
    if (file.substr(begin + size, kBuiltInEndSignature.size()) == kBuiltInEndSignature) {
      return Span{begin, size};
    }
  }
  return std::nullopt;
}

}  // namespace

void CheckPayload(const std::string& payload) {
  const ScratchFolder scratch;
  CheckArchive(payload, payload, scratch);
}

const char* PayloadSourceName(PayloadSource source) {
  switch (source) {
    case PayloadSource::kArchive:
      return "payload archive";
    case PayloadSource::kAppended:
      return "appended payload";
    case PayloadSource::kBuiltIn:
      return "built-in payload";
  }
  return "payload";
}

PayloadInFile::PayloadInFile(const std::string& path) : path_(path), file_(ReadWholeFile(path)) {
  size_ = file_.size();
  if (!LooksLikeExecutable(file_)) return;
  const std::string_view appended = AppendedPayload(file_, path_);
  if (!appended.empty()) {
    source_ = PayloadSource::kAppended;
    offset_ = static_cast<std::size_t>(appended.data() - file_.data());
    size_ = appended.size();
    return;
  }
  const std::optional<Span> built_in = FindBuiltInPayload(file_);
  if (!built_in) {
    throw EPayloadError(
        Format("The executable \"%s\" carries no payload, neither appended nor built in", {path_}));
  }
  source_ = PayloadSource::kBuiltIn;
  offset_ = built_in->offset;
  size_ = built_in->size;
}

std::string_view PayloadInFile::Bytes() const {
  return std::string_view(file_).substr(offset_, size_);
}

std::uint32_t PayloadInFile::Crc32() const {
  const std::string_view bytes = Bytes();
  return Crc32Of(bytes.data(), bytes.size());
}

std::optional<PayloadFacts> PayloadInFile::Facts() const {
  if (source_ == PayloadSource::kArchive) return ComputePayloadFacts(Bytes());
  // The frames lie in the executable proper: before an appended payload, and
  // behind a built-in one in the same read-only data.
  const std::string_view file(file_);
  const std::optional<PayloadFacts> facts =
      source_ == PayloadSource::kAppended
          ? FactsInFrame(file.substr(0, offset_), kAppendedFactsSignature)
          : FactsInFrame(file.substr(offset_ + size_), kBuiltInFactsSignature);
  if (!facts || facts->payload_size != size_ || facts->payload_crc32 != Crc32()) {
    return std::nullopt;
  }
  return facts;
}

void CheckPayload(const PayloadInFile& payload) {
  if (payload.Source() == PayloadSource::kArchive) {
    CheckPayload(payload.Path());
    return;
  }
  const ScratchFolder scratch;
  const std::string archive = scratch.ZipPath() + "payload.zip";
  {
    TFileStream stream(archive, TFileStream::Mode::kCreate);
    stream.WriteBuffer(payload.Bytes().data(), payload.Bytes().size());
    stream.Close();
  }
  CheckArchive(archive, payload.Path(), scratch);
}

}  // namespace orvane
