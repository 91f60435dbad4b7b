// The names that entries of an archive get as files, and the names a file
// system would merge with another or change on the way in or out.
//
// A Windows file system takes "16B.orvfg" and "16b.orvfg" for one file,
// drops a trailing dot or space, turns "CON" into a device and refuses
// some characters outright: unpacked there, such entries lose their data or
// come back under another name. The launcher refuses an archive with such
// names before it writes anything, on every system alike, so that a
// dictionary behaves the same wherever it is unpacked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace orvane {

// An entry whose name would not come back as it went in.
struct NameChange {
  std::string name;    // the name as a file gets it (FileNameOfArchiveName)
  std::string reason;  // in words: "differs from "16B.orvfg" only in letter case"
};

// The entries of an archive (in directory order; a folder entry ends in
// "/") whose names a file system would merge or change: names that differ
// only in letter case (as NTFS folds them), or not at all; a folder name
// ending in a dot or a space, or empty, or "."; a device name of Windows
// (CON, NUL, COM1 ...); a character Windows refuses in names; a name longer
// than the 255 bytes an archive entry of this library may carry; a name that
// is a file and a folder at once. Folder entries and the folders that file
// names imply count alike.
std::vector<NameChange> NamesThatWouldChange(const std::vector<platform::ArchiveName>& names);

// "name" (reason), "name" (reason) ... for a message, at most `limit` of
// them, and how many more there are.
std::string DescribeNameChanges(const std::vector<NameChange>& changes, std::size_t limit = 5);

// The name in upper case as NTFS compares names (each UTF-16 unit of the
// Basic Multilingual Plane mapped to its simple upper case); bytes that are
// not UTF-8 stay as they are.
std::string FoldCaseAsNtfs(std::string_view name);

}  // namespace orvane
