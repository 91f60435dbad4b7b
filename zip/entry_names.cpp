/*
 * Finds archive entry names that a Windows file system would merge with another or change. Each
 * name is split into folder and file components, and each component is tested against the rules in
 * ComponentReason. Each path prefix is then recorded in one shared CreatedPaths, keyed by its
 * NTFS-style upper-case fold, so that letter-case clashes, file-versus-folder clashes and repeated
 * entries show up across the whole archive. Entries are taken in the given order, so a clash is
 * reported on the later entry. DescribeNameChanges turns the result into message text.
 */
#include "zip/entry_names.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "platform/errors.h"
#include "platform/unicode.h"
#include "zip/zip_format.h"

namespace orvane {

namespace {

// One run of the case table: every stride-th code point from first up to last maps to itself plus
// delta.
struct UpperCaseRun {
  char32_t first;
  char32_t last;
  int delta;
  int stride;
};

constexpr UpperCaseRun kUpperCaseRuns[] = {
#include "zip/upper_case_table.inc"
};

// upper_bound needs the table sorted by first. It finds the first run starting above c, and the
// run before that is the last one starting at or below c. Example with a run {10, 20, +5, 2}: 14
// gives (14-10)%2 == 0, so it maps to 19, while 15 stays 15.
char32_t UpperCaseOf(char32_t c) {
  const auto* run =
      std::upper_bound(std::begin(kUpperCaseRuns), std::end(kUpperCaseRuns), c,
                       [](char32_t value, const UpperCaseRun& r) { return value < r.first; });
  if (run == std::begin(kUpperCaseRuns)) return c;
  --run;
  if (c > run->last || (c - run->first) % static_cast<char32_t>(run->stride) != 0) return c;
  return static_cast<char32_t>(static_cast<int>(c) + run->delta);
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// The list starts with one empty component, so "" gives {""}, "a//b" gives {"a", "", "b"}, and
// "/a" gives {"", "a"}. The empty parts are later refused by ComponentReason.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> components(1);
  for (const char c : path) {
    if (IsSeparator(c)) {
      components.emplace_back();
    } else {
      components.back() += c;
    }
  }
  return components;
}

bool IsDeviceName(const std::string& component) {
  // The device is the part before the first point, trailing spaces dropped:
  // "CON.orvfg" and "nul .txt" open devices too.
  std::string base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  std::string upper;
  // Only ASCII letters are raised to upper case; every other byte, including UTF-8, is compared as
  // it stands.
  for (const char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  static constexpr std::array kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end()) return true;
  // COM and LPT count only with exactly one digit or superscript after them, so "COM" alone and
  // "COM10" pass.
  if (upper.size() < 4 || (upper.substr(0, 3) != "COM" && upper.substr(0, 3) != "LPT")) {
    return false;
  }
  const std::string number = upper.substr(3);
  // A digit, or the superscripts one, two and three (UTF-8), which Windows
  // takes for digits here.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

bool HasRefusedCharacter(const std::string& component) {
  return std::any_of(component.begin(), component.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up, the parts of multi-byte UTF-8, are never refused here.
    return byte < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
  });
}

// Why one folder or file name of a path would change; empty when it would not.
std::string ComponentReason(const std::string& component) {
  if (component.empty() || component == ".") return "holds an empty or \".\" folder name";
  if (component.back() == '.' || component.back() == ' ') return "ends in a point or a space";
  if (IsDeviceName(component)) return "is a device name of Windows";
  if (HasRefusedCharacter(component)) {
    return "holds a character Windows refuses in names (< > : \" | ? * or a control character)";
  }
  return {};
}

// Every path an archive creates: each entry's own, and the folders its name
// implies, under their folded names.
class CreatedPaths {
 public:
  // The reason why the path (folder or file) clashes with one seen before,
  // or empty; remembers it.
  std::string Add(const std::string& path, bool folder, bool named_by_entry) {
    // The fold is only the map key; Seen keeps the first spelling so that messages can quote it.
    const std::string folded = FoldCaseAsNtfs(path);
    const auto [at, inserted] = seen_.try_emplace(folded, Seen{path, folder, named_by_entry});
    if (inserted) return {};
    Seen& earlier = at->second;
    if (earlier.folder != folder) return Format("is both a file and a folder (\"%s\")", {path});
    // Example: "A/x" then "a/y" both fold the prefix to "A", but "a" differs from "A", so the
    // second entry is reported.
    if (earlier.path != path) {
      return Format("differs from \"%s\" only in letter case", {earlier.path});
    }
    // The same folder again is harmless when a file's name implies it; the
    // same entry twice is not.
    if (named_by_entry && earlier.named_by_entry) return "appears twice";
    // Marking the folder as named lets a second folder entry for it, such as "x/" after "x/f" and
    // "x/", be reported as appearing twice.
    earlier.named_by_entry = earlier.named_by_entry || named_by_entry;
    return {};
  }

 private:
  struct Seen {
    std::string path;
    bool folder;
    bool named_by_entry;
  };
  std::map<std::string, Seen> seen_;
};

std::string ReasonFor(const platform::ArchiveName& name, const std::string& file_name,
                      CreatedPaths& created) {
  // The limit is checked on the raw stored bytes, before any other rule runs.
  if (name.bytes.size() > kMaxNameLength) return "is longer than 255 bytes";
  // The trailing "/" is cut so that a folder entry's last component is not empty, and the folder
  // flag is passed on instead.
  const bool folder = !file_name.empty() && file_name.back() == '/';
  const std::vector<std::string> components =
      Components(folder ? std::string_view(file_name).substr(0, file_name.size() - 1) : file_name);
  std::string path;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (std::string reason = ComponentReason(components[i]); !reason.empty()) return reason;
    path += (i == 0 ? "" : "/") + components[i];
    const bool last = i + 1 == components.size();
    // Every component before the last is a folder that the name implies; only the last one is
    // named by this entry itself.
    if (std::string reason = created.Add(path, !last || folder, last); !reason.empty()) {
      return reason;
    }
  }
  return {};
}

}  // namespace

std::string FoldCaseAsNtfs(std::string_view name) {
  std::optional<std::u32string> code_points = platform::Utf8ToCodePoints(name);
  // A name that is not valid UTF-8 is returned unchanged, so it clashes only with exactly equal
  // bytes.
  if (!code_points) return std::string(name);
  for (char32_t& c : *code_points) {
    // Code points above 0xFFFF are left as they are.
    if (c < 0x10000) c = UpperCaseOf(c);
  }
  return platform::CodePointsToUtf8(*code_points);
}

std::vector<NameChange> NamesThatWouldChange(const std::vector<platform::ArchiveName>& names) {
  std::vector<NameChange> changes;
  CreatedPaths created;
  for (const platform::ArchiveName& name : names) {
    const std::string file_name = platform::FileNameOfArchiveName(name);
    // Each entry reports only its first reason; its earlier prefixes stay recorded for the entries
    // after it.
    if (std::string reason = ReasonFor(name, file_name, created); !reason.empty()) {
      changes.push_back({file_name, std::move(reason)});
    }
  }
  return changes;
}

std::string DescribeNameChanges(const std::vector<NameChange>& changes, std::size_t limit) {
  std::string text;
  for (std::size_t i = 0; i < changes.size() && i < limit; ++i) {
    text += (i == 0 ? "\"" : ", \"") + changes[i].name + "\" (" + changes[i].reason + ")";
  }
  // Example: 7 changes with a limit of 5 give five quoted names followed by " and 2 more".
  if (changes.size() > limit) text += Format(" and %d more", {changes.size() - limit});
  return text;
}

}  // namespace orvane
