/*
 * Maps each zipmsg key to its English message pattern and builds EZipError messages from it.
 * ZipMessageText looks a key up, ZipMessage formats the pattern with the caller's arguments, and
 * RaiseZipError throws the result, so every reported zip failure comes from this table.
 */
#include "zip/zip_errors.h"

#include <array>
#include <utility>

namespace orvane {

namespace {

using Registered = std::pair<std::string_view, std::string_view>;

// The %s and %d placeholders are filled in by Format in the order of the arguments given to
// ZipMessage.
constexpr std::array kMessages{
    Registered{zipmsg::kFileChange, "Changing output file name is not allowed while (un)zipping"},
    Registered{zipmsg::kCorruptZip, "Corrupt ZIP file %s"},
    Registered{zipmsg::kUnsupportedCompressionFormat, "Unsupported compression format %d"},
    Registered{zipmsg::kMissingFileName, "Missing filename in entry %d"},
    Registered{zipmsg::kMissingArchiveName, "Missing archive filename in streamed entry %d"},
    Registered{zipmsg::kFileDoesNotExist, "File \"%s\" does not exist."},
    Registered{zipmsg::kCrcMismatch, "CRC-32 mismatch in entry \"%s\""},
    Registered{zipmsg::kSizeMismatch, "Size mismatch in entry \"%s\": %d bytes expected"},
    Registered{zipmsg::kUnsafeName, "Unsafe file name in entry \"%s\""},
    Registered{zipmsg::kChangedNames, "Names in %s that a file system would merge or change: %s"},
    Registered{zipmsg::kNameMismatch,
               "Entry \"%s\" is named otherwise in its local header: \"%s\""},
    Registered{zipmsg::kOverlappedEntries,
               "Entry \"%s\" overlaps another entry or the central directory"},
    Registered{zipmsg::kEntryOutsideArchive, "Entry \"%s\" lies outside the archive"},
    Registered{zipmsg::kUnsupportedZip64, "Unsupported ZIP64 archive %s"},
    Registered{zipmsg::kTooManyEntries, "Too many entries for a ZIP file: %d (at most 65535)"},
    Registered{zipmsg::kTooLarge, "Entry \"%s\" does not fit in a ZIP file (2 GB limit)"},
};

}  // namespace

std::string_view ZipMessageText(std::string_view key) {
  // Linear search over the keys; the table is small and is only read when a message is built.
  for (const auto& [registered_key, text] : kMessages) {
    if (registered_key == key) return text;
  }
  // An unregistered key is returned as its own text, so a message is still produced, with the key
  // itself as the pattern.
  return key;
}

std::string ZipMessage(std::string_view key, std::initializer_list<FormatArg> args) {
  return Format(ZipMessageText(key), args);
}

// Declared noreturn: every path ends in the throw of an EZipError carrying the formatted message.
void RaiseZipError(std::string_view key, std::initializer_list<FormatArg> args) {
  throw EZipError(ZipMessage(key, args));
}

}  // namespace orvane
