// Drives a separately built plug-in through the SDK interfaces and checks
// that every vtable slot reaches the operation of that name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "slot_tables.h"
#include "trv/sdk.h"

namespace {

class ProbeLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(TRV_SDK_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    create_ = reinterpret_cast<void* (*)(const char*)>(dlsym(handle_, "ProbeCreate"));
    lastCall_ = reinterpret_cast<const char* (*)()>(dlsym(handle_, "ProbeLastCall"));
    slotCount_ = reinterpret_cast<int (*)(const char*)>(dlsym(handle_, "ProbeSlotCount"));
    ASSERT_TRUE(create_ && lastCall_ && slotCount_);
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }

  std::string lastCall() const { return lastCall_(); }
  template <typename T>
  T* create(const char* name) {
    return static_cast<T*>(create_(name));
  }

  void* handle_ = nullptr;
  void* (*create_)(const char*) = nullptr;
  const char* (*lastCall_)() = nullptr;
  int (*slotCount_)(const char*) = nullptr;
};

// Calls slot i of an object's vtable. The recording operations ignore their
// arguments, so a call without them is harmless.
void callSlot(void* object, size_t slot) {
  auto* vtable = *static_cast<void***>(object);
  reinterpret_cast<void (*)(void*)>(vtable[slot])(object);
}

TEST_F(ProbeLibrary, EverySlotReachesItsOperation) {
  for (const SlotTable& table : slotTables()) {
    void* object = create_(table.interfaceName);
    ASSERT_NE(object, nullptr) << table.interfaceName;
    EXPECT_EQ(slotCount_(table.interfaceName), static_cast<int>(table.slots.size()))
        << table.interfaceName;
    for (size_t slot = 0; slot < table.slots.size(); ++slot) {
      callSlot(object, slot);
      EXPECT_EQ(lastCall(), std::string(table.interfaceName) + "::" + table.slots[slot])
          << "slot " << slot;
    }
  }
}

TEST_F(ProbeLibrary, CoreDestructorIsTheLastSlot) {
  TRVCore* core = create<TRVCore>("TRVCore");
  ASSERT_NE(core, nullptr);
  TRVLogger* logger = nullptr;
  core->getLogger(&logger);
  EXPECT_EQ(lastCall(), "TRVCore::getLogger");
  delete core;
  EXPECT_EQ(lastCall(), "TRVCore::~TRVCore");
}

TEST_F(ProbeLibrary, TypedCallsReachTheirOverloads) {
  auto* loader = create<TRVLibLoader>("TRVLibLoader");
  TRVReader* reader = nullptr;
  TRVFilter* writer = nullptr;
  loader->createReader(&reader, L"a.mov", kFileKindQuickTime);
  EXPECT_EQ(lastCall(), "TRVLibLoader::createReader/3");
  loader->createReader(&reader, L"a.scc");
  EXPECT_EQ(lastCall(), "TRVLibLoader::createReader/2");
  loader->createWriter(&writer, L"a.mov");
  EXPECT_EQ(lastCall(), "TRVLibLoader::createWriter/2");
  loader->createWriter(&writer, L"a.mov", kWriterMovInsert);
  EXPECT_EQ(lastCall(), "TRVLibLoader::createWriter/3");

  auto* misc = create<TRVRDD6Info>("TRVRDD6Info");
  TRVProperty record = trv::makeProperty(kPropRdd6Metadata);
  misc->getProperty(&record);
  EXPECT_EQ(lastCall(), "TRVRDD6Info::getProperty");
  misc->setProperty(&record);
  EXPECT_EQ(lastCall(), "TRVRDD6Info::setProperty");

  auto* player = create<TRVPlayer>("TRVPlayer");
  player->sendState(1, 0, 1, 0.5);
  EXPECT_EQ(lastCall(), "TRVPlayer::sendState");
  player->resendLastFrame();
  EXPECT_EQ(lastCall(), "TRVPlayer::resendLastFrame");
}

}  // namespace
