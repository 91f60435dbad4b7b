// Results left in a work folder that no launcher has carried back: a return
// that failed (a full disk, a dictionary folder the pack refuses, a
// read-only file), or a launcher killed after its application ran. They are
// the user's work: before such a W is cleared, they go back to the folder
// they came from, or are kept beside W.
#pragma once

#include <string>

#include "launcher/work_folder_record.h"

namespace orvane {

// True when W holds results: a dictionary folder or trad_dyn.pl (whatever
// stands under their names). A look that fails raises.
bool HoldsResults(const std::string& work_folder);

// True when W's results may not have gone back: its record says so, or it
// is damaged and cannot tell. A W without a record never ran an
// application: no set-up of it completed.
bool ResultsMayBeUnreturned(const RecordReading& reading);

// Carries W's results back to the launcher folder of its record when that
// folder is still there, the same folder, and holds the archive the
// dictionary came from or none at all; otherwise moves them into a folder
// of their own beside W ("orvane42.kept.<16 hex digits>", never used as W),
// with a copy of the record. Returns, when they were kept, the sentence
// that tells the user where; empty when they went back. Raises only when
// they could be neither returned nor kept: then they are still in W.
std::string ReturnOrKeepResults(const std::string& home, const std::string& work_folder,
                                const RecordReading& reading);

}  // namespace orvane
