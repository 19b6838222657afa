#pragma once
// The scan of one folder: a counting pass, then a walk (flat, or every
// entry below the folder) that probes each entry with vorlan_fileinfo and
// reports each media file, each other file and each clip folder (an OP-Atom
// or DPX sequence folder) once. The files of a clip that its probe lists,
// and everything below a clip folder, are ignored. Within a folder the
// entries are taken in path order, so a scan of one tree always reports
// the same items in the same order.
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace vorlan::scanner {

struct ScanSinks {
  std::function<void(const std::string&)> debug;   // one debug line
  std::function<void(const std::string&)> report;  // one report line (JSON)
};

class FolderScan {
 public:
  explicit FolderScan(ScanSinks sinks) : sinks_(std::move(sinks)) {}

  // Entries that are regular files or folders (links followed).
  int64_t countEntries(const std::filesystem::path& folder);
  int64_t countEntriesRecursive(const std::filesystem::path& folder);
  void setTotalCount(int64_t count) { totalCount_ = static_cast<int32_t>(count); }

  void walkFolder(const std::filesystem::path& folder);
  void walkFolderRecursive(const std::filesystem::path& folder);

  // Writes one report line and advances the counters.
  void reportFile(const std::string& path, uint64_t size, uint64_t duration, bool media);

  // True for the probe report of a clip folder: "wrapper" 4 (OP-Atom) or 15
  // (DPX sequence), and no "errorCode".
  bool isMediaFile(const Poco::JSON::Object& report);

 private:
  void visit(const std::filesystem::directory_entry& entry, std::set<std::string>& ignored);

  ScanSinks sinks_;
  int32_t doneCount_ = 0;
  int32_t totalCount_ = 0;
};

}  // namespace vorlan::scanner
