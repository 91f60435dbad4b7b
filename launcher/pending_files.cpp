#include "launcher/pending_files.h"

#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/errors.h"
#include "platform/filesystem.h"
#include "platform/platform.h"
#include "zip/zip_format.h"

namespace orvane {

namespace {

constexpr std::size_t kRandomDigits = 8;
constexpr std::size_t kTokenDigits = 16;
constexpr std::string_view kPendingExtensions[] = {".tmp", ".tmp2"};

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// The check digits that prove a pending name was made by a launcher: a
// CRC-32 over the random digits and the target's name. A user's own file
// that merely looks like a pending one ("trad_dyn.pl.0123456789abcdef.tmp")
// fails it, but for a chance of one in four thousand million.
std::string CheckDigits(std::string_view random_digits, std::string_view target_name) {
  const std::string text =
      "orvane42 pending " + std::string(random_digits) + " " + std::string(target_name);
  return Hex8(~UpdateCrc32Block(0xFFFFFFFFU, text.data(), text.size()));
}

std::string RandomDigits() {
  // A fresh source per name: names are few, and no two runs may share one.
  std::random_device source;
  return Hex8(static_cast<std::uint32_t>(source()));
}

// True when the text is a token made for the target's name: random digits
// followed by their check digits.
bool IsLauncherToken(std::string_view text, std::string_view target_name) {
  if (!IsRandomSuffix(text)) return false;
  return text.substr(kRandomDigits) == CheckDigits(text.substr(0, kRandomDigits), target_name);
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
    if (rest.ends_with(extension) &&
        IsLauncherToken(rest.substr(0, rest.size() - extension.size()), target_name)) {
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
  const std::string random_digits = RandomDigits();
  return target + "." + random_digits +
         CheckDigits(random_digits, target.substr(NameStart(target))) +
         std::string(kPendingExtensions[0]);
}

bool IsRandomSuffix(std::string_view text) {
  return text.size() == kTokenDigits &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string RandomSuffix() {
  return RandomDigits() + RandomDigits();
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
      throw EFCreateError(Format("Unable to create file \"%s\"", {platform::DisplayPath(target)}));
    }
    platform::FlushFolderToDisk(target);
  } catch (...) {
    platform::RemoveFile(pending);
    throw;
  }
}

}  // namespace orvane
