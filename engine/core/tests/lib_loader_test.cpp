#include "vorlan/core/lib_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <utility>

#include "recording_logger.h"
#include "trv/sdk.h"
#include "vorlan/core/thread_pool.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/not_regular_files.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::core {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kRecordedIdsQuery = 100000;  // answered by the test plug-ins' objects
const std::string kPluginFolder = std::string(CORE_TEST_TREE) + "/plugin";

template <typename T>
std::string recordedIds(T* object) {
  TRVProperty query = trv::makeProperty(kRecordedIdsQuery);
  if (object->getProperty(&query) != kStatusOk) return "?";
  return reinterpret_cast<const char*>(query.bytes + 4);
}

template <typename T>
std::string idsAndRelease(T* object) {
  if (!object) return "none";
  const std::string ids = recordedIds(object);
  object->release();
  return ids;
}

bool hasLine(fakes::RecordingLogger& logger, int32_t level, const std::string& text) {
  const auto lines = logger.lines();
  return std::any_of(lines.begin(), lines.end(),
                     [&](const auto& l) { return l.level == level && l.text == text; });
}

TEST(PluginFolder, ListsLibrariesSortedWithoutRegardToCase) {
  test::TempDir dir;
  for (const char* name : {"b.so", "Zeta.so", "alpha.so", "A.so", "c.SO", "readme.txt", "so", ".so", "..so", "x.sox"})
    test::writeFile(dir / name, "x");
  fs::create_directories(dir / "sub.so");
  // Links are taken for what they lead to; one that leads nowhere is no folder.
  fs::create_directory_symlink(dir / "sub.so", dir / "folder-link.so");
  fs::create_symlink(dir / "b.so", dir / "file-link.so");
  fs::create_symlink(dir / "gone", dir / "dead-link.so");
  // No library is read from what is no regular file: loading a named pipe
  // would wait for a writer and hold the engine's start.
  ASSERT_EQ(::mkfifo((dir / "pipe.so").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.so");
  const std::vector<std::string> expected = {"..so",   "A.so",          "alpha.so", "b.so",
                                             "c.SO",   "dead-link.so",  "file-link.so", "Zeta.so"};
  EXPECT_EQ(pluginLibraryFiles(dir.str()), expected);
  EXPECT_TRUE(pluginLibraryFiles(dir.str() + "/missing").empty());
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(createLibLoader(&loader, kPluginFolder.c_str(), &logger, &pool), kStatusOk);
    ASSERT_NE(loader, nullptr);
  }
  void TearDown() override {
    if (loader) {
      EXPECT_EQ(loader->release(), 0);
    }
    EXPECT_EQ(logger.references(), 1);
  }

  fakes::RecordingLogger logger;
  TRVThreadPoolImpl pool{2};
  TRVLibLoader* loader = nullptr;
};

TEST_F(LoaderTest, RegistersWhatEachLibraryListsAndLogsIt) {
  EXPECT_STREQ(loader->getName(), "libloader class");
  EXPECT_EQ(logger.references(), 2);
  const struct {
    int32_t level;
    std::string text;
  } expected[] = {
      {kLogInfo, kPluginFolder + "/trvtestmedia.so"},
      {kLogInfo, "file info lib is loaded successfully, sub type - 2"},
      {kLogInfo, "file info lib is loaded successfully, sub type - 3"},
      {kLogInfo, "reader lib is loaded successfully, sub type - 10"},
      {kLogInfo, "editor lib is loaded successfully, sub type - 0"},
      {kLogInfo, "decoder lib is loaded successfully, sub type - 1"},
      {kLogInfo, "encoder lib is loaded successfully, sub type - 1"},
      {kLogInfo, "writer lib is loaded successfully, sub type - 8"},
      {kLogInfo, "filter lib is loaded successfully, sub type - 5"},
      {kLogError, "No CreateLibInfo function in lib " + kPluginFolder + "/trvtestnoinfo.so"},
  };
  for (const auto& e : expected) EXPECT_TRUE(hasLine(logger, e.level, e.text)) << e.text;
  for (const auto& line : logger.lines()) {
    EXPECT_EQ(line.text.find("restriper"), std::string::npos);  // its export is missing
  }
  EXPECT_EQ(loader->reserved15(), kStatusOk);
  EXPECT_EQ(loader->reserved16(), kStatusUnsupportedProperty);
}

TEST_F(LoaderTest, SendsEachNewObjectItsRecordsInOrder) {
  const auto wav = test::fixture(test::recipes::wav());
  const std::wstring wavPath = wav.wstring();
  const auto make = [&](auto create) {
    decltype(create()) object = create();
    return idsAndRelease(object);
  };
  TRVFilter* f = nullptr;
  TRVReader* r = nullptr;
  TRVMisc* m = nullptr;
  EXPECT_EQ(make([&] { loader->createDecoder(&f, kCodecXdcam, 7); return f; }), "37,0=7,47");
  EXPECT_EQ(make([&] { loader->createEncoder(&f, kCodecXdcam); return f; }), "47,37");
  EXPECT_EQ(make([&] { loader->createFilter(&f, 5); return f; }), "47");
  EXPECT_EQ(make([&] { loader->createWriter(&f, L"/out/a.wav", kWrapperWav); return f; }), "47,34=8");
  EXPECT_EQ(make([&] { loader->createWriter(&f, L"/out/CAPTIONS.SCC"); return f; }), "47");
  EXPECT_EQ(make([&] { loader->createWriter(&f, L"/out/a.mov"); return f; }), "none");
  EXPECT_EQ(make([&] { loader->createReader(&r, L"/in/a.Scc"); return r; }), "47");
  EXPECT_EQ(make([&] { loader->createReader(&r, L"/in/a.mov"); return r; }), "none");
  EXPECT_EQ(make([&] { loader->createReader(&r, L"", kReaderNdi); return r; }), "47,92");
  EXPECT_EQ(make([&] { loader->createReader(&r, wavPath.c_str(), 0); return r; }), "none");  // no WAV reader
  EXPECT_EQ(make([&] { loader->createMisc(&m, kMiscRdd6Info, L"/in/rdd6.xml"); return m; }), "47");
  EXPECT_EQ(make([&] { loader->createRestriper(&f, L"/in/a.wav", 0); return f; }), "none");
  EXPECT_EQ(make([&] { loader->createCodedEditor(&f, 10); return f; }), "none");
  EXPECT_EQ(make([&] { loader->createEditor(&f, L"/in/a.mov", 0); return f; }), "none");
}

TEST_F(LoaderTest, FileInfoIsTheFirstThatOpensInLoadOrder) {
  const auto wav = test::fixture(test::recipes::wav());
  TRVFileInfo* info = nullptr;
  loader->createFileInfo(&info, wav.wstring().c_str());
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->getVendor(), "dupB|47,92");
  info->release();
  // dupa (first without regard to case) was asked first, and failed to open.
  const auto lines = logger.lines();
  std::vector<std::string> opens;
  for (const auto& l : lines)
    if (l.text.rfind("open tried by ", 0) == 0) opens.push_back(l.text);
  EXPECT_EQ(opens, (std::vector<std::string>{"open tried by dupa", "open tried by dupB"}));
}

TEST_F(LoaderTest, FailedFileInfoIsLoggedTwiceWithTheCounts) {
  test::TempDir dir;
  test::writeFile(dir / "notes.txt", "text");
  const std::string path = (dir / "notes.txt").string();
  TRVFileInfo* info = reinterpret_cast<TRVFileInfo*>(0x1);
  loader->createFileInfo(&info, fs::path(path).wstring().c_str());
  EXPECT_EQ(info, nullptr);
  const std::string first = "failed to get file info with error 3, filename - " + path;
  EXPECT_TRUE(hasLine(logger, kLogError, first));
  EXPECT_TRUE(hasLine(logger, kLogError, first + "try to get :0\t6\n"));
  loader->createFileInfo(nullptr, L"/x/y.mov");
  EXPECT_TRUE(hasLine(logger, kLogError, "failed to get file info - wrong pointer, path - /x/y.mov"));
}

// A path that names no regular file and no folder is no media: it gets no
// file info and no probed reader, and the answer comes at once (a named pipe
// without a writer must not hold the caller in its open).
TEST_F(LoaderTest, SourcesThatAreNoRegularFilesAreUnsupportedAtOnce) {
  test::TempDir dir;
  for (const test::NotRegularFile& source : test::makeNotRegularFiles(dir.path())) {
    SCOPED_TRACE(source.what);
    const std::wstring path = source.path.wstring();
    auto answer = std::async(std::launch::async, [&] {
      TRVFileInfo* info = nullptr;
      TRVReader* reader = nullptr;
      const TRVStatus infoStatus = loader->createFileInfo(&info, path.c_str());
      const TRVStatus readerStatus = loader->createReader(&reader, path.c_str(), kFileKindUnknown);
      if (info) info->release();
      if (reader) reader->release();
      return std::pair{infoStatus, readerStatus};
    });
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "no answer within 20 s";
    // A call left waiting in a pipe's open is let go, so that the test ends.
    while (answer.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      test::releasePipeReaders(source.path);
    const auto [infoStatus, readerStatus] = answer.get();
    EXPECT_EQ(infoStatus, kStatusUnsupportedFile);
    EXPECT_EQ(readerStatus, kStatusUnsupportedFile);
  }
}

// Whether this process has the library loaded now.
bool isLoaded(const fs::path& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// The test plug-in libraries copied into folder, each under its own name.
void copyPluginLibraries(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(kPluginFolder))
    if (entry.path().extension() == ".so") fs::copy_file(entry.path(), folder / entry.path().filename());
}

std::vector<std::pair<int32_t, std::string>> loadLog(const fs::path& folder) {
  fakes::RecordingLogger logger;
  TRVThreadPoolImpl pool{1};
  TRVLibLoader* loader = nullptr;
  EXPECT_EQ(createLibLoader(&loader, folder.c_str(), &logger, &pool), kStatusOk);
  if (loader) loader->release();
  std::vector<std::pair<int32_t, std::string>> lines;
  for (const auto& l : logger.lines()) lines.emplace_back(l.level, l.text);
  return lines;
}

TEST(Loader, ALibraryWhoseEntryListMatchesItIsLoadedOnFirstUse) {
  test::TempDir dir;
  copyPluginLibraries(dir.path());
  const fs::path media = dir / "trvtestmedia.so";

  // The first start loads every library and leaves its entry list.
  const auto first = loadLog(dir.path());
  ASSERT_FALSE(isLoaded(media));
  ASSERT_TRUE(fs::exists(dir / "trvtestmedia.so.entries"));
  // The next registers the same entries with the same log, in the same
  // order, and loads the library when one of its entries is asked for.
  fakes::RecordingLogger logger;
  TRVThreadPoolImpl pool{1};
  TRVLibLoader* loader = nullptr;
  ASSERT_EQ(createLibLoader(&loader, dir.str().c_str(), &logger, &pool), kStatusOk);
  std::vector<std::pair<int32_t, std::string>> second;
  for (const auto& l : logger.lines()) second.emplace_back(l.level, l.text);
  EXPECT_EQ(second, first);
  EXPECT_FALSE(isLoaded(media));
  TRVFilter* decoder = nullptr;
  loader->createDecoder(&decoder, 1, 0);
  EXPECT_NE(decoder, nullptr);
  EXPECT_TRUE(isLoaded(media));
  if (decoder) decoder->release();
  loader->release();
  EXPECT_FALSE(isLoaded(media));

  // A library changed since its list was made is loaded at the start again.
  const std::string list = test::readFile(dir / "trvtestmedia.so.entries");
  fs::last_write_time(media, fs::last_write_time(media) + std::chrono::seconds(1));
  EXPECT_EQ(loadLog(dir.path()), first);
  const std::string renewed = test::readFile(dir / "trvtestmedia.so.entries");
  EXPECT_NE(renewed, list);
  test::writeFile(dir / "trvtestmedia.so.entries", "vorlan-plugin-entries 1\ngarbage\n");
  EXPECT_EQ(loadLog(dir.path()), first);
  EXPECT_EQ(test::readFile(dir / "trvtestmedia.so.entries"), renewed);
}

// Whether the loader took a library's entry list: a list it takes leaves
// the library unloaded until one of its entries is asked for.
TEST(Loader, EntryListsAreTakenAsWrittenOrNotAtAll) {
  test::TempDir dir;
  copyPluginLibraries(dir.path());
  const fs::path media = dir / "trvtestmedia.so";
  const fs::path listPath = dir / "trvtestmedia.so.entries";
  loadLog(dir.path());
  const std::string written = test::readFile(listPath);
  // The header and stamp lines, then the entry lines.
  const size_t stampEnd = written.find('\n', written.find('\n') + 1) + 1;
  const std::string head = written.substr(0, stampEnd), entries = written.substr(stampEnd);
  ASSERT_FALSE(entries.empty());
  auto eachEntry = [&entries](const std::string& before, const std::string& after) {
    std::string out;
    for (size_t at = 0; at < entries.size();) {
      const size_t end = entries.find('\n', at);
      out += before + entries.substr(at, end - at) + after + "\n";
      at = end + 1;
    }
    return out;
  };
  const struct {
    const char* name;
    std::string text;
    bool taken;
  } cases[] = {
      {"as written", written, true},
      {"last line without its end", written.substr(0, written.size() - 1), true},
      {"white space around the numbers", head + eachEntry(" \t", " \t\r"), true},
      {"a plus sign", head + eachEntry("+", ""), true},
      {"a word after the numbers", head + eachEntry("", " x"), false},
      {"a plus and a minus sign", head + eachEntry("+-", ""), false},
      {"one number", head + "3\n", false},
      {"a kind past the last", written + "11 1\n", false},
      {"kind 5", written + "5 1\n", false},
      {"a number too large", written + "3 99999999999\n", false},
      {"no-info with entries", written + "no-info\n", false},
      {"another stamp", "vorlan-plugin-entries 1\n1 2.3\n" + entries, false},
      {"another header", "vorlan-plugin-entries 2\n" + written.substr(written.find('\n') + 1), false},
      {"longer than any list written", written + std::string(20000, '\n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::writeFile(listPath, c.text);
    fakes::RecordingLogger logger;
    TRVThreadPoolImpl pool{1};
    TRVLibLoader* loader = nullptr;
    ASSERT_EQ(createLibLoader(&loader, dir.str().c_str(), &logger, &pool), kStatusOk);
    EXPECT_EQ(isLoaded(media), !c.taken);
    loader->release();
    // A list not taken is written again as the library gives it.
    if (!c.taken) {
      EXPECT_EQ(test::readFile(listPath), written);
    }
  }
}

// A list that is no regular file, or a file far longer than any list, is
// not read on: the library is loaded at the start as without a list, at
// once, and its list written anew in place of what was there.
TEST(Loader, EntryListsThatAreNoListFilesAreNotRead) {
  test::TempDir dir;
  copyPluginLibraries(dir.path());
  const fs::path media = dir / "trvtestmedia.so";
  const fs::path listPath = dir / "trvtestmedia.so.entries";
  loadLog(dir.path());
  const std::string written = test::readFile(listPath);
  const struct {
    const char* name;
    void (*make)(const fs::path& list, const std::string& written);
  } cases[] = {
      {"named pipe without a writer", [](const fs::path& list, const std::string&) { ::mkfifo(list.c_str(), 0600); }},
      {"link to /dev/zero", [](const fs::path& list, const std::string&) { fs::create_symlink("/dev/zero", list); }},
      {"a list with a megabyte after it",
       [](const fs::path& list, const std::string& text) { test::writeFile(list, text + std::string(1 << 20, ' ')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(listPath);
    c.make(listPath, written);
    auto loaded = std::async(std::launch::async, [&dir, &media] {
      fakes::RecordingLogger logger;
      TRVThreadPoolImpl pool{1};
      TRVLibLoader* loader = nullptr;
      const TRVStatus status = createLibLoader(&loader, dir.str().c_str(), &logger, &pool);
      const bool libraryLoaded = isLoaded(media);
      if (loader) loader->release();
      return std::pair{status, libraryLoaded};
    });
    EXPECT_EQ(loaded.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "no start within 20 s";
    // A start left waiting in a pipe's open is let go, so that the test ends.
    while (loaded.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
      test::releasePipeReaders(listPath);
    const auto [status, libraryLoaded] = loaded.get();
    EXPECT_EQ(status, kStatusOk);
    EXPECT_TRUE(libraryLoaded);
    EXPECT_EQ(fs::symlink_status(listPath).type(), fs::file_type::regular);
    EXPECT_EQ(test::readFile(listPath), written);
  }
}

TEST(Loader, MissingFolderGivesAnEmptyLoader) {
  fakes::RecordingLogger logger;
  TRVLibLoader* loader = nullptr;
  ASSERT_EQ(createLibLoader(&loader, "/nonexistent/plugin", &logger, nullptr), kStatusOk);
  TRVFilter* f = reinterpret_cast<TRVFilter*>(0x1);
  loader->createDecoder(&f, kCodecXdcam, 0);
  EXPECT_EQ(f, nullptr);
  TRVReader* r = reinterpret_cast<TRVReader*>(0x1);
  loader->createReader(&r, L"a.scc");
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(loader->release(), 0);
  EXPECT_EQ(createLibLoader(nullptr, "/x", nullptr, nullptr), kStatusWrongPointer);
  EXPECT_EQ(createLibLoader(&loader, nullptr, nullptr, nullptr), kStatusWrongPointer);
}

}  // namespace
}  // namespace vorlan::core
