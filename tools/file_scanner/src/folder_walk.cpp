#include "folder_walk.h"

#include <Poco/JSON/Array.h>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "scan_report.h"
#include "vorlan/common/tool_exit_code.h"
#include "vorlan/tools/fileinfo_probe.h"

namespace vorlan::scanner {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kWrapperOpAtom = 4;
constexpr int32_t kWrapperDpxSequence = 15;

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

// Whether an entry is a regular file or a folder, links followed, and the
// size of a regular file. The listing's own type answers for everything but
// links and file systems that give none; a link that leads nowhere is
// neither, any other failure ends the scan.
void classify(int folderFd, const char* name, unsigned char type, const std::string& path, FolderEntry& entry) {
  entry.link = type == DT_LNK;
  const bool known = type == DT_REG || type == DT_DIR;
  entry.directory = type == DT_DIR;
  if (known && entry.directory) return;
  struct stat st {};
  if (::fstatat(folderFd, name, &st, 0) != 0) {
    if (errno == ENOENT && type != DT_REG) return;  // a dangling link
    fail("directory_entry::status", path, errno);
  }
  entry.regular = S_ISREG(st.st_mode);
  entry.directory = S_ISDIR(st.st_mode);
  entry.size = entry.regular ? static_cast<uint64_t>(st.st_size) : 0;
}

// Up to eight threads, no more than the processor's cores this process may
// run on.
unsigned statThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<unsigned>(std::clamp(cores, 1, 8));
}

// Classifies the named entries of an open folder. A large folder is looked
// at by several threads at once, each taking its own run of entries: the
// file system answers each look-up separately, and they are most of a scan.
void classifyAll(int folderFd, std::vector<FolderEntry>& entries, size_t nameOffset,
                 const std::vector<unsigned char>& types) {
  constexpr size_t kPerThread = 1024;
  const size_t threads = std::min<size_t>(statThreads(), (entries.size() + kPerThread - 1) / kPerThread);
  std::vector<std::exception_ptr> failures(std::max<size_t>(threads, 1));
  const auto run = [&](size_t part, size_t parts) {
    try {
      for (size_t i = entries.size() * part / parts; i < entries.size() * (part + 1) / parts; ++i)
        classify(folderFd, entries[i].path.c_str() + nameOffset, types[i], entries[i].path, entries[i]);
    } catch (...) {
      failures[part] = std::current_exception();
    }
  };
  if (threads <= 1) {
    run(0, 1);
  } else {
    std::vector<std::thread> workers;
    for (size_t part = 1; part < threads; ++part) workers.emplace_back(run, part, threads);
    run(0, threads);
    for (std::thread& worker : workers) worker.join();
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// The direct entries of a folder in path order (within one folder the
// names decide, byte by byte).
std::vector<FolderEntry> entriesOf(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) fail("directory_iterator::directory_iterator", folder, errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> held(dir, ::closedir);
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  std::vector<FolderEntry> entries;
  std::vector<unsigned char> types;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (!item) {
      if (errno) fail("directory_iterator::operator++", folder, errno);
      break;
    }
    const char* name = item->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    std::string& path = entries.emplace_back().path;
    path.reserve(prefix.size() + std::strlen(name));
    path.append(prefix).append(name);
    types.push_back(item->d_type);
  }
  classifyAll(::dirfd(dir), entries, prefix.size(), types);
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.path < b.path; });
  return entries;
}

// Every entry below a folder, depth first, each folder's entries in path
// order; links to folders are not followed.
void appendBelow(const std::string& folder, std::vector<FolderEntry>& out) {
  for (FolderEntry& entry : entriesOf(folder)) {
    const bool descend = entry.directory && !entry.link;
    const std::string path = entry.path;
    out.push_back(std::move(entry));
    if (descend) appendBelow(path, out);
  }
}

std::string compact(const Poco::JSON::Object& object) {
  std::ostringstream text;
  object.stringify(text);
  return text.str();
}

double percent(int32_t done, int32_t total) { return double(done) / double(total) * 100.0; }

int64_t countOf(const std::vector<FolderEntry>& entries) {
  return std::count_if(entries.begin(), entries.end(), [](const FolderEntry& e) { return e.regular || e.directory; });
}

}  // namespace

std::vector<FolderEntry> FolderScan::list(const fs::path& folder, bool recursive) {
  std::vector<FolderEntry> entries;
  if (recursive)
    appendBelow(folder.string(), entries);
  else
    entries = entriesOf(folder.string());
  return entries;
}

int64_t FolderScan::countEntries(const std::vector<FolderEntry>& entries, bool logEach) {
  if (logEach && debugging())
    for (const FolderEntry& entry : entries)
      sinks_.debug("file: " + entry.path + " is regular file: " + (entry.regular ? "1" : "0") +
                   " is directory: " + (entry.directory ? "1" : "0"));
  return countOf(entries);
}

void FolderScan::walk(const std::vector<FolderEntry>& entries) {
  std::set<std::string> ignored;
  for (const FolderEntry& entry : entries) visit(entry, ignored);
}

void FolderScan::visit(const FolderEntry& entry, std::set<std::string>& ignored) {
  const std::string& path = entry.path;
  debug([&] { return "new file: " + path; });
  if (!tools::passesExtensionFilter(path)) {
    --totalCount_;
    return;
  }
  debug([] { return std::string("before core colling"); });
  if (entry.regular && entry.size == 0) {
    // An empty file is no media file: the answer the probe would give,
    // without a process for it.
    debug([] { return std::string("after core colling"); });
    debug([] { return std::string("isMedia 0"); });
    debug([] { return std::string("duration 0"); });
    reportFound(path, entry.size, 0, false, ignored);
    return;
  }
  // The probe takes a while: what was reported so far goes out first.
  if (sinks_.beforeProbe) sinks_.beforeProbe();
  int32_t status = 0;
  Poco::JSON::Object report;
  try {
    report = tools::runFileInfoTool(fs::path(path), status);
    debug([&] { return compact(report); });
  } catch (const std::exception& e) {
    debug([&] { return std::string("can not get file info err ") + e.what(); });
    status = kExitFailed;
  }
  debug([] { return std::string("after core colling"); });
  const bool media = status == 0 && !report.has("errorCode");
  debug([&] { return std::string("isMedia ") + (media ? "1" : "0"); });
  const uint64_t duration = media ? report.getValue<Poco::UInt64>("duration") : 0;
  debug([&] { return "duration " + std::to_string(duration); });

  if (entry.regular) {
    reportFound(path, entry.size, duration, media, ignored);
  } else if (isMediaFile(report)) {
    debug([&] { return "added op atom: " + path; });
    ignored.insert(path + "/");
    reportFile(path, 0, duration, media);
  } else {
    --totalCount_;
  }

  if (report.has("opAtomFiles") && report.isArray("opAtomFiles")) {
    const Poco::JSON::Array::Ptr files = report.getArray("opAtomFiles");
    for (size_t i = 0; i < files->size(); ++i) ignored.insert(files->get(static_cast<unsigned>(i)).toString());
  }
}

void FolderScan::reportFound(const std::string& path, uint64_t size, uint64_t duration, bool media,
                             const std::set<std::string>& ignored) {
  const auto match = std::find_if(ignored.begin(), ignored.end(),
                                  [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; });
  if (match != ignored.end()) {
    ++doneCount_;
    debug([&] { return "Ignored: " + path; });
  } else {
    debug([&] { return "found: " + path; });
    reportFile(path, size, duration, media);
  }
}

void FolderScan::reportFile(const std::string& path, uint64_t size, uint64_t duration, bool media) {
  debug([&] { return "returning: " + path; });
  // A folder that grew after the counting pass would give a progress past
  // 100 or no number at all: the count then follows what was met.
  totalCount_ = std::max(totalCount_, doneCount_ + 1);
  ScanReport report;
  report.filename = path;
  report.size = size;
  report.duration = duration;
  report.isMediaFile = media;
  report.progressBefore = doneCount_ == 0 ? 0.01 : percent(doneCount_, totalCount_);
  ++doneCount_;
  report.progress = percent(doneCount_, totalCount_);
  debug([&] { return "json filled " + path; });
  sinks_.report(scanReportText(report));
}

bool FolderScan::isMediaFile(const Poco::JSON::Object& report) {
  if (report.has("errorCode") || !report.has("wrapper")) return false;
  debug([] { return std::string("isMediaFile try to get wrapper"); });
  const int32_t wrapper = report.getValue<int32_t>("wrapper");
  debug([&] { return "isMediaFile wrapper is " + std::to_string(wrapper); });
  return wrapper == kWrapperOpAtom || wrapper == kWrapperDpxSequence;
}

}  // namespace vorlan::scanner
