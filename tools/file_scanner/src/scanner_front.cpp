// vorlan_file_scanner as the server starts it. The scan job's plain folder
// scan ("-d=<folder>" or "--directory=<folder>", with or without "-r") of a
// folder whose entries need no probe is done here, without the libraries
// that the command-line framework and the JSON reader bring: loading them
// takes longer than such a scan. Every other run is handed over, with the
// same arguments and in the same process, to vorlan_file_scanner_full,
// which does the same scan and everything else.
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "folder_walk.h"
#include "report_output.h"
#include "vorlan/common/exit_status.h"
#include "vorlan/common/tool_option_env.h"
#include "vorlan/tools/fileinfo_probe.h"

namespace {

using namespace vorlan;
namespace fs = std::filesystem;

struct PlainScan {
  std::string folder;
  bool recursive = false;
};

// The command line, when it is one of the server's folder scans: each
// argument one of these spellings, the folder given once, the flag at most
// once. Anything else (other options, abbreviations, a value that starts
// with '=') is left to the full tool.
std::optional<PlainScan> plainScan(int argc, char** argv) {
  PlainScan scan;
  bool folderGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-r" || arg == "--recursive") {
      if (scan.recursive) return std::nullopt;
      scan.recursive = true;
      continue;
    }
    std::string_view value;
    if (arg.starts_with("-d="))
      value = arg.substr(3);
    else if (arg.starts_with("--directory="))
      value = arg.substr(12);
    else
      return std::nullopt;
    if (folderGiven || value.empty() || value.front() == '=') return std::nullopt;
    scan.folder = value;
    folderGiven = true;
  }
  if (!folderGiven) return std::nullopt;
  return scan;
}

// True when nothing but the command line sets the tool's options: no
// option in the environment and no configuration file beside the tool,
// where the full tool looks for them (by the name it was started by).
bool onlyCommandLine(const char* command) {
  for (const char* option : {"directory", "filename"})
    if (std::getenv(toolOptionVariable(option).c_str())) return false;
  if (!command || !std::strchr(command, '/')) return false;
  const fs::path path(command);
  const std::string name = path.filename().string();
  if (name.empty() || name.find('.') != std::string::npos) return false;
  for (const char* extension : {".properties", ".ini", ".json", ".xml"}) {
    std::error_code error;
    const fs::file_status status = fs::status(path.parent_path() / (name + extension), error);
    if (status.type() != fs::file_type::not_found) return false;
  }
  return true;
}

// A folder that exists and holds entries (the full tool reports the rest).
bool scannable(const fs::path& folder) {
  std::error_code error;
  if (!fs::exists(folder, error) || error) return false;
  const bool empty = fs::is_empty(folder, error);
  return !empty && !error;
}

[[noreturn]] void handOver(char** argv) {
  const std::string program = (tools::programFolder() / "vorlan_file_scanner_full").string();
  ::execv(program.c_str(), argv);
  const std::string message = "cannot start " + program + ": " + std::strerror(errno) + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message.data(), message.size());
  std::_Exit(encodeExitStatus(kExitFailed));
}

// The walk met an entry that needs a probe.
struct ProbeWanted {};

}  // namespace

int main(int argc, char** argv) {
  const std::optional<PlainScan> scan = plainScan(argc, argv);
  if (!scan || !onlyCommandLine(argv[0]) || !scannable(scan->folder)) handOver(argv);
  // The walk's lists of a large folder live a few milliseconds: they come
  // from the heap, which is never given back, rather than from mappings of
  // their own, whose return stops every core the look-ups run on.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, INT_MAX);
  // Nothing is written before the walk has ended: a walk that meets an
  // entry to probe, or fails, is given up and the full tool does it all.
  constexpr auto kNoDelay = std::chrono::hours(24);
  scanner::ReportOutput output(STDERR_FILENO, kNoDelay, SIZE_MAX);
  bool done = false;
  // The listing's memory goes back with the process, not entry by entry.
  std::optional<scanner::Listing> held;
  try {
    scanner::Listing& listing = held.emplace(scanner::FolderScan::list(fs::path(scan->folder), scan->recursive));
    scanner::FolderScan folderScan({.report = [&](const std::string& line) { output.line(line); },
                                    .probe = [](const scanner::FolderEntry&, auto) -> scanner::ProbeAnswer {
                                      throw ProbeWanted();
                                    },
                                    .callerHoldsLines = true,
                                    .reportLines = [&](std::string&& lines) { output.lines(std::move(lines)); }});
    folderScan.run(listing, scan->recursive);
    done = true;
  } catch (...) {
    // The full tool meets the same failure and reports it.
  }
  if (!done) {
    output.discard();
    handOver(argv);
  }
  output.flush();
  std::_Exit(encodeExitStatus(output.failed() ? kExitFailed : kExitOk));
}
