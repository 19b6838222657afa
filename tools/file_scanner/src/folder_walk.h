#pragma once
// The scan of one folder: a listing (flat, or every entry below the folder),
// a count of its files and folders, then a walk that probes each entry with
// vorlan_fileinfo and reports each media file, each other file and each
// clip folder (an OP-Atom or DPX sequence folder) once. The files of a clip
// that its probe lists, and everything below a clip folder, are ignored.
// Within a folder the entries are taken in path order, so a scan of one
// tree always reports the same items in the same order. The probe itself is
// handed in, so that a scan that needs none runs without the JSON reader.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scan_report.h"

namespace vorlan::scanner {

// One entry of a listing; `regular` and `directory` with links followed.
struct FolderEntry {
  std::string path;
  bool regular = false, directory = false, link = false;
  uint64_t size = 0;      // of a regular file, once its look-up is done
  int32_t sizeJob = -1;   // the look-up of a regular file's size
};

// Whether the counting pass counted the entry: a regular file or a folder as
// the listing found it. A regular file keeps counting when its look-up later
// finds it gone; a link that leads nowhere, a pipe or a device never counts,
// and is no entry to take off the total either.
inline bool countedEntry(const FolderEntry& entry) { return entry.sizeJob >= 0 || entry.regular || entry.directory; }

// What the probe of one entry tells the walk.
struct ProbeAnswer {
  bool media = false;
  uint64_t duration = 0;
  bool clipFolder = false;               // asked only of entries that are no regular file
  std::vector<std::string> listedFiles;  // the other files of the probed clip
  std::exception_ptr listFailure;        // the list could not be read: thrown once the entry is reported
};

// The probe of one entry; `debug` is null unless debug lines are written.
using ProbeEntry = std::function<ProbeAnswer(const FolderEntry& entry,
                                             const std::function<void(const std::string&)>* debug)>;

struct ScanSinks {
  std::function<void(const std::string&)> debug;   // one debug line; null: no debug lines are made
  std::function<void(const std::string&)> report;  // one report line (JSON)
  std::function<void()> beforeProbe;               // a probe, which takes a while, comes next
  ProbeEntry probe;                                // null: the walk meets no entry that needs one
  // The caller writes no line before the walk has ended, so the walk need
  // not hold its lines while sizes are still being looked up.
  bool callerHoldsLines = false;
  // Many report lines at once, each followed by CR LF, as report would give
  // them one by one (the block is the sink's to keep); null: lines go to
  // report.
  std::function<void(std::string&&)> reportLines;
};

// The progress numbers of the next file reported, the counts of files done
// and in all moved on. A folder that grew after the counting pass would
// give a progress past 100 or no number at all: the count then follows
// what was met.
struct ProgressStep {
  double before, after;
};
ProgressStep stepProgress(int32_t& done, int32_t& total);

// What a look-up finds of an entry, links followed.
struct EntryKind {
  bool regular = false, directory = false;
  bool link = false;  // the entry itself is a link
  uint64_t size = 0;  // of a regular file
};

// Looks an entry up by its name within an open folder (the listing's type
// answers for folders; where the listing gives no type, the entry itself
// is looked at first, so that a link is known as one). A link that leads
// nowhere, and an entry that is gone since the listing gave it, is neither
// a file nor a folder; any other failure is thrown, naming the path (the
// folder's path with its separator, then the name).
EntryKind lookUpEntry(int folderFd, const char* name, unsigned char type, std::string_view prefix);

class SizeLookup;

// The entries, and the look-ups of their sizes while they are walked.
struct Listing {
  std::vector<FolderEntry> entries;
  std::unique_ptr<SizeLookup> sizes;
  Listing();
  Listing(Listing&&) noexcept;
  ~Listing();
};

class FolderScan {
 public:
  explicit FolderScan(ScanSinks sinks) : sinks_(std::move(sinks)) {}

  // The entries of a folder, or of every folder below it (links to folders
  // are not followed), depth first, each folder's entries in path order.
  static Listing list(const std::filesystem::path& folder, bool recursive);
  // Entries that are regular files or folders; `logEach` writes a debug
  // line per entry.
  int64_t countEntries(const std::vector<FolderEntry>& entries, bool logEach);
  void setTotalCount(int64_t count) { totalCount_ = static_cast<int32_t>(count); }

  void walk(Listing& listing);
  // The count, then the walk; the recursive walk writes a debug line per
  // entry and the count.
  void run(Listing& listing, bool recursive);

  // Writes one report line and advances the counters.
  void reportFile(const std::string& path, uint64_t size, uint64_t duration, bool media);

  void setDebugging(bool on) { debugging_ = on; }

 private:
  // A walk over files that are all empty (or left out by the extension
  // filter) needs no probe: its lines are made side by side, in ranges,
  // and handed on together. False, with nothing reported, for any other
  // listing.
  bool walkEmptyFiles(Listing& listing);
  // What a walk passes over: everything below the folders of clips (each
  // kept with its final '/', so a prefix of the paths met); the paths its
  // probes listed, each the whole path of one file (clip.mxf.bak is no
  // part of a clip that lists clip.mxf); and the files those listed paths
  // name, however the walk spells them (a clip's companion file may list
  // its files by a path other than the walk's: absolute, through another
  // link, without a doubled separator).
  struct Ignored {
    std::set<std::string> prefixes;
    std::set<std::string> paths;
    std::set<std::pair<uint64_t, uint64_t>> files;  // device and inode
  };
  void visit(const FolderEntry& entry, Ignored& ignored);
  // A regular file: reported unless it belongs to a clip met before.
  void reportFound(const std::string& path, uint64_t size, uint64_t duration, bool media, const Ignored& ignored);
  // A report line, held while sizes are still being looked up.
  void emit(std::string line);
  void releaseHeld();
  bool debugging() const { return debugging_ && sinks_.debug; }
  // The line is made only when debug lines are written.
  template <typename Text>
  void debug(Text&& text) {
    if (debugging()) sinks_.debug(text());
  }

  ScanSinks sinks_;
  bool debugging_ = false;
  int32_t doneCount_ = 0;
  int32_t totalCount_ = 0;
  SizeLookup* sizes_ = nullptr;
  bool holding_ = false;
  NumberTexts numbers_;
  FilenameTexts filenames_;
  std::vector<std::string> held_;
};

}  // namespace vorlan::scanner
