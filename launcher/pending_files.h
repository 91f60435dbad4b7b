// Files the launcher writes into the launcher folder before it puts them in
// place. Each has a name of its own run ("dictheo.zip.<16 hex digits>.tmp"),
// is created new and exclusively (never opened through an existing name or
// a link), and replaces the user's file in one step once it is complete.
#pragma once

#include <string>

namespace orvane {

// A new pending name for the target: the target, a point, 16 random
// hexadecimal digits and ".tmp".
std::string PendingFileName(const std::string& target);

// Removes the pending files of the target that a run killed half-way left
// in its folder (and the intermediate ".tmp2" files beside them). Only names
// of exactly the pending form are touched.
void RemoveLeftoverPendingFiles(const std::string& target);

// Copies the source into a pending file beside the target, forces it to the
// disk and puts it in place of the target in one step. The pending file is
// removed on every failure.
void ReplaceWithCopy(const std::string& source, const std::string& target);

}  // namespace orvane
