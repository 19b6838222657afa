// The engine from a tool that does not link FFmpeg: it does not load
// libavutil itself, and once a plug-in has brought it in, FFmpeg's messages
// go to the engine log, not to the tool's streams.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
}

#include "trv/sdk.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

const fs::path kTree = CORE_TEST_TREE;
constexpr const char* kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);

bool avutilLoaded() {
  void* handle = ::dlopen(kAvutil, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// FFmpeg's av_log as a plug-in would call it, from the copy now loaded.
void ffmpegWarning(const char* text) {
  void* handle = ::dlopen(kAvutil, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto log = reinterpret_cast<void (*)(void*, int, const char*, ...)>(::dlsym(handle, "av_log"));
  ASSERT_NE(log, nullptr);
  log(nullptr, AV_LOG_WARNING, "%s\n", text);
  ::dlclose(handle);
}

TEST(EngineWithoutFfmpeg, LeavesFfmpegUnloadedAndRoutesItOnceAPluginBringsItIn) {
  ASSERT_FALSE(avutilLoaded()) << "this test must not link FFmpeg";
  fx::TempDir dir;
  fs::copy_file(kTree / "libtrvcore.so", dir / "libtrvcore.so");
  fs::create_directories(dir / "plugin");
  fs::copy_file(kTree / "ffmpeg" / "trvtestffmpeg.so", dir / "plugin" / "trvtestffmpeg.so");
  vorlan::core::DynamicLibrary engine((dir / "libtrvcore.so").string());
  auto create = engine.function<TRVCreateCoreFunction>(kCreateCoreExport);
  auto destroy = engine.function<TRVDestroyCoreFunction>(kDestroyCoreExport);
  ASSERT_TRUE(create && destroy);
  const fs::path logPath = dir / "engine.log";
  const auto makeCore = [&] {
    TRVCore* core = nullptr;
    create(&core, logPath.wstring().c_str());
    return core;
  };

  // A first core, in a process of its own, lists the plug-in's entries (it
  // loads the plug-in to ask for them, and FFmpeg with it).
  EXPECT_EXIT(
      {
        destroy(makeCore());
        std::_Exit(fs::exists(dir / "plugin" / "trvtestffmpeg.so.entries") ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");

  // The next core registers it from the list: nothing of FFmpeg is loaded
  // until the plug-in is used.
  TRVCore* core = makeCore();
  ASSERT_NE(core, nullptr);
  EXPECT_FALSE(avutilLoaded());
  TRVMisc* misc = nullptr;
  ASSERT_EQ(core->createMisc(&misc, L"/in/rdd6.xml"), kStatusOk);
  misc->release();
  ASSERT_TRUE(avutilLoaded());
  testing::internal::CaptureStderr();
  ffmpegWarning("a warning of a plug-in's FFmpeg");
  const std::string streams = testing::internal::GetCapturedStderr();
  destroy(core);
  EXPECT_EQ(streams, "");
  const std::string log = fx::readFile(logPath);
  EXPECT_NE(log.find("][FFmpeg][0]: a warning of a plug-in's FFmpeg"), std::string::npos) << log;
}

}  // namespace
