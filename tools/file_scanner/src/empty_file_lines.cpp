// The walk of a folder of empty files: every line's counts are known once
// the sizes are, so the lines are made in ranges on several threads.
#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "folder_walk.h"
#include "size_lookup.h"
#include "vorlan/common/partial_target_name.h"
#include "vorlan/tools/fileinfo_probe.h"

namespace vorlan::scanner {

namespace {

// Lines made by one thread: fewer are made on the walk's own thread.
constexpr size_t kLinesPerThread = 2048;
constexpr size_t kMaxThreads = 4;

struct Line {
  const std::string* path;
  double progressBefore, progress;
};

// The lines of entries [begin, end), each followed by CR LF.
void makeLines(const Line* begin, const Line* end, std::string& out) {
  NumberTexts numbers;
  FilenameTexts filenames;
  size_t bytes = 0;
  for (const Line* l = begin; l != end; ++l) bytes += l->path->size() + 112;
  out.reserve(bytes);
  for (const Line* l = begin; l != end; ++l) {
    ScanReport report;
    report.filename = *l->path;
    report.progressBefore = l->progressBefore;
    report.progress = l->progress;
    appendScanReportText(report, out, &numbers, &filenames);
    out.append("\r\n");
  }
}

}  // namespace

bool FolderScan::walkEmptyFiles(Listing& listing) {
  if (!sinks_.reportLines || debugging() || listing.sizes == nullptr) return false;
  for (FolderEntry& entry : listing.entries) {
    if (entry.sizeJob < 0) continue;
    const EntryKind& kind = listing.sizes->waitFor(entry.sizeJob);
    entry.regular = kind.regular;
    entry.directory = kind.directory;
    entry.size = kind.size;
  }
  // The counts as the walk one entry at a time keeps them: a file the
  // filter leaves out is taken off the total, a reported one counted done.
  std::vector<Line> lines;
  lines.reserve(listing.entries.size());
  int32_t done = doneCount_, total = totalCount_;
  for (const FolderEntry& entry : listing.entries) {
    if (!tools::passesExtensionFilter(entry.path) || vorlan::isPartialFileName(entry.path)) {
      if (countedEntry(entry)) --total;
      continue;
    }
    if (!entry.regular || entry.size != 0) return false;
    const ProgressStep step = stepProgress(done, total);
    lines.push_back({&entry.path, step.before, step.after});
  }
  doneCount_ = done;
  totalCount_ = total;
  const size_t ranges = std::clamp<size_t>(lines.size() / kLinesPerThread, 1, std::min(kMaxThreads, usableCores()));
  std::vector<std::string> texts(ranges);
  std::vector<std::thread> threads;
  const auto range = [&](size_t i) { return lines.data() + lines.size() * i / ranges; };
  for (size_t i = 1; i < ranges; ++i) {
    try {
      threads.emplace_back([&, i] { makeLines(range(i), range(i + 1), texts[i]); });
    } catch (const std::system_error&) {
      // No thread to spare: this one makes the range after its own.
      makeLines(range(i), range(i + 1), texts[i]);
    }
  }
  makeLines(range(0), range(1), texts[0]);
  for (std::thread& t : threads) t.join();
  for (std::string& text : texts) sinks_.reportLines(std::move(text));
  return true;
}

}  // namespace vorlan::scanner
