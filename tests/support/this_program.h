// The path of the running test program, for tests that start it again in a
// role of a child process.
#pragma once

#include <string>

namespace orvane::testing {

// The running program's own path, in UTF-8.
std::string ThisProgram();

}  // namespace orvane::testing
