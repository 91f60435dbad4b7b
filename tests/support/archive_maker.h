// Archives for tests, written with the project's own writer: a name and the
// bytes of each entry, as stream entries. Header-only: only the test programs
// that link the zip library include it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zip/stream.h"
#include "zip/zipper.h"

namespace orvane::testing {

inline void MakeArchive(const std::string& path,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::unique_ptr<TMemoryStream>> streams;
  TZipper zipper;
  zipper.SetOutputFileName(path);
  for (const auto& [name, data] : files) {
    streams.push_back(std::make_unique<TMemoryStream>());
    streams.back()->WriteBuffer(data.data(), data.size());
    streams.back()->SetPosition(0);
    zipper.Entries().AddStream(*streams.back(), name);
  }
  zipper.WriteArchive();
}

}  // namespace orvane::testing
