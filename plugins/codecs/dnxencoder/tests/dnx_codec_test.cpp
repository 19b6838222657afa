// The DNx encoder and decoder filters over the DNx library: frames as
// FFmpeg's dnxhd encoder makes them, pictures as FFmpeg decodes them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <dnx_decoder.h>
#include <dnx_encoder.h>
#include <find_id.h>
#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/lib.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

#include "vorlan/core/lib_loader.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace trv::dnx::test {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ffmpeg(const std::vector<std::string>& args) {
  const auto run = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(run.rawStatus, 0) << run.err;
  return run.out + run.err;
}

class Sink final : public RefCounted<TRVFilter> {
 public:
  std::vector<TRVProperty> properties;
  std::vector<Bytes> frames;
  std::vector<std::pair<int32_t, int32_t>> ends;
  const char* getName() override { return "sink"; }
  TRVStatus setProperty(TRVProperty* r) override {
    properties.push_back(*r);
    return 0;
  }
  TRVStatus getProperty(TRVProperty*) override { return 8; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample* s) override {
    const auto* p = static_cast<const uint8_t*>(s->getVideo()->getBuffer(0));
    frames.emplace_back(p, p + s->getVideo()->getSize(0));
    return 0;
  }
  TRVStatus endOfStream(int32_t flag, int32_t status) override {
    ends.emplace_back(flag, status);
    return 0;
  }
  const TRVProperty* find(int32_t id) const {
    for (const auto& p : properties)
      if (p.id() == id) return &p;
    return nullptr;
  }
};

TRVSample* makeSample(const uint8_t* bytes, size_t size, int32_t stride, int32_t type = kSampleFrame) {
  const uint32_t sizes[1] = {uint32_t(size)}, strides[1] = {uint32_t(stride)};
  TRVDataSample* data = nullptr;
  createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr);
  std::memcpy(data->getBuffer(0), bytes, size);
  TRVSample* sample = nullptr;
  createSample(&sample, data, nullptr, nullptr, nullptr, type, 0, 1, 0, 0);
  data->release();
  return sample;
}

void send(TRVFilter* f, TRVProperty record) { f->setProperty(&record); }

TEST(DnxFindId, TableCases) {
  struct Case {
    IdQuery q;
    int32_t id;
    bool warned;
  };
  const Case cases[] = {
      {{2, 111, 1080, false, 30000, 1001, false}, 1238, false},
      {{2, 111, 1080, true, 30000, 1001, false}, 1243, false},
      {{2, 111, 720, false, 60000, 1001, false}, 1251, false},
      {{2, 124, 486, true, 30000, 1001, false}, 1270, false},
      {{2, 128, 2160, false, 24, 1, false}, 1253, false},
      {{3, 202, 2160, false, 24, 1, false}, 1272, false},
      {{3, 120, 1080, false, 25, 1, false}, -1, true},
      {{2, 100, 1080, true, 25, 1, false}, -1, false},
      {{2, 99, 1080, false, 25, 1, false}, -1, true},
      {{2, 122, 1080, false, 25, 1, true}, 1256, false},
      {{2, 110, 1080, false, 25, 1, false}, 1238, false},
      {{2, 119, 1080, false, 25, 1, false}, 1235, false},
  };
  for (const Case& c : cases) {
    bool warned = false;
    EXPECT_EQ(findId(c.q, &warned), c.id) << c.q.quality;
    EXPECT_EQ(warned, c.warned) << c.q.quality;
  }
}

TEST(DnxBlocks, DepthLayoutAndColourCodes) {
  const Blocks v210 = makeBlocks({1920, 1080, 1235, 0, 2, 10, false});
  EXPECT_EQ(field(v210.picture, picture::kLayout), kLayoutV210);
  EXPECT_EQ(field(v210.coded, coded::kBitDepth), 10);
  EXPECT_EQ(field(v210.picture, picture::kScan), 64);
  const Blocks rgb = makeBlocks({1920, 1080, 1256, 1, 4, 8, false});
  EXPECT_EQ(field(rgb.coded, coded::kColour), 2);
  EXPECT_EQ(field(rgb.picture, picture::kComponents), 4);
  EXPECT_EQ(field(rgb.picture, picture::kLayout), kLayoutRgb);
  EXPECT_EQ(field(rgb.picture, picture::kScan), kScanInterlaced);
  const Blocks decoder = makeBlocks({1920, 1080, 1243, 0, 0, 8, true});
  EXPECT_EQ(field(decoder.options, 0), 24);
  EXPECT_EQ(field(decoder.options, 12), 1);
}

// A coding case: the source picture layout and the target.
struct Target {
  std::string name;
  int32_t pixelFormat;  // 0 2vuy, 2 v210
  int32_t codec, quality;
  std::string size;
  int32_t width, height, id;
  std::vector<std::string> peerArgs;  // FFmpeg's encoder for the same id
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

const std::vector<Target>& targets() {
  static const std::vector<Target> table = {
      {"Dnxhd185", 0, 2, 110, "1920x1080", 1920, 1080, 1238, {"-b:v", "185M", "-pix_fmt", "yuv422p"}},
      {"Dnxhd185x", 2, 2, 119, "1920x1080", 1920, 1080, 1235, {"-b:v", "185M", "-pix_fmt", "yuv422p10le"}},
      {"Dnxhd90", 0, 2, 104, "1280x720", 1280, 720, 1251, {"-b:v", "90M", "-pix_fmt", "yuv422p"}},
      {"DnxhrLb", 0, 3, 200, "960x540", 960, 540, 1274, {"-profile:v", "dnxhr_lb", "-pix_fmt", "yuv422p"}},
      {"DnxhrSq", 0, 3, 201, "720x576", 720, 576, 1273, {"-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p"}},
      {"DnxhrHq", 0, 3, 202, "960x540", 960, 540, 1272, {"-profile:v", "dnxhr_hq", "-pix_fmt", "yuv422p"}},
      {"DnxhrHqx", 2, 3, 203, "960x540", 960, 540, 1271, {"-profile:v", "dnxhr_hqx", "-pix_fmt", "yuv422p10le"}},
  };
  return table;
}

class DnxCoding : public ::testing::TestWithParam<Target> {
 protected:
  void SetUp() override {
    const Target& t = GetParam();
    const bool v210 = t.pixelFormat == kPixelFormatYuv10;
    // The source pictures, packed as the engine lays them out.
    source_ = vorlan::test::fixture(
        {"dnx_src_" + t.size + (v210 ? ".v210" : ".uyvy"),
         {"-f", "lavfi", "-i", "testsrc2=size=" + t.size + ":rate=25", "-frames:v", "2", "-pix_fmt",
          v210 ? "yuv422p10le" : "uyvy422", "-c:v", v210 ? "v210" : "rawvideo", "-f", "rawvideo"}});
    pictures_ = readFile(source_);
    library_ = std::make_unique<DNxLibrary>(DNX_PLUGIN_FOLDER);
  }

  // Encodes the two pictures; the frames and what went downstream.
  Sink* encode() {
    const Target& t = GetParam();
    auto* encoder = new DnxEncoderFilter(*library_);
    auto* sink = new Sink;
    encoder->append(sink);
    TRVProperty format = makeProperty(kPropPixelFormat);
    format.write<int32_t>(4, t.pixelFormat);
    send(encoder, format);
    send(encoder, makeProperty(prop::FrameGeometry{kPropFrameGeometry, t.width, t.height, 0}));
    TRVProperty quality = makeProperty(kPropCodecQuality);
    quality.write<int32_t>(4, t.quality);
    quality.write<int32_t>(8, t.codec);
    send(encoder, quality);
    TRVProperty rate = makeProperty(kPropFrameRate);
    rate.write<int32_t>(4, 25);
    rate.write<int32_t>(8, 1);
    send(encoder, rate);
    const int32_t stride = rowBytes(t.width, t.pixelFormat);
    const size_t packed = t.pixelFormat == 2 ? size_t(stride) : size_t(2 * t.width);
    const size_t picture = packed * t.height;
    for (size_t at = 0; at + picture <= pictures_.size(); at += picture) {
      Bytes rows(size_t(stride) * t.height);
      for (int y = 0; y < t.height; ++y) std::memcpy(&rows[size_t(y) * stride], &pictures_[at + y * packed], packed);
      TRVSample* s = makeSample(rows.data(), rows.size(), stride);
      EXPECT_EQ(encoder->process(s), kStatusOk);
      s->release();
    }
    encoder->release();
    return sink;
  }

  fs::path source_;
  Bytes pictures_;
  std::unique_ptr<DNxLibrary> library_;
  vorlan::test::TempDir dir_;
};

TEST_P(DnxCoding, FramesEqualFFmpegsEncoderAndDecodeAsFFmpegDoes) {
  const Target& t = GetParam();
  Sink* sink = encode();
  ASSERT_EQ(sink->frames.size(), 2u);
  const Blocks blocks = makeBlocks({t.width, t.height, t.id, 0, t.pixelFormat, 8, false});
  const uint32_t frameBytes = library_->compressedBufferSize(blocks);
  const TRVProperty* bitRate = sink->find(kPropBitRate);
  ASSERT_NE(bitRate, nullptr);
  EXPECT_EQ(bitRate->read<int32_t>(4), int32_t(frameBytes * 8 * 25));
  ASSERT_NE(sink->find(kPropCompressionId), nullptr);
  EXPECT_EQ(sink->find(kPropCompressionId)->read<int32_t>(4), t.id);
  const fs::path ours = dir_.path() / "ours.dnxhd";
  {
    std::ofstream out(ours, std::ios::binary);
    for (const Bytes& f : sink->frames) {
      EXPECT_EQ(f.size(), frameBytes);
      EXPECT_EQ((f[40] << 24) | (f[41] << 16) | (f[42] << 8) | f[43], t.id);
      out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
  }
  // FFmpeg's own encoder of the same pictures.
  const bool v210 = t.pixelFormat == 2;
  const fs::path peer = dir_.path() / "peer.dnxhd";
  std::vector<std::string> args = {"-v", "error", "-f", "rawvideo", "-pix_fmt", v210 ? "yuv422p10le" : "uyvy422",
                                   "-s", t.size, "-r", "25"};
  if (v210) args = {"-v", "error", "-f", "v210", "-s", t.size, "-r", "25"};
  args.insert(args.end(), {"-i", source_.string(), "-c:v", "dnxhd"});
  args.insert(args.end(), t.peerArgs.begin(), t.peerArgs.end());
  args.insert(args.end(), {"-f", "dnxhd", peer.string()});
  ffmpeg(args);
  EXPECT_TRUE(readFile(peer) == readFile(ours)) << "frames differ from FFmpeg's encoder";
  EXPECT_EQ(ffmpeg({"-v", "error", "-xerror", "-err_detect", "explode", "-f", "dnxhd", "-i", ours.string(), "-f",
                    "null", "-"}),
            "");

  // Decoding our frames gives FFmpeg's decode of them, in the same layout.
  auto* decoder = new DnxDecoderFilter(*library_);
  Sink* pictures = new Sink;
  decoder->append(pictures);
  for (const Bytes& f : sink->frames) {
    TRVSample* s = makeSample(f.data(), f.size(), int32_t(f.size()));
    EXPECT_EQ(decoder->process(s), kStatusOk);
    s->release();
  }
  decoder->release();
  const TRVProperty* format = pictures->find(kPropPixelFormat);
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->read<int64_t>(4), t.pixelFormat);
  std::vector<std::string> decode = {"-v", "error", "-f", "dnxhd", "-i", ours.string()};
  if (v210)
    decode.insert(decode.end(), {"-c:v", "v210"});
  else
    decode.insert(decode.end(), {"-pix_fmt", "uyvy422"});
  const fs::path decoded = dir_.path() / "decoded.raw";
  decode.insert(decode.end(), {"-f", "rawvideo", decoded.string()});
  ffmpeg(decode);
  const Bytes reference = readFile(decoded);
  const int32_t stride = rowBytes(t.width, t.pixelFormat);
  const size_t packed = v210 ? size_t(stride) : size_t(2 * t.width);
  ASSERT_EQ(pictures->frames.size(), 2u);
  ASSERT_EQ(reference.size(), 2 * packed * t.height);
  for (size_t i = 0; i < 2; ++i) {
    bool same = true;
    for (int y = 0; y < t.height && same; ++y)
      same = std::memcmp(&pictures->frames[i][size_t(y) * stride], &reference[(i * t.height + y) * packed], packed) == 0;
    EXPECT_TRUE(same) << "picture " << i;
  }
  pictures->release();
  sink->release();
}

INSTANTIATE_TEST_SUITE_P(Targets, DnxCoding, ::testing::ValuesIn(targets()),
                         [](const auto& info) { return info.param.name; });

TEST(DnxPlugins, ReachedThroughTheLoaderByCodecId) {
  // The library's coder is FFmpeg's; linking it here also keeps FFmpeg
  // loaded while the loader unloads the plug-ins, as in the engine.
  ASSERT_NE(avcodec_find_encoder(AV_CODEC_ID_DNXHD), nullptr);
  TRVLibLoader* loader = nullptr;
  ASSERT_EQ(vorlan::core::createLibLoader(&loader, DNX_PLUGIN_FOLDER, nullptr, nullptr), kStatusOk);
  for (int32_t codec : {kCodecDnxhd, kCodecDnxhr}) {
    TRVFilter* filter = nullptr;
    ASSERT_EQ(loader->createEncoder(&filter, codec), kStatusOk);
    EXPECT_STREQ(filter->getName(), "marloway dnxencoder filter");
    filter->release();
    ASSERT_EQ(loader->createDecoder(&filter, codec, 0), kStatusOk);
    EXPECT_STREQ(filter->getName(), "marloway dnxdecoder filter");
    filter->release();
  }
  loader->release();
}

TEST(DnxLibraryMissing, FirstPictureFailsAndTheChainEnds) {
  const DNxLibrary none("/nonexistent-folder/");
  EXPECT_FALSE(none.loaded());
  EXPECT_EQ(none.errorString(-1004), "");
  auto* encoder = new DnxEncoderFilter(none);
  auto* sink = new Sink;
  encoder->append(sink);
  Bytes picture(1920 * 2 * 4, 0x10);
  TRVSample* s = makeSample(picture.data(), picture.size(), 3840);
  EXPECT_EQ(encoder->process(s), kStatusEncodeFailed);
  ASSERT_EQ(sink->ends.size(), 1u);
  EXPECT_EQ(sink->ends[0], std::make_pair(1, int32_t(kStatusEncodeFailed)));
  encoder->release();

  auto* decoder = new DnxDecoderFilter(none);
  decoder->append(sink);
  Bytes frame(4096, 0);
  frame[24] = 0x04;  // 1080 rows
  frame[25] = 0x38;
  frame[26] = 0x07;  // 1920 columns
  frame[27] = 0x80;
  frame[33] = 0x20;  // 8 bits
  TRVSample* coded = makeSample(frame.data(), frame.size(), int32_t(frame.size()));
  EXPECT_EQ(decoder->process(coded), kStatusDecodeFailed);
  EXPECT_EQ(decoder->process(coded), kStatusDecodeFailed);  // "decoder is not created"
  coded->release();
  s->release();
  decoder->release();
  sink->release();
}

TEST(DnxDecoder, ShortAndDamagedFramesGiveStatuses) {
  const DNxLibrary library(DNX_PLUGIN_FOLDER);
  const fs::path file = vorlan::test::fixture(
      {"dnx_damaged_src.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=960x540:rate=25", "-frames:v", "1", "-c:v", "dnxhd", "-profile:v",
        "dnxhr_lb", "-pix_fmt", "yuv422p"}});
  vorlan::test::TempDir dir;
  ffmpeg({"-v", "error", "-i", file.string(), "-c", "copy", "-f", "dnxhd", (dir.path() / "f.dnxhd").string()});
  const Bytes frame = readFile(dir.path() / "f.dnxhd");
  ASSERT_GT(frame.size(), 64u);
  {
    auto* decoder = new DnxDecoderFilter(library);
    TRVSample* s = makeSample(frame.data(), 40, 40);  // shorter than a header
    EXPECT_EQ(decoder->process(s), kStatusWrongData);
    s->release();
    decoder->release();
  }
  for (size_t cut : {size_t(64), frame.size() / 3, frame.size() - 1}) {
    auto* decoder = new DnxDecoderFilter(library);
    auto* sink = new Sink;
    decoder->append(sink);
    Bytes broken(frame.begin(), frame.begin() + cut);
    for (size_t k = 700; k < broken.size(); k += 97) broken[k] ^= 0xA5;
    TRVSample* s = makeSample(broken.data(), broken.size(), int32_t(broken.size()));
    const TRVStatus status = decoder->process(s);
    EXPECT_TRUE(status == kStatusOk || status == kStatusDecodeFailed) << status;
    for (const Bytes& p : sink->frames) EXPECT_EQ(p.size(), size_t(rowBytes(960, 0)) * 540);
    s->release();
    decoder->release();
    sink->release();
  }
}

}  // namespace
}  // namespace trv::dnx::test
