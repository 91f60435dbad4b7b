#include "launcher/start_path.h"

#include "launcher/work_folder.h"
#include "platform/errors.h"
#include "platform/platform.h"

namespace orvane {

namespace {

// The work folder as every launcher names it in the temporary folder (its
// home there, which it always is where a limit applies).
std::string WorkFolderIn(const std::string& folder) {
  return folder + names::kWorkFolder + "\\";
}

std::string ProgramIn(const std::string& work_folder) {
  return work_folder + names::kInnerExecutable;
}

std::size_t ShortLength(const std::string& short_folder, bool is_temporary_folder) {
  if (short_folder.empty()) return 0;
  const std::string folder = is_temporary_folder ? WorkFolderIn(short_folder) : short_folder;
  return platform::SystemPathLength(ProgramIn(folder));
}

[[noreturn]] void RefuseTooLong(const std::string& temp_folder, const std::string& launcher_folder,
                                const std::string& program) {
  throw EInOutError(
      Format("The temporary folder \"%s\" has too long a path to start the application from: it "
             "would be started as \"%s\", a path of %d characters, and the system starts no "
             "program whose path has more than %d (nor has the folder a short name that brings "
             "it under); nothing was changed, and your files in \"%s\" are as they were; set TEMP "
             "to a folder with a shorter path, such as C:\\Temp, then start again",
             {platform::DisplayPath(temp_folder), platform::DisplayPath(program),
              platform::SystemPathLength(program), platform::ProgramPathLimit(),
              platform::DisplayPath(launcher_folder)}),
      0);
}

}  // namespace

StartRoute ChooseStartRoute(std::size_t length, std::size_t short_length, std::size_t limit) {
  if (limit == 0 || length <= limit) return StartRoute::kAsIs;
  if (short_length != 0 && short_length <= limit) return StartRoute::kShortName;
  return StartRoute::kTooLong;
}

void CheckStartFromTemporaryFolder(const std::string& temp_folder,
                                   const std::string& launcher_folder) {
  const std::size_t limit = platform::ProgramPathLimit();
  const std::string program = ProgramIn(WorkFolderIn(temp_folder));
  const std::size_t length = platform::SystemPathLength(program);
  if (ChooseStartRoute(length, 0, limit) == StartRoute::kAsIs) return;
  // W is not made yet; "orvane42" is a short name of its own, so W's short
  // form is the temporary folder's with it appended.
  const std::size_t short_length = ShortLength(platform::ShortPathOf(temp_folder), true);
  if (ChooseStartRoute(length, short_length, limit) == StartRoute::kTooLong) {
    RefuseTooLong(temp_folder, launcher_folder, program);
  }
}

std::string InnerExecutablePath(const std::string& work_folder, const std::string& temp_folder,
                                const std::string& launcher_folder) {
  const std::size_t limit = platform::ProgramPathLimit();
  const std::string program = ProgramIn(work_folder);
  const std::size_t length = platform::SystemPathLength(program);
  if (ChooseStartRoute(length, 0, limit) == StartRoute::kAsIs) return program;
  std::string short_folder = platform::ShortPathOf(work_folder);
  if (!short_folder.empty() && !short_folder.ends_with('\\') && !short_folder.ends_with('/')) {
    short_folder += '\\';
  }
  switch (ChooseStartRoute(length, ShortLength(short_folder, false), limit)) {
    case StartRoute::kAsIs:
      return program;
    case StartRoute::kShortName:
      return ProgramIn(short_folder);
    case StartRoute::kTooLong:
      break;
  }
  RefuseTooLong(temp_folder, launcher_folder, program);
}

}  // namespace orvane
