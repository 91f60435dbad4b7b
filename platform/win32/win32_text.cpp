// The Win32 implementation of the text conversions at the system boundary.
// It must contain only Win32-specific code.

#include "platform/win32/win32_text.h"

#include <climits>

#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/unicode.h"
#include "platform/win32/windows_api.h"

namespace orvane::platform::win32 {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) {
    throw EConvertError(Format("Text of %d bytes is too long to convert", {size}));
  }
  return static_cast<int>(size);
}

// WideCharToMultiByte into a string sized by a first, measuring call; false
// when the system refuses the conversion.
bool EncodeWide(std::wstring_view text, UINT code_page, DWORD flags, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  const int length = CheckedLength(text.size());
  const int needed =
      ::WideCharToMultiByte(code_page, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  out.resize(static_cast<std::size_t>(needed));
  return ::WideCharToMultiByte(code_page, flags, text.data(), length, out.data(), needed, nullptr,
                               nullptr) == needed;
}

}  // namespace

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = CheckedLength(utf8.size());
  // Without MB_ERR_INVALID_CHARS an invalid sequence becomes U+FFFD, which no
  // existing file's name holds.
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, out.data(), needed);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  std::string out;
  EncodeWide(utf16, CP_UTF8, 0, out);
  return out;
}

std::string Utf8ToCodePage(std::string_view utf8, unsigned code_page) {
  // The portable decoder, not MultiByteToWideChar: an invalid sequence must
  // become "?", as it does on every platform, not U+FFFD.
  const std::u16string decoded = Utf8ToUtf16(utf8);
  const std::wstring_view wide(reinterpret_cast<const wchar_t*>(decoded.data()), decoded.size());
  std::string out;
  if (EncodeWide(wide, code_page, WC_NO_BEST_FIT_CHARS, out)) return out;
  // UTF-8 (the active code page under a UTF-8 manifest), GB18030, UTF-7 and
  // a few others take no flags; they have no best-fit mapping to turn off.
  if (::GetLastError() == ERROR_INVALID_FLAGS && EncodeWide(wide, code_page, 0, out)) return out;
  const int code = static_cast<int>(::GetLastError());
  throw EConvertError(
      Format("Cannot convert text to code page %d : %s", {code_page, SystemErrorText(code)}));
}

namespace {

// Longer paths than this take the long form: the plain calls on a folder
// stop at 248 characters (MAX_PATH less room for an 8.3 name).
constexpr std::size_t kShortPathLimit = 247;

// Runs of separators folded into one "\\", a leading pair kept: the long
// form takes no empty name.
std::wstring FoldSeparators(const std::wstring& path) {
  std::wstring out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool separator = path[i] == L'\\' || path[i] == L'/';
    if (separator && i > 1 && !out.empty() && out.back() == L'\\') continue;
    out += separator ? L'\\' : path[i];
  }
  return out;
}

}  // namespace

std::wstring LongForm(const std::wstring& path) {
  if (path.starts_with(L"\\\\?\\")) return path;
  const std::wstring folded = FoldSeparators(path);
  const DWORD needed = ::GetFullPathNameW(folded.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  full.resize(::GetFullPathNameW(folded.c_str(), needed, full.data(), nullptr));
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring SystemPath(std::string_view path, PathEncoding encoding) {
  // The zip library's paths are UTF-8 too: the launcher's manifest makes
  // UTF-8 the ANSI code page, and where a system does not honour it the
  // library still takes UTF-8, so that no path loses a character.
  static_cast<void>(encoding);
  std::wstring wide = Widen(path);
  return wide.size() > kShortPathLimit ? LongForm(wide) : wide;
}

}  // namespace orvane::platform::win32

namespace orvane::platform {

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason(text != nullptr ? text : L"", length);
  if (text != nullptr) ::LocalFree(text);
  // The system's text ends in a line break, and often a full stop.
  while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' ||
                             reason.back() == L' ' || reason.back() == L'.')) {
    reason.pop_back();
  }
  if (reason.empty()) return std::to_string(code);
  return std::to_string(code) + " (" + win32::Narrow(reason) + ")";
}

// ERROR_DISK_QUOTA_EXCEEDED, which MinGW's headers lack.
constexpr int kErrorDiskQuotaExceeded = 1295;

bool IsOutOfSpace(int code) {
  return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ||
         code == kErrorDiskQuotaExceeded;
}

std::string ReasonInWords(int code) {
  switch (code) {
    case 0:
      return {};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "the disk is full";
    case kErrorDiskQuotaExceeded:
      return "the disk quota is used up";
    case ERROR_WRITE_PROTECT:
      return "the disk is write-protected";
    case ERROR_ACCESS_DENIED:
      return "access was denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "the file is in use by another program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "a file or folder on the way is missing";
    case ERROR_FILENAME_EXCED_RANGE:
      return "a name or path is too long";
    default: {
      // The system's text, without the number SystemErrorText puts first.
      const std::string text = SystemErrorText(code);
      const std::size_t open = text.find(" (");
      return open == std::string::npos ? text : text.substr(open + 2, text.size() - open - 3);
    }
  }
}

std::string DisplayPath(const std::string& path) {
  // A leading pair names a network share (or the "\\?\" form) and stays.
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const bool separator = path[i] == '\\' || path[i] == '/';
    if (separator && !out.empty() && out.back() == '\\' && i > 1) continue;
    out += separator ? '\\' : path[i];
  }
  return out;
}

}  // namespace orvane::platform
