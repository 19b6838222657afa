#include "chain_test_support.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "vorlan/common/text_encoding.h"

namespace chaintest {
namespace {

bool refused(const std::string& name) { return Journal::get().scenario.refused.count(name) != 0; }

TRVStatus makeNamed(TRVFilter** out, const std::string& name) {
  *out = refused(name) ? nullptr : new Node(name);
  return *out ? kStatusOk : kStatusAllBits;
}

}  // namespace

vorlan::core::StageMakers recordingStages() {
  vorlan::core::StageMakers stages;
  stages.colorConversion = [](TRVFilter** out, int32_t from, int32_t to) {
    return makeNamed(out, "csc" + std::to_string(from) + "-" + std::to_string(to));
  };
  stages.scale = [](TRVFilter** out, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return makeNamed(out, "scale");
  };
  stages.lut = [](TRVFilter** out) { return makeNamed(out, "lut"); };
  stages.burnIn = [](TRVFilter** out) { return makeNamed(out, "burnin"); };
  stages.audioProcessor = [](TRVFilter** out, int32_t, int32_t, int32_t, int32_t) { return makeNamed(out, "audio"); };
  stages.decodedPixelFormat = [](int32_t, int32_t colorSpace, int32_t) { return colorSpace; };
  stages.burnInPixelClass = [](int32_t) { return 50; };
  return stages;
}

void ChainTest::SetUp() {
  Journal::get().reset();
  ASSERT_EQ(Journal::get().live.load(), 0) << "objects of an earlier test are still alive";
  sink_ = new Sink;
  source_ = movieFile("source.mov");
  target_ = path("target.mov");
  core_ = std::make_unique<vorlan::core::TRVCoreImpl>(path("engine.log").c_str(), CHAIN_TEST_TREE "/plugin",
                                                       recordingStages());
}

void ChainTest::TearDown() {
  Journal::get().releaseReads();
  destroyCore();
  trv::safeRelease(&sink_);
  EXPECT_EQ(Journal::get().live.load(), 0) << "objects left alive";
}

void ChainTest::destroyCore() { core_.reset(); }

std::wstring ChainTest::path(const std::string& name) const { return vorlan::fromUtf8((dir_ / name).string()); }

std::wstring ChainTest::movieFile(const std::string& name) {
  std::ofstream file(dir_ / name, std::ios::binary);
  const char head[16] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 0, 0};
  file.write(head, sizeof(head));
  return path(name);
}

std::string ChainTest::logText() { return vorlan::test::readFile(dir_ / "engine.log"); }

void ChainTest::expectPoolIdle() {
  ASSERT_TRUE(core_);
  // The loop's thread goes back to the pool just after the job finished.
  while (core_->pool()->idleCount() != core_->pool()->threadCount())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The core's threads start as jobs need them; a pool never grows past
  // its count for one job at a time.
  EXPECT_LE(core_->pool()->threadCount(), vorlan::core::TRVThreadPoolImpl::kCoreThreadCount);
}

std::vector<int32_t> ids(std::initializer_list<int32_t> list) { return std::vector<int32_t>(list); }

}  // namespace chaintest
