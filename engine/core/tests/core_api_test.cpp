// Drives the engine as a tool does: the library is loaded by path from a
// folder of its own, and every check goes through its two exports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>

extern "C" {
#include <libavutil/log.h>
}

#include "trv/sdk.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vorlan::core::DynamicLibrary;
namespace fx = vorlan::test;

const fs::path kTree = CORE_TEST_TREE;

// One loaded copy of the engine library.
class Engine {
 public:
  explicit Engine(const fs::path& library) : library_(library.string()) {
    create_ = library_.function<TRVCreateCoreFunction>(kCreateCoreExport);
    destroy_ = library_.function<TRVDestroyCoreFunction>(kDestroyCoreExport);
  }
  bool ready() const { return create_ && destroy_; }
  TRVCore* create(const wchar_t* logPath) {
    TRVCore* core = nullptr;
    EXPECT_EQ(create_(&core, logPath), 0xFFFFFFFFu);
    return core;
  }
  uint32_t createWithNullOut() { return create_(nullptr, L"x.log"); }
  void destroy(TRVCore* core) { destroy_(core); }

 private:
  DynamicLibrary library_;
  TRVCreateCoreFunction create_ = nullptr;
  TRVDestroyCoreFunction destroy_ = nullptr;
};

// A tree of its own: a copy of the engine library, and a plugin/ folder with
// the named test plug-ins (none: no folder at all).
fs::path makeTree(const fx::TempDir& dir, const std::vector<std::string>& plugins, bool withFolder) {
  fs::copy_file(kTree / "libtrvcore.so", dir / "libtrvcore.so");
  if (withFolder) fs::create_directories(dir / "plugin");
  for (const auto& p : plugins) fs::copy_file(kTree / "plugin" / (p + ".so"), dir / "plugin" / (p + ".so"));
  return dir / "libtrvcore.so";
}

std::string vendorOf(TRVCore* core, const fs::path& path) {
  TRVFileInfo* info = nullptr;
  if (core->createFileInfo(&info, path.wstring().c_str()) != kStatusOk) return "none";
  const std::string vendor = info->getVendor();
  info->release();
  return vendor;
}

TEST(Engine, ExportsOnlyItsTwoEntryPoints) {
  const auto r = fx::runProgram("/usr/bin/nm", {"-D", "--defined-only", (fx::distDir() / "plugins/libtrvcore.so").string()});
  ASSERT_EQ(r.rawStatus, 0) << r.err;
  std::set<std::string> names;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) names.insert(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(names, (std::set<std::string>{"CreateCore", "DestroyCore"}));
}

TEST(Engine, MakesObjectsFromThePluginsBesideTheLibrary) {
  fx::TempDir dir;
  const auto logPath = dir / "engine.log";
  Engine engine(kTree / "libtrvcore.so");
  ASSERT_TRUE(engine.ready());
  const auto mov = fx::fixture(fx::recipes::proresMovWithTimecode());
  const auto op1a = fx::fixture(fx::recipes::mpeg2Mxf());
  const auto wav = fx::fixture(fx::recipes::wav());
  fx::writeFile(dir / "notes.txt", "not media");

  // The first of two libraries with one key wins, core after core.
  for (int round = 0; round < 3; ++round) {
    TRVCore* core = engine.create(logPath.wstring().c_str());
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(vendorOf(core, op1a), "dupa|47,92");
    EXPECT_EQ(vendorOf(core, wav), "dupB|47,92");
    engine.destroy(core);
  }

  TRVCore* core = engine.create(logPath.wstring().c_str());
  EXPECT_EQ(vendorOf(core, mov), "media|47,92");
  EXPECT_EQ(vendorOf(core, dir / "notes.txt"), "none");
  EXPECT_EQ(core->createFileInfo(nullptr, L"a.mov"), kStatusWrongPointer);

  TRVReader* reader = nullptr;
  EXPECT_EQ(core->createReader(&reader, L"/in/captions.scc"), kStatusOk);
  ASSERT_NE(reader, nullptr);
  reader->release();
  EXPECT_EQ(core->createReader(&reader, L"/in/clip.mov"), kStatusReadError);
  EXPECT_EQ(reader, nullptr);

  TRVMisc* misc = nullptr;
  EXPECT_EQ(core->createMisc(&misc, L"/in/rdd6.xml"), kStatusOk);
  ASSERT_NE(misc, nullptr);
  misc->release();
  EXPECT_EQ(core->createMisc(&misc, nullptr), kStatusWrongPointer);

  TRVNDIFinder* finder = nullptr;
  EXPECT_EQ(core->getReaderObject(&finder), kStatusOk);
  EXPECT_NE(finder, nullptr);
  EXPECT_EQ(core->getReaderObject(nullptr), kStatusWrongPointer);

  TRVLogger* logger = nullptr;
  EXPECT_EQ(core->getLogger(&logger), kStatusOk);
  ASSERT_NE(logger, nullptr);
  logger->log(kLogInfo, "from the tool", nullptr, "Tool::main", 1);
  logger->release();
  EXPECT_EQ(core->getLogger(nullptr), kStatusWrongPointer);
  engine.destroy(core);

  const std::string log = fx::readFile(logPath);
  EXPECT_EQ(log.substr(log.size() - 12), "SUCCESSFULLY");
  EXPECT_NE(log.find("][INFO]["), std::string::npos);
  EXPECT_NE(log.find(": " + (kTree / "plugin" / "trvtestmedia.so").string() + "\n"), std::string::npos);
  EXPECT_NE(log.find("reader lib is loaded successfully, sub type - 18"), std::string::npos);
  EXPECT_NE(log.find("failed to get file info with error 3, filename - " + (dir / "notes.txt").string()),
            std::string::npos);
  EXPECT_NE(log.find("from the tool"), std::string::npos);
  // Only the last core's lines: each core truncates the log when it opens it.
  EXPECT_NE(log.find("open tried by media"), std::string::npos);
  EXPECT_EQ(log.find("open tried by dupa"), std::string::npos);
  EXPECT_EQ(log.find("SUCCESSFULLY"), log.size() - 12);
}

TEST(Engine, AnswersNoneWithoutPluginsWhateverTheWorkingFolderHolds) {
  // The working folder holds plug-ins; the engine must not look there.
  fx::TempDir work;
  makeTree(work, {"trvtestmedia", "trvtestdupa"}, true);
  const fs::path before = fs::current_path();
  fs::current_path(work.path());
  const auto op1a = fx::fixture(fx::recipes::mpeg2Mxf());
  for (bool withFolder : {false, true}) {
    fx::TempDir dir;
    Engine engine(makeTree(dir, {}, withFolder));
    ASSERT_TRUE(engine.ready());
    TRVCore* core = engine.create(nullptr);
    ASSERT_NE(core, nullptr);
    TRVFileInfo* info = nullptr;
    EXPECT_EQ(core->createFileInfo(&info, op1a.wstring().c_str()), kStatusUnsupportedFile);
    EXPECT_EQ(info, nullptr);
    TRVReader* reader = nullptr;
    EXPECT_EQ(core->createReader(&reader, L"captions.scc"), kStatusReadError);
    TRVMisc* misc = nullptr;
    EXPECT_EQ(core->createMisc(&misc, L"rdd6.xml"), kStatusNoData);
    TRVNDIFinder* finder = reinterpret_cast<TRVNDIFinder*>(0x1);
    EXPECT_EQ(core->getReaderObject(&finder), kStatusNotInitialized);
    EXPECT_EQ(finder, nullptr);
    TRVLogger* logger = nullptr;
    EXPECT_EQ(core->getLogger(&logger), 0xFFFFFFFFu);  // made without a log path
    EXPECT_EQ(logger, nullptr);
    TRVTranscoder* job = reinterpret_cast<TRVTranscoder*>(0x1);
    EXPECT_NE(core->createTranscoder(&job, nullptr, 0, 0, 0, 0, 0, L"a", L"b", 1, false), kStatusOk);
    EXPECT_EQ(job, nullptr);
    engine.destroy(core);
    EXPECT_EQ(engine.createWithNullOut(), 0xFFFFFFFFu);
    engine.destroy(nullptr);
  }
  fs::current_path(before);
}

// A tool that loads the engine by a relative path and changes its working
// folder before it makes a core: the plug-ins still come from beside the
// library, not from a folder of the same relative name under the new one.
TEST(Engine, APluginFolderFollowsALibraryLoadedByARelativePath) {
  fx::TempDir dir;
  const auto op1a = fx::fixture(fx::recipes::mpeg2Mxf());
  const auto mov = fx::fixture(fx::recipes::proresMovWithTimecode());
  for (const auto& [folder, plugin] : {std::pair{dir / "engine", "trvtestdupa"},
                                       std::pair{dir / "elsewhere" / "engine", "trvtestmedia"}}) {
    fs::create_directories(folder / "plugin");
    fs::copy_file(kTree / "plugin" / (std::string(plugin) + ".so"), folder / "plugin" / (std::string(plugin) + ".so"));
  }
  fs::copy_file(kTree / "libtrvcore.so", dir / "engine" / "libtrvcore.so");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  Engine engine(fs::path("engine/libtrvcore.so"));
  fs::current_path(dir / "elsewhere");
  ASSERT_TRUE(engine.ready());
  TRVCore* core = engine.create(nullptr);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(vendorOf(core, op1a), "dupa|47,92");
  EXPECT_EQ(vendorOf(core, mov), "none");
  engine.destroy(core);
  fs::current_path(before);
}

TEST(Engine, LogsLibrariesItCannotLoad) {
  fx::TempDir dir;
  Engine engine(makeTree(dir, {"trvtestempty"}, true));
  fx::writeFile(dir / "plugin" / "broken.so", "not a library");
  const auto logPath = dir / "engine.log";
  TRVCore* core = engine.create(logPath.wstring().c_str());
  engine.destroy(core);
  const std::string log = fx::readFile(logPath);
  EXPECT_NE(log.find("][ERROR]["), std::string::npos);
  EXPECT_NE(log.find("Cannot load lib " + (dir / "plugin" / "broken.so").string()), std::string::npos);
  EXPECT_EQ(log.find("loaded successfully"), std::string::npos);  // the empty list registers nothing
}

TEST(Engine, FfmpegMessagesGoToTheEngineLogNotToTheToolsStreams) {
  fx::TempDir dir;
  Engine engine(makeTree(dir, {}, true));
  const auto logPath = dir / "engine.log";
  TRVCore* core = engine.create(logPath.wstring().c_str());
  testing::internal::CaptureStderr();
  av_log(nullptr, AV_LOG_WARNING, "a warning of FFmpeg's\n");
  av_log(nullptr, AV_LOG_DEBUG, "a debug line of FFmpeg's\n");
  const std::string streams = testing::internal::GetCapturedStderr();
  engine.destroy(core);
  EXPECT_EQ(streams, "");
  const std::string log = fx::readFile(logPath);
  EXPECT_NE(log.find("][FFmpeg][0]: a warning of FFmpeg's"), std::string::npos) << log;
  EXPECT_EQ(log.find("a debug line"), std::string::npos);
}

}  // namespace
