// The ProRes decoder and encoder filters as the engine loads them: a plug-in
// folder with the two libraries, the engine's loader, and a capturing sink.
#include <gtest/gtest.h>
#include <prores/prores.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <trv/filter.h>
#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/lib.h>
#include <trv/logger.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/property_payloads.h>
#include <trv/sample.h>

#include "ffmpeg_peer.h"
#include "vorlan/core/lib_loader.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/testsupport/address_space_room.h"

namespace prores::test {
namespace {

constexpr int kWidth = 118, kHeight = 40;
const std::string kSize = "118x40";

// The last filter of a test chain: keeps copies of what reaches it.
class Sink final : public trv::RefCounted<TRVFilter> {
 public:
  struct Picture {
    Bytes bytes;
    int32_t stride, type, frameNumber;
  };
  std::vector<TRVProperty> properties;
  std::vector<std::string> names;  // compressor names
  std::vector<Picture> pictures;
  std::vector<std::pair<int32_t, int32_t>> ends;

  const char* getName() override { return "sink"; }
  TRVStatus setProperty(TRVProperty* record) override {
    properties.push_back(*record);
    if (record->id() == kPropCompressorName) names.emplace_back(record->read<const char*>(4));
    return kStatusOk;
  }
  TRVStatus getProperty(TRVProperty*) override { return 8; }
  TRVStatus append(TRVFilter*) override { return kStatusOk; }
  TRVStatus process(TRVSample* sample) override {
    TRVDataSample* v = sample->getVideo();
    const auto* p = static_cast<const uint8_t*>(v->getBuffer(0));
    pictures.push_back({Bytes(p, p + v->getSize(0)), v->getStride(0), sample->getType(), sample->getFrameNumber()});
    return kStatusOk;
  }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    ends.emplace_back(flag, status);
    return kStatusOk;
  }
  const TRVProperty* find(int32_t id) const {
    for (const auto& p : properties)
      if (p.id() == id) return &p;
    return nullptr;
  }
};

// A sample holding one buffer (a coded frame or a picture).
TRVSample* makeSample(const Bytes& bytes, int32_t stride, int32_t type = 0, int32_t frameNumber = 7) {
  const uint32_t sizes[1] = {uint32_t(bytes.size())}, strides[1] = {uint32_t(stride)};
  TRVDataSample* data = nullptr;
  EXPECT_EQ(trv::createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr), kStatusOk);
  std::memcpy(data->getBuffer(0), bytes.data(), bytes.size());
  TRVSample* sample = nullptr;
  EXPECT_EQ(trv::createSample(&sample, data, nullptr, nullptr, nullptr, type, 0, 1, frameNumber, 0), kStatusOk);
  data->release();
  return sample;
}

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vorlan::core::createLibLoader(&loader_, PRORES_PLUGIN_FOLDER, nullptr, nullptr), kStatusOk);
    sink_ = new Sink;
  }
  void TearDown() override {
    if (filter_) {
      EXPECT_EQ(filter_->release(), 0);
    }
    EXPECT_EQ(sink_->release(), 0);
    loader_->release();
  }
  void makeDecoder() {
    ASSERT_EQ(loader_->createDecoder(&filter_, kCodecProRes, 0), kStatusOk);
    ASSERT_NE(filter_, nullptr);
    EXPECT_STREQ(filter_->getName(), "marloway prores decoder filter");
    filter_->append(sink_);
  }
  void makeEncoder(int32_t pixelFormat, int32_t quality, int32_t constant) {
    ASSERT_EQ(loader_->createEncoder(&filter_, kCodecProRes), kStatusOk);
    ASSERT_NE(filter_, nullptr);
    EXPECT_STREQ(filter_->getName(), "marloway prores encoder filter");
    filter_->append(sink_);
    TRVProperty r;
    r.put(trv::prop::PixelFormat{.value = pixelFormat});
    filter_->setProperty(&r);
    r.put(trv::prop::FrameGeometry{kPropFrameGeometry, kWidth, kHeight, 0});
    filter_->setProperty(&r);
    r.put(trv::prop::CodecQuality{kPropCodecQuality, quality, 0, constant});
    filter_->setProperty(&r);
    r.put(trv::prop::FrameRate{kPropFrameRate, 30000, 1001});
    filter_->setProperty(&r);
  }
  TRVStatus push(const Bytes& bytes, int32_t stride, int32_t type = 0) {
    TRVSample* s = makeSample(bytes, stride, type);
    const TRVStatus status = filter_->process(s);
    s->release();
    return status;
  }

  TRVLibLoader* loader_ = nullptr;
  TRVFilter* filter_ = nullptr;
  Sink* sink_ = nullptr;
};

std::filesystem::path proresMov(bool full) {
  return vorlan::test::fixture({std::string("prconv_src_") + (full ? "444" : "422") + ".mov",
                                {"-f", "lavfi", "-i", "testsrc2=s=" + kSize, "-frames:v", "1", "-c:v", "prores_ks",
                                 "-profile:v", full ? "4" : "3", "-pix_fmt", full ? "yuv444p10le" : "yuv422p10le"}});
}
Bytes proresFrame(bool full) {
  return readBytes(vorlan::test::fixture({std::string("prconv_src_") + (full ? "444" : "422") + ".prores",
                                          {"-i", proresMov(full).string(), "-map", "0:v", "-c:v", "copy", "-f", "data"}}));
}
Bytes ffmpegPicture(bool full, const std::vector<std::string>& output, const std::string& name) {
  std::vector<std::string> args{"-i", proresMov(full).string()};
  args.insert(args.end(), output.begin(), output.end());
  return readBytes(vorlan::test::fixture({name, args}));
}

// The 10-bit fields of a v210 picture's whole groups against a reference
// with rows of the same length; the largest difference.
int worstV210(const Bytes& ours, int32_t stride, const Bytes& ref, int width, int height) {
  const int32_t refStride = (width + 47) / 48 * 128;
  int worst = 0;
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < (width / 6) * 4; ++i) {
      uint32_t a, b;
      std::memcpy(&a, ours.data() + size_t(y) * stride + 4 * i, 4);
      std::memcpy(&b, ref.data() + size_t(y) * refStride + 4 * i, 4);
      for (int s = 0; s < 30; s += 10) worst = std::max(worst, std::abs(int(a >> s & 1023) - int(b >> s & 1023)));
    }
  return worst;
}

// prores_ks 4:2:2 frames (10-bit sources, whatever code they record) come
// out as v210 at the source's depth; its 4:4:4 frames as r210. Both next to
// FFmpeg's own decode at the same depth.
TEST_F(Plugins, DecoderPicksTheLayoutAndMatchesFfmpeg) {
  struct Case {
    bool full;
    int32_t pixelFormat;
    std::vector<std::string> ffmpegOutput;
    int tolerance;
  };
  const Case cases[] = {{false, kPixelFormatYuv10, {"-c:v", "v210", "-f", "rawvideo"}, 2},
                        {true, kPixelFormatRgb10, {"-c:v", "r10k", "-f", "rawvideo"}, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.full ? "4:4:4" : "4:2:2");
    TearDown();
    SetUp();
    makeDecoder();
    const Bytes frame = proresFrame(c.full);
    ASSERT_EQ(push(frame, 1), TRVStatus(kStatusOk));
    const TRVProperty* g = sink_->find(kPropFrameGeometry);
    ASSERT_NE(g, nullptr);
    const auto geometry = g->get<trv::prop::FrameGeometry>();
    EXPECT_EQ(geometry.width, kWidth);
    EXPECT_EQ(geometry.height, kHeight);
    EXPECT_EQ(geometry.interlaced, 0);
    ASSERT_EQ(sink_->pictures.size(), 1u);
    const auto& pic = sink_->pictures[0];
    EXPECT_EQ(pic.frameNumber, 7);
    EXPECT_EQ(pic.stride, trv::rowBytes(kWidth, c.pixelFormat));
    ASSERT_GE(int64_t(pic.bytes.size()), int64_t(pic.stride) * kHeight);
    const Bytes ref = ffmpegPicture(c.full, c.ffmpegOutput, std::string("prplug_ref_") + (c.full ? "r10k" : "v210"));
    if (!c.full) {
      EXPECT_LE(worstV210(pic.bytes, pic.stride, ref, kWidth, kHeight), c.tolerance);
      continue;
    }
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* o = pic.bytes.data() + y * pic.stride + 4 * x;
        const uint8_t* r = ref.data() + (y * kWidth + x) * 4;
        // Ours r210 (R 29-20), FFmpeg's R10k (R 31-22), both big-endian.
        const uint32_t a = uint32_t(o[0]) << 24 | o[1] << 16 | o[2] << 8 | o[3];
        const uint32_t b = (uint32_t(r[0]) << 24 | r[1] << 16 | r[2] << 8 | r[3]) >> 2;
        for (int s = 0; s < 30; s += 10) worst = std::max(worst, std::abs(int(a >> s & 1023) - int(b >> s & 1023)));
      }
    EXPECT_LE(worst, c.tolerance);
  }
}

// A 10-bit luma ramp over the whole video range keeps its codes: FFmpeg's
// prores_ks frame decodes to far more than the 220 an 8-bit layout holds.
TEST_F(Plugins, TenBitRampKeepsItsCodes) {
  makeDecoder();
  const auto mov = vorlan::test::fixture(
      {"prplug_ramp.mov", {"-f", "lavfi", "-i", "nullsrc=s=960x16,format=yuv422p10le,geq=lum='64+X*876/959':cb=512:cr=512",
                           "-frames:v", "1", "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}});
  const Bytes frame = readBytes(vorlan::test::fixture(
      {"prplug_ramp.prores", {"-i", mov.string(), "-map", "0:v", "-c:v", "copy", "-f", "data"}}));
  ASSERT_EQ(push(frame, 1), TRVStatus(kStatusOk));
  const auto& pic = sink_->pictures.at(0);
  ASSERT_EQ(pic.stride, trv::rowBytes(960, kPixelFormatYuv10));
  std::vector<bool> seen(1024, false);
  for (int y = 0; y < 16; ++y)
    for (int i = 0; i < 960 / 6 * 4; ++i) {
      uint32_t w;
      std::memcpy(&w, pic.bytes.data() + size_t(y) * pic.stride + 4 * i, 4);
      // Luma sits in fields 1 of words 0 and 2, fields 0 and 2 of words 1 and 3.
      for (int f = 0; f < 3; ++f)
        if ((i % 2 == 0) == (f == 1)) seen[w >> (10 * f) & 1023] = true;
    }
  EXPECT_GE(std::count(seen.begin(), seen.end(), true), 800);
}

TEST_F(Plugins, DecoderPassesDropsAndFails) {
  makeDecoder();
  const Bytes frame = proresFrame(false);
  EXPECT_EQ(push(frame, 1, kSampleEndMarker), TRVStatus(kStatusOk));  // decoded and passed on
  EXPECT_EQ(push(frame, 1, 1), TRVStatus(kStatusOk));                 // dropped
  ASSERT_EQ(sink_->pictures.size(), 1u);
  EXPECT_EQ(sink_->pictures[0].type, kSampleEndMarker);
  EXPECT_EQ(push(Bytes(frame.begin(), frame.begin() + 20), 1), TRVStatus(kStatusWrongData));
  Bytes damaged = frame;
  damaged[0] = 0x7F;  // a size field beyond the data
  EXPECT_EQ(push(damaged, 1), TRVStatus(kStatusDecodeFailed));
  ASSERT_EQ(sink_->ends.size(), 1u);
  EXPECT_EQ(sink_->ends[0], std::make_pair(1, 6));
  TRVProperty r;
  r.reset(kPropPixelFormat);
  EXPECT_EQ(filter_->getProperty(&r), TRVStatus(kStatusOk));
  EXPECT_EQ(filter_->setProperty(nullptr), TRVStatus(kStatusWrongPointer));
}

// A first frame of a few hundred bytes whose header claims a picture no
// ProRes picture has, or one whose slices those bytes cannot hold, fails the
// stream (end of stream, flag 1, status 6) before its picture is allocated.
// Pushed in a child process with little more address space than it holds,
// where allocating the claimed picture would fail otherwise; the child's exit
// code says how it went (0: as it should).
struct HostileClaim {
  const char* name;
  int width, height;
  bool interlaced;
};

int pushHostileClaim(TRVLibLoader* loader, const Bytes& good, const HostileClaim& claim) {
  Bytes frame(good.begin(), good.begin() + 300);
  const uint32_t size = uint32_t(frame.size());
  for (int i = 0; i < 4; ++i) frame[size_t(i)] = uint8_t(size >> (24 - 8 * i));
  frame[16] = uint8_t(claim.width >> 8), frame[17] = uint8_t(claim.width);
  frame[18] = uint8_t(claim.height >> 8), frame[19] = uint8_t(claim.height);
  frame[20] = uint8_t((frame[20] & ~0x0C) | (claim.interlaced ? 0x04 : 0));
  TRVFilter* filter = nullptr;
  if (loader->createDecoder(&filter, kCodecProRes, 0) != kStatusOk || filter == nullptr) return 3;
  auto* sink = new Sink;
  filter->append(sink);
  TRVSample* sample = makeSample(frame, 1);
  TRVStatus status = kStatusOk;
  {
    const vorlan::test::AddressSpaceRoom room(rlim_t(48) << 20);
    if (!room.set()) return 4;
    status = filter->process(sample);
  }
  sample->release();
  const bool refused = status == kStatusDecodeFailed && sink->pictures.empty() && sink->ends.size() == 1 &&
                       sink->ends[0] == std::make_pair(1, 6);
  filter->release();
  sink->release();
  return refused ? 0 : 5;
}

TEST_F(Plugins, DecoderRefusesHugePictureClaimsBeforeAllocating) {
  const HostileClaim claims[] = {
      {"16000 x 16000", 16000, 16000, false},
      {"8K, slices missing", 8192, 4320, false},
      {"8K interlaced, slices missing", 8192, 4320, true},
  };
  const Bytes good = proresFrame(false);
  for (const auto& claim : claims) {
    SCOPED_TRACE(claim.name);
    EXPECT_EXIT(_exit(pushHostileClaim(loader_, good, claim)), ::testing::ExitedWithCode(0), "");
  }
}

// The encoder codes a 2vuy picture, announces the bit rate and the name,
// and its constant-size frame decodes in FFmpeg without a complaint.
TEST_F(Plugins, EncoderFramesDecodeInFfmpeg) {
  for (const int32_t constant : {1, 0}) {
    SCOPED_TRACE(constant);
    TearDown();
    SetUp();
    makeEncoder(kPixelFormatYuv8, 3, constant);
    const Bytes source = readBytes(vorlan::test::fixture(
        {"prplug_source_uyvy.raw",
         {"-f", "lavfi", "-i", "testsrc2=s=" + kSize, "-frames:v", "1", "-pix_fmt", "uyvy422", "-f", "rawvideo"}}));
    ASSERT_EQ(push(source, 2 * kWidth), TRVStatus(kStatusOk));
    EXPECT_EQ(push(source, 2 * kWidth, kSampleEndMarker), TRVStatus(kStatusOk));  // consumed
    ASSERT_EQ(sink_->pictures.size(), 1u);
    int32_t budget = 0, target = 0;
    prFrameSizeBudget(kPrApch, 0, kWidth, kHeight, &budget, &target);
    const TRVProperty* rate = sink_->find(kPropBitRate);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->value32(), target * 30 * 8);
    ASSERT_EQ(sink_->names.size(), 1u);
    EXPECT_EQ(sink_->names[0], "Apple ProRes HQ");
    Bytes frame = sink_->pictures[0].bytes;
    ASSERT_GE(frame.size(), 8u);
    const uint32_t coded = uint32_t(frame[0]) << 24 | frame[1] << 16 | frame[2] << 8 | frame[3];
    if (constant) {
      EXPECT_EQ(int32_t(frame.size()), budget);
      for (size_t i = coded; i < frame.size(); ++i) ASSERT_EQ(frame[i], 0) << i;
    } else {
      EXPECT_EQ(frame.size(), coded);
    }
    frame.resize(coded);
    const FfDecode ff = ffmpegDecode(frame);
    ASSERT_EQ(ff.result, 0) << ff.errors;
    EXPECT_EQ(ff.errors, "");
    // The ffmpeg command line reads the frame in a QuickTime file silently.
    const vorlan::test::TempDir dir;
    writeMov(dir / "hq.mov", {frame}, kWidth, kHeight, kPrApch, false);
    const auto run = vorlan::test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-i", (dir / "hq.mov").string(),
                                                                  "-f", "null", "-"});
    EXPECT_EQ(run.rawStatus, 0);
    EXPECT_EQ(run.err, "");
    const Planes reference = content("testsrc2", kWidth, kHeight, 2);
    EXPECT_GE(psnr(ff.planes, reference, 0), 45.0);
  }
}

// Interlaced pictures are coded in the encoder's field order (bottom field
// first for 720 x 486, top field first otherwise): the frame header says so,
// ffprobe reports it for each frame, and FFmpeg's decode puts every field on
// its own rows of the source.
TEST_F(Plugins, EncoderCodesInterlacedPicturesInItsFieldOrder) {
  struct Case {
    int width, height;
    bool topFirst;
  };
  for (const Case c : {Case{720, 486, false}, Case{118, 41, true}}) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size);
    TearDown();
    SetUp();
    makeEncoder(kPixelFormatYuv8, 3, 0);
    TRVProperty r;
    r.put(trv::prop::FrameGeometry{kPropFrameGeometry, c.width, c.height, 1});
    filter_->setProperty(&r);
    const int32_t stride = trv::rowBytes(c.width, kPixelFormatYuv8);
    const Bytes uyvy = readBytes(vorlan::test::fixture(
        {"prplug_fields_" + size + ".raw",
         {"-f", "lavfi", "-i", "mandelbrot=s=" + size, "-frames:v", "1", "-pix_fmt", "uyvy422", "-f", "rawvideo"}}));
    ASSERT_EQ(uyvy.size(), size_t(2 * c.width) * size_t(c.height));
    Bytes picture(size_t(stride) * size_t(c.height), 0);
    for (int y = 0; y < c.height; ++y)
      std::memcpy(&picture[size_t(y) * size_t(stride)], &uyvy[size_t(y) * size_t(2 * c.width)], size_t(2 * c.width));
    ASSERT_EQ(push(picture, stride), TRVStatus(kStatusOk));
    ASSERT_EQ(sink_->pictures.size(), 1u);
    const Bytes& frame = sink_->pictures[0].bytes;
    ASSERT_GT(frame.size(), 21u);
    EXPECT_EQ((frame[20] >> 2) & 3, c.topFirst ? 1 : 2);

    const vorlan::test::TempDir dir;
    writeMov(dir / "fields.mov", {frame}, c.width, c.height, kPrApch, true);
    EXPECT_EQ(vorlan::test::ffprobe(dir / "fields.mov", {"-select_streams", "v", "-show_entries",
                                                         "frame=interlaced_frame,top_field_first", "-of",
                                                         "default=noprint_wrappers=1"}),
              std::string("interlaced_frame=1\ntop_field_first=") + (c.topFirst ? "1" : "0") + "\n");

    const FfDecode ff = ffmpegDecode(frame);
    ASSERT_EQ(ff.result, 0) << ff.errors;
    Planes source(c.width, c.height, 2, false);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* px = &uyvy[size_t(y) * size_t(2 * c.width) + size_t(4 * (x / 2))];
        source.y[size_t(y) * size_t(c.width) + size_t(x)] = uint16_t(px[1 + 2 * (x % 2)] << 2);
        if (x % 2 == 0) {
          source.cb[size_t(y) * size_t(source.chromaWidth()) + size_t(x / 2)] = uint16_t(px[0] << 2);
          source.cr[size_t(y) * size_t(source.chromaWidth()) + size_t(x / 2)] = uint16_t(px[2] << 2);
        }
      }
    for (int p = 0; p < 3; ++p) EXPECT_GE(psnr(ff.planes, source, p), 40.0) << "plane " << p;
  }
}

// Encoder into decoder: a v210 picture comes back as v210 (the frame
// records its source), close to where it started.
TEST_F(Plugins, V210RoundTripThroughBothFilters) {
  makeEncoder(kPixelFormatYuv10, 3, 0);
  const int32_t stride = (kWidth + 47) / 48 * 128;
  const Bytes source = readBytes(vorlan::test::fixture(
      {"prplug_source_v210.raw", {"-f", "lavfi", "-i", "testsrc2=s=" + kSize, "-frames:v", "1", "-c:v", "v210",
                                  "-f", "rawvideo"}}));
  ASSERT_EQ(push(source, stride), TRVStatus(kStatusOk));
  ASSERT_EQ(sink_->pictures.size(), 1u);
  const Bytes coded = sink_->pictures[0].bytes;
  TearDown();
  SetUp();
  makeDecoder();
  ASSERT_EQ(push(coded, 1), TRVStatus(kStatusOk));
  ASSERT_EQ(sink_->pictures.size(), 1u);
  const auto& pic = sink_->pictures[0];
  EXPECT_EQ(pic.stride, stride);
  int worst = 0;
  for (int y = 0; y < kHeight; ++y)
    for (int i = 0; i < (kWidth / 6) * 4; ++i) {  // whole groups
      uint32_t a, b;
      std::memcpy(&a, pic.bytes.data() + y * pic.stride + 4 * i, 4);
      std::memcpy(&b, source.data() + y * stride + 4 * i, 4);
      for (int s = 0; s < 30; s += 10) worst = std::max(worst, std::abs(int(a >> s & 1023) - int(b >> s & 1023)));
    }
  EXPECT_LE(worst, 24);
}

// A 16-bit RGB picture 24 pixels wide (rows of 192 bytes for the engine,
// where the decoder wants whole macroblocks) goes through ProRes 4444 and
// back: given as "b64a" (7) or as little-endian A R G B words (5), it comes
// back as "b64a".
TEST_F(Plugins, SixteenBitRgbRoundTripOfANarrowPicture) {
  constexpr int w = 24, h = 16;
  for (const int32_t format : {kPixelFormatB64a, kPixelFormatRgb16}) {
    SCOPED_TRACE(format);
    TearDown();
    SetUp();
    ASSERT_EQ(loader_->createEncoder(&filter_, kCodecProRes), kStatusOk);
    filter_->append(sink_);
    TRVProperty r;
    r.put(trv::prop::PixelFormat{.value = format});
    filter_->setProperty(&r);
    r.put(trv::prop::FrameGeometry{kPropFrameGeometry, w, h, 0});
    filter_->setProperty(&r);
    r.put(trv::prop::CodecQuality{kPropCodecQuality, 4, 0, 0});
    filter_->setProperty(&r);
    const bool bigEndian = format == kPixelFormatB64a;
    std::vector<uint16_t> values(size_t(4 * w * h));
    Bytes source(size_t(8 * w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint16_t v[4] = {65535, uint16_t(2000 * x), uint16_t(4000 * y), uint16_t(30000)};
        for (int k = 0; k < 4; ++k) {
          const size_t i = size_t(4 * (y * w + x) + k);
          values[i] = v[k];
          source[2 * i + (bigEndian ? 0 : 1)] = uint8_t(v[k] >> 8);
          source[2 * i + (bigEndian ? 1 : 0)] = uint8_t(v[k]);
        }
      }
    ASSERT_EQ(push(source, 8 * w), TRVStatus(kStatusOk));
    ASSERT_EQ(sink_->names, std::vector<std::string>{"Apple ProRes 4444"});
    const Bytes coded = sink_->pictures.at(0).bytes;
    EXPECT_EQ(ffmpegDecode(coded).result, 0);
    TearDown();
    SetUp();
    makeDecoder();
    ASSERT_EQ(push(coded, 1), TRVStatus(kStatusOk));
    const auto& pic = sink_->pictures.at(0);
    ASSERT_GE(pic.stride, 8 * w);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < 4 * w; ++i) {
        const uint8_t* a = pic.bytes.data() + y * pic.stride + 2 * i;
        worst = std::max(worst, std::abs((a[0] << 8 | a[1]) - int(values[size_t(4 * w * y + i)])));
      }
    EXPECT_LE(worst, 1024);  // 16-bit values through 12-bit coding
  }
}

// A 4444 target keeps a picture's alpha (16-bit) when the first picture
// shows transparency, as FFmpeg's decode of it shows; an opaque picture, or
// a 4:2:2 profile, is coded without an alpha plane, as before.
TEST_F(Plugins, EncoderCodesAlphaWhenTheFirstPictureShowsIt) {
  struct Case {
    int32_t quality;
    uint16_t alpha;
    int alphaType;  // of the frame header: 0 none, 2 sixteen bits
  };
  for (const Case c : {Case{4, 65535, 0}, Case{4, 1000, 2}, Case{5, 0, 2}, Case{3, 1000, 0}}) {
    SCOPED_TRACE(::testing::Message() << "quality " << c.quality << ", alpha " << c.alpha);
    TearDown();
    SetUp();
    makeEncoder(kPixelFormatRgb16, c.quality, 0);
    Bytes source(size_t(8 * kWidth * kHeight));
    for (size_t p = 0; p < source.size(); p += 8) {
      const size_t pixel = p / 8;
      const uint16_t v[4] = {uint16_t(pixel % 2 == 0 ? c.alpha : 65535), 20000, uint16_t(300 * pixel), 50000};
      for (int k = 0; k < 4; ++k) source[p + 2 * k] = uint8_t(v[k]), source[p + 2 * k + 1] = uint8_t(v[k] >> 8);
    }
    ASSERT_EQ(push(source, 8 * kWidth), TRVStatus(kStatusOk));
    const Bytes coded = sink_->pictures.at(0).bytes;
    ASSERT_GT(coded.size(), 25u);
    EXPECT_EQ(coded[25] & 0x0F, c.alphaType);
    const FfDecode ff = ffmpegDecode(coded);
    EXPECT_EQ(ff.result, 0) << ff.errors;
    EXPECT_EQ(ff.planes.a.empty(), c.alphaType == 0);
    if (c.alphaType == 0) continue;
    ASSERT_EQ(ff.planes.a.size(), size_t(kWidth) * kHeight);
    for (size_t i = 0; i < ff.planes.a.size(); ++i)
      ASSERT_NEAR(ff.planes.a[i], (i % 2 == 0 ? c.alpha : 65535) >> 6, 1) << "pixel " << i;
  }
}

// A one-row picture announced as interlaced has no second field: the
// encoder codes it progressive.
TEST_F(Plugins, EncoderCodesASingleRowProgressive) {
  ASSERT_EQ(loader_->createEncoder(&filter_, kCodecProRes), kStatusOk);
  filter_->append(sink_);
  TRVProperty r;
  r.put(trv::prop::PixelFormat{.value = kPixelFormatYuv8});
  filter_->setProperty(&r);
  r.put(trv::prop::FrameGeometry{kPropFrameGeometry, 64, 1, 1});
  filter_->setProperty(&r);
  r.put(trv::prop::CodecQuality{kPropCodecQuality, 3, 0, 0});
  filter_->setProperty(&r);
  ASSERT_EQ(push(Bytes(128, 0x80), 128), TRVStatus(kStatusOk));
  const Bytes& frame = sink_->pictures.at(0).bytes;
  ASSERT_GT(frame.size(), 21u);
  EXPECT_EQ(frame[20] & 0x0C, 0);
  EXPECT_EQ(ffmpegDecode(frame).result, 0);
}

// An interlaced frame is decoded whole and announced as interlaced.
TEST_F(Plugins, DecoderTakesInterlacedFrames) {
  makeDecoder();
  const auto mov = vorlan::test::fixture(
      {"prplug_interlaced.mov", {"-f", "lavfi", "-i", "testsrc2=s=" + kSize, "-frames:v", "1", "-vf", "setfield=tff",
                                 "-flags", "+ildct", "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt",
                                 "yuv422p10le"}});
  const Bytes frame = readBytes(vorlan::test::fixture(
      {"prplug_interlaced.prores", {"-i", mov.string(), "-map", "0:v", "-c:v", "copy", "-f", "data"}}));
  ASSERT_GT(frame.size(), 21u);
  ASSERT_NE(frame[20] & 0x0C, 0);
  ASSERT_EQ(push(frame, 1), TRVStatus(kStatusOk));
  EXPECT_EQ(sink_->find(kPropFrameGeometry)->get<trv::prop::FrameGeometry>().interlaced, 1);
  const Bytes ref = readBytes(vorlan::test::fixture(
      {"prplug_interlaced_v210.raw", {"-i", mov.string(), "-c:v", "v210", "-f", "rawvideo"}}));
  const auto& pic = sink_->pictures.at(0);
  EXPECT_EQ(pic.stride, trv::rowBytes(kWidth, kPixelFormatYuv10));
  EXPECT_LE(worstV210(pic.bytes, pic.stride, ref, kWidth, kHeight), 2);
}

// Frames keep the first frame's size whatever their own headers say: a
// smaller one (a MOV whose frames shrink part-way) is shown in the top-left
// corner on black, never over what an earlier picture left in the buffer; a
// larger one does not fit and fails.
TEST_F(Plugins, LaterFramesOfAnotherSizeKeepTheFirstSize) {
  const auto frameOf = [](const std::string& size) {
    const std::string name = "prplug_sized_" + size;
    const auto mov = vorlan::test::fixture(
        {name + ".mov", {"-f", "lavfi", "-i", "testsrc2=s=" + size, "-frames:v", "1", "-c:v", "prores_ks",
                         "-profile:v", "3", "-pix_fmt", "yuv422p10le"}});
    return readBytes(
        vorlan::test::fixture({name + ".prores", {"-i", mov.string(), "-map", "0:v", "-c:v", "copy", "-f", "data"}}));
  };
  constexpr int kSmallWidth = 60, kSmallHeight = 24;  // whole v210 groups
  const Bytes small = frameOf(std::to_string(kSmallWidth) + "x" + std::to_string(kSmallHeight));
  makeDecoder();
  ASSERT_EQ(push(small, 1), TRVStatus(kStatusOk));
  const Bytes alone = sink_->pictures.at(0).bytes;
  const int32_t smallStride = sink_->pictures.at(0).stride;
  TearDown();
  SetUp();
  makeDecoder();
  const Bytes first = proresFrame(false);
  ASSERT_EQ(push(first, 1), TRVStatus(kStatusOk));
  ASSERT_EQ(push(small, 1), TRVStatus(kStatusOk));
  ASSERT_EQ(sink_->pictures.size(), 2u);
  const auto& pic = sink_->pictures[1];
  ASSERT_EQ(pic.stride, trv::rowBytes(kWidth, kPixelFormatYuv10));
  ASSERT_GE(int64_t(pic.bytes.size()), int64_t(pic.stride) * kHeight);
  const size_t shown = size_t(kSmallWidth) / 6 * 16, whole = size_t(kWidth) / 6 * 16;
  const uint32_t black[4] = {0x20010200, 0x04080040, 0x20010200, 0x04080040};
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = pic.bytes.data() + size_t(y) * pic.stride;
    if (y < kSmallHeight) {
      ASSERT_EQ(std::memcmp(row, alone.data() + size_t(y) * smallStride, shown), 0) << y;
    }
    for (size_t at = y < kSmallHeight ? shown : 0; at < whole; at += 4) {
      uint32_t word;
      std::memcpy(&word, row + at, 4);
      ASSERT_EQ(word, black[at / 4 % 4]) << "row " << y << " byte " << at;
    }
  }
  EXPECT_TRUE(sink_->ends.empty());
  EXPECT_EQ(push(frameOf("128x48"), 1), TRVStatus(kStatusDecodeFailed));
  EXPECT_EQ(sink_->pictures.size(), 2u);
  ASSERT_EQ(sink_->ends.size(), 1u);
  EXPECT_EQ(sink_->ends[0], std::make_pair(1, 6));
}

// Keeps every line logged to it.
class Lines final : public trv::RefCounted<TRVLogger> {
 public:
  std::vector<std::string> texts;
  const char* getName() override { return "lines"; }
  void log(int32_t, const char* text, const void*, const char*, int32_t) override { texts.emplace_back(text); }
  void setLevel(int32_t) override {}
};

// The converter gives an FFmpeg-made frame the profile's constant size, then
// its own size again. In constant mode a frame of the frame size goes on
// untouched (its size field is not read there), and a larger one is never
// cut: it ends the stream with status 5 and a line naming it. Variable mode
// refuses a size field past the sample.
TEST_F(Plugins, ConverterSetsConstantAndOwnSizes) {
  for (const int32_t constant : {1, 0}) {
    SCOPED_TRACE(constant);
    TearDown();
    SetUp();
    ASSERT_EQ(loader_->createFilter(&filter_, kFilterProResBitrateFix), kStatusOk);
    ASSERT_NE(filter_, nullptr);
    EXPECT_STREQ(filter_->getName(), "marloway prores cbr <--> vbr convertor");
    filter_->append(sink_);
    auto* lines = new Lines;
    TRVProperty r;
    r.put(trv::prop::Logger{kPropLogger, lines});
    filter_->setProperty(&r);
    r.put(trv::prop::FrameGeometry{kPropFrameGeometry, kWidth, kHeight, 0});
    filter_->setProperty(&r);
    r.put(trv::prop::CodecQuality{kPropCodecQuality, 3, 0, constant});
    filter_->setProperty(&r);
    int32_t budget = 0;
    prFrameSizeBudget(kPrApch, 0, kWidth, kHeight, &budget, nullptr);
    const Bytes frame = proresFrame(false);
    ASSERT_LT(int32_t(frame.size()), budget);
    Bytes padded = frame;
    padded.resize(frame.size() + 100, 0);
    ASSERT_EQ(push(constant ? frame : padded, 1), TRVStatus(kStatusOk));
    ASSERT_EQ(sink_->pictures.size(), 1u);
    const Bytes& out = sink_->pictures[0].bytes;
    ASSERT_EQ(out.size(), constant ? size_t(budget) : frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), out.begin()));
    for (size_t i = frame.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0);
    ASSERT_NE(sink_->find(kPropBitRate), nullptr);
    EXPECT_EQ(sink_->names, std::vector<std::string>{"Apple ProRes HQ"});
    const FfDecode ff = ffmpegDecode(out);
    EXPECT_EQ(ff.result, 0) << ff.errors;
    Bytes damaged = frame;
    damaged[0] = 0x7F;
    if (constant) {
      // Exactly the frame size: passed on as it is, whatever its size field.
      Bytes exact = damaged;
      exact.resize(size_t(budget), 0);
      EXPECT_EQ(push(exact, 1), TRVStatus(kStatusOk));
      ASSERT_EQ(sink_->pictures.size(), 2u);
      EXPECT_TRUE(sink_->pictures[1].bytes == exact);
      Bytes larger = frame;
      larger.resize(size_t(budget) + 1, 0);
      EXPECT_EQ(push(larger, 1), TRVStatus(kStatusWrongData));
      EXPECT_EQ(sink_->pictures.size(), 2u);
      ASSERT_EQ(sink_->ends.size(), 1u);
      EXPECT_EQ(sink_->ends[0], std::make_pair(1, 5));
      ASSERT_EQ(lines->texts.size(), 1u);
      EXPECT_EQ(lines->texts[0], "frame 7 of " + std::to_string(budget + 1) +
                                     " bytes is larger than the constant frame size of " + std::to_string(budget) +
                                     " bytes");
    } else {
      EXPECT_EQ(push(damaged, 1), TRVStatus(kStatusWrongData));
      EXPECT_EQ(sink_->pictures.size(), 1u);
    }
    lines->release();
  }
}

}  // namespace
}  // namespace prores::test
