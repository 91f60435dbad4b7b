// The launcher's one pass: compute the folders, enter the work folder
// (joining it, or setting it up), start the inner application and wait,
// carry the results back, and leave the work folder, removing it when this
// launcher is the last one out.
#pragma once

#include <exception>
#include <string>

namespace orvane {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 217;

// Runs the sequence; failures travel on to the caller once the work folder
// has been left (removed, unless another launcher still uses it or it holds
// results that could not be returned).
void RunSequence();

// The text that reports a failure nobody caught: the failing address, the
// class name and message, one line per recorded frame, an empty line.
std::string UnhandledFailureText(const std::exception_ptr& failure);

// The whole program after the platform's start-up: registers the payload
// with the given step, runs the sequence, destroys the registry, shows a
// failure text in the "Error" box, and returns the exit code. A registration
// that fails is reported as any failure, before the work folder is touched.
int RunLauncherProgram(void (*register_payload)());

}  // namespace orvane
