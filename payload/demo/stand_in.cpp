// A stand-in for the inner application, for demonstrations and tests. It
// behaves towards the launcher as the real application does: it runs from
// the work folder, receives the launcher's argument, reads "trad_dyn.csv"
// when present, writes "trad_dyn.pl" into its own folder and adds a figure
// file to "dictheo\".
//
// It is an outside component of the launcher, so it uses the standard
// library directly. Environment variables steer it in tests:
//   ORVANE_STAND_IN_RECORD=path  write what it received and saw into path
//   ORVANE_STAND_IN_NOOP=1       exit at once (benchmarks)
//   ORVANE_STAND_IN_SLEEP_MS=n   wait n milliseconds before finishing
//   ORVANE_STAND_IN_FIGURE=name  name of the figure file to add (default "run.orvfg")
//   ORVANE_STAND_IN_CHANGE=name  a figure file whose data it changes (a line added)
//   ORVANE_STAND_IN_EMPTY_DICTIONARY=1  remove every figure file, add none
//   ORVANE_STAND_IN_NO_TRANSLATIONS=1   write no trad_dyn.pl
//   ORVANE_STAND_IN_EXIT=n       exit code
//   ORVANE_STAND_IN_DONE=path    create path just before exiting
//   ORVANE_STAND_IN_STARTED=path create path once started, before anything else
//   ORVANE_STAND_IN_WRITTEN=path create path once trad_dyn.pl and the figure are written
//                                whole (not when a write failed, as on a full disk)
//   ORVANE_STAND_IN_TRIED=path   create path once it has tried to write them, whether
//                                or not that worked
//   ORVANE_STAND_IN_WAIT_FOR=path  before finishing, wait until path exists
//                                (two minutes at the most)
//   ORVANE_STAND_IN_KILL_LAUNCHER=1  kill the launcher that started it once
//                                its results are written (a launcher killed while
//                                the application runs)
//   ORVANE_STAND_IN_KILL_LAUNCHER_WHEN=path  kill the launcher once path exists
//                                (two minutes at the most), before anything is saved
//   ORVANE_STAND_IN_HOLD_MS=n    leave a process behind that keeps
//                                "orvane-held.txt" in its folder open, without
//                                sharing, for n milliseconds; it creates the file
//                                ORVANE_STAND_IN_HELD names, if any, once it holds it
//   ORVANE_STAND_IN_SAVE_WHEN=path  before writing trad_dyn.pl and the figure,
//                                wait until path exists (two minutes at the most):
//                                a save at a moment the test chooses
//   ORVANE_STAND_IN_CHILD_SAVE_WHEN=path  leave a child behind that lives on
//                                without the launcher's hold: on POSIX it closes
//                                every descriptor it inherited and starts a session
//                                of its own, on Windows it inherits no handle. It
//                                waits until path exists (two minutes at the most),
//                                then adds the figure ORVANE_STAND_IN_CHILD_FIGURE
//                                (default "child.orvfg") to the dictionary folder by
//                                its path, when that folder is still there, as a
//                                program does whose folder was removed under it
//   ORVANE_STAND_IN_CHILD_ID=path   the child writes its process id into path
//   ORVANE_STAND_IN_CHILD_WRITTEN=path  the child creates path once its figure is
//                                written whole
//   ORVANE_STAND_IN_CHILD_DONE=path  the child creates path just before it ends
//   ORVANE_STAND_IN_ODD_ENTRIES=kind:name,...  after the figure, also make entries
//                                that are no files in the dictionary folder, at
//                                relative names (subfolders made as needed): "fifo",
//                                "socket" (a bound Unix socket left behind) and
//                                "link" (to ORVANE_STAND_IN_LINK_TARGET). POSIX only;
//                                ignored on Windows
//
// trad_dyn.pl ends with the line "% end of translations": a copy that lacks
// it was cut short. On POSIX the stand-in holds SIGINT, SIGTERM and SIGHUP
// back while it writes its results, as an application that guards its files
// does; a signal held back ends it once they are written.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// After <windows.h>, which it needs.
#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

extern char** environ;  // NOLINT: declared by POSIX, not by any header
#endif

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

#ifdef _WIN32
// A file name from the environment as the system holds it (UTF-16), not
// through the process's code page, which lacks most characters.
fs::path PathFromEnv(const char* name) {
  std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = _wgetenv(wide_name.c_str());
  return value == nullptr ? fs::path() : fs::path(std::wstring(value));
}

std::string ToUtf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}
#endif

#ifndef _WIN32
fs::path PathFromEnv(const char* name) {
  return fs::path(Env(name));
}
#endif

// A relative path as UTF-8 on every system.
std::string Utf8Name(const fs::path& path) {
#ifdef _WIN32
  std::wstring wide = path.generic_wstring();
  return ToUtf8(wide.c_str());
#else
  return path.generic_string();
#endif
}

fs::path OwnFolder(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  wchar_t path[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return fs::path(path).parent_path();
#else
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::absolute(argv0).parent_path() : self.parent_path();
#endif
}

std::string CommandLine(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  return ToUtf8(GetCommandLineW());
#else
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  return line;
#endif
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Record(const fs::path& record, int argc, char** argv, const fs::path& folder) {
  std::ofstream out(record, std::ios::binary | std::ios::trunc);
  out << "argc=" << argc - 1 << "\n";
  for (int i = 1; i < argc; ++i) out << "arg" << i << "=" << argv[i] << "\n";
  out << "cmdline=" << CommandLine(argc, argv) << "\n";
  out << "cwd=" << fs::current_path().string() << "\n";
  // The launcher rewrites its record in the folder (under a pending name,
  // then renamed) while the application runs: an entry may vanish between
  // the listing and its look, and is then simply not listed.
  std::vector<std::string> files;
  std::error_code failure;
  for (fs::recursive_directory_iterator it(folder, failure), end; !failure && it != end;
       it.increment(failure)) {
    std::error_code look;
    const bool is_folder = it->is_directory(look);
    if (look) continue;
    std::string relative = Utf8Name(it->path().lexically_relative(folder));
    if (is_folder) relative += "/";
    files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) out << "entry=" << f << "\n";
  const fs::path csv = folder / "trad_dyn.csv";
  out << "csv=" << (fs::exists(csv) ? ReadFile(csv) : std::string("(none)")) << "\n";
}

// Creates the file the variable names, when it names one.
void Mark(const char* variable) {
  if (const std::string path = Env(variable); !path.empty()) {
    std::ofstream(path, std::ios::binary) << variable << "\n";
  }
}

void MarkHeld() {
  Mark("ORVANE_STAND_IN_HELD");
}

// Stands for a process the application leaves running: it holds a file of
// the work folder open, which on Windows keeps the file and its folder from
// being removed or renamed.
void Hold(const fs::path& folder, int milliseconds) {
  const fs::path held = folder / "orvane-held.txt";
#ifdef _WIN32
  const HANDLE file = CreateFileW(held.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  MarkHeld();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
#else
  std::ofstream out(held, std::ios::binary);
  out << "held\n";
  out.flush();
  MarkHeld();
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#endif
}

// Starts a copy of this program with the variables set, and does not wait
// for it. On Windows it inherits no handle (not the hold on the work folder
// either); on POSIX it gets the descriptors, which the child role drops.
using Variables = std::vector<std::pair<const char*, fs::path>>;

void StartCopyOfSelf(const Variables& variables) {
#ifdef _WIN32
  for (const auto& [name, value] : variables) {
    SetEnvironmentVariableW(fs::path(name).wstring().c_str(), value.wstring().c_str());
  }
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                     &startup, &info)) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  for (const auto& [name, value] : variables) {
    SetEnvironmentVariableW(fs::path(name).wstring().c_str(), nullptr);
  }
#else
  for (const auto& [name, value] : variables) setenv(name, value.c_str(), 1);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  char* args[] = {const_cast<char*>(self.c_str()), nullptr};
  pid_t pid = 0;
  posix_spawn(&pid, self.c_str(), nullptr, nullptr, args, environ);
  for (const auto& [name, value] : variables) unsetenv(name);
#endif
}

// Starts a copy of this program as the holder, and does not wait for it.
void LeaveHolderBehind() {
  StartCopyOfSelf({{"ORVANE_STAND_IN_HOLDER", "1"}});
}

// Waits until the file exists, two minutes at the most.
void WaitFor(const std::string& path) {
  if (path.empty()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Starts the child that outlives the application without its hold on the
// work folder.
void LeaveChildBehind(const fs::path& folder) {
  StartCopyOfSelf({{"ORVANE_STAND_IN_CHILD", "1"}, {"ORVANE_STAND_IN_CHILD_FOLDER", folder}});
}

#ifndef _WIN32
// Closes every descriptor the child inherited (the hold on the work folder
// among them) and puts /dev/null in place of the standard ones.
void DropInheritedDescriptors() {
  std::vector<int> open;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    open.push_back(std::atoi(e.path().filename().c_str()));
  }
  for (const int fd : open) close(fd);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    if (null != fd) dup2(null, fd);
  }
  if (null > 2) close(null);
}
#endif

// The child: detached from the launcher, it saves by the dictionary folder's
// path once told to, when that folder is still there.
void RunChild() {
#ifndef _WIN32
  setsid();
  DropInheritedDescriptors();
  const long id = static_cast<long>(getpid());
#else
  const long id = static_cast<long>(GetCurrentProcessId());
#endif
  if (const fs::path id_file = PathFromEnv("ORVANE_STAND_IN_CHILD_ID"); !id_file.empty()) {
    const fs::path pending = id_file.string() + ".part";
    std::ofstream(pending, std::ios::binary) << id << "\n";
    std::error_code ec;
    fs::rename(pending, id_file, ec);
  }
  WaitFor(Env("ORVANE_STAND_IN_CHILD_SAVE_WHEN"));
  const fs::path dictionary = PathFromEnv("ORVANE_STAND_IN_CHILD_FOLDER") / "dictheo";
  fs::path name = PathFromEnv("ORVANE_STAND_IN_CHILD_FIGURE");
  if (name.empty()) name = "child.orvfg";
  std::error_code ec;
  if (fs::is_directory(dictionary, ec)) {
    std::ofstream figure(dictionary / name, std::ios::binary);
    figure << "figure added by the stand-in's child\n";
    figure.close();
    if (!figure.fail()) Mark("ORVANE_STAND_IN_CHILD_WRITTEN");
  }
  Mark("ORVANE_STAND_IN_CHILD_DONE");
}

// Makes the entries ORVANE_STAND_IN_ODD_ENTRIES asks for in the dictionary
// folder: FIFOs, sockets and links, which an application may leave there.
void MakeOddEntries(const fs::path& dictionary) {
#ifdef _WIN32
  (void)dictionary;
#else
  std::istringstream list(Env("ORVANE_STAND_IN_ODD_ENTRIES"));
  for (std::string item; std::getline(list, item, ',');) {
    const std::size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    const std::string kind = item.substr(0, colon);
    const fs::path path = dictionary / item.substr(colon + 1);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (kind == "fifo") {
      mkfifo(path.c_str(), 0600);
    } else if (kind == "link") {
      symlink(Env("ORVANE_STAND_IN_LINK_TARGET").c_str(), path.c_str());
    } else if (kind == "socket") {
      // Bound by its name in its folder: the whole path may be longer than
      // a socket address holds.
      const fs::path back = fs::current_path();
      fs::current_path(path.parent_path(), ec);
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string name = path.filename().string();
      name.copy(address.sun_path, sizeof address.sun_path - 1);
      // A bind that fails leaves no socket: nothing for the test to see.
      (void)bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      close(s);
      fs::current_path(back, ec);
    }
  }
#endif
}

// Kills the launcher that started this program, as a user or the system
// might at any moment.
void KillLauncher() {
#ifdef _WIN32
  const DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  if (const HANDLE launcher = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, parent)) {
    TerminateProcess(launcher, 9);
    WaitForSingleObject(launcher, 10000);
    CloseHandle(launcher);
  }
#else
  const pid_t parent = getppid();
  kill(parent, SIGKILL);
  // Wait until it is gone: this program is then an orphan.
  for (int i = 0; i < 1000 && getppid() == parent; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
#endif
}

// True when the figure was written whole.
bool UpdateDictionary(const fs::path& dictionary) {
  std::error_code ec;
  fs::create_directories(dictionary, ec);
  if (Env("ORVANE_STAND_IN_EMPTY_DICTIONARY") == "1") {
    for (const auto& e : fs::directory_iterator(dictionary, ec)) fs::remove(e.path(), ec);
    return true;
  }
  fs::path name = PathFromEnv("ORVANE_STAND_IN_FIGURE");
  if (name.empty()) name = "run.orvfg";
  std::ofstream figure(dictionary / name, std::ios::binary);
  figure << "figure added by the stand-in\n";
  figure.close();
  if (const fs::path changed = PathFromEnv("ORVANE_STAND_IN_CHANGE"); !changed.empty()) {
    std::ofstream(dictionary / changed, std::ios::binary | std::ios::app)
        << "changed by the stand-in\n";
  }
  return !figure.fail();
}

}  // namespace

// Holds the terminating signals back for as long as it lives.
class SignalsHeldBack {
 public:
#ifdef _WIN32
  SignalsHeldBack() = default;
#else
  SignalsHeldBack() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &old_);
  }
  ~SignalsHeldBack() {
    sigprocmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_{};
#endif
};

int main(int argc, char** argv) {
  if (Env("ORVANE_STAND_IN_NOOP") == "1") return 0;
  const fs::path folder = OwnFolder(argv[0]);
  if (Env("ORVANE_STAND_IN_HOLDER") == "1") {
    Hold(folder, std::atoi(Env("ORVANE_STAND_IN_HOLD_MS").c_str()));
    return 0;
  }
  if (Env("ORVANE_STAND_IN_CHILD") == "1") {
    RunChild();
    return 0;
  }
  Mark("ORVANE_STAND_IN_STARTED");
  const std::string argument = argc > 1 ? argv[1] : "";

  std::cout << "orvane stand-in: started from " << folder.string() << "\n";
  std::cout << "orvane stand-in: argument [" << argument << "]\n";
  std::cout << "orvane stand-in: command line " << CommandLine(argc, argv) << "\n";

  const std::string record = Env("ORVANE_STAND_IN_RECORD");
  if (!record.empty()) Record(record, argc, argv, folder);

  if (const std::string when = Env("ORVANE_STAND_IN_KILL_LAUNCHER_WHEN"); !when.empty()) {
    WaitFor(when);
    KillLauncher();
  }

  const fs::path csv = folder / "trad_dyn.csv";
  const std::string table = fs::exists(csv) ? ReadFile(csv) : std::string();
  if (const std::string when = Env("ORVANE_STAND_IN_SAVE_WHEN"); !when.empty()) WaitFor(when);
  std::optional<SignalsHeldBack> writing(std::in_place);
  bool written = true;
  if (Env("ORVANE_STAND_IN_NO_TRANSLATIONS") != "1") {
    std::ofstream pl(folder / "trad_dyn.pl", std::ios::binary | std::ios::trunc);
    pl << "% translations written by the stand-in\n";
    pl << "argument('" << argument << "').\n";
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) pl << "trad('" << line << "').\n";
    }
    pl << "% end of translations\n";
    pl.close();
    written = !pl.fail();
  }
  written = UpdateDictionary(folder / "dictheo") && written;
  MakeOddEntries(folder / "dictheo");
  writing.reset();
  // A write that failed (a full disk) saved nothing: no mark says it did.
  if (written) Mark("ORVANE_STAND_IN_WRITTEN");
  Mark("ORVANE_STAND_IN_TRIED");
  if (!Env("ORVANE_STAND_IN_HOLD_MS").empty()) LeaveHolderBehind();
  if (!Env("ORVANE_STAND_IN_CHILD_SAVE_WHEN").empty()) LeaveChildBehind(folder);
  if (Env("ORVANE_STAND_IN_KILL_LAUNCHER") == "1") KillLauncher();

  if (const std::string release = Env("ORVANE_STAND_IN_WAIT_FOR"); !release.empty()) {
    WaitFor(release);
  }
  if (const std::string ms = Env("ORVANE_STAND_IN_SLEEP_MS"); !ms.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms.c_str())));
  }
  std::cout << "orvane stand-in: wrote trad_dyn.pl and a figure file; done\n";
  if (const std::string done = Env("ORVANE_STAND_IN_DONE"); !done.empty()) {
    std::ofstream(done, std::ios::binary) << "done\n";
  }
  const std::string code = Env("ORVANE_STAND_IN_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
