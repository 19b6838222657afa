#include "folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "scan_report.h"
#include "size_lookup.h"
#include "vorlan/common/partial_target_name.h"
#include "vorlan/tools/fileinfo_probe.h"

namespace vorlan::scanner {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int error) {
  throw fs::filesystem_error(what, fs::path(path), std::error_code(error, std::generic_category()));
}

// Eight bytes of a name from `from` on (no name holds a zero byte) as a
// number that orders as the bytes do.
uint64_t nameHead(std::string_view name, size_t from) {
  uint64_t head = 0;
  for (size_t i = from; i < from + 8; ++i)
    head = head << 8 | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  return head;
}

// The direct entries of a folder in path order (within one folder the
// names decide, byte by byte), as the listing gave them; the sizes of its
// regular files are looked up from the moment they are read.
struct FolderNames {
  struct Name {
    uint64_t head, next;  // the first sixteen bytes, most often enough to order by
    uint32_t start, size;  // in `names`
    unsigned char type;
    int32_t sizeJob;
  };
  std::string names;  // each followed by a zero byte
  std::vector<Name> order;
  std::string_view name(const Name& n) const { return std::string_view(names).substr(n.start, n.size); }
};

void readFolder(DIR* dir, const std::string& folder, FolderNames& out, SizeLookup& sizes) {
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (!item) {
      if (errno) fail("directory_iterator::operator++", folder, errno);
      break;
    }
    const char* name = item->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    const size_t size = std::strlen(name);
    out.order.push_back({0, 0, static_cast<uint32_t>(out.names.size()), static_cast<uint32_t>(size), item->d_type,
                         item->d_type == DT_REG ? sizes.add(std::string_view(name, size)) : -1});
    out.names.append(name, size + 1);  // with its zero byte
  }
  sizes.endListing();
  // The paths share the folder's prefix: their names alone decide, most
  // often by their first sixteen bytes (names of one folder tend to share
  // their first eight).
  for (FolderNames::Name& n : out.order) {
    n.head = nameHead(out.name(n), 0);
    n.next = nameHead(out.name(n), 8);
  }
  std::sort(out.order.begin(), out.order.end(), [&](const FolderNames::Name& a, const FolderNames::Name& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.next != b.next) return a.next < b.next;
    return out.name(a) < out.name(b);
  });
}

// The entries of a folder (and with `recursive` of every folder below it,
// depth first; links to folders are not followed), each regular file given
// a size look-up.
void appendEntries(const std::string& folder, bool recursive, std::vector<FolderEntry>& out, SizeLookup& sizes) {
  const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  FolderNames names;
  // What the listing's type leaves open (links, file systems that give
  // none) is looked up before the folders below are read, while the folder
  // is open; the sizes of regular files come later.
  std::vector<EntryKind> kinds;
  {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) fail("directory_iterator::directory_iterator", folder, errno);
    const std::unique_ptr<DIR, int (*)(DIR*)> held(dir, ::closedir);
    sizes.beginFolder(folder, prefix);
    readFolder(dir, folder, names, sizes);
    for (const FolderNames::Name& n : names.order)
      if (n.type != DT_REG) kinds.push_back(lookUpEntry(::dirfd(dir), names.name(n).data(), n.type, prefix));
  }
  out.reserve(out.size() + names.order.size());
  auto kind = kinds.begin();
  for (const FolderNames::Name& n : names.order) {
    FolderEntry& entry = out.emplace_back();
    entry.path.reserve(prefix.size() + n.size);
    entry.path.append(prefix).append(names.name(n));
    entry.sizeJob = n.sizeJob;
    entry.link = n.type == DT_LNK;
    if (n.type == DT_REG) {
      entry.regular = true;
      continue;
    }
    entry.regular = kind->regular;
    entry.directory = kind->directory;
    entry.link = kind->link;
    entry.size = kind->size;
    ++kind;
    if (recursive && entry.directory && !entry.link) appendEntries(std::string(entry.path), true, out, sizes);
  }
}

// The device and inode of the file a path names, links followed; none when
// it cannot be looked up.
std::optional<std::pair<uint64_t, uint64_t>> fileId(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair<uint64_t, uint64_t>(st.st_dev, st.st_ino);
}

int64_t countOf(const std::vector<FolderEntry>& entries) {
  return std::count_if(entries.begin(), entries.end(), countedEntry);
}

}  // namespace

ProgressStep stepProgress(int32_t& done, int32_t& total) {
  const auto percent = [&] { return double(done) / double(total) * 100.0; };
  total = std::max(total, done + 1);
  const double before = done == 0 ? 0.01 : percent();
  ++done;
  return {before, percent()};
}

EntryKind lookUpEntry(int folderFd, const char* name, unsigned char type, std::string_view prefix) {
  EntryKind kind;
  kind.directory = type == DT_DIR;
  if (kind.directory) return kind;
  kind.link = type == DT_LNK;
  struct stat st {};
  // Without a type from the listing the entry itself tells whether it is a
  // link (a walk that took a link to a folder for the folder would go
  // through it); most often it is none, and that look-up is the answer.
  bool found = false;
  if (type == DT_UNKNOWN) {
    found = ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    kind.link = found && S_ISLNK(st.st_mode);
  }
  if ((!found || kind.link) && ::fstatat(folderFd, name, &st, 0) != 0) {
    // A link that leads nowhere, or an entry deleted or renamed since the
    // listing gave it: nothing is there to report.
    if (errno == ENOENT) return kind;
    const int error = errno;
    fail("directory_entry::status", std::string(prefix).append(name), error);
  }
  kind.regular = S_ISREG(st.st_mode);
  kind.directory = S_ISDIR(st.st_mode);
  kind.size = kind.regular ? static_cast<uint64_t>(st.st_size) : 0;
  return kind;
}

Listing::Listing() = default;
Listing::Listing(Listing&&) noexcept = default;
Listing::~Listing() = default;

Listing FolderScan::list(const fs::path& folder, bool recursive) {
  Listing listing;
  listing.sizes = std::make_unique<SizeLookup>();
  appendEntries(folder.string(), recursive, listing.entries, *listing.sizes);
  listing.sizes->finish();
  return listing;
}

int64_t FolderScan::countEntries(const std::vector<FolderEntry>& entries, bool logEach) {
  if (logEach && debugging())
    for (const FolderEntry& entry : entries)
      sinks_.debug("file: " + entry.path + " is regular file: " + (entry.regular ? "1" : "0") +
                   " is directory: " + (entry.directory ? "1" : "0"));
  return countOf(entries);
}

void FolderScan::run(Listing& listing, bool recursive) {
  const int64_t total = countEntries(listing.entries, recursive);
  setTotalCount(total);
  if (recursive) debug([&] { return "files count knows " + std::to_string(total); });
  walk(listing);
}

void FolderScan::walk(Listing& listing) {
  if (walkEmptyFiles(listing)) return;
  Ignored ignored;
  sizes_ = listing.sizes.get();
  holding_ = sizes_ != nullptr && !sinks_.callerHoldsLines;
  if (holding_) held_.reserve(listing.entries.size());
  for (FolderEntry& entry : listing.entries) {
    if (entry.sizeJob >= 0) {
      // The look-ups write only their own answers; the entry takes its
      // answer here, once it is there.
      const EntryKind& kind = sizes_->waitFor(entry.sizeJob);
      entry.regular = kind.regular;
      entry.directory = kind.directory;
      entry.size = kind.size;
    }
    visit(entry, ignored);
  }
  releaseHeld();
  sizes_ = nullptr;
}

void FolderScan::emit(std::string line) {
  if (holding_)
    held_.push_back(std::move(line));
  else
    sinks_.report(line);
}

void FolderScan::releaseHeld() {
  if (!holding_) return;
  // No line goes out before every size is known, so a scan that fails on
  // a look-up reports nothing, as when the look-ups came first.
  if (sizes_ != nullptr) sizes_->waitAll();
  holding_ = false;
  for (const std::string& line : held_) sinks_.report(line);
  held_.clear();
}

void FolderScan::visit(const FolderEntry& entry, Ignored& ignored) {
  const std::string& path = entry.path;
  debug([&] { return "new file: " + path; });
  // Sidecars, and files a writer or copy still makes under a name of its
  // own, are passed over.
  if (!tools::passesExtensionFilter(path) || vorlan::isPartialFileName(path)) {
    if (countedEntry(entry)) --totalCount_;
    return;
  }
  debug([] { return std::string("before core colling"); });
  if ((entry.regular && entry.size == 0) || (!entry.regular && !entry.directory)) {
    // An empty file is no media file, and an entry that is neither a file
    // nor a folder (a link that leads nowhere, an entry gone since the
    // listing, a named pipe, a socket, a device) is no clip: the answers
    // the probe would give, without a process for them. A named pipe
    // would hold the probe, which opens it to read, until some other
    // process opened it to write, and the scan with it.
    debug([] { return std::string("after core colling"); });
    debug([] { return std::string("isMedia 0"); });
    debug([] { return std::string("duration 0"); });
    if (entry.regular)
      reportFound(path, entry.size, 0, false, ignored);
    else if (countedEntry(entry))
      --totalCount_;  // a file gone since the listing
    return;
  }
  // The probe takes a while: what was reported so far goes out first.
  releaseHeld();
  if (sinks_.beforeProbe) sinks_.beforeProbe();
  const std::function<void(const std::string&)>* debugSink = debugging() ? &sinks_.debug : nullptr;
  const ProbeAnswer answer = sinks_.probe(entry, debugSink);

  if (entry.regular) {
    reportFound(path, entry.size, answer.duration, answer.media, ignored);
  } else if (answer.clipFolder) {
    debug([&] { return "added op atom: " + path; });
    ignored.prefixes.insert(path + "/");
    reportFile(path, 0, answer.duration, answer.media);
  } else {
    --totalCount_;
  }

  if (answer.listFailure) std::rethrow_exception(answer.listFailure);
  for (const std::string& listed : answer.listedFiles) {
    ignored.paths.insert(listed);
    if (const auto id = fileId(listed)) ignored.files.insert(*id);
  }
}

void FolderScan::reportFound(const std::string& path, uint64_t size, uint64_t duration, bool media,
                             const Ignored& ignored) {
  const bool listed =
      ignored.paths.count(path) != 0 ||
      std::any_of(ignored.prefixes.begin(), ignored.prefixes.end(),
                  [&](const std::string& prefix) { return path.rfind(prefix, 0) == 0; }) ||
      (!ignored.files.empty() && [&] {
        const auto id = fileId(path);
        return id && ignored.files.count(*id) != 0;
      }());
  if (listed) {
    ++doneCount_;
    debug([&] { return "Ignored: " + path; });
  } else {
    debug([&] { return "found: " + path; });
    reportFile(path, size, duration, media);
  }
}

void FolderScan::reportFile(const std::string& path, uint64_t size, uint64_t duration, bool media) {
  debug([&] { return "returning: " + path; });
  ScanReport report;
  report.filename = path;
  report.size = size;
  report.duration = duration;
  report.isMediaFile = media;
  const ProgressStep step = stepProgress(doneCount_, totalCount_);
  report.progressBefore = step.before;
  report.progress = step.after;
  debug([&] { return "json filled " + path; });
  emit(scanReportText(report, &numbers_, &filenames_));
}

}  // namespace vorlan::scanner
