// The path the inner executable is started by. Windows starts no program
// whose path, taken from the command line, passes its limit (MAX_PATH): a
// temporary folder with a long path would make every run fail at the start,
// after the whole set-up, with a bare error number. Such a start goes
// through the work folder's short (8.3) name where the volume keeps one;
// where it keeps none, the run ends before anything is written, in words.
// POSIX sets no such limit, and its starts are as they were.
#pragma once

#include <cstddef>
#include <string>

#include "platform/errors.h"

namespace orvane {

enum class StartRoute {
  kAsIs,       // the path fits the limit, or there is none
  kShortName,  // only the short name fits
  kTooLong,    // neither fits
};

// The route for a program path of `length` characters whose short form has
// `short_length` (0: no short form could be had), against the system's limit
// (0: none).
StartRoute ChooseStartRoute(std::size_t length, std::size_t short_length, std::size_t limit);

// Raises EInOutError, before anything is written, when the inner executable
// of a work folder in this temporary folder could not be started: its path
// passes the limit, and the short name of the temporary folder does not
// bring it under. Says how long the path is, what limit it passes, that
// nothing was changed, and what to do.
void CheckStartFromTemporaryFolder(const std::string& temp_folder,
                                   const std::string& launcher_folder);

// The inner executable's path in the work folder (which exists), as the
// start takes it: as spelled when it fits, otherwise through the folder's
// short name. Raises EInOutError as above when neither fits.
std::string InnerExecutablePath(const std::string& work_folder, const std::string& temp_folder,
                                const std::string& launcher_folder);

// A start through the short name that failed all the same (a system that
// gives short names but will not start a program by one) is explained in
// the failure: the path's length, the limit, the short name tried, and what
// to do. Nothing when `program` is the path as spelled.
void ExplainFailedStart(Exception& failure, const std::string& program,
                        const std::string& work_folder);

}  // namespace orvane
