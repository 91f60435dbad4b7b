// The zip library's failures and its message table.
//
// Messages are registered under keys made of the library's name, a point and
// the message's name ("myzipper2.serrcorruptzip"), and every EZipError is
// formatted from the registered text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace orvane {

ORVANE_EXCEPTION_CLASS(EZipError, Exception);
// Names a file system would merge or change, refused with exact names; an
// EZipError as every failure report names it.
class EZipNamesError : public EZipError {
 public:
  using EZipError::EZipError;
};
// zlib failures are stream errors.
ORVANE_EXCEPTION_CLASS(EZlibError, EStreamError);
ORVANE_EXCEPTION_CLASS(ECompressionError, EZlibError);
ORVANE_EXCEPTION_CLASS(EDecompressionError, EZlibError);

namespace zipmsg {
inline constexpr std::string_view kFileChange = "myzipper2.serrfilechange";
inline constexpr std::string_view kCorruptZip = "myzipper2.serrcorruptzip";
inline constexpr std::string_view kUnsupportedCompressionFormat =
    "myzipper2.serrunsupportedcompressionformat";
inline constexpr std::string_view kMissingFileName = "myzipper2.serrmissingfilename";
inline constexpr std::string_view kMissingArchiveName = "myzipper2.serrmissingarchivename";
inline constexpr std::string_view kFileDoesNotExist = "myzipper2.serrfiledoesnotexist";
// The reader checks what it writes against the entry's CRC-32 and size.
inline constexpr std::string_view kCrcMismatch = "myzipper2.serrcrcmismatch";
inline constexpr std::string_view kSizeMismatch = "myzipper2.serrsizemismatch";
// The reader refuses names that would leave the output folder.
inline constexpr std::string_view kUnsafeName = "myzipper2.serrunsafename";
// With exact names, the reader refuses names a file system would merge or
// change, and entries whose local header names them otherwise than the
// central directory.
inline constexpr std::string_view kChangedNames = "myzipper2.serrchangednames";
inline constexpr std::string_view kNameMismatch = "myzipper2.serrnamemismatch";
// The reader refuses entries whose records share bytes or leave the archive,
// and archives that need the 64-bit extensions.
inline constexpr std::string_view kOverlappedEntries = "myzipper2.serroverlappedentries";
inline constexpr std::string_view kEntryOutsideArchive = "myzipper2.serrentryoutsidearchive";
inline constexpr std::string_view kUnsupportedZip64 = "myzipper2.serrunsupportedzip64";
// The writer refuses what the format cannot hold.
inline constexpr std::string_view kTooManyEntries = "myzipper2.serrtoomanyentries";
inline constexpr std::string_view kTooLarge = "myzipper2.serrtoolarge";
}  // namespace zipmsg

// The text registered under a key; the key itself when none is registered.
std::string_view ZipMessageText(std::string_view key);

// Formats the message registered under key with the arguments.
std::string ZipMessage(std::string_view key, std::initializer_list<FormatArg> args = {});

[[noreturn]] void RaiseZipError(std::string_view key, std::initializer_list<FormatArg> args = {});

}  // namespace orvane
