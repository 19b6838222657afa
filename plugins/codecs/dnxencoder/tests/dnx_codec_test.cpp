// The DNx encoder and decoder filters over the DNx library: frames as
// FFmpeg's dnxhd encoder makes them, pictures as FFmpeg decodes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// A stream of two frames of one size, FFmpeg's DNx elementary stream, as
// its frames (none when its size is odd).
std::vector<Bytes> twoFrames(const Bytes& stream) {
  if (stream.size() % 2 != 0) return {};
  const auto half = long(stream.size() / 2);
  return {Bytes(stream.begin(), stream.begin() + half), Bytes(stream.begin() + half, stream.end())};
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

// DNxHR frame bytes follow the picture size up to the largest picture the
// library codes; a larger size (a header names up to 65535 x 131070) has
// no frame size rather than one that wrapped past 32 bits.
TEST(DnxFrameBytes, DnxhrSizesUpToTheLargestPicture) {
  const DNxLibrary library(DNX_PLUGIN_FOLDER);
  struct Case {
    int32_t id, width, height;
    uint32_t bytes;
  };
  const Case cases[] = {
      {1274, 4096, 2160, 798720},     {1272, 8192, 8192, 29474816}, {1272, 8193, 8192, 0},
      {1272, 8192, 8193, 0},          {1270, 65535, 131070, 0},
  };
  for (const Case& c : cases) {
    const Blocks blocks = makeBlocks({c.width, c.height, c.id, 0, 0, 8, false});
    EXPECT_EQ(library.compressedBufferSize(blocks), c.bytes) << c.id << " " << c.width << "x" << c.height;
  }
}

// A coding case: the source picture layout and the target.
struct Target {
  std::string name;
  int32_t pixelFormat;  // 0 2vuy, 2 v210
  int32_t codec, quality;
  std::string size;
  int32_t width, height, id;
  std::vector<std::string> peerArgs;  // FFmpeg's encoder for the same id
  int32_t interlaced = 0;  // the interlace code of the pictures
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
      // Interlaced ids: two fields a frame, the top field first, or the
      // bottom one for a layout that shows it first.
      {"Dnxhd120i", 0, 2, 107, "1920x1080", 1920, 1080, 1242,
       {"-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct"}, 1},
      {"Dnxhd120iBottomFirst", 0, 2, 107, "1920x1080", 1920, 1080, 1242,
       {"-vf", "setfield=bff", "-b:v", "120M", "-pix_fmt", "yuv422p", "-flags", "+ildct"}, 6},
      {"Dnxhd185xiBottomFirst", 2, 2, 119, "1920x1080", 1920, 1080, 1241,
       {"-vf", "setfield=bff", "-b:v", "185M", "-pix_fmt", "yuv422p10le", "-flags", "+ildct"}, 9},
      {"Dnxhd185xi", 2, 2, 119, "1920x1080", 1920, 1080, 1241,
       {"-b:v", "185M", "-pix_fmt", "yuv422p10le", "-flags", "+ildct"}, 1},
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

  // An encoder set up for the target, coding into the sink.
  DnxEncoderFilter* makeEncoder(Sink* sink) {
    const Target& t = GetParam();
    auto* encoder = new DnxEncoderFilter(*library_);
    encoder->append(sink);
    TRVProperty format = makeProperty(kPropPixelFormat);
    format.write<int32_t>(4, t.pixelFormat);
    send(encoder, format);
    send(encoder, makeProperty(prop::FrameGeometry{kPropFrameGeometry, t.width, t.height, t.interlaced}));
    TRVProperty quality = makeProperty(kPropCodecQuality);
    quality.write<int32_t>(4, t.quality);
    quality.write<int32_t>(8, t.codec);
    send(encoder, quality);
    TRVProperty rate = makeProperty(kPropFrameRate);
    rate.write<int32_t>(4, 25);
    rate.write<int32_t>(8, 1);
    send(encoder, rate);
    return encoder;
  }

  // Encodes the two pictures; the frames and what went downstream.
  Sink* encode() {
    const Target& t = GetParam();
    auto* sink = new Sink;
    DnxEncoderFilter* encoder = makeEncoder(sink);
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

// Pictures of another size than the encoder was set up for: a shorter one
// is refused, and one with rows after the picture's (a taller picture, rows
// of the same stride) codes the picture's own rows, read at their stride,
// not rows guessed from the buffer's size; also after a geometry record
// that came since the set-up named the taller height.
TEST_P(DnxCoding, PicturesOfAnotherHeightAreReadAtTheirStride) {
  const Target& t = GetParam();
  const int32_t stride = rowBytes(t.width, t.pixelFormat);
  const size_t packed = t.pixelFormat == 2 ? size_t(stride) : size_t(2 * t.width);
  ASSERT_GE(pictures_.size(), packed * t.height);
  auto* sink = new Sink;
  DnxEncoderFilter* encoder = makeEncoder(sink);
  const struct {
    int32_t rows;
    TRVStatus status;
    bool geometryRecord;  // one naming the picture's height comes first
  } sizes[] = {{t.height, kStatusOk, false},
               {t.height + 16, kStatusOk, false},
               {t.height - 1, kStatusEncodeFailed, false},
               {2 * t.height, kStatusOk, true}};
  for (const auto& size : sizes) {
    if (size.geometryRecord)
      send(encoder, makeProperty(prop::FrameGeometry{kPropFrameGeometry, t.width, size.rows, t.interlaced}));
    Bytes rows(size_t(stride) * size.rows, 0x5A);
    for (int y = 0; y < std::min(t.height, size.rows); ++y)
      std::memcpy(&rows[size_t(y) * stride], &pictures_[y * packed], packed);
    TRVSample* s = makeSample(rows.data(), rows.size(), stride);
    EXPECT_EQ(encoder->process(s), size.status) << size.rows << " rows";
    s->release();
  }
  encoder->release();
  ASSERT_EQ(sink->frames.size(), 3u);
  EXPECT_TRUE(sink->frames[0] == sink->frames[1]) << "the taller picture coded other rows";
  EXPECT_TRUE(sink->frames[0] == sink->frames[2]) << "the picture after the geometry record coded other rows";
  sink->release();
}

INSTANTIATE_TEST_SUITE_P(Targets, DnxCoding, ::testing::ValuesIn(targets()),
                         [](const auto& info) { return info.param.name; });

// 10-bit samples of v210 rows (width pixels, stride bytes a row).
std::vector<uint16_t> v210Samples(const Bytes& rows, int32_t width, int32_t height, int32_t stride) {
  std::vector<uint16_t> out;
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * 2; i += 3) {
      const uint8_t* p = &rows[size_t(y) * stride + size_t(i) / 3 * 4];
      const uint32_t w = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
      for (int k = 0; k < 3 && i + k < width * 2; ++k) out.push_back(uint16_t((w >> (10 * k)) & 0x3FF));
    }
  return out;
}

double psnr10(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  double error = 0;
  for (size_t i = 0; i < a.size(); ++i) error += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return error == 0 ? 99 : 10 * std::log10(1023.0 * 1023.0 * double(a.size()) / error);
}

// DNxHR 444: RGB pictures (r210) coded as FFmpeg codes gbrp10 and decoded
// to A R G B words holding FFmpeg's decode; FFmpeg's Y'CbCr 4:4:4 frames
// decoded to v210; v210 pictures coded as Y'CbCr 4:4:4.
class Dnx444 : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 960, kHeight = 540;
  void SetUp() override { library_ = std::make_unique<DNxLibrary>(DNX_PLUGIN_FOLDER); }

  // The pictures coded to DNxHR (4:4:4 at the fixture's size unless told).
  Sink* encode(int32_t pixelFormat, const std::vector<Bytes>& pictures, int32_t stride, int32_t width = kWidth,
               int32_t height = kHeight, int32_t dnxQuality = 204) {
    auto* encoder = new DnxEncoderFilter(*library_);
    auto* sink = new Sink;
    encoder->append(sink);
    TRVProperty format = makeProperty(kPropPixelFormat);
    format.write<int32_t>(4, pixelFormat);
    send(encoder, format);
    send(encoder, makeProperty(prop::FrameGeometry{kPropFrameGeometry, width, height, 0}));
    TRVProperty quality = makeProperty(kPropCodecQuality);
    quality.write<int32_t>(4, dnxQuality);
    quality.write<int32_t>(8, kCodecDnxhr);
    send(encoder, quality);
    for (const Bytes& p : pictures) {
      TRVSample* s = makeSample(p.data(), p.size(), stride);
      EXPECT_EQ(encoder->process(s), kStatusOk);
      s->release();
    }
    encoder->release();
    return sink;
  }

  Sink* decode(const std::vector<Bytes>& frames) {
    auto* decoder = new DnxDecoderFilter(*library_);
    auto* sink = new Sink;
    decoder->append(sink);
    for (const Bytes& f : frames) {
      TRVSample* s = makeSample(f.data(), f.size(), int32_t(f.size()));
      EXPECT_EQ(decoder->process(s), kStatusOk);
      s->release();
    }
    decoder->release();
    return sink;
  }

  fs::path write(const std::vector<Bytes>& frames, const std::string& name) {
    const fs::path path = dir_.path() / name;
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& f : frames) out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    return path;
  }

  std::unique_ptr<DNxLibrary> library_;
  vorlan::test::TempDir dir_;
};

TEST_F(Dnx444, RgbCodesAsFFmpegAndDecodesToItsSamples) {
  const fs::path source = vorlan::test::fixture(
      {"dnx444_src_960x540.gbrp10", {"-f", "lavfi", "-i", "testsrc2=size=960x540:rate=25", "-frames:v", "2",
                                     "-pix_fmt", "gbrp10le", "-f", "rawvideo"}});
  const Bytes planes = readFile(source);
  const size_t plane = size_t(kWidth) * kHeight * 2, picture = 3 * plane;
  ASSERT_EQ(planes.size(), 2 * picture);
  const auto at = [&](size_t frame, int p, size_t i) {
    return uint32_t(planes[frame * picture + p * plane + 2 * i] | planes[frame * picture + p * plane + 2 * i + 1] << 8);
  };
  // r210 rows: R in bits 29-20, G 19-10, B 9-0, big-endian (planes G, B, R).
  const int32_t stride = rowBytes(kWidth, kPixelFormatRgb10);
  std::vector<Bytes> pictures;
  for (size_t f = 0; f < 2; ++f) {
    Bytes rows(size_t(stride) * kHeight);
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
      const uint32_t w = at(f, 2, i) << 20 | at(f, 0, i) << 10 | at(f, 1, i);
      uint8_t* p = &rows[i / kWidth * stride + i % kWidth * 4];
      for (int b = 0; b < 4; ++b) p[b] = uint8_t(w >> (24 - 8 * b));
    }
    pictures.push_back(std::move(rows));
  }
  Sink* coded = encode(kPixelFormatRgb10, pictures, stride);
  ASSERT_EQ(coded->frames.size(), 2u);
  const fs::path ours = write(coded->frames, "ours444.dnxhd"), peer = dir_.path() / "peer444.dnxhd";
  ffmpeg({"-v", "error", "-f", "rawvideo", "-pix_fmt", "gbrp10le", "-s", "960x540", "-r", "25", "-i", source.string(),
          "-c:v", "dnxhd", "-profile:v", "dnxhr_444", "-f", "dnxhd", peer.string()});
  EXPECT_TRUE(readFile(peer) == readFile(ours)) << "frames differ from FFmpeg's encoder";

  // Decoded: A R G B words, each the 10-bit sample FFmpeg decodes in its top bits.
  Sink* decoded = decode(coded->frames);
  ASSERT_NE(decoded->find(kPropPixelFormat), nullptr);
  EXPECT_EQ(decoded->find(kPropPixelFormat)->read<int64_t>(4), kPixelFormatRgb16);
  const fs::path reference = dir_.path() / "reference.gbrp10";
  ffmpeg({"-v", "error", "-f", "dnxhd", "-i", ours.string(), "-pix_fmt", "gbrp10le", "-f", "rawvideo",
          reference.string()});
  const Bytes expected = readFile(reference);
  ASSERT_EQ(expected.size(), 2 * picture);
  ASSERT_EQ(decoded->frames.size(), 2u);
  const int32_t wordsStride = rowBytes(kWidth, kPixelFormatRgb16);
  int wrong = 0;
  for (size_t f = 0; f < 2; ++f)
    for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i) {
      const uint8_t* p = &decoded->frames[f][i / kWidth * wordsStride + i % kWidth * 8];
      const auto word = [&](int k) { return uint32_t(p[2 * k] | p[2 * k + 1] << 8); };
      const auto want = [&](int pl) {
        return uint32_t(expected[f * picture + pl * plane + 2 * i] | expected[f * picture + pl * plane + 2 * i + 1] << 8);
      };
      if (word(0) != 0xFFFF || word(1) >> 6 != want(2) || word(2) >> 6 != want(0) || word(3) >> 6 != want(1)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  coded->release();
  decoded->release();
}

TEST_F(Dnx444, YuvFramesDecodeToV210AndV210CodesAsYuv444) {
  // FFmpeg's Y'CbCr 4:4:4 DNxHR, decoded to v210 as FFmpeg decodes it.
  const fs::path theirs = vorlan::test::fixture(
      {"dnx444_yuv_960x540.dnxhd", {"-f", "lavfi", "-i", "testsrc2=size=960x540:rate=25", "-frames:v", "2",
                                    "-pix_fmt", "yuv444p10le", "-c:v", "dnxhd", "-profile:v", "dnxhr_444", "-f",
                                    "dnxhd"}});
  const std::vector<Bytes> frames = twoFrames(readFile(theirs));
  ASSERT_EQ(frames.size(), 2u);
  Sink* decoded = decode(frames);
  ASSERT_NE(decoded->find(kPropPixelFormat), nullptr);
  EXPECT_EQ(decoded->find(kPropPixelFormat)->read<int64_t>(4), kPixelFormatYuv10);
  const fs::path reference = dir_.path() / "reference.v210";
  ffmpeg({"-v", "error", "-f", "dnxhd", "-i", theirs.string(), "-pix_fmt", "yuv422p10le", "-c:v", "v210", "-f",
          "rawvideo", reference.string()});
  const Bytes expected = readFile(reference);
  const int32_t stride = rowBytes(kWidth, kPixelFormatYuv10);
  ASSERT_EQ(expected.size(), 2 * size_t(stride) * kHeight);
  ASSERT_EQ(decoded->frames.size(), 2u);
  for (size_t f = 0; f < 2; ++f) {
    const Bytes one(expected.begin() + long(f * stride * kHeight), expected.begin() + long((f + 1) * stride * kHeight));
    EXPECT_GE(psnr10(v210Samples(decoded->frames[f], kWidth, kHeight, stride), v210Samples(one, kWidth, kHeight, stride)),
              60.0)
        << "picture " << f;
  }

  // Those v210 pictures coded again as DNxHR 444: Y'CbCr 4:4:4 that FFmpeg
  // decodes cleanly, close to them.
  Sink* coded = encode(kPixelFormatYuv10, decoded->frames, stride);
  ASSERT_EQ(coded->frames.size(), 2u);
  const fs::path ours = write(coded->frames, "ours444yuv.dnxhd");
  EXPECT_EQ(ffmpeg({"-v", "error", "-xerror", "-err_detect", "explode", "-f", "dnxhd", "-i", ours.string(), "-f",
                    "null", "-"}),
            "");
  EXPECT_NE(vorlan::test::ffprobe(ours, {"-v", "error", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0"})
                .find("yuv444p10le"),
            std::string::npos);
  const fs::path again = dir_.path() / "again.v210";
  ffmpeg({"-v", "error", "-f", "dnxhd", "-i", ours.string(), "-pix_fmt", "yuv422p10le", "-c:v", "v210", "-f",
          "rawvideo", again.string()});
  const Bytes back = readFile(again);
  ASSERT_EQ(back.size(), expected.size());
  EXPECT_GE(psnr10(v210Samples(Bytes(back.begin(), back.begin() + long(stride * kHeight)), kWidth, kHeight, stride),
                   v210Samples(decoded->frames[0], kWidth, kHeight, stride)),
            45.0);
  coded->release();
  decoded->release();
}

// DNxHR at an odd width (FFmpeg codes any size): the last column, a pixel
// of its own with the last chroma sample, is decoded into the 2vuy or v210
// rows and coded from them like every other column.
struct OddWidth {
  const char* name;
  const char* profile;  // FFmpeg's
  const char* pixFmt;  // FFmpeg's pictures of the frames
  int32_t format;  // our pictures: 0 2vuy, 2 v210
  int32_t quality;  // the same id from our encoder, 0: not coded again
};

void PrintTo(const OddWidth& c, std::ostream* os) { *os << c.name; }

class DnxOddWidth : public Dnx444, public ::testing::WithParamInterface<OddWidth> {
 protected:
  static constexpr int32_t kOddWidth = 1001, kOddHeight = 563, kChromaWidth = (kOddWidth + 1) / 2;

  // Y', Cb, Cr planes of 4:2:2 rows (a last odd pixel with its chroma
  // sample); a sample the rows leave out (the last Cr of odd 2vuy rows) is -1.
  static std::vector<std::vector<int>> planesOf(const Bytes& rows, int32_t format, int32_t stride) {
    std::vector<std::vector<int>> planes = {std::vector<int>(size_t(kOddWidth) * kOddHeight, -1),
                                            std::vector<int>(size_t(kChromaWidth) * kOddHeight, -1),
                                            std::vector<int>(size_t(kChromaWidth) * kOddHeight, -1)};
    const size_t samples = format == kPixelFormatYuv8 ? size_t(2 * kOddWidth) : size_t(4 * kChromaWidth);
    for (int y = 0; y < kOddHeight; ++y) {
      const uint8_t* row = &rows[size_t(y) * size_t(stride)];
      for (size_t i = 0; i < samples; ++i) {
        int v = row[i];
        if (format == kPixelFormatYuv10) {
          const uint8_t* w = row + i / 3 * 4;
          const uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
          v = int(word >> (10 * (i % 3)) & 0x3FF);
        }
        const size_t pair = i / 4, x = 2 * pair + (i % 4 == 3 ? 1 : 0);
        if (i % 2 == 1 && x < size_t(kOddWidth)) planes[0][size_t(y) * kOddWidth + x] = v;
        if (i % 2 == 0) planes[1 + (i % 4) / 2][size_t(y) * kChromaWidth + pair] = v;
      }
    }
    return planes;
  }

  // FFmpeg's planar 4:2:2 pictures (8 or 16-bit samples) as planes.
  static std::vector<std::vector<int>> planarOf(const Bytes& raw, size_t frame, bool words) {
    std::vector<std::vector<int>> planes;
    size_t at = frame * size_t(kOddWidth + 2 * kChromaWidth) * kOddHeight * (words ? 2 : 1);
    for (const size_t count : {size_t(kOddWidth) * kOddHeight, size_t(kChromaWidth) * kOddHeight,
                               size_t(kChromaWidth) * kOddHeight}) {
      std::vector<int> plane(count);
      for (size_t i = 0; i < count; ++i, at += words ? 2 : 1) plane[i] = words ? raw[at] | raw[at + 1] << 8 : raw[at];
      planes.push_back(std::move(plane));
    }
    return planes;
  }
};

TEST_P(DnxOddWidth, LastColumnDecodesAndCodes) {
  const OddWidth& c = GetParam();
  const std::string crop =
      "format=yuv444p10le,crop=" + std::to_string(kOddWidth) + ":" + std::to_string(kOddHeight) + ":0:0";
  const fs::path theirs = vorlan::test::fixture(
      {std::string("dnx_odd_") + c.name + ".dnxhd",
       {"-f", "lavfi", "-i", "testsrc2=size=1002x564:rate=25", "-frames:v", "2", "-vf", crop, "-pix_fmt", c.pixFmt,
        "-c:v", "dnxhd", "-profile:v", c.profile, "-f", "dnxhd"}});
  const std::vector<Bytes> frames = twoFrames(readFile(theirs));
  ASSERT_EQ(frames.size(), 2u);
  Sink* decoded = decode(frames);
  ASSERT_NE(decoded->find(kPropPixelFormat), nullptr);
  ASSERT_EQ(decoded->find(kPropPixelFormat)->read<int64_t>(4), c.format);
  ASSERT_EQ(decoded->frames.size(), 2u);
  const bool words = c.format == kPixelFormatYuv10;
  const fs::path reference = dir_.path() / "reference.yuv";
  ffmpeg({"-v", "error", "-f", "dnxhd", "-i", theirs.string(), "-pix_fmt", words ? "yuv422p10le" : "yuv422p", "-f",
          "rawvideo", reference.string()});
  const Bytes raw = readFile(reference);
  ASSERT_EQ(raw.size(), 2 * size_t(kOddWidth + 2 * kChromaWidth) * kOddHeight * (words ? 2 : 1));
  const int32_t stride = rowBytes(kOddWidth, c.format);
  for (size_t f = 0; f < 2; ++f) {
    const auto ours = planesOf(decoded->frames[f], c.format, stride), want = planarOf(raw, f, words);
    for (size_t p = 0; p < 3; ++p) {
      const int width = p == 0 ? kOddWidth : kChromaWidth;
      int worst = 0, worstLast = 0;
      for (size_t i = 0; i < want[p].size(); ++i) {
        if (ours[p][i] < 0) continue;
        // v210 rows keep to codes 4-1019.
        const int d = std::abs(ours[p][i] - (words ? std::clamp(want[p][i], 4, 1019) : want[p][i]));
        worst = std::max(worst, d);
        if (int(i % size_t(width)) == width - 1) worstLast = std::max(worstLast, d);
      }
      EXPECT_EQ(worst, 0) << "picture " << f << " plane " << p;
      EXPECT_EQ(worstLast, 0) << "picture " << f << " plane " << p << ", last column";
    }
  }

  // Those pictures coded again at the same 4:2:2 id: FFmpeg's encoder makes
  // the same frames of them. (A 4:4:4 id takes them through a chroma scaler
  // that FFmpeg's command line does not share.)
  if (c.quality == 0) {
    decoded->release();
    return;
  }
  Sink* coded = encode(c.format, decoded->frames, stride, kOddWidth, kOddHeight, c.quality);
  ASSERT_EQ(coded->frames.size(), 2u);
  const fs::path ours = write(coded->frames, "ours_odd.dnxhd"), peer = dir_.path() / "peer_odd.dnxhd";
  const fs::path planar = dir_.path() / "ours_odd.yuv";
  {
    // Our decoded pictures as FFmpeg's planar input (a 2vuy picture's last
    // Cr, which its rows do not hold, is taken from the pixels before it).
    std::ofstream out(planar, std::ios::binary);
    for (size_t f = 0; f < 2; ++f) {
      const auto ours = planesOf(decoded->frames[f], c.format, stride);
      for (size_t p = 0; p < 3; ++p)
        for (size_t i = 0; i < ours[p].size(); ++i) {
          const int v = ours[p][i] < 0 ? ours[p][i - 1] : ours[p][i];
          out.put(char(v & 0xFF));
          if (words) out.put(char(v >> 8));
        }
    }
  }
  ffmpeg({"-v", "error", "-f", "rawvideo", "-pix_fmt", words ? "yuv422p10le" : "yuv422p", "-s",
          std::to_string(kOddWidth) + "x" + std::to_string(kOddHeight), "-r", "25", "-i", planar.string(), "-c:v",
          "dnxhd", "-profile:v", c.profile, "-f", "dnxhd", peer.string()});
  EXPECT_TRUE(readFile(peer) == readFile(ours)) << "frames differ from FFmpeg's encoder";
  coded->release();
  decoded->release();
}

const OddWidth kOddWidths[] = {
    {"HqxV210", "dnxhr_hqx", "yuv422p10le", kPixelFormatYuv10, 203},
    {"Hq2vuy", "dnxhr_hq", "yuv422p", kPixelFormatYuv8, 202},
    {"Yuv444V210", "dnxhr_444", "yuv444p10le", kPixelFormatYuv10, 0},
};
INSTANTIATE_TEST_SUITE_P(Profiles, DnxOddWidth, ::testing::ValuesIn(kOddWidths),
                         [](const auto& info) { return std::string(info.param.name); });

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

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// A header's fields name pictures of up to 65535 x 131070 pixels: a header
// that no library takes leaves the decoder holding no buffer of that size.
TEST(DnxLibraryMissing, AHeaderOfAHugePictureHoldsNoPictureBuffer) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "counts allocations through AddressSanitizer";
#else
  struct Case {
    const char* name;
    uint16_t rows;  // of a field when interlaced
    uint8_t flags, depth;
  };
  const Case cases[] = {{"progressive 8-bit, 1 GB of rows", 8192, 0x00, 0x20},
                        {"interlaced 10-bit, 1.4 GB of rows", 4096, 0x02, 0x40}};
  const DNxLibrary none("/nonexistent-folder/");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame(640, 0);
    frame[5] = c.flags;
    frame[24] = uint8_t(c.rows >> 8);
    frame[25] = uint8_t(c.rows);
    frame[26] = 0xFF;  // 65535 columns
    frame[27] = 0xFF;
    frame[33] = c.depth;
    auto* decoder = new DnxDecoderFilter(none);
    TRVSample* coded = makeSample(frame.data(), frame.size(), int32_t(frame.size()));
    const auto before = int64_t(__sanitizer_get_current_allocated_bytes());
    EXPECT_EQ(decoder->process(coded), kStatusDecodeFailed);
    EXPECT_LT(int64_t(__sanitizer_get_current_allocated_bytes()) - before, int64_t(1) << 20);
    coded->release();
    decoder->release();
  }
#endif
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
