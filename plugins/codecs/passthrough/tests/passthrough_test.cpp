// The uncompressed decoder and encoder as the engine's loader makes them:
// every call goes on to the next filter untouched, uncompressed frames
// from FFmpeg leave the two stages byte for byte as FFmpeg decodes them,
// and the encoder hands a picture of the engine's padded rows on as the
// rows FFmpeg's own movie of that picture holds.
#include <gtest/gtest.h>

#include <cstring>

#include "trv/file_info.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "trv/logger.h"
#include "trv/pixel_format.h"
#include "trv/property_ids.h"
#include "vorlan/adaptortest/chain_testing.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"

namespace {

using namespace vorlan::adaptortest;
namespace fx = vorlan::test;

class CountingLogger final : public TestObject<TRVLogger> {
 public:
  const char* getName() override { return "test logger"; }
  void log(int32_t, const char*, const void*, const char*, int32_t) override {}
  void setLevel(int32_t) override {}
};

struct Stage {
  const char* kind;
  int32_t codec;
  const char* name;
};
const Stage kStages[] = {
    {"decoder", kCodecUncompressed, "marloway dnxdecoder filter"},
    {"encoder", kCodecUncompressed, "marloway uncomp encoder filter"},
    {"encoder", kCodecNoVideo, "marloway uncomp encoder filter"},
};

TRVFilter* make(const Plugins& p, const Stage& s) {
  return std::string(s.kind) == "decoder" ? p.decoder(s.codec) : p.encoder(s.codec);
}

TEST(PassThrough, EveryCallGoesOnUntouched) {
  Plugins plugins;
  const int32_t liveBefore = liveTestObjects().load();
  for (const Stage& s : kStages) {
    SCOPED_TRACE(std::string(s.kind) + " " + std::to_string(s.codec));
    TRVFilter* stage = make(plugins, s);
    ASSERT_NE(stage, nullptr);
    EXPECT_STREQ(stage->getName(), s.name);
    EXPECT_EQ(stage->setProperty(nullptr), kStatusWrongPointer);
    TRVProperty record = valueProperty(kPropFrameRate, 25);
    EXPECT_EQ(stage->setProperty(&record), kStatusOk);  // no next filter yet
    EXPECT_EQ(stage->getProperty(&record), kStatusOk);
    EXPECT_EQ(record.value32(), 25);

    // The logger: the one held before is released when a new one comes.
    auto* first = new CountingLogger;
    auto* second = new CountingLogger;
    record = pointerProperty(kPropLogger, first);
    stage->setProperty(&record);
    record = pointerProperty(kPropLogger, second);
    stage->setProperty(&record);
    EXPECT_EQ(first->release(), 0);
    EXPECT_EQ(second->release(), 1);  // the stage's reference is left

    SampleRef sample(makeSample(3, {1, 2, 3}));
    EXPECT_EQ(stage->process(sample.sample), kStatusOk);  // no next filter: nothing kept
    sample->addRef();
    EXPECT_EQ(sample->release(), 1);

    auto* sink = new Sink;
    auto* last = new Sink;
    stage->append(sink);
    stage->append(last);  // beyond the sink: the sink appends nothing further
    sink->failAt(4, kStatusEncodeFailed);
    EXPECT_EQ(stage->process(sample.sample), kStatusOk);
    SampleRef failing(makeSample(4, {9}));
    EXPECT_EQ(stage->process(failing.sample), kStatusEncodeFailed);
    EXPECT_EQ(stage->process(nullptr), kStatusOk);
    EXPECT_EQ(stage->endOfStream(1, 6), kStatusOk);
    record = valueProperty(kPropPixelFormat, 2);
    EXPECT_EQ(stage->setProperty(&record), kStatusOk);
    EXPECT_EQ(sink->frameNumbers(), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(sink->received()[0].video, (Bytes{1, 2, 3}));
    EXPECT_EQ(sink->nullSamples(), 1);
    EXPECT_EQ(sink->ends(), (std::vector<std::pair<int32_t, int32_t>>{{1, 6}}));
    EXPECT_EQ(sink->propertyIds(), (std::vector<int32_t>{kPropPixelFormat}));
    sink->release();
    last->release();
    EXPECT_EQ(stage->release(), 0);  // the next filter and the logger go with it
    EXPECT_EQ(liveTestObjects().load(), liveBefore);
  }
}

TEST(PassThrough, UncompressedFramesFromFfmpegLeaveUnchanged) {
  const auto file = fx::fixture({"passthrough_2vuy.mov",
                                 {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "4", "-c:v",
                                  "rawvideo", "-pix_fmt", "uyvy422", "-tag:v", "2vuy"}});
  const auto decoded = fx::runProgram("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", file.string(), "-f",
                                                          "rawvideo", "-pix_fmt", "uyvy422", "-"});
  ASSERT_EQ(decoded.rawStatus, 0) << decoded.err;
  const size_t frameBytes = 320 * 180 * 2;
  ASSERT_EQ(decoded.out.size(), 4 * frameBytes);

  Plugins plugins;
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(plugins.loader()->createFileInfo(&info, file.wstring().c_str()), kStatusOk);
  ASSERT_EQ(info->getCodec(), kCodecUncompressed);
  TRVReader* source = plugins.reader(kFileKindUnknown, file.wstring().c_str());
  ASSERT_NE(source, nullptr);
  TRVFilter* decoder = plugins.decoder(kCodecUncompressed);
  TRVFilter* encoder = plugins.encoder(kCodecUncompressed);
  auto* sink = new Sink;
  decoder->append(encoder);
  decoder->append(sink);
  for (int32_t f = 0; f < 4; ++f) {
    SampleRef frame;
    ASSERT_EQ(source->read(f, frame.out(), 1), kStatusOk);
    EXPECT_EQ(decoder->process(frame.sample), kStatusOk);
  }
  EXPECT_EQ(decoder->endOfStream(1, 0), kStatusOk);
  const auto received = sink->received();
  ASSERT_EQ(received.size(), 4u);
  for (size_t f = 0; f < received.size(); ++f) {
    const std::string expected = decoded.out.substr(f * frameBytes, frameBytes);
    EXPECT_EQ(std::string(received[f].video.begin(), received[f].video.end()), expected) << f;
  }
  for (TRVBase* o : std::initializer_list<TRVBase*>{sink, encoder, decoder, source, info}) o->release();
}

// 2vuy rows lie end to end, r210 rows fill whole groups of 64 pixels and
// v210 rows whole groups of 48, as FFmpeg writes and reads them; the
// engine's rows are padded to 64 bytes, so at SD and other widths the
// encoder lays them out again (no padding byte of the engine's goes on).
TEST(PassThrough, UncompressedEncoderHandsOnRowsAsFfmpegsMovieHoldsThem) {
  const struct {
    const char* layout;
    int32_t pixelFormat;
    const char* ffmpegCodec;  // FFmpeg's encoder of the layout, the packets of its movie
    const char* ffmpegPixels;
    int32_t width, height;
  } cases[] = {
      {"2vuy", kPixelFormatYuv8, "rawvideo", "uyvy422", 720, 486},
      {"2vuy", kPixelFormatYuv8, "rawvideo", "uyvy422", 1000, 562},
      {"2vuy", kPixelFormatYuv8, "rawvideo", "uyvy422", 1279, 719},
      {"2vuy", kPixelFormatYuv8, "rawvideo", "uyvy422", 2, 2},
      {"2vuy", kPixelFormatYuv8, "rawvideo", "uyvy422", 1280, 720},
      {"r210", kPixelFormatRgb10, "r210", "gbrp10le", 720, 486},
      {"r210", kPixelFormatRgb10, "r210", "gbrp10le", 1000, 562},
      {"r210", kPixelFormatRgb10, "r210", "gbrp10le", 1, 1},
      {"r210", kPixelFormatRgb10, "r210", "gbrp10le", 1920, 1080},
      {"r210", kPixelFormatRgb10, "r210", "gbrp10le", 49, 3},  // engine and file rows of one length
      {"r210", kPixelFormatRgb10, "r210", "gbrp10le", 63, 1},
      {"v210", kPixelFormatYuv10, "v210", "yuv422p10le", 1000, 562},
  };
  Plugins plugins;
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(std::string(c.layout) + " " + size);
    const auto packet = fx::runProgram(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1",
                            "-vf", "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height), "-c:v",
                            c.ffmpegCodec, "-pix_fmt", c.ffmpegPixels, "-f", "rawvideo", "-"});
    ASSERT_EQ(packet.rawStatus, 0) << packet.err;
    const size_t fileRow = packet.out.size() / size_t(c.height);
    ASSERT_EQ(fileRow * size_t(c.height), packet.out.size());
    // The picture as the engine holds it: each row's pixels, then bytes of
    // its padding that must not reach the file.
    const size_t used = std::string(c.layout) == "r210" ? size_t(c.width) * 4 : fileRow;
    const uint32_t stride = uint32_t(trv::rowBytes(c.width, c.pixelFormat)), bytes = stride * uint32_t(c.height);
    ASSERT_GE(stride, used);
    TRVDataSample* picture = nullptr;
    ASSERT_EQ(trv::createDataSample(&picture, nullptr, &bytes, &stride, 1, nullptr, nullptr), kStatusOk);
    auto* rows = static_cast<uint8_t*>(picture->getBuffer(0));
    std::memset(rows, 0xA5, bytes);
    for (int32_t y = 0; y < c.height; ++y)
      std::memcpy(rows + size_t(y) * stride, packet.out.data() + size_t(y) * fileRow, used);
    TRVSample* sample = nullptr;
    ASSERT_EQ(trv::createSample(&sample, picture, nullptr, nullptr, nullptr, 0, 0, 1, 7, 7), kStatusOk);
    picture->release();

    TRVFilter* encoder = plugins.encoder(kCodecUncompressed);
    ASSERT_NE(encoder, nullptr);
    auto* sink = new Sink;
    encoder->append(sink);
    TRVProperty record = valueProperty(kPropPixelFormat, c.pixelFormat);
    encoder->setProperty(&record);
    record = valueProperty(kPropFrameGeometry, c.width);
    record.write(8, c.height);
    encoder->setProperty(&record);
    EXPECT_EQ(encoder->process(sample), kStatusOk);
    const auto received = sink->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].frameNumber, 7);
    EXPECT_EQ(received[0].video.size(), packet.out.size());
    EXPECT_TRUE(std::string(received[0].video.begin(), received[0].video.end()) == packet.out);
    sample->release();
    sink->release();
    encoder->release();
  }
}

}  // namespace
