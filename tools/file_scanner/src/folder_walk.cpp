#include "folder_walk.h"

#include <Poco/JSON/Array.h>

#include <algorithm>
#include <sstream>
#include <system_error>
#include <vector>

#include "scan_report.h"
#include "vorlan/common/tool_exit_code.h"
#include "vorlan/tools/fileinfo_probe.h"

namespace vorlan::scanner {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kWrapperOpAtom = 4;
constexpr int32_t kWrapperDpxSequence = 15;

// Whether an entry is a regular file or a folder, links followed. The
// listing's own type answers for everything but links; a link that leads
// nowhere is neither, any other failure ends the scan.
struct Kind {
  bool regular = false, directory = false;
};
Kind kindOf(const fs::directory_entry& entry) {
  std::error_code error;
  Kind kind;
  kind.regular = entry.is_regular_file(error);
  if (!error) kind.directory = entry.is_directory(error);
  if (error && error != std::errc::no_such_file_or_directory)
    throw fs::filesystem_error("directory_entry::status", entry.path(), error);
  return kind;
}

// The direct entries of a folder in path order.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
  std::vector<fs::directory_entry> entries{fs::directory_iterator(folder), fs::directory_iterator()};
  // One folder: the names decide, byte by byte.
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().native() < b.path().native();
  });
  return entries;
}

// Every entry below a folder, depth first, each folder's entries in path
// order; links to folders are not followed.
void forEachBelow(const fs::path& folder, const std::function<void(const fs::directory_entry&)>& visit) {
  for (const fs::directory_entry& entry : entriesOf(folder)) {
    visit(entry);
    if (!entry.is_symlink() && entry.is_directory()) forEachBelow(entry.path(), visit);
  }
}

std::string compact(const Poco::JSON::Object& object) {
  std::ostringstream text;
  object.stringify(text);
  return text.str();
}

double percent(int32_t done, int32_t total) { return double(done) / double(total) * 100.0; }

}  // namespace

int64_t FolderScan::countEntries(const fs::path& folder) {
  int64_t count = 0;
  for (const fs::directory_entry& entry : entriesOf(folder)) {
    const Kind kind = kindOf(entry);
    count += kind.regular || kind.directory ? 1 : 0;
  }
  return count;
}

int64_t FolderScan::countEntriesRecursive(const fs::path& folder) {
  int64_t count = 0;
  forEachBelow(folder, [&](const fs::directory_entry& entry) {
    const Kind kind = kindOf(entry);
    sinks_.debug("file: " + entry.path().string() + " is regular file: " + (kind.regular ? "1" : "0") +
                 " is directory: " + (kind.directory ? "1" : "0"));
    count += kind.regular || kind.directory ? 1 : 0;
  });
  return count;
}

void FolderScan::walkFolder(const fs::path& folder) {
  std::set<std::string> ignored;
  for (const fs::directory_entry& entry : entriesOf(folder)) visit(entry, ignored);
}

void FolderScan::walkFolderRecursive(const fs::path& folder) {
  std::set<std::string> ignored;
  forEachBelow(folder, [&](const fs::directory_entry& entry) { visit(entry, ignored); });
}

void FolderScan::visit(const fs::directory_entry& entry, std::set<std::string>& ignored) {
  const std::string path = entry.path().string();
  sinks_.debug("new file: " + path);
  if (!tools::passesExtensionFilter(entry.path())) {
    --totalCount_;
    return;
  }
  sinks_.debug("before core colling");
  int32_t status = 0;
  Poco::JSON::Object report;
  const Kind kind = kindOf(entry);
  std::error_code sizeError;
  const uint64_t size = kind.regular ? entry.file_size(sizeError) : 0;
  if (kind.regular && sizeError) throw fs::filesystem_error("directory_entry::file_size", entry.path(), sizeError);
  if (kind.regular && size == 0) {
    // An empty file is no media file: the answer the probe would give,
    // without a process for it.
    report.set("errorCode", 1);
    status = kExitEngineErrorBase + 3;
  } else {
    try {
      report = tools::runFileInfoTool(entry.path(), status);
      sinks_.debug(compact(report));
    } catch (const std::exception& e) {
      sinks_.debug(std::string("can not get file info err ") + e.what());
      status = kExitFailed;
    }
  }
  sinks_.debug("after core colling");
  const bool media = status == 0 && !report.has("errorCode");
  sinks_.debug(std::string("isMedia ") + (media ? "1" : "0"));
  const uint64_t duration = media ? report.getValue<Poco::UInt64>("duration") : 0;
  sinks_.debug("duration " + std::to_string(duration));

  if (kind.regular) {
    const auto match = std::find_if(ignored.begin(), ignored.end(),
                                    [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; });
    if (match != ignored.end()) {
      ++doneCount_;
      sinks_.debug("Ignored: " + path);
    } else {
      sinks_.debug("found: " + path);
      reportFile(path, size, duration, media);
    }
  } else if (isMediaFile(report)) {
    sinks_.debug("added op atom: " + path);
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

void FolderScan::reportFile(const std::string& path, uint64_t size, uint64_t duration, bool media) {
  sinks_.debug("returning: " + path);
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
  sinks_.debug("json filled " + path);
  sinks_.report(scanReportText(report));
}

bool FolderScan::isMediaFile(const Poco::JSON::Object& report) {
  if (report.has("errorCode") || !report.has("wrapper")) return false;
  sinks_.debug("isMediaFile try to get wrapper");
  const int32_t wrapper = report.getValue<int32_t>("wrapper");
  sinks_.debug("isMediaFile wrapper is " + std::to_string(wrapper));
  return wrapper == kWrapperOpAtom || wrapper == kWrapperDpxSequence;
}

}  // namespace vorlan::scanner
