// Everything the system takes from the operating system, declared once.
//
// The implementation is chosen by the build: platform/posix/ or
// platform/win32/. The portable parts of the services (folder creation,
// tree removal, file copy, the launch object, the failure box) are built on
// the primitives declared here and live beside this header.
//
// Paths are byte strings in one of two encodings. The launcher's own paths
// are UTF-8; the zip library's paths are in the system code page (the ANSI
// code page on Windows). On POSIX both are the system's bytes as they are,
// UTF-8 or not. Both "\" and "/" separate path components, and a run of
// separators counts as one; on POSIX a backslash inside a folder name that
// the system gave (CurrentFolder, TempFolder) is carried in a form of its
// own, so that it stays part of that name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

enum class PathEncoding { kUtf8, kSystemCodePage };

enum class SeekOrigin { kBegin, kCurrent, kEnd };

// Who else may open a file while we hold it open for reading.
enum class ShareMode {
  kNone,  // nobody: the file is ours alone
  kRead,  // others may read but not write
  kAll,   // others may read, write and delete it meanwhile (a file another program works on)
};

// File attribute bits, as the listing reports them.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrVolumeId = 0x08;
inline constexpr std::uint32_t kAttrFolder = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrAny = 0x3F;
// A symbolic link or other reparse point (FILE_ATTRIBUTE_REPARSE_POINT). Not
// part of kAttrAny: it only describes an entry and never filters one out.
// Tree removal takes such an entry away without entering it.
inline constexpr std::uint32_t kAttrSymLink = 0x400;

// An open file; closed when the object goes. Move-only.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t native) : native_(native) {}
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : native_(other.Release()) {}
  File& operator=(File&& other) noexcept;

  [[nodiscard]] bool IsOpen() const { return native_ != kInvalid; }
  // Bytes read (0 at the end of the file), or -1 on failure.
  std::int64_t Read(void* buffer, std::size_t count);
  // Bytes written, or -1 on failure. A short count means the disk is full.
  std::int64_t Write(const void* buffer, std::size_t count);
  // The new position, or -1 on failure.
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin);
  // The file's size, or -1 on failure.
  std::int64_t Size();
  // When the file's data was last written, in nanoseconds since 1970-01-01
  // UTC (the system's own resolution: 100 ns on Windows), or -1 on failure.
  std::int64_t ModificationTime();
  // Closes the file; false when the system reports a failure (data may be lost).
  bool Close();
  [[nodiscard]] std::intptr_t Native() const { return native_; }
  std::intptr_t Release() {
    const std::intptr_t n = native_;
    native_ = kInvalid;
    return n;
  }

  static constexpr std::intptr_t kInvalid = -1;

 private:
  std::intptr_t native_ = kInvalid;
};

// Opens an existing file for reading. A closed File on failure.
File OpenFileForReading(const std::string& path, ShareMode share,
                        PathEncoding encoding = PathEncoding::kUtf8);
// Creates a file for reading and writing, replacing an existing one, shared
// with no other opener. A closed File on failure.
File CreateFileForWriting(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// Creates a new file for reading and writing, shared with no other opener.
// Fails (a closed File) when anything exists under the name, a link
// included: the file is never opened through a name someone else made.
File CreateNewFile(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// The system's error code of the last failed call on this thread (errno or
// GetLastError).
int LastErrorCode();

// True when the path names an existing entry that is not a folder.
bool FileIsPresent(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// True when the path names an existing folder.
bool FolderIsPresent(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// True when the path itself (not what it leads to) is a symbolic link or
// another reparse point; a final separator is ignored.
bool IsSymbolicLink(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// Creates one folder whose parent exists; true when it was made.
bool CreateOneFolder(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// True when the path starts with a drive letter and a colon naming a drive
// that does not exist (never on POSIX).
bool IsMissingDrive(const std::string& path);
// Deletes one file; true when it was deleted.
bool RemoveFile(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// Removes an empty folder; true when it was removed.
bool RemoveEmptyFolder(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// Renames a file over another one in the same folder, replacing it in one
// step: a reader sees either the old file or the new one, never a mix.
bool ReplaceFile(const std::string& from, const std::string& to,
                 PathEncoding encoding = PathEncoding::kUtf8);
// Gives a folder a new name in the same parent folder, in one step; fails
// when the new name is taken. Nothing is merged or replaced.
bool RenameFolder(const std::string& from, const std::string& to);
// Forces a written file's data to the disk, so that a replacement made after
// it survives a power loss.
bool FlushFileToDisk(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// Forces the folder that holds the file to the disk, so that a file renamed
// into it stays renamed after a power loss.
bool FlushFolderToDisk(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);
// Gives the file the modification time of a packed DOS date (high word) and
// time (low word), in local time.
bool SetFileDosTime(const std::string& path, std::uint32_t dos_date_time,
                    PathEncoding encoding = PathEncoding::kUtf8);

// One listed entry.
struct FolderEntry {
  std::string name;              // no folder part
  std::uint32_t attributes = 0;  // kAttr* bits
  std::int64_t size = 0;
  std::uint32_t dos_time = 0;  // last write, local time: DOS date << 16 | DOS time; 0 if none
};

// A listing over a pattern: a folder, a separator and a name that may hold
// the wildcards "*" and "?" ("*.*" matches every name). Entries carrying the
// hidden, system, volume or folder attribute are listed only when the mask
// holds that bit; others always. Closed when the object goes.
class FolderListing {
 public:
  FolderListing(const std::string& pattern, std::uint32_t mask,
                PathEncoding encoding = PathEncoding::kUtf8);
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // False when the listing could not be started (nothing to list).
  [[nodiscard]] bool IsOpen() const { return state_ != nullptr; }
  // The next matching entry; false at the end, or when the listing broke
  // off (then Failed() tells).
  bool Next(FolderEntry& entry);
  // True when the system reported an error before the end of the listing:
  // the entries seen so far are not the whole folder.
  [[nodiscard]] bool Failed() const { return failed_; }
  void Close();

 private:
  struct State;
  State* state_ = nullptr;
  bool failed_ = false;
};

// --- Looks that tell failure from absence, identities, held slots ----------

// What a path names, a final link not followed.
enum class EntryKind { kMissing, kFile, kFolder, kLink, kOther };
// kMissing only when the system says the entry (or a folder on its way) does
// not exist; any other failure of the look raises EInOutError
// "Cannot examine "%s" : %d" (path, system code).
EntryKind LookAt(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);

// What tells one file or folder from every other on the machine, however its
// path is spelled (case, short and long names, links, trailing separators):
// device and inode on POSIX; volume serial number and file index on Windows.
//
// Two forms. IdentityOf gives volume and index alone, as identities always
// were (records written before hold that form). FullIdentityOf adds what
// tells an entry from one made later under the same volume and index, where
// the system keeps it: a folder deleted and made again at the same path
// often gets the old inode number back (ext4 hands it out again at once),
// and a file index on FAT or a network share says little. Identities of one
// form compare with that form only: one from each form never compares equal
// where the full one is lasting. Within a form, equal means the same entry.
struct FileIdentity {
  std::uint64_t volume = 0;
  // The inode; the file index, which on NTFS carries the MFT record's
  // sequence number in its upper 16 bits (so a record used again gives
  // another index); the lower half of a ReFS file's 128-bit id.
  std::uint64_t index = 0;
  // Full form only, 0 where the system keeps nothing: the birth time on
  // Linux (nanoseconds since 1970, from statx); the upper half of the
  // 128-bit file id on ReFS. Nothing else on NTFS, whose index suffices.
  std::uint64_t generation = 0;
  // Full form only: true when no entry made later on the machine can have
  // this identity (Linux: statx gave a birth time; Windows: a local NTFS or
  // ReFS volume, and not Wine, whose file index is a Linux inode number).
  // False where the system offers nothing of the kind: there an equal
  // identity only says that the entry may be the same.
  bool lasting = false;
  bool operator==(const FileIdentity&) const = default;
};
// The identity in the plain form: volume and index. Links are followed.
// nullopt when the path names nothing; raises EInOutError "Cannot examine
// "%s" : %d" when the look fails.
std::optional<FileIdentity> IdentityOf(const std::string& path);
// The identity in the full form: volume and index, and what tells the entry
// from one made later where the system keeps it (generation, lasting). Where
// the system keeps nothing of the kind it equals the plain form. Links are
// followed. nullopt when the path names nothing; raises EInOutError "Cannot
// examine "%s" : %d" when any look fails, so that one entry never gives two
// identities.
std::optional<FileIdentity> FullIdentityOf(const std::string& path);

// True when the existing file may not be written by its owner: POSIX, no
// write permission for the owner; Windows, the read-only attribute. False
// when the path names nothing. Raises EInOutError "Cannot examine "%s" : %d"
// when the look fails. Links are followed.
bool IsReadOnlyFile(const std::string& path, PathEncoding encoding = PathEncoding::kUtf8);

// Gives a file this process has just made the permission bits of another
// file, so that a file made in place of the user's keeps it as private as
// the user's was. POSIX: the model's mode bits (links followed), or 0600
// (the owner's alone) when the model is missing or no regular file; the
// file at the path is changed only when it is a regular file, never through
// a link. Windows: nothing, since the rights of the folder the file was
// made in apply to it. False on failure (LastErrorCode tells).
bool SetPermissionsLike(const std::string& path, const std::string& model,
                        PathEncoding encoding = PathEncoding::kUtf8);

// A hold on a slot of a lock file, shared, that the next program started
// with StartProcess inherits: the slot then stays held while that program
// (and anything it leaves running with the inherited hold) lives, also
// after this process has ended. Taken before the start; the object is
// destroyed right after the start, which lets go of this process's copy.
// Move-only.
class InheritedSlotHold {
 public:
  InheritedSlotHold() = default;
  explicit InheritedSlotHold(std::intptr_t native) : native_(native) {}
  ~InheritedSlotHold();
  InheritedSlotHold(const InheritedSlotHold&) = delete;
  InheritedSlotHold& operator=(const InheritedSlotHold&) = delete;
  InheritedSlotHold(InheritedSlotHold&& other) noexcept : native_(other.native_) {
    other.native_ = -1;
  }
  InheritedSlotHold& operator=(InheritedSlotHold&& other) noexcept;

  // What StartProcess hands on: a descriptor on POSIX, a handle on Windows.
  [[nodiscard]] std::intptr_t Native() const { return native_; }

 private:
  std::intptr_t native_ = -1;
};

// Advisory locks on a lock file, held by this process until released or
// until the object goes (also when the process dies). The file holds
// independent slots, one byte each, that are locked separately; several
// holders may share a slot, an exclusive holder excludes everyone else from
// it. Nobody reads or writes the file: only the locks matter.
class LockFile {
 public:
  // Opens the file, creating it when missing; IsOpen tells whether it
  // worked. A link, or anything but a regular file of this user, is refused
  // (never opened through).
  explicit LockFile(const std::string& path);
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  [[nodiscard]] bool IsOpen() const;
  // Takes a slot shared or exclusive; what this object held on the slot is
  // let go first. With wait, blocks until granted; without, gives false at
  // once (holding nothing on the slot) when someone else holds a
  // conflicting lock.
  bool Lock(unsigned slot, bool exclusive, bool wait);
  void Unlock(unsigned slot);
  // Releases every slot and closes the file.
  void Close();
  // A shared hold on the slot for the next program started (see
  // InheritedSlotHold), apart from what this object holds. Raises
  // EInOutError "Cannot hold "%s" : %d" (lock file, system code) on failure.
  InheritedSlotHold HoldForStartedProgram(unsigned slot);

  // The full identity (FullIdentityOf) of the file this object holds open,
  // whatever its path names now. Raises EInOutError "Cannot examine "%s" :
  // %d" (lock file, system code) when the look fails or the file is closed.
  [[nodiscard]] FileIdentity Identity() const;
  // True when the path still names the very file this object holds open;
  // false when the name was deleted, or replaced by another file (a link
  // included). On POSIX anyone allowed to write the folder may do either
  // while the file is held; on Windows the holders' share modes refuse
  // both, as long as a launcher holds the lock file open. Raises
  // EInOutError "Cannot examine "%s" : %d" when the look fails or the file
  // is closed.
  [[nodiscard]] bool PathStillNamesIt() const;
  // Sets the file's modification and access times to now, so that a
  // cleaner of the temporary folder that deletes what has not been touched
  // for days passes it by. The file's content is not touched. False on
  // failure (LastErrorCode tells), or when the file is closed.
  bool Refresh();

  // True when the error code of a Lock without waiting that failed means
  // "held by someone else", not a failure of the lock itself.
  static bool IsBusy(int code);

  static constexpr unsigned kSlots = 2;

 private:
  std::string path_;
  std::intptr_t native_ = -1;
  bool locked_[kSlots] = {};
  // Windows only: each slot is a handle on a file of its own beside the lock
  // file, held by share modes, since a handle can be inherited and a
  // byte-range lock cannot.
  std::intptr_t slot_handles_[kSlots] = {-1, -1};
};

// The process's current folder, without a trailing separator except at a root.
std::string CurrentFolder();
// TEMP, else TMP, with a separator appended unless it ends in one; the POSIX
// implementation falls back to TMPDIR and then "/tmp/". Empty when none is set.
std::string TempFolder();
// The value of an environment variable; empty when unset. Windows matches the
// name without regard to case, as its environment does.
std::string EnvironmentVariable(const std::string& name);

// Start-up: records the command line for FirstArgument and routes text output
// as the platform wants it. Called once from main.
void InitializeProgram(int argc, char** argv);
// The program's first command-line argument as the platform's argument
// splitter yields it; empty when there is none.
std::string FirstArgument();

// Converts a launcher path (UTF-8) to the zip library's form. On Windows
// the zip library takes UTF-8 too, the code page the launcher's manifest
// asks for, also where the system does not honour the manifest: no
// character of a path is ever replaced; invalid UTF-8 becomes "?". On POSIX
// both are the system's bytes, and the text comes back unchanged, valid
// UTF-8 or not.
std::string Utf8ToSystemCodePage(std::string_view utf8);

// --- Names of zip archive entries -------------------------------------------

// An entry's name as a zip archive stores it: its bytes, and whether the
// general purpose flag marks them as UTF-8.
struct ArchiveName {
  std::string bytes;
  bool utf8 = false;
  bool operator==(const ArchiveName&) const = default;
};

// The name a file unpacked from an entry gets, in the zip library's path
// form. Windows: a marked name is UTF-8. An unmarked one is in the ANSI code
// page of the system (the one its locale gives, never the process's, which
// the manifest makes UTF-8), except an unmarked name that is valid UTF-8
// with non-ASCII characters, which is UTF-8: launchers running with UTF-8 as
// their code page wrote such names. Bytes the code page cannot read make the
// name read byte by byte as Latin-1. No character ever becomes "?" or
// U+FFFD. POSIX: file names are bytes, and the name is the stored bytes.
std::string FileNameOfArchiveName(const ArchiveName& name);

// The stored form of a file's name (zip library path form) that no archive
// gave. Windows: the ANSI code page's bytes, unmarked, when every character
// has one there and the bytes do not read as other UTF-8 text (what older
// launchers and readers expect); UTF-8, marked, otherwise. POSIX: the bytes,
// marked when they are valid UTF-8 with non-ASCII characters.
ArchiveName ArchiveNameOfFileName(std::string_view file_name);

// Pauses the calling thread.
void SleepMilliseconds(unsigned milliseconds);

// The local date and time to the minute, for a file name: "2026-12-13 10.42"
// (a point between hour and minute, since Windows refuses a colon in a
// name). It cannot fail.
std::string LocalTimeForFileName();

// What tells this boot of the system from any other: a leftover of an
// earlier boot (before a power loss, say) may hold files whose data never
// reached the disk. Empty when the system cannot tell.
std::string BootIdentity();

// The signal that asked the program to stop (Ctrl-C, SIGTERM, SIGHUP,
// SIGQUIT) while it was doing its own work, or 0. While a started program
// runs, SIGINT and SIGQUIT are ignored (they reach that program from the
// terminal) and SIGTERM and SIGHUP are passed on to it; neither is recorded.
// Always 0 on Windows, where a GUI program gets no such signals.
int InterruptSignal();

// What tells a started process from every other process of this boot of
// the machine, also after whoever started it has ended: the id alone does
// not, since the system hands an id out again once its process has gone.
struct ProcessStamp {
  std::uint32_t process_id = 0;
  // When the process started, as the system counts it: Linux, the clock
  // ticks since boot of /proc/<pid>/stat (field 22); Windows, the creation
  // time of GetProcessTimes (100 ns since 1601). Compared, never shown. 0
  // when the system did not tell. A stamp says nothing in another boot
  // (BootIdentity tells them apart): Linux counts from the boot.
  std::uint64_t start_time = 0;
  bool operator==(const ProcessStamp&) const = default;
};
// The id of this process.
std::uint32_t CurrentProcessId();
// The stamp of the running process of that id; nullopt when there is none,
// or when the look fails.
std::optional<ProcessStamp> StampOfProcess(std::uint32_t process_id);
// False only when the system shows that the process of the stamp has ended:
// no process has its id, the one that has it started at another time, or
// it has ended and waits only to be reaped (a zombie; on Windows, a process
// object kept by an open handle). A stamp without a start time counts every
// process of its id as its own. A look that fails counts as running, so
// that nothing is taken from a program that may still use it. A stamp of
// id 0 names no process.
bool MayStillBeRunning(const ProcessStamp& stamp);
// Called with the stamp of a started process once it exists, before any
// wait begins.
using ProcessStartedCallback = std::function<void(const ProcessStamp&)>;

// Starts a program and, with wait, blocks until it ends and stores its exit
// code. `executable` is the program as the launch object holds it (quoted
// when its path needs quotes); `parameters` is the rest of the command line,
// each parameter after one space. Windows hands the system the command line
// executable + parameters and lets it find the program in its first word;
// POSIX runs the executable without its surrounding quotes, as one path,
// with the parameters split by the command-line rules. The environment and
// the current folder are inherited. Raises EProcess "Failed to execute %s :
// %d" with the command line and the system's error code.
struct StartedProcess {
  std::intptr_t process_handle = -1;
  std::intptr_t thread_handle = -1;
  std::uint32_t process_id = 0;
  int exit_code = 0;
};
//
// `inherited_handle`, when not -1, is the Native() of an InheritedSlotHold:
// the started program inherits it, for the start only.
//
// `started`, when set, is called once the process exists and before the
// wait, with the process's stamp (its start time 0 when the look fails). An
// exception it raises leaves StartProcess at once, without waiting: the
// process goes on.
StartedProcess StartProcess(const std::string& executable, const std::string& parameters, bool wait,
                            std::intptr_t inherited_handle = -1,
                            const ProcessStartedCallback& started = {});
void CloseProcessHandles(StartedProcess& process);

// Tells the person in front of the program, while it waits, what it waits
// for: on POSIX one line on standard error, "orvane-launcher: <text>".
// Nothing on Windows, where the launcher has no window to speak in.
void TellWhileWaiting(std::string_view text);

// Shows one failure box: caption, text, a single OK button, no owner. The
// POSIX stand-in writes the caption and the text to standard error; on
// Windows they go there too, before the box, when the program has one.
void ShowMessageBox(std::string_view caption, std::string_view text);

// Raises EInOutError when the temporary folder lets other users replace what
// lies in it: writable by group or others without the sticky bit. A missing
// folder passes; it is made later, by this user. Nothing on Windows, where
// the temporary folder of a user is the user's own.
void CheckTemporaryFolder(const std::string& temp_folder);

// The work folder lies in a folder that other users may write to. Checks
// that folder first (CheckTemporaryFolder, on the work folder's parent).
// Makes the work folder, owner-only, when it is missing; then raises
// EInOutError unless it is a real folder of this user that nobody else may
// write to, and takes away the read and search access of others. Nothing is
// removed.
void SecureWorkFolder(const std::string& path);

// An exclusive lock on a folder, met by every process of the machine however
// it spells the folder, whatever its user or temporary folder: launchers
// that write into one launcher folder take turns by it. Let go when the
// object goes, or when the process ends.
class FolderLock {
 public:
  // Opens the lock of the folder the path names, which must be the folder
  // of that identity, of either form (POSIX checks the folder it opens
  // against it: a lasting identity also refuses a folder made again in the
  // place of the one identified); IsOpen tells whether it worked.
  FolderLock(const std::string& folder, const FileIdentity& identity);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  [[nodiscard]] bool IsOpen() const { return native_ != -1; }
  // Takes the lock without waiting; false when it is held by someone else
  // (IsBusy(LastErrorCode()) tells) or when the system refuses.
  bool TryLock();
  // True when the error code of a failed TryLock means "held by another".
  static bool IsBusy(int code);
  void Close();

 private:
  std::intptr_t native_ = -1;
  bool held_ = false;
};

// --- Removal that cannot be redirected, the per-user work folder home, and
// messages in words ---------------------------------------------------------

// One entry of a folder held open for removal. A link or junction is never a
// folder here, whatever it leads to: it is removed, never entered.
struct RemovalEntry {
  std::string name;
  bool is_folder = false;
};

// A folder held open while its tree is removed. Every entry is reached
// through the folder's own descriptor or pinned handle, never by a path
// looked up again, so that a name exchanged for a link meanwhile can only
// make a removal fail, never make it enter or delete what the link leads to.
// Closed when the object goes. Move-only.
class RemovalFolder {
 public:
  RemovalFolder() = default;
  ~RemovalFolder();
  RemovalFolder(const RemovalFolder&) = delete;
  RemovalFolder& operator=(const RemovalFolder&) = delete;
  RemovalFolder(RemovalFolder&& other) noexcept;
  RemovalFolder& operator=(RemovalFolder&& other) noexcept;

  // Opens the folder that holds the path's last component (following what
  // the caller's own path leads to) and gives that component's name.
  static RemovalFolder OpenParentOf(const std::string& path, std::string& name);
  // Opens the entry of this folder as a folder, never following a link:
  // closed when it is no real folder, belongs to another user, or was
  // replaced between its check and its opening. A folder of ours that its
  // owner may not write or search gets that access back.
  RemovalFolder OpenChild(const std::string& name);

  [[nodiscard]] bool IsOpen() const;
  // The entries but "." and ".."; false when the listing broke off.
  bool List(std::vector<RemovalEntry>& entries);
  // Removes an entry that is no folder (a file, a link, a junction), its
  // read-only attribute cleared first.
  bool RemoveChild(const std::string& name);
  // Removes the child folder, emptied before, that OpenChild gave.
  bool RemoveEmptyChild(RemovalFolder&& child, const std::string& name);

 private:
  struct State;
  State* state_ = nullptr;
};

// The folder (ending in a separator) in which the work folder, its lock file
// and its leftovers lie: temp_folder itself when only this user may write to
// it; otherwise a folder of this user's own inside it, made owner-only and
// checked to be a real folder of this user that nobody else may write to
// (EInOutError, in words, when it is unsafe). Windows gives temp_folder,
// which is the user's own there.
std::string WorkFolderHome(const std::string& temp_folder);

// --- Room on a volume, and the start of a program from a long path -------

// The room on the volume that holds a path.
struct VolumeSpace {
  // Bytes this user may still write there: what quotas and the blocks the
  // system keeps for itself leave (POSIX f_bavail, Windows the space free to
  // the caller), not the volume's whole free space.
  std::uint64_t available = 0;
  // The unit in which the volume gives files their room (block, cluster);
  // 0 when the system does not tell.
  std::uint64_t block_size = 0;
};
// The room on the volume of the path, which need not exist yet: the nearest
// folder on its way that exists is asked. nullopt when the system cannot
// tell (the look failed, or nothing on the way exists).
std::optional<VolumeSpace> SpaceAvailableAt(const std::string& path);

// The longest path, in the system's characters, of a program StartProcess
// can start; 0 when the system sets no limit of its own (POSIX: a path past
// PATH_MAX fails there with a reason in words).
std::size_t ProgramPathLimit();
// A path's length in the system's characters: UTF-16 units on Windows,
// bytes on POSIX.
std::size_t SystemPathLength(const std::string& path);
// The short (8.3) form of an existing path: each component that has a short
// name takes it, the others (a volume that keeps no short names) stay as
// they are. Empty when the look fails, and on POSIX, which has none.
std::string ShortPathOf(const std::string& path);

// The system's error code with its reason in words: "13 (Permission denied)".
std::string SystemErrorText(int code);

// What a system error code means, in words a failure text can give the
// user: "the disk is full", "the disk quota is used up", "the disk is
// write-protected", "access was denied", "the file is in use by another
// program" ...; the system's own text for the others; empty for 0.
std::string ReasonInWords(int code);
// True for the codes of a full disk or a full quota.
bool IsOutOfSpace(int code);

// A path as a message shows it: each run of separators folded into one (a
// leading pair, a network path's, stays on Windows), and on POSIX a
// backslash that is part of a name shown as itself.
std::string DisplayPath(const std::string& path);

}  // namespace orvane::platform
