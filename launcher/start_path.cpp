#include "launcher/start_path.h"

#include "launcher/failure_words.h"

#include "launcher/work_folder.h"
#include "platform/errors.h"
#include "platform/filesystem.h"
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

// The folder with one final separator.
std::string WithFinalSeparator(const std::string& folder) {
  if (folder.empty() || folder.ends_with('\\') || folder.ends_with('/')) return folder;
  return folder + "\\";
}

// The length of the program's path in a short folder (0 when there is
// none); in the short form of the temporary folder, the work folder is
// appended with a single separator, as the short form of W has it.
std::size_t ShortLength(const std::string& short_folder, bool is_temporary_folder) {
  if (short_folder.empty()) return 0;
  const std::string folder =
      WithFinalSeparator(short_folder) + (is_temporary_folder ? names::kWorkFolder + 1 : "");
  return platform::SystemPathLength(ProgramIn(WithFinalSeparator(folder)));
}

// The figures come first: a message box cut short still shows them.
[[noreturn]] void RefuseTooLong(const std::string& temp_folder, const std::string& launcher_folder,
                                const std::string& program) {
  const std::string shown = platform::DisplayPath(platform::WithoutFinalSeparators(temp_folder));
  RaiseInWords(
      Format("The temporary folder's path is too long to start the application from: it has %d "
             "characters, and the application's path in it has %d, more than the %d from which "
             "the system starts a program (no short name of the folder brings it under); the "
             "temporary folder is \"%s\". Nothing of yours was changed: your files in \"%s\" are "
             "as they were. Set TEMP to a folder with a shorter path, such as C:\\Temp, then "
             "start again.",
             {platform::SystemPathLength(shown),
              platform::SystemPathLength(platform::DisplayPath(program)),
              platform::ProgramPathLimit(), shown, platform::DisplayPath(launcher_folder)}));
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
  std::string program = ProgramIn(work_folder);
  const std::size_t length = platform::SystemPathLength(program);
  if (ChooseStartRoute(length, 0, limit) == StartRoute::kAsIs) return program;
  const std::string short_folder = WithFinalSeparator(platform::ShortPathOf(work_folder));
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

void ExplainFailedStart(Exception& failure, const std::string& program,
                        const std::string& work_folder) {
  const std::string as_spelled = ProgramIn(work_folder);
  if (program == as_spelled) return;
  // The reason first: a message box cut short still shows it.
  failure.Explain(Format(
      "The application could not be started: the work folder's path is too long to start it "
      "from (the application's path there has %d characters, more than %d), and the start "
      "through the folder's short name failed too. Nothing of yours was changed. Set TEMP to a "
      "folder with a shorter path, such as C:\\Temp, then start again.",
      {platform::SystemPathLength(platform::DisplayPath(as_spelled)),
       platform::ProgramPathLimit()}));
}

}  // namespace orvane
