// Files the launcher writes into the launcher folder before it puts them in
// place. Each has a name of its own run ("dictheo.zip.<16 hex digits>.tmp":
// eight random digits and eight check digits that prove a launcher made the
// name), is created new and exclusively (never opened through an existing
// name or a link), and replaces the user's file in one step once it is
// complete. Pending files are made only while the launcher folder's lock is
// held, so that whoever holds it knows every pending file it finds to be
// abandoned.
#pragma once

#include <string>

namespace orvane {

// A new pending name for the target: the target, a point, 8 random
// hexadecimal digits, their 8 check digits and ".tmp".
std::string PendingFileName(const std::string& target);

// Sixteen random hexadecimal digits, for a name of this run's own.
std::string RandomSuffix();
// True when the text is such a suffix: sixteen lower-case hexadecimal digits.
bool IsRandomSuffix(std::string_view text);

// Removes the pending files of the target that a run killed half-way left
// in its folder (and the intermediate ".tmp2" files beside them). Only names
// of exactly the pending form whose check digits are right are touched, and
// only while the launcher folder's lock is held.
void RemoveLeftoverPendingFiles(const std::string& target);

// Copies the source into a pending file beside the target, forces it to the
// disk and puts it in place of the target in one step. The pending file is
// removed on every failure.
void ReplaceWithCopy(const std::string& source, const std::string& target);

}  // namespace orvane
