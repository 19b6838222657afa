// The walk in this process, with the sizes looked up by worker threads (the
// suite runs under ThreadSanitizer) and a stand-in probe: every file's line
// comes in path order with its size, each probed entry once.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "folder_walk.h"
#include "report_text.h"
#include "scan_report.h"
#include "vorlan/tools/fileinfo_probe.h"
#include "vorlan/testsupport/temp_dir.h"

// The folder listings of this process, as file systems other than the
// test's may give them: while `unknownTypes` is set every entry comes
// without its type (as on ext4 without "filetype", XFS without "ftype",
// some FUSE and network file systems); while `phantom` is set each folder
// ends with one more regular file, "vanished.mov", that is gone by the
// time it is looked up (a file deleted or renamed between the listing and
// the look-up of its size).
namespace listing_shim {
std::atomic<bool> unknownTypes{false}, phantom{false};
std::atomic<int> calls{0};
std::mutex mutex;
std::set<DIR*> ended;  // folders whose phantom has been given
dirent phantomEntry;
}  // namespace listing_shim

extern "C" dirent* readdir(DIR* dir) {
  using Real = dirent* (*)(DIR*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  namespace sh = listing_shim;
  dirent* item = real(dir);
  if (!sh::unknownTypes && !sh::phantom) return item;
  ++sh::calls;
  if (item) {
    if (sh::unknownTypes) item->d_type = DT_UNKNOWN;
    return item;
  }
  if (!sh::phantom) return item;
  const std::lock_guard lock(sh::mutex);
  if (!sh::ended.insert(dir).second) return nullptr;
  sh::phantomEntry = {};
  sh::phantomEntry.d_type = sh::unknownTypes ? DT_UNKNOWN : DT_REG;
  std::strcpy(sh::phantomEntry.d_name, "vanished.mov");
  return &sh::phantomEntry;
}

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;
namespace sc = vorlan::scanner;

// Listings made while the shim's switch is on.
struct ShimOn {
  explicit ShimOn(std::atomic<bool>& on) : on_(on) {
    listing_shim::ended.clear();
    listing_shim::calls = 0;
    on_ = true;
  }
  ~ShimOn() { on_ = false; }
  std::atomic<bool>& on_;
};

struct Walked {
  std::vector<std::string> lines;
  std::vector<std::string> probed;
};

// With `inRanges` the walk may hand its lines on many at once.
Walked walk(const fs::path& folder, bool recursive, bool callerHoldsLines, bool inRanges = false) {
  Walked out;
  sc::FolderScan scan({.report = [&](const std::string& line) { out.lines.push_back(line); },
                       .probe = [&](const sc::FolderEntry& entry, auto) {
                         out.probed.push_back(entry.path);
                         return sc::ProbeAnswer{};
                       },
                       .callerHoldsLines = callerHoldsLines});
  if (inRanges)
    scan = sc::FolderScan({.report = [&](const std::string& line) { out.lines.push_back(line); },
                           .callerHoldsLines = true,
                           .reportLines = [&](std::string_view lines) {
                             for (size_t at = 0; at < lines.size();) {
                               const size_t end = lines.find("\r\n", at);
                               out.lines.emplace_back(lines.substr(at, end - at));
                               at = end + 2;
                             }
                           }});
  sc::Listing listing = sc::FolderScan::list(folder, recursive);
  scan.run(listing, recursive);
  return out;
}

TEST(FolderWalk, SizesFromTheWorkersComeInPathOrder) {
  fx::TempDir folder;
  std::vector<std::string> files;
  for (int i = 0; i < 3000; ++i) {
    const std::string sub = i % 2 ? std::string("d").append(std::to_string(i % 5)).append("/") : "";
    fs::create_directories(folder / sub);
    files.push_back(sub + "f" + std::to_string(i) + ".mov");
    std::ofstream(folder / files.back(), std::ios::binary) << std::string(size_t(i % 7 == 0 ? i % 13 + 1 : 0), 'x');
  }
  for (const bool recursive : {false, true}) {
    for (const bool held : {false, true}) {
      SCOPED_TRACE(std::string(recursive ? "recursive" : "flat") + (held ? ", held by the caller" : ""));
      std::vector<std::string> expected;  // the files the walk reports, in its order
      std::vector<std::string> probed;
      for (const auto& name : files)
        if (recursive || name.find('/') == std::string::npos) expected.push_back((folder / name).string());
      std::sort(expected.begin(), expected.end());
      for (const auto& path : expected)
        if (fs::file_size(path) != 0) probed.push_back(path);
      const Walked got = walk(folder.path(), recursive, held);
      ASSERT_EQ(got.lines.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        const std::string size = std::string("\"size\":").append(std::to_string(fs::file_size(expected[i]))).append("}");
        const std::string name = std::string("\\/").append(fs::path(expected[i]).filename().string()).append("\"");
        EXPECT_NE(got.lines[i].find(name), std::string::npos) << got.lines[i];
        EXPECT_TRUE(got.lines[i].ends_with(size)) << got.lines[i];
      }
      // The sub-folders are probed too (and found to be no clips).
      std::vector<std::string> probedFiles;
      std::copy_if(got.probed.begin(), got.probed.end(), std::back_inserter(probedFiles),
                   [](const std::string& path) { return !fs::is_directory(path); });
      EXPECT_EQ(probedFiles, probed);
    }
  }
}

// Where the listing gives no entry types, a link is still known as a link:
// the recursive walk does not go through links to folders (a link to a
// sibling would list its files twice, a link to "/" the whole system, a
// link to a folder above would loop until the path is too long).
TEST(FolderWalk, LinksToFoldersAreNotFollowedWhereTheListingGivesNoTypes) {
  fx::TempDir folder, outside;
  fs::create_directories(folder / "a");
  std::ofstream(folder / "a" / "x.mov", std::ios::binary);
  std::ofstream(outside / "outside.mov", std::ios::binary);
  fs::create_directory_symlink("..", folder / "a" / "up");
  fs::create_directory_symlink(folder / "a", folder / "sibling");
  fs::create_directory_symlink(outside.path(), folder / "out");
  fs::create_symlink("nowhere", folder / "dangling");
  for (const bool typesGiven : {true, false}) {
    SCOPED_TRACE(typesGiven ? "types given" : "no types");
    std::vector<sc::FolderEntry> entries;
    {
      std::atomic<bool> off{false};
      ShimOn shim(typesGiven ? off : listing_shim::unknownTypes);
      ASSERT_NO_THROW(entries = sc::FolderScan::list(folder.path(), true).entries);
      if (!typesGiven) EXPECT_GT(listing_shim::calls.load(), 0);
    }
    std::vector<std::string> paths;
    for (const sc::FolderEntry& e : entries) {
      paths.push_back(fs::path(e.path).lexically_relative(folder.path()).string());
      const bool link = fs::is_symlink(e.path);
      EXPECT_EQ(e.link, link) << e.path;
      EXPECT_EQ(e.directory, fs::is_directory(e.path)) << e.path;
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/up", "a/x.mov", "dangling", "out", "sibling"}));
  }
}

// A file that is gone by the time its size is looked up (deleted or
// renamed by whoever writes the folder) is passed over like a link that
// leads nowhere: it is no file to report, and the scan goes on.
TEST(FolderWalk, AFileThatVanishesBeforeItsLookUpIsPassedOver) {
  fx::TempDir folder;
  fs::create_directory(folder / "sub");
  for (const char* name : {"a.mov", "sub/c.mov"}) std::ofstream(folder / name, std::ios::binary);
  std::ofstream(folder / "b.mov", std::ios::binary) << "bytes";
  for (const bool typesGiven : {true, false}) {
    SCOPED_TRACE(typesGiven ? "types given" : "no types");
    Walked got;
    {
      ShimOn phantom(listing_shim::phantom);
      std::atomic<bool> off{false};
      ShimOn unknown(typesGiven ? off : listing_shim::unknownTypes);
      ASSERT_NO_THROW(got = walk(folder.path(), true, false));
      EXPECT_GT(listing_shim::calls.load(), 0);
    }
    ASSERT_EQ(got.lines.size(), 3u);
    for (size_t i = 0; i < got.lines.size(); ++i)
      EXPECT_NE(got.lines[i].find(std::vector<std::string>{"a.mov", "b.mov", "sub\\/c.mov"}[i]), std::string::npos)
          << got.lines[i];
    // Only what exists is probed: the file with bytes and the folder.
    EXPECT_EQ(got.probed, (std::vector<std::string>{(folder / "b.mov").string(), (folder / "sub").string()}));
  }
}

// The number of a line's key, such as "progress".
double numberIn(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::strtod(line.c_str() + at + key.size() + 3, nullptr);
}

// A link that leads nowhere or a named pipe is neither a file nor a
// folder: the count never counted it, so passing it over leaves the total
// as it is, and the progress of the files after it still climbs to 100.
TEST(FolderWalk, EntriesTheCountLeftOutLeaveTheTotalAlone) {
  const struct {
    const char* what;
    const char* name;  // sorts before the files
    bool pipe;
    bool emptyFiles;  // walked in ranges, without a probe
  } cases[] = {{"a link that leads nowhere", "a", false, false},
               {"a named pipe", "a", true, false},
               {"a sidecar's link that leads nowhere, among empty files", "a.md5", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx::TempDir folder;
    if (c.pipe)
      ASSERT_EQ(::mkfifo((folder / c.name).c_str(), 0600), 0);
    else
      fs::create_symlink("nowhere", folder / c.name);
    for (const char* name : {"b.mov", "c.mov"})
      std::ofstream(folder / name, std::ios::binary) << (c.emptyFiles ? "" : "bytes");
    const Walked got = walk(folder.path(), false, false, c.emptyFiles);
    ASSERT_EQ(got.lines.size(), 2u);
    const double expected[][2] = {{0.01, 50}, {50, 100}};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_DOUBLE_EQ(numberIn(got.lines[i], "progressBefore"), expected[i][0]) << got.lines[i];
      EXPECT_DOUBLE_EQ(numberIn(got.lines[i], "progress"), expected[i][1]) << got.lines[i];
    }
  }
}

// The sidecars a scan leaves out: .lrv and .md5 in any case, as the
// extension of the last name only.
TEST(ExtensionFilter, LeavesOutSidecarsByTheLastNamesExtension) {
  const struct {
    const char* path;
    bool passes;
  } cases[] = {{"/a/b.lrv", false}, {"/a/b.LRV", false}, {"/a/b.Md5", false}, {"b.md5", false},
               {"/a/.md5", true},   {".lrv", true},      {"/a/b.mov", true},  {"/a/b.md5x", true},
               {"/a/b.xmd5", true}, {"/a.md5/b", true},  {"/a/b.lr", true},   {"/a/b.lrv.mov", true},
               {"/a/b..lrv", false}, {"/a/\xff.md5", false}, {"md5", true}, {"", true}};
  for (const auto& c : cases) EXPECT_EQ(vorlan::tools::passesExtensionFilter(std::string(c.path)), c.passes) << c.path;
}

// A filename's text made from its folder's text, kept from the lines
// before, and its name's is the text of the whole path, whatever bytes
// either holds.
TEST(ScanReport, FilenameTextsAreTheWholePathsText) {
  const char* paths[] = {"/a/b.mov", "/a/c\".mov", "/a/\xc3\xa9.mov", "/a/\xc3", "/\xc3/x", "/\xe2\x82/\xac.mov",
                         "/\xe2\x82/\xac.mov", "name.mov", "", "/a/b/", "/a/b/\x01\\", "/\xff\t/q\x7f", "/"};
  sc::FilenameTexts texts;
  for (const char* path : paths) {
    std::string out = "x";
    texts.append(path, out);
    EXPECT_EQ(out, "x" + vorlan::fileinfo::jsonString(path, vorlan::StrayBytes::lowSurrogates)) << path;
  }
}

// A folder of empty files (and a few sidecars): the lines made in ranges
// on several threads are the lines of the walk one entry at a time.
TEST(FolderWalk, LinesOfEmptyFilesMadeInRangesAreTheWalksOwn) {
  fx::TempDir folder;
  for (int i = 0; i < 7000; ++i)
    std::ofstream(folder / ("f" + std::to_string(i) + (i % 2000 == 3 ? ".lrv" : ".mov")), std::ios::binary);
  const Walked single = walk(folder.path(), false, true), ranges = walk(folder.path(), false, true, true);
  EXPECT_EQ(single.lines.size(), 7000u - 4);
  EXPECT_EQ(ranges.lines, single.lines);
}

}  // namespace
