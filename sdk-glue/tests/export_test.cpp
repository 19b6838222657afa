#include <dlfcn.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "trv/exports.h"
#include "trv/filter.h"
#include "trv/lib.h"
#include "vorlan/testsupport/run_program.h"

namespace {

TEST(PluginExports, OnlyTheEntryPointsAreExported) {
  const auto result = vorlan::test::runProgram(
      "/usr/bin/nm", {"-D", "--defined-only", "--format=posix", TRV_SDK_EXPORT_PLUGIN_PATH});
  ASSERT_EQ(result.rawStatus, 0) << result.err;
  std::set<std::string> functions;
  std::istringstream lines(result.out);
  for (std::string name, type; lines >> name >> type; lines.ignore(1 << 10, '\n')) {
    if (type == "T") functions.insert(name);
  }
  EXPECT_EQ(functions, (std::set<std::string>{"CreateDecoder", "CreateLibInfo"}));
}

TEST(PluginExports, LoaderCallsThroughTheExports) {
  void* handle = dlopen(TRV_SDK_EXPORT_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto createLibInfo =
      reinterpret_cast<TRVCreateLibInfoFunction>(dlsym(handle, kCreateLibInfoExport));
  auto createDecoder = reinterpret_cast<TRVCreateFilterFunction>(
      dlsym(handle, trv::factoryExportName(kKindDecoder)));
  ASSERT_TRUE(createLibInfo && createDecoder);

  EXPECT_EQ(createLibInfo(nullptr), kStatusWrongPointer);
  TRVLibInfo* info = nullptr;
  ASSERT_EQ(createLibInfo(&info), kStatusOk);
  ASSERT_EQ(info->getCount(), 1);
  EXPECT_EQ(info->getKind(0), kKindDecoder);
  EXPECT_EQ(info->getSubType(0), kCodecUncompressed);
  EXPECT_EQ(info->release(), 0);

  EXPECT_EQ(createDecoder(nullptr), kStatusWrongPointer);
  TRVFilter* decoder = nullptr;
  ASSERT_EQ(createDecoder(&decoder), kStatusOk);
  EXPECT_STREQ(decoder->getName(), "null filter");
  EXPECT_EQ(decoder->setProperty(nullptr), kStatusWrongPointer);
  EXPECT_EQ(decoder->release(), 0);
  dlclose(handle);
}

}  // namespace
