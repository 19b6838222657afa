// A long-GOP movie's first picture is decoded once per process: a tool and
// the job it starts both open the file, and the second open takes the
// decoder's earlier answer. A decoder double answers with a number that
// grows with every decoder made, so a stale answer would show. The movies
// are interlaced: a progressive one is answered from its parameter sets.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine.h"
#include "mov_file_info.h"
#include "trv/filter.h"
#include "trv/sample.h"
#include "trv/glue/ref_counted.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/loader_double.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movtest {
namespace {

namespace fs = std::filesystem;

class GeometryDecoder final : public trv::RefCounted<TRVFilter> {
 public:
  explicit GeometryDecoder(int32_t width) : width_(width) {}
  const char* getName() override { return "geometry decoder"; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getProperty(TRVProperty* record) override {
    if (record->id() != kPropFrameGeometry || !decoded_) return kStatusUnsupportedProperty;
    record->write<int32_t>(4, width_);
    record->write<int32_t>(8, 99);
    record->write<int32_t>(12, 1);
    return kStatusOk;
  }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample*) override {
    decoded_ = true;
    return kStatusOk;
  }
  TRVStatus endOfStream(int32_t, int32_t) override { return kStatusOk; }

 private:
  int32_t width_;
  bool decoded_ = false;
};

class DecoderCounter final : public vorlan::test::LoaderDouble {
 public:
  int32_t made = 0;
  TRVStatus createDecoder(TRVFilter** out, int32_t, int32_t) override {
    *out = new GeometryDecoder(1000 + ++made);
    return kStatusOk;
  }
};

// The width the file info gives for a file opened with the loader.
int32_t probedWidth(DecoderCounter* loader, const fs::path& file) {
  auto* info = new vorlan::mov::MOVFileInfo();
  TRVProperty record = trv::makeProperty(trv::prop::LibLoader{.value = loader});
  info->setProperty(&record);
  int32_t width = -1;
  if (info->open(file.wstring().c_str())) {
    EXPECT_EQ(info->getHeight(), 99);
    width = info->getWidth();
  }
  info->release();
  return width;
}

TEST(MovFileInfo, FirstLongGopPictureIsDecodedOncePerProcess) {
  vorlan::test::TempDir dir;
  const auto movie = [&](const std::string& size, const fs::path& to) {
    fs::copy_file(
        fx::fixture(movRecipe("probe_once_" + size + ".mov", size, "25", 3, {"-c:v", "libx264", "-flags", "+ildct+ilme"})),
        to, fs::copy_options::overwrite_existing);
  };
  const fs::path first = dir.path() / "first.mov", second = dir.path() / "second.mov";
  movie("176x144", first);
  movie("208x120", second);

  auto* loader = new DecoderCounter();
  EXPECT_EQ(probedWidth(loader, first), 1001);
  EXPECT_EQ(probedWidth(loader, first), 1001);  // the tool's open, then the job's
  EXPECT_EQ(loader->made, 1);
  EXPECT_EQ(probedWidth(loader, second), 1002);
  EXPECT_EQ(probedWidth(loader, first), 1001);
  EXPECT_EQ(loader->made, 2);

  // Another movie under the same name is decoded again.
  fs::copy_file(
      fx::fixture(movRecipe("probe_once_other.mov", "176x144", "25", 4, {"-c:v", "libx264", "-flags", "+ildct+ilme"})),
      first, fs::copy_options::overwrite_existing);
  EXPECT_EQ(probedWidth(loader, first), 1003);
  EXPECT_EQ(loader->made, 3);
  loader->release();
}

}  // namespace
}  // namespace movtest
