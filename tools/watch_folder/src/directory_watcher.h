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

  // The initial scan: reports what is there now (folders too), on this
  // thread; a file still open for writing is left to the poll cycles.
  void reportExisting();
  // Takes what is there now as known (unless the initial scan ran) and
  // starts the poll thread.
  void startWatching(bool afterInitialScan);
  void stop();

  // How many entries' media answers are kept (for tests).
  size_t answersKept() const { return probed_.size(); }

 private:
  using Snapshot = std::map<std::string, int64_t>;  // path → write time (ns)
  struct Identity {
    uintmax_t size;
    int64_t modified, changed;
    uintmax_t inode;
    bool operator==(const Identity&) const = default;
  };

  using Visit = std::function<void(const std::filesystem::path&, const std::string&, bool folder)>;
  // One walk; entries are offered in path order within each folder. A
  // file-system error ends it, unless `passOver` is set: then an entry
  // whose type cannot be read, or a sub-folder that cannot be listed, is
  // passed over and the walk goes on (the folder itself must be listed).
  // True when nothing was passed over.
  bool walk(const Visit& visit, bool passOver = false) const;
  Snapshot takeSnapshot(bool passOver = false);
  bool isMediaFile(const std::filesystem::path& path);
  // The media answers of the entries that are gone are dropped once a walk
  // that passed nothing over has ended.
  void forgetAnswersNotMet();
  // The known entries that are gone since (moved on by the jobs that
  // follow a report) are forgotten: a file that comes later under the same
  // name is a new arrival, and a watch that runs for weeks keeps no name
  // of every file that ever passed through.
  void forgetFilesGone(const Snapshot& snapshot);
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
  struct Answer {
    Identity identity;
    bool media;
    uint64_t walk;  // the last walk that met the entry
  };
  std::map<std::string, Answer> probed_;  // the media answer per entry
  uint64_t walks_ = 0;                    // walks begun
  std::map<std::string, Identity> lastSeen_;  // new entries, for the settled test
  std::thread pollThread_;
};

}  // namespace vorlan::watch
