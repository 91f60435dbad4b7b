// Entries that are no regular file (POSIX): FIFOs, devices, sockets. Opening
// one for reading must fail at once, where a plain open would wait for a
// writer or read forever.
#pragma once

#include <filesystem>

namespace orvane::testing {

enum class SpecialKind {
  kFifo,            // nobody writes: a plain open waits for a writer
  kFifoWithWriter,  // a writer that never writes: reads wait for it
  kLinkToDevice,    // a link to /dev/zero, which never ends
  kSocket,
  kFolder,
};

// The kind's name, for parameterised test names.
const char* SpecialKindName(SpecialKind kind);

// Makes the entry at the path and holds what keeps it alive (the FIFO's
// writer, the socket) until the object goes.
class SpecialFile {
 public:
  SpecialFile(const std::filesystem::path& path, SpecialKind kind);
  ~SpecialFile();
  SpecialFile(const SpecialFile&) = delete;
  SpecialFile& operator=(const SpecialFile&) = delete;

 private:
  int held_ = -1;
};

// Ends the test program when it is still inside the guarded block after the
// given seconds: a call that blocks fails the suite instead of hanging it.
class HangGuard {
 public:
  explicit HangGuard(unsigned seconds);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
};

}  // namespace orvane::testing
