// The plug-in as the engine loads it: without a layer library it answers
// "not available" and starts nothing; with the scripted layer found through
// the environment it registers its reader and hands out the shared finder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "trv/exports.h"
#include "trv/filter.h"
#include "trv/lib.h"
#include "trv/property_payloads.h"
#include "trv/threads.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using CreateLibInfoFn = TRVStatus (*)(TRVLibInfo**);
using CreateReaderFn = TRVStatus (*)(TRVReader**, const wchar_t*);

// Each case loads its own copy, so the library's one-time set-up runs anew.
void* loadCopy(const vorlan::test::TempDir& dir) {
  const auto copy = dir / "trvndireader.so";
  std::filesystem::copy_file(NDI_PLUGIN_PATH, copy);
  // RTLD_NOW makes an unresolved symbol fail here instead of at a later call, and RTLD_LOCAL keeps
  // one copy's exports from resolving another's.
  return dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
}

TEST(NdiLoader, WithoutALayerNothingRegisters) {
  // The variable may be left from another case or the caller's shell, so it is cleared before the
  // library is loaded.
  unsetenv("VORLAN_NDI_LAYER_DIR");
  vorlan::test::TempDir dir;
  void* module = loadCopy(dir);
  ASSERT_NE(module, nullptr) << dlerror();
  auto createLibInfo = reinterpret_cast<CreateLibInfoFn>(dlsym(module, "CreateLibInfo"));
  auto createReader = reinterpret_cast<CreateReaderFn>(dlsym(module, "CreateReader"));
  TRVLibInfo* info = nullptr;
  EXPECT_EQ(createLibInfo(&info), kStatusNotInitialized);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(createLibInfo(nullptr), kStatusWrongPointer);
  // Starts from a non-null value, so the null check below proves that the failing call wrote to
  // the pointer.
  TRVReader* reader = reinterpret_cast<TRVReader*>(1);
  EXPECT_EQ(createReader(&reader, L""), kStatusNotInitialized);
  EXPECT_EQ(reader, nullptr);
  dlclose(module);
}

TEST(NdiLoader, TheLayerNamedInTheEnvironmentServesEveryReaderOneFinder) {
  setenv("VORLAN_NDI_LAYER_DIR", NDI_LAYER_DIR, 1);
  vorlan::test::TempDir dir;
  void* module = loadCopy(dir);
  ASSERT_NE(module, nullptr) << dlerror();
  auto createLibInfo = reinterpret_cast<CreateLibInfoFn>(dlsym(module, "CreateLibInfo"));
  auto createReader = reinterpret_cast<CreateReaderFn>(dlsym(module, "CreateReader"));
  TRVLibInfo* info = nullptr;
  ASSERT_EQ(createLibInfo(&info), kStatusOk);
  ASSERT_EQ(info->getCount(), 1);
  EXPECT_EQ(info->getKind(0), kKindReader);
  EXPECT_EQ(info->getSubType(0), kReaderNdi);
  info->release();
  TRVReader* first = nullptr;
  TRVReader* second = nullptr;
  ASSERT_EQ(createReader(&first, nullptr), kStatusOk);
  ASSERT_EQ(createReader(&second, L""), kStatusOk);
  TRVProperty a = trv::makeProperty(trv::prop::NdiFinder{});
  TRVProperty b = trv::makeProperty(trv::prop::NdiFinder{});
  first->getProperty(&a);
  second->getProperty(&b);
  // Copied out of the packed payloads before the macros bind references.
  TRVNDIFinder* const finderA = a.get<trv::prop::NdiFinder>().value;
  TRVNDIFinder* const finderB = b.get<trv::prop::NdiFinder>().value;
  ASSERT_NE(finderA, nullptr);
  EXPECT_EQ(finderA, finderB);
  finderA->addIp("127.0.0.1");
  first->release();
  second->release();
  // Unloading joins the finder's thread.
  EXPECT_EQ(dlclose(module), 0);
}

}  // namespace

// Through the engine: a user reaches the finder with getReaderObject.
#include "trv/sdk.h"

namespace {

// Builds a private engine tree with the core library at the top and the reader in the plugin
// directory beneath it. A null result is left for the caller to check with dlerror.
void* engineWithNdiPlugin(const vorlan::test::TempDir& dir) {
  std::filesystem::copy_file(TRVCORE_PATH, dir / "libtrvcore.so");
  std::filesystem::create_directories(dir / "plugin");
  std::filesystem::copy_file(NDI_PLUGIN_PATH, dir / "plugin" / "trvndireader.so");
  return dlopen((dir / "libtrvcore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
}

// Runs the same steps without and then with the layer. The new directory in each pass gives a
// separately loaded engine, so the second pass does not inherit the first one's failed set-up.
TEST(NdiEngine, GetReaderObjectHandsOutTheFinderOnlyWithALayer) {
  for (bool layer : {false, true}) {
    if (layer) setenv("VORLAN_NDI_LAYER_DIR", NDI_LAYER_DIR, 1);
    else unsetenv("VORLAN_NDI_LAYER_DIR");
    vorlan::test::TempDir dir;
    void* engine = engineWithNdiPlugin(dir);
    ASSERT_NE(engine, nullptr) << dlerror();
    auto create = reinterpret_cast<TRVCreateCoreFunction>(dlsym(engine, kCreateCoreExport));
    auto destroy = reinterpret_cast<TRVDestroyCoreFunction>(dlsym(engine, kDestroyCoreExport));
    TRVCore* core = nullptr;
    create(&core, nullptr);
    ASSERT_NE(core, nullptr);
    TRVNDIFinder* finder = nullptr;
    // The finder is requested through the type of the pointer alone. The streamed flag tells which
    // pass failed.
    EXPECT_EQ(core->getReaderObject(&finder), layer ? kStatusOk : kStatusNotInitialized) << layer;
    EXPECT_EQ(finder != nullptr, layer);
    if (finder != nullptr) finder->addIp("127.0.0.1");
    // The core is destroyed while the engine library that holds its code is still loaded.
    destroy(core);
    dlclose(engine);
  }
}

}  // namespace
