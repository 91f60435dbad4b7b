#include "launcher/pending_files.h"

#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/errors.h"
#include "platform/filesystem.h"
#include "platform/platform.h"

namespace orvane {

namespace {

constexpr std::size_t kTokenDigits = 16;
constexpr std::string_view kPendingExtensions[] = {".tmp", ".tmp2"};

std::string RandomToken() {
  // A fresh source per name: names are few, and no two runs may share one.
  std::random_device source;
  const std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  char text[kTokenDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

bool IsHexDigits(std::string_view text) {
  return text.size() == kTokenDigits &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// True when the name is the target's name, a point, the token and one of
// the pending extensions.
bool IsPendingName(std::string_view name, std::string_view target_name) {
  if (!name.starts_with(target_name) || name.size() <= target_name.size() + 1 ||
      name[target_name.size()] != '.') {
    return false;
  }
  const std::string_view rest = name.substr(target_name.size() + 1);
  for (const std::string_view extension : kPendingExtensions) {
    if (rest.ends_with(extension) && IsHexDigits(rest.substr(0, rest.size() - extension.size()))) {
      return true;
    }
  }
  return false;
}

std::size_t NameStart(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? 0 : cut + 1;
}

}  // namespace

std::string PendingFileName(const std::string& target) {
  return target + "." + RandomToken() + std::string(kPendingExtensions[0]);
}

void RemoveLeftoverPendingFiles(const std::string& target) {
  const std::string folder = target.substr(0, NameStart(target));
  const std::string name = target.substr(NameStart(target));
  platform::FolderListing listing(target + ".*", platform::kAttrAny & ~platform::kAttrFolder);
  platform::FolderEntry entry;
  while (listing.Next(entry)) {
    if (IsPendingName(entry.name, name)) platform::RemoveFile(folder + entry.name);
  }
}

void ReplaceWithCopy(const std::string& source, const std::string& target) {
  const std::string pending = PendingFileName(target);
  try {
    platform::CopyFileToNew(source, pending);
    platform::FlushFileToDisk(pending);
    if (!platform::ReplaceFile(pending, target)) {
      throw EFCreateError(Format("Unable to create file \"%s\"", {target}));
    }
    platform::FlushFolderToDisk(target);
  } catch (...) {
    platform::RemoveFile(pending);
    throw;
  }
}

}  // namespace orvane
