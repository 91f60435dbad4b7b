// The running program's own executable file, as the launcher reads a payload
// appended to it, and the one file property a tool copies from one executable
// to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace orvane::platform {

// The program's own executable file, mapped read-only for as long as the
// object lives: its bytes are read straight from the mapping, in one piece,
// and never copied.
class ExecutableImage {
 public:
  // Maps the file the running program was started from. Raises EFOpenError
  // "Unable to open file "%s"" when it cannot be found, opened or mapped.
  ExecutableImage();
  ~ExecutableImage();
  ExecutableImage(const ExecutableImage&) = delete;
  ExecutableImage& operator=(const ExecutableImage&) = delete;

  // The file's path, UTF-8, for messages.
  [[nodiscard]] const std::string& Path() const { return path_; }
  // The whole file.
  [[nodiscard]] std::string_view Bytes() const { return {data_, size_}; }

 private:
  std::string path_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::intptr_t mapping_ = -1;  // the mapping object where the system has one
};

// Gives the target file the permission bits of the source file, so that a
// copy of an executable can be run as the original can. True when done, and
// on systems whose files carry no such bits.
bool CopyPermissions(const std::string& source, const std::string& target,
                     PathEncoding encoding = PathEncoding::kUtf8);

}  // namespace orvane::platform
