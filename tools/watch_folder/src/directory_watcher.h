#pragma once
// Watches one folder (and, when asked, every folder below it) for OP-Atom
// media files and reports each new one once, when nothing holds it open
// for writing any more. A poll thread compares a snapshot of the folder
// with what is known about once a second.
//
// Each snapshot asks vorlan_fileinfo about every file it meets; an entry's
// answer is kept while its size, times and inode stay the same, so a
// folder of thousands of unchanged files costs one walk a cycle rather than
// one process per file.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

namespace vorlan::watch {

class DirectoryWatcher {
 public:
  using Report = std::function<void(const std::string& line)>;
  // folder is the text as the command line gave it; report receives each
  // report line (a compact JSON object).
  DirectoryWatcher(std::string folder, bool recursive, Report report);
  ~DirectoryWatcher();

  // The initial scan: reports what is there now (folders too), on this thread.
  void reportExisting();
  // Takes what is there now as known (unless the initial scan ran) and
  // starts the poll thread.
  void startWatching(bool afterInitialScan);
  void stop();

 private:
  using Snapshot = std::map<std::string, int64_t>;  // path → write time (ns)
  struct Identity {
    uintmax_t size;
    int64_t modified, changed;
    uintmax_t inode;
    bool operator==(const Identity&) const = default;
  };

  // One walk; entries are offered in path order within each folder.
  void walk(const std::function<void(const std::filesystem::path&, const std::string&, bool folder)>& visit) const;
  Snapshot takeSnapshot();
  bool isMediaFile(const std::filesystem::path& path);
  bool readyForReading(const std::filesystem::path& path, const std::string& key);
  void reportFile(const std::string& path, int64_t writeTime);
  void pollLoop();
  void cycle();

  const std::string folder_;
  const bool recursive_;
  const Report report_;
  std::atomic<bool> running_{false};
  std::mutex snapshotMutex_;
  Snapshot knownFiles_;
  std::map<std::string, std::pair<Identity, bool>> probed_;  // the media answer per entry
  std::map<std::string, Identity> lastSeen_;                 // new entries, for the settled test
  std::thread pollThread_;
};

}  // namespace vorlan::watch
