/*
 * Finds the running executable's path: on Windows from the module file name converted to UTF-8,
 * elsewhere by reading the /proc/self/exe link.
 */
#include "support/this_program.h"

#ifdef _WIN32
#include "platform/win32/win32_text.h"
#include "platform/win32/windows_api.h"
#else
#include <filesystem>
#endif

namespace orvane::testing {

std::string ThisProgram() {
#ifdef _WIN32
  wchar_t path[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return platform::win32::Narrow(path);
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

}  // namespace orvane::testing
