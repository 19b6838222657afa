// The scale filter: aspect fit, bars, fields, records, and the resizes.
#include <gtest/gtest.h>
#include <trv/pixel_format.h>
#include <trv/property_payloads.h>

#include <algorithm>
#include <random>

#include "chain_test_support.h"
#include "vorlan/filters/engine_filters.h"
#include "vorlan/filters/resize.h"

namespace vorlan::filters::test {
namespace {

namespace prop = trv::prop;

struct Scaled {
  TRVFilter* filter = nullptr;
  Sink* sink = new Sink;
  Scaled(int32_t sw, int32_t sh, int32_t tw, int32_t th, int32_t format, int32_t interlaced = 0) {
    EXPECT_EQ(createScaleFilter(&filter, sw, sh, tw, th, format, interlaced), kStatusOk);
    filter->append(sink);
  }
  ~Scaled() {
    EXPECT_EQ(filter->release(), 0);
    EXPECT_EQ(sink->release(), 0);
  }
  TRVStatus push(const Bytes& picture, int32_t stride) {
    TRVSample* s = makeSample(picture, stride);
    const TRVStatus status = filter->process(s);
    s->release();
    return status;
  }
};

TEST(Scale, OutputSizeFitsTheAspect) {
  struct Case {
    int32_t sw, sh, w, h, pictureW, pictureH;
  } cases[] = {{1920, 1080, 640, 360, 640, 360}, {1920, 1080, 640, 640, 640, 360}, {1440, 1080, 1920, 1080, 1440, 1080}};
  for (const Case& c : cases) {
    Scaled s(c.sw, c.sh, c.sw, c.sh, kPixelFormatYuv8);
    EXPECT_STREQ(s.filter->getName(), "marloway scale filter");
    s.sink->answer = 6;
    EXPECT_EQ(send(s.filter, prop::OutputSize{kPropOutputSize, c.w, c.h, 1}), 6u);
    const TRVProperty* g = s.sink->find(kPropFrameGeometry);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->get<prop::FrameGeometry>().width, c.w);
    EXPECT_EQ(g->get<prop::FrameGeometry>().interlaced, 1);
    TRVProperty ask = trv::makeProperty(prop::FrameGeometry{kPropFrameGeometry, 0, 0, 0});
    s.sink->properties.clear();
    EXPECT_EQ(s.filter->setProperty(&ask), kStatusOk);
    EXPECT_EQ(ask.get<prop::FrameGeometry>().width, c.pictureW);
    EXPECT_EQ(ask.get<prop::FrameGeometry>().height, c.pictureH);
    EXPECT_TRUE(s.sink->properties.empty());  // answered, not forwarded
  }
  TRVFilter* f = nullptr;
  EXPECT_EQ(createScaleFilter(nullptr, 1, 1, 1, 1, 0, 0), kStatusWrongPointer);
  createScaleFilter(&f, 1, 1, 1, 1, 0, 0);
  EXPECT_EQ(f->setProperty(nullptr), kStatusWrongPointer);
  f->release();
}

// 1920x1080 into 640x640: 140 rows of bars above and below; into 1920x1080
// from 1440: 240 pixels left and right.
TEST(Scale, BarsKeepTheFormatsBlack) {
  {
    Scaled s(192, 108, 192, 108, kPixelFormatYuv8);
    send(s.filter, prop::OutputSize{kPropOutputSize, 64, 64, 0});
    const int32_t stride = trv::rowBytes(192, kPixelFormatYuv8);
    ASSERT_EQ(s.push(Bytes(size_t(stride) * 108, 200), stride), kStatusOk);
    ASSERT_EQ(s.sink->frames.size(), 1u);
    const Bytes& out = s.sink->frames[0].video;
    const int32_t outStride = trv::rowBytes(64, kPixelFormatYuv8);
    const int32_t bar = (64 - 64 * 108 / 192) / 2;  // 14
    for (int32_t y = 0; y < 64; ++y) {
      const bool inBar = y < bar || y >= 64 - bar;
      EXPECT_EQ(out[size_t(outStride) * y + 1], inBar ? 0x10 : 200) << y;
    }
  }
  {
    Scaled s(144, 108, 144, 108, kPixelFormatBgra8);
    send(s.filter, prop::OutputSize{kPropOutputSize, 192, 108, 0});
    const int32_t stride = trv::rowBytes(144, kPixelFormatBgra8);
    ASSERT_EQ(s.push(Bytes(size_t(stride) * 108, 90), stride), kStatusOk);
    const Bytes& out = s.sink->frames[0].video;
    for (int32_t x : {0, 23, 24, 167, 168, 191}) {
      EXPECT_EQ(out[size_t(4) * x], (x >= 24 && x < 168) ? 90 : 0) << x;
    }
  }
}

TEST(Scale, SameSizePassesTheSampleAndOthersAreRefused) {
  Scaled same(64, 4, 64, 4, kPixelFormatYuv8);
  TRVSample* sample = makeSample(Bytes(512, 1), 128);
  EXPECT_EQ(same.filter->process(sample), kStatusOk);
  EXPECT_EQ(same.sink->frames.at(0).sample, sample);
  sample->release();
  Scaled planar(64, 4, 32, 2, kPixelFormatYuv10Planar);
  EXPECT_EQ(planar.push(Bytes(1024, 1), 256), kStatusUnsupportedColorSpace);
  EXPECT_EQ(planar.sink->frames.size(), 0u);
  Scaled small(64, 4, 32, 2, kPixelFormatYuv8);
  EXPECT_EQ(small.push(Bytes(100, 1), 128), kStatusWrongData);  // the picture does not fit its buffer
  Scaled one(64, 4, 1, 1, kPixelFormatRgba8);  // one pixel: no division by zero
  EXPECT_EQ(one.push(Bytes(1024, 7), 256), kStatusOk);
}

// A picture layout as the field test writes and reads it: every component
// of a row at one level, and the level of the first component of a row.
struct FieldLayout {
  int32_t format;
  uint32_t low, high, bar;  // the two fields' levels and the bars'
  void (*fill)(uint8_t* row, int32_t bytes, uint32_t level);
  uint32_t (*probe)(const uint8_t* row);
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
void fillWords(uint8_t* row, int32_t bytes, uint32_t word, bool bigEndian) {
  for (int32_t i = 0; i + 4 <= bytes; i += 4)
    for (int32_t b = 0; b < 4; ++b) row[i + b] = uint8_t(word >> (bigEndian ? 24 - 8 * b : 8 * b));
}

const FieldLayout kFieldLayouts[] = {
    {kPixelFormatYuv8, 40, 200, 0x10,
     [](uint8_t* row, int32_t bytes, uint32_t level) {
       for (int32_t i = 0; i < bytes; ++i) row[i] = uint8_t(i % 2 ? level : 128);
     },
     [](const uint8_t* row) { return uint32_t(row[1]); }},
    {kPixelFormatYuv10, 160, 800, 64,
     [](uint8_t* row, int32_t bytes, uint32_t level) { fillWords(row, bytes, level | level << 10 | level << 20, false); },
     [](const uint8_t* row) { return le32(row) >> 10 & 1023; }},
    {kPixelFormatRgb10, 160, 800, 0,
     [](uint8_t* row, int32_t bytes, uint32_t level) { fillWords(row, bytes, level << 20 | level << 10 | level, true); },
     [](const uint8_t* row) { return be32(row) >> 20 & 1023; }},
    {kPixelFormatRgb10Dpx, 160, 800, 0,
     [](uint8_t* row, int32_t bytes, uint32_t level) { fillWords(row, bytes, level << 22 | level << 12 | level << 2, true); },
     [](const uint8_t* row) { return be32(row) >> 22; }},
    {kPixelFormatRgb10Le, 160, 800, 0,
     [](uint8_t* row, int32_t bytes, uint32_t level) {
       fillWords(row, bytes, level << 22 | level << 12 | level << 2, false);
     },
     [](const uint8_t* row) { return le32(row) >> 22; }},
    {kPixelFormatB64a, 10240, 51200, 0,
     [](uint8_t* row, int32_t bytes, uint32_t level) { fillWords(row, bytes, level << 16 | level, true); },
     [](const uint8_t* row) { return uint32_t(row[2] << 8 | row[3]); }},
    {kPixelFormatRgb16, 10240, 51200, 0,
     [](uint8_t* row, int32_t bytes, uint32_t level) { fillWords(row, bytes, level << 16 | level, false); },
     [](const uint8_t* row) { return uint32_t(row[2] | row[3] << 8); }},
};

TEST(Scale, FieldsAreScaledApart) {
  // Even rows at one level, odd rows at another: halving the height keeps
  // the fields apart, and a letterboxed picture whose bar is an odd number
  // of rows (9 of 16 rows, as 1080 lines into 480 or 576) still puts the
  // first field on the frame's even rows. In every layout the filter
  // resizes, 4:2:2, the RGB words of ProRes 4444 and DPX, and 16-bit RGB alike.
  struct Case {
    int32_t sw, sh, w, h, pictureRows;
  } cases[] = {{16, 8, 16, 4, 4}, {32, 18, 16, 16, 9}};
  for (const FieldLayout& layout : kFieldLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << layout.format << ", " << c.sw << "x" << c.sh << " into " << c.w
                                      << "x" << c.h);
      Scaled s(c.sw, c.sh, c.w, c.h, layout.format, 1);
      send(s.filter, prop::PixelFormat{.value = layout.format});
      if (c.pictureRows != c.h) send(s.filter, prop::OutputSize{kPropOutputSize, c.w, c.h, 1});
      const int32_t stride = trv::rowBytes(c.sw, layout.format);
      Bytes in(size_t(stride) * c.sh);
      for (int32_t y = 0; y < c.sh; ++y) layout.fill(&in[size_t(stride) * y], stride, y % 2 ? layout.high : layout.low);
      ASSERT_EQ(s.push(in, stride), kStatusOk);
      const Bytes& out = s.sink->frames.at(0).video;
      const int32_t outStride = trv::rowBytes(c.w, layout.format);
      int32_t pictureRows = 0;
      for (int32_t y = 0; y < c.h; ++y) {
        const uint32_t level = layout.probe(&out[size_t(outStride) * y]);
        if (level == layout.bar) continue;
        ++pictureRows;
        EXPECT_EQ(level, y % 2 ? layout.high : layout.low) << y;
      }
      EXPECT_EQ(pictureRows, c.pictureRows);
    }
  }
}

TEST(Resize, RgbaRowOfFourToSeven) {
  const uint8_t in[16] = {0, 0, 0, 0, 60, 0, 0, 0, 120, 0, 0, 0, 180, 0, 0, 0};
  uint8_t out[28] = {};
  scaleRgba8Bilinear({in, out, 4, 1, 7, 1, 16, 28});
  for (int x = 0; x < 7; ++x) EXPECT_EQ(out[4 * x], 30 * x) << x;
}

// 10-bit RGB words, DPX big- and little-endian and r210: R, G and B mix
// on their own (R 0, 60, 120, 180 to 0, 30, ... 180; G and B stay), the
// spare bits 0.
TEST(Resize, RgbWordRowOfFourToSeven) {
  struct Case {
    void (*resize)(const ResizeArea&);
    int32_t format;
    bool bigEndian;
    int32_t low;  // the bit B starts at
  } cases[] = {{scaleRgb10DpxBilinear, kPixelFormatRgb10Dpx, true, 2},
               {scaleRgb10LeBilinear, kPixelFormatRgb10Le, false, 2},
               {scaleR210Bilinear, kPixelFormatRgb10, true, 0}};
  auto put = [](uint8_t* p, uint32_t w, bool be) {
    for (int b = 0; b < 4; ++b) p[b] = uint8_t(w >> (be ? 24 - 8 * b : 8 * b));
  };
  auto get = [](const uint8_t* p, bool be) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b) w |= uint32_t(p[b]) << (be ? 24 - 8 * b : 8 * b);
    return w;
  };
  for (const Case& c : cases) {
    uint8_t in[16], out[28] = {};
    auto word = [&](uint32_t r) { return (r << 20 | 1000u << 10 | 7u) << c.low; };
    const uint32_t spare = c.low == 2 ? 3u : 3u << 30;
    for (int x = 0; x < 4; ++x) put(in + 4 * x, word(60 * x) | spare, c.bigEndian);
    c.resize({in, out, 4, 1, 7, 1, 16, 28});
    for (int x = 0; x < 7; ++x) EXPECT_EQ(get(out + 4 * x, c.bigEndian), word(30 * x)) << x;
    // Through the filter: a smaller frame made, not refused.
    Scaled s(64, 4, 64, 4, c.format);
    send(s.filter, prop::OutputSize{kPropOutputSize, 32, 2, 0});
    ASSERT_EQ(s.push(Bytes(1024, 0x44), 256), kStatusOk);
    ASSERT_EQ(s.sink->frames.size(), 1u);
    EXPECT_EQ(get(s.sink->frames[0].video.data() + 4 * 31, c.bigEndian), 0x44444444u & ~spare);
  }
}

// b64a: big-endian 16-bit A R G B; R 0, 6000, 12000, 18000 becomes 0,
// 3000, ... 18000 with full 16-bit values kept (A 65535, G 40000, B 7).
TEST(Resize, B64aRowOfFourToSeven) {
  auto put = [](uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); };
  auto get = [](const uint8_t* p) { return p[0] << 8 | p[1]; };
  uint8_t in[32], out[56] = {};
  for (int x = 0; x < 4; ++x) {
    put(in + 8 * x, 65535), put(in + 8 * x + 2, uint16_t(6000 * x)), put(in + 8 * x + 4, 40000), put(in + 8 * x + 6, 7);
  }
  scaleB64aBilinear({in, out, 4, 1, 7, 1, 32, 56});
  for (int x = 0; x < 7; ++x) {
    EXPECT_EQ(get(out + 8 * x), 65535) << x;
    EXPECT_EQ(get(out + 8 * x + 2), 3000 * x) << x;
    EXPECT_EQ(get(out + 8 * x + 4), 40000) << x;
    EXPECT_EQ(get(out + 8 * x + 6), 7) << x;
  }
  Scaled s(64, 4, 64, 4, kPixelFormatB64a);  // through the filter: made, not refused
  send(s.filter, prop::OutputSize{kPropOutputSize, 32, 2, 0});
  ASSERT_EQ(s.push(Bytes(2048, 0x44), 512), kStatusOk);
  ASSERT_EQ(s.sink->frames.size(), 1u);
  EXPECT_EQ(get(s.sink->frames[0].video.data() + 8 * 31), 0x4444);
}

// The pair resize straight from its definition: picture component k of
// pair i in row y mixes four neighbours with 7-bit weights, black and
// chroma zero (`o`) off and back on; `at`(row, pair, k) gives a source
// component, `put`(y, i, k, value) takes the result before clamping.
template <class At, class Put>
void referencePairs(int sw, int sh, int pw, int ph, int black, int zero, At at, Put put) {
  const uint32_t sx = pw > 1 ? uint32_t((uint64_t(sw - 1) << 16) / (pw - 1)) : 0;
  const uint32_t sy = ph > 1 ? uint32_t((uint64_t(sh - 1) << 16) / (ph - 1)) : 0;
  const int lastPair = (sw + 1) / 2 - 1, pairs = (pw + 1) / 2;
  for (int y = 0; y < ph; ++y) {
    const uint32_t py = uint32_t(y) * sy;
    const int y0 = std::min(int(py >> 16), sh - 1), y1 = std::min(y0 + 1, sh - 1), wy = (py & 0xFFFF) >> 9;
    for (int i = 0; i < pairs; ++i) {
      const uint32_t px = uint32_t(i) * sx;
      const int x0 = std::min(int(px >> 16), lastPair), x1 = std::min(x0 + 1, lastPair), wx = (px & 0xFFFF) >> 9;
      for (int k = 0; k < 4; ++k) {
        const int o = k % 2 ? black : zero;
        auto c = [&](int row, int pair) { return at(row, pair, k) - o; };
        const int v = ((c(y0, x0) * (128 - wy) + c(y1, x0) * wy) * (128 - wx) + (c(y0, x1) * (128 - wy) + c(y1, x1) * wy) * wx) >> 14;
        put(y, i, k, v + o);
      }
    }
  }
}

Bytes referenceYuv8(const Bytes& in, int sw, int sh, int pw, int ph) {
  const int sourcePairs = (sw + 1) / 2, pairs = (pw + 1) / 2;
  Bytes out(size_t(pairs) * 4 * ph);
  referencePairs(
      sw, sh, pw, ph, 16, 128, [&](int row, int pair, int k) { return int(in[(size_t(row) * sourcePairs + pair) * 4 + k]); },
      [&](int y, int i, int k, int v) { out[(size_t(y) * pairs + i) * 4 + k] = uint8_t(std::clamp(v, 0, 255)); });
  return out;
}

TEST(Resize, Yuv8MatchesItsDefinition) {
  std::mt19937 random(4);
  for (const auto& [sw, sh, pw, ph] : {std::tuple{64, 9, 37, 5}, std::tuple{33, 7, 64, 13}, std::tuple{1920, 4, 1280, 3},
                                       std::tuple{6, 2, 1, 1}}) {
    const int stride = (sw + 1) / 2 * 4;
    Bytes in(size_t(stride) * sh);
    for (auto& b : in) b = uint8_t(random());
    const int pairs = (pw + 1) / 2;
    Bytes out(size_t(pairs) * 4 * ph);
    scaleYuv8Bilinear({in.data(), out.data(), sw, sh, pw, ph, stride, pairs * 4});
    EXPECT_EQ(out, referenceYuv8(in, sw, sh, pw, ph)) << sw << "x" << sh << " to " << pw << "x" << ph;
  }
}

// The v210 resize from the same definition: component k of a row is field
// k % 3 of word k / 3 (groups of 16 bytes, 12 components); black 64 and
// chroma zero 512, results clamped to 10 bits; each field written alone,
// so every other bit of the frame stays.
void referenceYuv10(const Bytes& in, int sw, int sh, int pw, int ph, int sourceStride, Bytes& frame, size_t at,
                    int frameStride) {
  auto word = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; };
  auto place = [](int k) { return size_t(k / 12) * 16 + size_t(k % 12 / 3) * 4; };
  referencePairs(
      sw, sh, pw, ph, 64, 512,
      [&](int row, int pair, int k) {
        const int c = 4 * pair + k;
        return int(word(in.data() + size_t(row) * sourceStride + place(c)) >> (c % 3 * 10)) & 1023;
      },
      [&](int y, int i, int k, int v) {
        const int field = 4 * i + k;
        uint8_t* p = frame.data() + at + size_t(y) * frameStride + place(field);
        const uint32_t shift = uint32_t(field % 3 * 10);
        const uint32_t w = (word(p) & ~(1023u << shift)) | uint32_t(std::clamp(v, 0, 1023)) << shift;
        p[0] = uint8_t(w), p[1] = uint8_t(w >> 8), p[2] = uint8_t(w >> 16), p[3] = uint8_t(w >> 24);
      });
}

TEST(Resize, Yuv10MatchesItsDefinition) {
  std::mt19937 random(10);
  // Down and up, widths that end inside a word and inside a group, a
  // picture placed a group into a larger frame of random bits (its spare
  // bits and the fields around the picture stay), made in two row ranges.
  for (const auto& [sw, sh, pw, ph] : {std::tuple{1920, 6, 1280, 4}, std::tuple{64, 9, 37, 5}, std::tuple{33, 7, 64, 13},
                                       std::tuple{12, 3, 5, 7}, std::tuple{6, 2, 1, 1}, std::tuple{1280, 5, 1920, 8}}) {
    SCOPED_TRACE(testing::Message() << sw << "x" << sh << " to " << pw << "x" << ph);
    const int sourceStride = (sw + 5) / 6 * 16 + 16;
    Bytes in(size_t(sourceStride) * sh);
    for (auto& b : in) b = uint8_t(random());
    const int frameStride = ((pw + 5) / 6 + 2) * 16;
    Bytes frame(size_t(frameStride) * (ph + 1));
    for (auto& b : frame) b = uint8_t(random());
    Bytes expected = frame;
    const size_t at = 16;
    referenceYuv10(in, sw, sh, pw, ph, sourceStride, expected, at, frameStride);
    ResizeArea area{in.data(), frame.data() + at, sw, sh, pw, ph, sourceStride, frameStride};
    area.endRow = ph / 2;
    scaleYuv10Bilinear(area);
    area.firstRow = ph / 2;
    area.endRow = -1;
    scaleYuv10Bilinear(area);
    EXPECT_EQ(frame, expected);
  }
}

}  // namespace
}  // namespace vorlan::filters::test
