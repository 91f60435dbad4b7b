// Carrying the results of a work folder W back into a launcher folder L.
#pragma once

#include <string>

#include "launcher/work_folder_record.h"
#include "platform/platform.h"

namespace orvane {

// Copies W's trad_dyn.pl into L and packs W's dictionary folder back into
// L's archive (ReturnDictionary), while holding L's folder lock: launchers
// of one L, whatever their temporary folders, check and replace L's files
// one after the other, and the pending files they find are abandoned ones.
// A read-only file in L is not replaced: EInOutError naming it. The record
// learns the new archive. Raises on any failure; what was not returned
// stays in W.
void ReturnResultsTo(const std::string& launcher_folder, const platform::FileIdentity& identity,
                     const std::string& work_folder, WorkFolderRecord& record);

// Raises EInOutError naming the file when it exists and may not be written.
void RefuseReadOnlyFile(const std::string& path);

}  // namespace orvane
