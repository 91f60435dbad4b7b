// orvane-zip: a command-line front end to the zip library.
//
//   orvane-zip list ARCHIVE            one line per central directory entry, its
//                                      name as extract names the file (UTF-8 on
//                                      Windows, the stored bytes on POSIX)
//   orvane-zip extract ARCHIVE FOLDER  every entry, folder entries included;
//                                      names a file system would merge or
//                                      change are refused first
//   orvane-zip create ARCHIVE FILE...  one entry per file, under its bare name,
//                                      stored as the launcher stores names
//   orvane-zip check-payload PAYLOAD-OR-LAUNCHER
//                                      refuses a payload the launcher could not use
//   orvane-zip bundle [--no-check] LAUNCHER PAYLOAD OUTPUT
//                                      the launcher with the payload appended
//   orvane-zip payload-facts PAYLOAD OUTPUT
//                                      what the payload's nested archives unpack to
//   orvane-zip --help | --version
//
// check-payload takes a payload archive or a launcher (ELF or PE, bundled or
// not, signed or not). It prints one line naming where the payload comes
// from (the archive itself, or the payload the launcher would run: appended,
// or built in), its size in bytes and its CRC-32, a second line with what its
// nested archives unpack to (counted for an archive, as carried for a
// launcher, "not carried" when a launcher has none for it), then checks it.
//
// payload-facts writes the 48-byte record of payload/payload_facts.h, which
// the build carries in a launcher beside its built-in payload.
//
// bundle checks the payload as check-payload does unless told --no-check (for
// test launchers made from faulty payloads on purpose). A launcher that
// already carries an appended payload has it replaced; a signed launcher
// loses its signature, which bundle says on standard error.
//
// Arguments are taken as the system hands them over, which is the system code
// page the zip library expects. A failure prints one line "CLASSNAME: MESSAGE"
// on standard error and exits with 1; a usage error prints the usage on
// standard error and exits with 2.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "payload/appended_payload.h"
#include "payload/payload_check.h"
#include "payload/payload_facts.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "zip/stream.h"
#include "zip/unzipper.h"
#include "zip/zipper.h"

namespace orvane {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: orvane-zip list ARCHIVE\n"
    "       orvane-zip extract ARCHIVE FOLDER\n"
    "       orvane-zip create ARCHIVE FILE...\n"
    "       orvane-zip check-payload PAYLOAD-OR-LAUNCHER\n"
    "       orvane-zip bundle [--no-check] LAUNCHER PAYLOAD OUTPUT\n"
    "       orvane-zip payload-facts PAYLOAD OUTPUT\n"
    "       orvane-zip --help | --version\n";

// The bytes after the last "/" or "\".
std::string BareFileName(const std::string& path) {
  const std::size_t last = path.find_last_of("/\\");
  return last == std::string::npos ? path : path.substr(last + 1);
}

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

void List(const std::string& archive) {
  TUnZipper reader;
  reader.SetInputFileName(archive);
  reader.ReadDirectory();
  const TZipFileEntries& entries = reader.Entries();
  for (int i = 0; i < entries.Count(); ++i) {
    const TZipFileEntry& entry = entries.Items(i);
    const CentralDirectoryHeader* header = reader.CentralHeaderOf(entry);
    if (header == nullptr) continue;
    // The name as a file gets it: on Windows UTF-8, read from the system's
    // code page when the archive does not mark it as UTF-8.
    std::cout << platform::FileNameOfArchiveName({entry.ArchiveFileName(), entry.NameIsUtf8()})
              << '\t' << header->uncompressed_size << '\t' << header->compressed_size << '\t'
              << header->compression_method << '\t' << Hex8(header->crc32) << '\n';
  }
  std::cout.flush();
}

void Extract(const std::string& archive, const std::string& folder) {
  TUnZipper reader;
  reader.SetInputFileName(archive);
  reader.SetOutputFolder(folder);
  // No entry's data ends up under another's name: names a file system would
  // merge or change are refused before anything is written.
  reader.SetExactNames(true);
  reader.ExtractAll();
}

void Create(const std::string& archive, const std::vector<std::string>& files) {
  // The streams are opened before the writer takes them and closed after the
  // archive has been written, on every way out.
  std::vector<std::unique_ptr<TFileStream>> streams;
  TZipper writer;
  writer.SetOutputFileName(archive);
  for (const std::string& file : files) {
    streams.push_back(std::make_unique<TFileStream>(file, TFileStream::Mode::kOpenRead));
    // Stored as launchers store the names of files they pack.
    const platform::ArchiveName name = platform::ArchiveNameOfFileName(BareFileName(file));
    writer.Entries().AddStream(*streams.back(), name.bytes).SetNameIsUtf8(name.utf8);
  }
  writer.WriteArchive();
  for (const auto& stream : streams) stream->Close();
}

// "appended payload: 2100025 bytes, CRC-32 0a1b2c3d", the facts line
// (FactsText), then the check.
void CheckPayloadFile(const std::string& file) {
  const PayloadInFile payload(file);
  std::cout << PayloadSourceName(payload.Source()) << ": " << payload.Bytes().size()
            << " bytes, CRC-32 " << Hex8(payload.Crc32()) << '\n';
  std::cout << FactsText(payload.Facts()) << '\n';
  std::cout.flush();
  CheckPayload(payload);
}

// The facts record of a payload archive (payload_facts.h), written to a
// file for the build to carry in the launcher.
void WritePayloadFacts(const std::string& payload, const std::string& output) {
  const std::string record = EncodeFacts(ComputePayloadFacts(ReadWholeFile(payload)));
  TFileStream stream(output, TFileStream::Mode::kCreate);
  stream.WriteBuffer(record.data(), record.size());
  stream.Close();
}

// bundle [--no-check] LAUNCHER PAYLOAD OUTPUT; false on a usage error.
bool Bundle(std::vector<std::string> args) {
  const bool check = args.empty() || args.front() != "--no-check";
  if (!check) args.erase(args.begin());
  if (args.size() != 3) return false;
  if (check) CheckPayload(args[1]);
  if (WriteBundle(args[0], args[1], args[2]).signature_removed) {
    std::cerr << "signature removed; sign the bundled file\n";
  }
  return true;
}

int Usage() {
  std::cerr << kUsage;
  return kExitUsage;
}

int Help() {
  std::cout << kUsage;
  return kExitSuccess;
}

int Version() {
  std::cout << "orvane-zip " ORVANE_VERSION_TEXT "\n";
  return kExitSuccess;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "--help" && args.size() == 1) return Help();
  if (command == "--version" && args.size() == 1) return Version();
  if (command == "list" && args.size() == 2) {
    List(args[1]);
  } else if (command == "extract" && args.size() == 3) {
    Extract(args[1], args[2]);
  } else if (command == "create" && args.size() >= 3) {
    Create(args[1], {args.begin() + 2, args.end()});
  } else if (command == "check-payload" && args.size() == 2) {
    CheckPayloadFile(args[1]);
  } else if (command == "payload-facts" && args.size() == 3) {
    WritePayloadFacts(args[1], args[2]);
  } else if (command == "bundle") {
    if (!Bundle({args.begin() + 1, args.end()})) return Usage();
  } else {
    return Usage();
  }
  return kExitSuccess;
}

int Fail(const char* class_name, const std::string& message) {
  std::cerr << class_name << ": " << message << '\n';
  return kExitFailure;
}

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return orvane::Run(args);
  } catch (const orvane::Exception& failure) {
    return orvane::Fail(failure.ClassName(), failure.Message());
  } catch (const std::bad_alloc&) {
    return orvane::Fail("EOutOfMemory", "Out of memory");
  } catch (const std::exception& failure) {
    return orvane::Fail("Exception", failure.what());
  }
}
