// The plug-in as the engine loads it: without a layer library it answers
// "not available"; with the scripted layer found through the environment
// (our variable or R3DSDKPATH) it registers and reads a clip.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "trv/exports.h"
#include "trv/file_info.h"
#include "trv/filter.h"
#include "trv/lib.h"
#include "trv/sample.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using CreateLibInfoFn = TRVStatus (*)(TRVLibInfo**);
using CreatePathFn = TRVStatus (*)(void**, const wchar_t*);

struct Loaded {
  vorlan::test::TempDir dir;
  void* module = nullptr;
  Loaded() {
    const auto copy = dir / "trvr3dreader.so";
    std::filesystem::copy_file(R3D_PLUGIN_PATH, copy);
    module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  ~Loaded() {
    if (module != nullptr) dlclose(module);
  }
  template <typename F>
  F get(const char* name) {
    return reinterpret_cast<F>(dlsym(module, name));
  }
};

TEST(R3dLoader, WithoutALayerNothingRegisters) {
  unsetenv("VORLAN_R3D_LAYER_DIR");
  unsetenv("R3DSDKPATH");
  Loaded lib;
  ASSERT_NE(lib.module, nullptr) << dlerror();
  TRVLibInfo* info = nullptr;
  EXPECT_EQ(lib.get<CreateLibInfoFn>("CreateLibInfo")(&info), kStatusNotInitialized);
  EXPECT_EQ(info, nullptr);
  void* object = nullptr;
  EXPECT_EQ(lib.get<CreatePathFn>("CreateReader")(&object, L"/clips/A001.R3D"), kStatusNotInitialized);
  EXPECT_EQ(lib.get<CreatePathFn>("CreateFileInfo")(&object, L"/clips/A001.R3D"), kStatusNotInitialized);
  EXPECT_EQ(lib.get<CreatePathFn>("CreateFileInfo")(&object, nullptr), kStatusWrongPointer);
  EXPECT_EQ(object, nullptr);
}

void readsAClip() {
  Loaded lib;
  ASSERT_NE(lib.module, nullptr) << dlerror();
  TRVLibInfo* info = nullptr;
  ASSERT_EQ(lib.get<CreateLibInfoFn>("CreateLibInfo")(&info), kStatusOk);
  ASSERT_EQ(info->getCount(), 2);
  EXPECT_EQ(info->getKind(0), kKindFileInfo);
  EXPECT_EQ(info->getSubType(0), kFileKindR3d);
  EXPECT_EQ(info->getKind(1), kKindReader);
  EXPECT_EQ(info->getSubType(1), kFileKindR3d);
  info->release();
  void* object = nullptr;
  ASSERT_EQ(lib.get<CreatePathFn>("CreateFileInfo")(&object, L"/clips/A001.R3D"), kStatusOk);
  auto* fileInfo = static_cast<TRVFileInfo*>(object);
  EXPECT_TRUE(fileInfo->open(L"/clips/A001.R3D"));
  EXPECT_EQ(fileInfo->getTimecode(), 86400);
  fileInfo->release();
  ASSERT_EQ(lib.get<CreatePathFn>("CreateReader")(&object, L"/clips/A001.R3D"), kStatusOk);
  auto* reader = static_cast<TRVReader*>(object);
  TRVSample* sample = nullptr;
  ASSERT_EQ(reader->read(2, &sample, 1), kStatusOk);
  EXPECT_EQ(sample->getVideo()->getStride(0), 64);
  sample->release();
  reader->release();
}

TEST(R3dLoader, TheLayerNamedByOurVariable) {
  unsetenv("R3DSDKPATH");
  setenv("VORLAN_R3D_LAYER_DIR", R3D_LAYER_DIR, 1);
  readsAClip();
}

TEST(R3dLoader, TheLayerInTheSdkFolder) {
  unsetenv("VORLAN_R3D_LAYER_DIR");
  setenv("R3DSDKPATH", R3D_LAYER_DIR, 1);
  readsAClip();
}

}  // namespace
