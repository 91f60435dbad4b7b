// Win32-specific implementation detail of the platform layer: it must contain
// only Win32-specific code.
//
// Text at the boundary with the system: the launcher's and the zip
// library's UTF-8 becomes the UTF-16 of the wide-character calls and back,
// and archive entry names are read and written in the system's ANSI code
// page. Every conversion of the Win32 files goes
// through here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvane::platform::win32 {

// UTF-8 to UTF-16 for the wide-character calls. Paths reach the system
// unchanged otherwise: separators and letter case are the system's business.
std::wstring Widen(std::string_view utf8);

// UTF-16 from the system to UTF-8.
std::string Narrow(std::wstring_view utf16);

// UTF-8 to the given code page: each invalid UTF-8 sequence becomes "?", and
// a character the code page lacks becomes the code page's default character
// (no best-fit look-alikes: "A" for "Ā" would name another file).
std::string Utf8ToCodePage(std::string_view utf8, unsigned code_page);

// The ANSI code page of the system, as its locale gives it: the one in
// which archives written on this system without the UTF-8 flag store their
// names, whatever code page this process runs with.
unsigned SystemAnsiCodePage();

// FileNameOfArchiveName and ArchiveNameOfFileName for a given ANSI code page.
std::string FileNameOfArchiveName(const ArchiveName& name, unsigned code_page);
ArchiveName ArchiveNameOfFileName(std::string_view file_name, unsigned code_page);

// A path for the wide-character calls, from a launcher path or a zip
// library path (both UTF-8). A path too long for the plain calls (which stop short of 260
// characters, and 248 for a folder) is given in the absolute "\\?\" form,
// which the wide calls take up to 32767 characters: what the launcher makes
// beside a user's file whose own name fits never fails on its length.
std::wstring SystemPath(std::string_view path, PathEncoding encoding);

// The absolute "\\?\" form of a wide path: backslashes only, separators
// folded, "." and ".." resolved; a network path becomes "\\?\UNC\...".
std::wstring LongForm(const std::wstring& path);

}  // namespace orvane::platform::win32
