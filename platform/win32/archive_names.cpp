// The Win32 implementation of the names files get from zip archive entries,
// and back. It must contain only Win32-specific code.
//
// An archive written on Windows without the UTF-8 flag holds its names in
// the ANSI code page of the system that wrote it: every launcher before this
// one wrote its users' dictionaries so. That code page is the one the
// system's locale gives, not the process's: the launcher's manifest makes
// UTF-8 the process's ANSI code page, and reading the stored bytes as UTF-8
// is what turned "Café" into "Caf\uFFFD".

#include "platform/platform.h"
#include "platform/unicode.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform {

namespace win32 {

unsigned SystemAnsiCodePage() {
  DWORD code_page = 0;
  const int got =
      ::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&code_page), sizeof code_page / sizeof(WCHAR));
  // A locale without an ANSI code page (one written only in Unicode) has
  // none to give: its names can only have been stored as UTF-8.
  if (got == 0 || code_page == 0) return CP_UTF8;
  return code_page;
}

namespace {

// The text of the bytes in the code page; nullopt when a byte sequence is
// no character there. Bytes the code page leaves undefined but Windows maps
// (0x81 of code page 1252 becomes U+0081, and back) count as characters.
std::optional<std::wstring> DecodeCodePage(std::string_view bytes, unsigned code_page) {
  if (bytes.empty()) return std::wstring();
  const int size = static_cast<int>(bytes.size());
  const int length =
      ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  if (::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data(),
                            length) != length) {
    return std::nullopt;
  }
  return out;
}

// The bytes of the text in the code page; nullopt when a character has none
// there (no best-fit look-alike and no default character stands in).
std::optional<std::string> EncodeCodePage(const std::wstring& text, unsigned code_page) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  BOOL used_default = FALSE;
  const int length = ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(), size,
                                           nullptr, 0, nullptr, &used_default);
  if (length <= 0 || used_default != FALSE) return std::nullopt;
  std::string out(static_cast<std::size_t>(length), '\0');
  if (::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(), size, out.data(), length,
                            nullptr, &used_default) != length ||
      used_default != FALSE) {
    return std::nullopt;
  }
  // Only a character that comes back as itself has bytes of its own.
  if (DecodeCodePage(out, code_page) != text) return std::nullopt;
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::u32string code_points;
  for (const char c : bytes) code_points += static_cast<char32_t>(static_cast<unsigned char>(c));
  return CodePointsToUtf8(code_points);
}

}  // namespace

std::string FileNameOfArchiveName(const ArchiveName& name, unsigned code_page) {
  const std::string& bytes = name.bytes;
  if (IsAscii(bytes) || IsValidUtf8(bytes)) return bytes;
  if (code_page != CP_UTF8) {
    if (const std::optional<std::wstring> text = DecodeCodePage(bytes, code_page)) {
      return Narrow(*text);
    }
  }
  return Latin1ToUtf8(bytes);
}

ArchiveName ArchiveNameOfFileName(std::string_view file_name, unsigned code_page) {
  if (IsAscii(file_name)) return {std::string(file_name), false};
  if (code_page != CP_UTF8) {
    const std::optional<std::string> bytes = EncodeCodePage(Widen(file_name), code_page);
    // Bytes that read as UTF-8 would be read back as another name.
    if (bytes && !IsValidUtf8(*bytes)) return {*bytes, false};
  }
  return {std::string(file_name), true};
}

}  // namespace win32

std::string FileNameOfArchiveName(const ArchiveName& name) {
  return win32::FileNameOfArchiveName(name, win32::SystemAnsiCodePage());
}

ArchiveName ArchiveNameOfFileName(std::string_view file_name) {
  return win32::ArchiveNameOfFileName(file_name, win32::SystemAnsiCodePage());
}

}  // namespace orvane::platform
