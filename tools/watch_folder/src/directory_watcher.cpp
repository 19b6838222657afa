#include "directory_watcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "report_text.h"
#include "vorlan/common/partial_target_name.h"
#include "vorlan/tools/fileinfo_probe.h"

namespace vorlan::watch {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kWrapperOpAtom = 4;
constexpr auto kPause = std::chrono::milliseconds(50);
constexpr int kPausesPerCycle = 20;

int64_t nanoseconds(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::vector<fs::path> sortedEntries(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace

DirectoryWatcher::DirectoryWatcher(std::string folder, bool recursive, Report report)
    : folder_(std::move(folder)), recursive_(recursive), report_(std::move(report)) {}

DirectoryWatcher::~DirectoryWatcher() { stop(); }

void DirectoryWatcher::stop() {
  running_ = false;
  if (pollThread_.joinable()) pollThread_.join();
}

bool DirectoryWatcher::walk(const Visit& visit, bool passOver) const {
  const std::string prefix = folder_.empty() || folder_.back() == '/' ? folder_ : folder_ + "/";
  bool complete = true;
  const std::function<void(const fs::path&, const std::string&)> walkFolder = [&](const fs::path& dir,
                                                                                 const std::string& relative) {
    std::vector<fs::path> entries;
    try {
      entries = sortedEntries(dir);
    } catch (const fs::filesystem_error&) {
      // A sub-folder gone or closed since its folder was listed.
      if (!passOver || relative.empty()) throw;
      complete = false;
      return;
    }
    for (const fs::path& entry : entries) {
      const std::string name = relative + entry.filename().string();
      std::error_code error;
      const fs::file_status status = fs::status(entry, error);
      if (error && error != std::errc::no_such_file_or_directory) {
        // A link that loops, an entry that cannot be looked at: passed over,
        // it holds back nothing else of the walk.
        if (!passOver) throw fs::filesystem_error("directory_entry::status", entry, error);
        complete = false;
        continue;
      }
      const bool folder = fs::is_directory(status);
      visit(entry, prefix + name, folder);
      if (!recursive_ || !folder) continue;
      // Links to folders are not followed.
      const fs::file_status own = fs::symlink_status(entry, error);
      if (error && error != std::errc::no_such_file_or_directory) {
        if (!passOver) throw fs::filesystem_error("symlink_status", entry, error);
        complete = false;
        continue;
      }
      if (!fs::is_symlink(own)) walkFolder(entry, name + "/");
    }
  };
  walkFolder(fs::path(folder_), "");
  return complete;
}

void DirectoryWatcher::forgetAnswersNotMet() {
  std::erase_if(probed_, [&](const auto& known) { return known.second.walk != walks_; });
}

bool DirectoryWatcher::isMediaFile(const fs::path& path) {
  // A file some writer or copy still makes under a name of its own.
  if (vorlan::isPartialFileName(path.string())) return false;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  const Identity identity{uintmax_t(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
                          uintmax_t(status.st_ino)};
  const auto known = probed_.find(path.string());
  if (known != probed_.end() && known->second.identity == identity) {
    known->second.walk = walks_;
    return known->second.media;
  }
  bool media = false;
  // An empty file is no media file, as the probe would answer.
  if (status.st_size == 0) {
    probed_[path.string()] = {identity, false, walks_};
    return false;
  }
  try {
    int32_t exitStatus = -1;
    const Poco::JSON::Object report = tools::runFileInfoTool(path, exitStatus);
    media = exitStatus == 0 && report.has("wrapper") && report.getValue<int32_t>("wrapper") == kWrapperOpAtom;
  } catch (const std::exception&) {
    // No answer at all: the probe could not be started, or it died before
    // it wrote its report. Not kept, so that the next walk asks again; kept,
    // it would hide an unchanged file for good.
    probed_.erase(path.string());
    return false;
  }
  probed_[path.string()] = {identity, media, walks_};
  return media;
}

DirectoryWatcher::Snapshot DirectoryWatcher::takeSnapshot(bool passOver) {
  Snapshot snapshot;
  std::vector<std::string> accepted;
  ++walks_;
  const bool complete = walk([&](const fs::path& entry, const std::string& path, bool folder) {
    struct stat status {};
    const int64_t written = ::stat(entry.c_str(), &status) == 0 ? nanoseconds(status.st_mtim) : 0;
    if (folder) {
      const bool insideMedia = std::any_of(accepted.begin(), accepted.end(),
                                           [&](const std::string& media) { return path.rfind(media, 0) == 0; });
      if (!insideMedia) snapshot[path] = written;
    } else if (isMediaFile(entry)) {
      accepted.push_back(path);
      snapshot[path] = written;
    }
  }, passOver);
  if (complete) forgetAnswersNotMet();
  return snapshot;
}

void DirectoryWatcher::reportExisting() {
  running_ = true;
  std::vector<std::string> accepted;
  ++walks_;
  walk([&](const fs::path& entry, const std::string& path, bool folder) {
    if (!tools::passesExtensionFilter(entry)) return;
    struct stat status {};
    const int64_t written = ::stat(entry.c_str(), &status) == 0 ? nanoseconds(status.st_mtim) : 0;
    if (folder) {
      const bool insideMedia = std::any_of(accepted.begin(), accepted.end(),
                                           [&](const std::string& media) { return path.rfind(media, 0) == 0; });
      if (!insideMedia) reportFile(path, written);
    } else if (isMediaFile(entry)) {
      accepted.push_back(path);
      // A file some process is still writing is not reported yet: it is no
      // known file, so the poll cycles report it once its writer is done.
      if (readyForReading(entry, path)) reportFile(path, written);
    }
  });
  forgetAnswersNotMet();
}

void DirectoryWatcher::startWatching(bool afterInitialScan) {
  running_ = true;
  if (!afterInitialScan) {
    Snapshot baseline = takeSnapshot();
    const std::lock_guard<std::mutex> lock(snapshotMutex_);
    knownFiles_ = std::move(baseline);
  }
  pollThread_ = std::thread([this] { pollLoop(); });
}

void DirectoryWatcher::pollLoop() {
  while (running_) {
    for (int pause = 0; pause < kPausesPerCycle; ++pause) {
      std::this_thread::sleep_for(kPause);
      if (!running_) return;
    }
    try {
      cycle();
    } catch (const std::exception&) {
      // The watched folder gone or unreadable for a while (what cannot be
      // read below it is passed over by the cycle's walk): the next cycle
      // tries again, and nothing known is forgotten.
    }
  }
}

void DirectoryWatcher::cycle() {
  Snapshot snapshot = takeSnapshot(true);
  {
    const std::lock_guard<std::mutex> lock(snapshotMutex_);
    forgetFilesGone(snapshot);
    for (auto it = snapshot.begin(); it != snapshot.end();)
      it = knownFiles_.count(it->first) ? snapshot.erase(it) : std::next(it);
  }
  std::map<std::string, Identity> seen;
  for (const auto& [path, written] : snapshot) {
    if (!running_) return;
    if (readyForReading(path, path) && tools::passesExtensionFilter(path)) reportFile(path, written);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
      seen[path] = {uintmax_t(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
                    uintmax_t(status.st_ino)};
  }
  lastSeen_ = std::move(seen);
}

void DirectoryWatcher::forgetFilesGone(const Snapshot& snapshot) {
  std::erase_if(knownFiles_, [&](const auto& known) {
    if (snapshot.count(known.first)) return false;
    // Only a name that is no longer there counts: one the walk passed over
    // (it could not be looked at) or that is no media file for a while is
    // still known.
    struct stat status {};
    return ::lstat(known.first.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
  });
}

// Ready when no process holds the file open for writing: a read lease is
// refused exactly then. Where leases cannot be had (a file of another user,
// a file system without them) the file is ready once it has not changed
// since the previous cycle.
bool DirectoryWatcher::readyForReading(const fs::path& path, const std::string& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return true;
  }
  const int error = errno;
  ::close(fd);
  if (error == EAGAIN) return false;
  const auto last = lastSeen_.find(key);
  const Identity now{uintmax_t(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim),
                     uintmax_t(status.st_ino)};
  return last != lastSeen_.end() && last->second == now;
}

void DirectoryWatcher::reportFile(const std::string& path, int64_t writeTime) {
  const std::lock_guard<std::mutex> lock(snapshotMutex_);
  const auto known = knownFiles_.find(path);
  if (known != knownFiles_.end() && known->second == writeTime) return;
  if (!running_) return;
  knownFiles_[path] = writeTime;
  // Bytes of a name that are no UTF-8 are written as the server reads them
  // back, to the very bytes, not as their Latin-1 spelling, another name.
  constexpr StrayBytes kNameBytes = StrayBytes::lowSurrogates;
  report_("{\"filename\":" + fileinfo::jsonString(path, kNameBytes) + ",\"root\":" +
          fileinfo::jsonString(folder_, kNameBytes) + "}");
}

}  // namespace vorlan::watch
