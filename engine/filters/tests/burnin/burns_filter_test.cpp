// The burn-in filter: its failure states, its own copy of every picture it
// changes, and texts drawn with the build's Inconsolata pack in several
// cells and working formats read back by OCR.
#include <gtest/gtest.h>

#include <trv/pixel_format.h>
#include <trv/property_payloads.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <vector>

#include <vorlan/testsupport/run_program.h>
#include <vorlan/testsupport/temp_dir.h>

#include "burnin/overlay.h"
#include "cell_ocr.h"
#include "chain_test_support.h"
#include "vorlan/filters/engine_filters.h"

namespace vorlan::filters {
namespace {

using test::Bytes;
using test::makeSample;
using test::send;
using test::Sink;

constexpr const char* kPack = VORLAN_FONT_PACK;

// One picture of a working format, the same mid grey everywhere.
struct Picture {
  int32_t format, width, height, stride;
  Bytes bytes;
};

Picture greyPicture(int32_t format, int32_t width, int32_t height) {
  Picture p{format, width, height, trv::rowBytes(width, format), {}};
  p.bytes.assign(size_t(p.stride) * height, 0);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = p.bytes.data() + size_t(y) * p.stride;
    for (int32_t x = 0; x < width; ++x) {
      switch (format) {
        case 0: row[2 * x] = 128, row[2 * x + 1] = 120; break;
        case 3: {
          const uint32_t v = 480u << 20 | 480u << 10 | 480u;
          row[4 * x] = uint8_t(v >> 24), row[4 * x + 1] = uint8_t(v >> 16), row[4 * x + 2] = uint8_t(v >> 8),
          row[4 * x + 3] = uint8_t(v);
          break;
        }
        case 4: case 5:
          for (int c = 0; c < 4; ++c) row[8 * x + 2 * c] = 0, row[8 * x + 2 * c + 1] = c == 0 ? 0xFF : 0x78;
          break;
      }
    }
    // v210: chroma 512 and luma 480 in the words' places.
    static constexpr uint32_t kGroup[4] = {512u | 480u << 10 | 512u << 20, 480u | 512u << 10 | 480u << 20,
                                           512u | 480u << 10 | 512u << 20, 480u | 512u << 10 | 480u << 20};
    if (format == 2)
      for (int32_t g = 0; g < p.stride / 16; ++g) std::memcpy(row + 16 * g, kGroup, 16);
  }
  return p;
}

// The brightness (0-255) of frame pixel (x, y).
int32_t brightness(const Picture& p, const uint8_t* bytes, int32_t x, int32_t y) {
  const uint8_t* row = bytes + size_t(y) * p.stride;
  auto le16 = [](const uint8_t* q) { return uint32_t(q[0] | q[1] << 8); };
  switch (p.format) {
    case 0: return row[2 * x + 1];
    case 2: {
      static constexpr int kWord[6] = {0, 1, 1, 2, 3, 3}, kShift[6] = {10, 0, 20, 10, 0, 20};
      uint32_t w;
      std::memcpy(&w, row + 16 * (x / 6) + 4 * kWord[x % 6], 4);
      return int32_t(((w >> kShift[x % 6]) & 0x3FF) >> 2);
    }
    case 3: return int32_t(((uint32_t(row[4 * x + 1]) << 16 | row[4 * x + 2] << 8) >> 10 & 0x3FF) >> 2);
    default: return int32_t(le16(row + 8 * x + 4) >> 8);
  }
}

class BurnsFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(createBurnsFilter(&filter_), kStatusOk);
    sink_ = new Sink;
    filter_->append(sink_);
  }
  void TearDown() override {
    if (filter_) filter_->release();
    sink_->release();
  }
  void setPicture(int32_t format, int32_t width, int32_t height) {
    trv::prop::Int32<kPropPixelFormat> f;
    f.value = format;
    send(filter_, f);
    trv::prop::FrameGeometry g;
    g.width = width, g.height = height;
    send(filter_, g);
  }
  void addText(const char* text, int32_t position, int32_t size, const char* font = kPack,
               uint32_t background = 0xFF000000) {
    trv::prop::BurnInText t;
    t.text = text, t.position = position, t.safeArea = 90, t.fontSize = size;
    t.textColor = 0xFFFFFFFF, t.backgroundColor = background, t.fontName = font;
    ASSERT_EQ(send(filter_, t), kStatusOk);
  }
  TRVStatus processPicture(const Picture& p) {
    TRVSample* s = makeSample(p.bytes, p.stride);
    const TRVStatus status = filter_->process(s);
    s->release();
    return status;
  }
  // The picture reaches the sink as the very sample sent.
  void expectPassedAsItIs(int32_t format) {
    const Picture p = greyPicture(format, 64, 32);
    TRVSample* s = makeSample(p.bytes, p.stride);
    EXPECT_EQ(filter_->process(s), kStatusOk);
    ASSERT_EQ(sink_->frames.size(), 1u);
    EXPECT_EQ(sink_->frames[0].sample, s);
    s->release();
  }
  TRVFilter* filter_ = nullptr;
  Sink* sink_ = nullptr;
};

TEST_F(BurnsFilter, WithoutItemsSamplesPassAsTheyAre) {
  setPicture(0, 64, 32);
  expectPassedAsItIs(0);
  TRVProperty query{};
  EXPECT_EQ(filter_->getProperty(&query), kStatusUnsupportedProperty);
  EXPECT_STREQ(filter_->getName(), "burns filter");
}

TEST_F(BurnsFilter, FailureStatesOfFirstAndLaterSamples) {
  vorlan::test::TempDir dir;
  const std::string broken = (dir.path() / "broken.fnf").string();
  std::ofstream(broken) << "abc";
  struct Case {
    const char* what;
    int32_t format, size;
    std::string font;
    TRVStatus first, later;
  } cases[] = {
      {"missing pack", 0, 14, (dir.path() / "none.fnf").string(), kStatusReadError, kStatusNotInitialized},
      {"malformed pack", 0, 14, broken, kStatusReadError, kStatusNotInitialized},
      {"no such size", 0, 7, kPack, kStatusNotInitialized, kStatusNotInitialized},
      {"not a working format", 1, 14, kPack, kStatusUnsupportedColorSpace, kStatusNotInitialized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    setPicture(c.format, 64, 32);
    addText("1", 0, c.size, c.font.c_str());
    const Picture p = greyPicture(0, 64, 32);
    EXPECT_EQ(processPicture(p), c.first);
    EXPECT_EQ(processPicture(p), c.later);
    EXPECT_TRUE(sink_->frames.empty());
    // A sample without a picture still passes.
    TRVSample* audio = makeSample({}, 0, Bytes(16, 1));
    EXPECT_EQ(filter_->process(audio), kStatusOk);
    audio->release();
    EXPECT_EQ(sink_->frames.size(), 1u);
  }
}

TEST_F(BurnsFilter, DrawsOnItsOwnCopy) {
  setPicture(2, 96, 64);
  addText("8", 4, 10);
  const Picture p = greyPicture(2, 96, 64);
  TRVSample* s = makeSample(p.bytes, p.stride);
  ASSERT_EQ(filter_->process(s), kStatusOk);
  EXPECT_EQ(test::bufferBytes(s->getVideo()), p.bytes);
  ASSERT_EQ(sink_->frames.size(), 1u);
  EXPECT_NE(sink_->frames[0].video, p.bytes);
  EXPECT_NE(sink_->frames[0].sample->getVideo(), s->getVideo());
  EXPECT_EQ(sink_->frames[0].sample->getFrameNumber(), s->getFrameNumber());
  s->release();
}

TEST_F(BurnsFilter, ItemsReachTheNextBurnInFilterToo) {
  TRVFilter* second = nullptr;
  ASSERT_EQ(createBurnsFilter(&second), kStatusOk);
  filter_->release();
  ASSERT_EQ(createBurnsFilter(&filter_), kStatusOk);
  filter_->append(second);
  EXPECT_EQ(filter_->append(sink_), kStatusOk);
  setPicture(0, 64, 32);
  // Half-transparent white text: each filter draws it, so two brighten more than one.
  trv::prop::BurnInText t;
  t.text = "8", t.position = 4, t.safeArea = 100, t.fontSize = 12, t.textColor = 0x80FFFFFF;
  t.backgroundColor = 0, t.fontName = kPack;
  send(filter_, t);
  EXPECT_NE(sink_->find(kPropBurnInText), nullptr);
  const Picture p = greyPicture(0, 64, 32);
  ASSERT_EQ(processPicture(p), kStatusOk);
  second->release();
  ASSERT_EQ(sink_->frames.size(), 1u);
  int32_t brightest = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x) brightest = std::max(brightest, brightness(p, sink_->frames[0].video.data(), x, y));
  EXPECT_GT(brightest, 200);  // one pass at most reaches (120 x 127 + 235 x 128) >> 8 = 177
}

TEST_F(BurnsFilter, EmptyCallbackTextsAndEmptyImagesLeaveThePicture) {
  setPicture(5, 64, 32);
  trv::prop::BurnInItem c;
  c.callback = [](TRVSample*, void*, char*, int32_t) {};
  c.position = 0, c.safeArea = 95, c.fontSize = 12, c.backgroundColor = 0xFF000000, c.fontName = kPack;
  send(filter_, c);
  trv::prop::BurnInImage i;
  i.width = 0, i.height = 4, i.scale = 1, i.opacity = 255, i.backgroundColor = 0xFF000000;
  send(filter_, i);
  i.width = 1 << 16, i.height = 1 << 16;
  EXPECT_EQ(send(filter_, i), kStatusOutOfRange);
  expectPassedAsItIs(5);
}

// The scale of an image item: one that is no number, or whose scaled copy
// no 32-bit count of bytes holds, is refused; the others are drawn or, when
// they truncate to nothing, skipped.
struct ScaleCase {
  const char* name;
  float scale;
  TRVStatus answer;
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class ImageScales : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(ImageScales, AreTakenOnlyWhenTheOverlayCanHoldThem) {
  const ScaleCase& c = GetParam();
  TRVFilter* filter = nullptr;
  ASSERT_EQ(createBurnsFilter(&filter), kStatusOk);
  Sink* sink = new Sink;
  filter->append(sink);
  trv::prop::Int32<kPropPixelFormat> f;
  f.value = 5;
  send(filter, f);
  trv::prop::FrameGeometry g;
  g.width = 64, g.height = 32;
  send(filter, g);
  std::vector<uint8_t> pixels(4 * 4 * 4, 255);
  trv::prop::BurnInImage i;
  i.pixels = pixels.data(), i.width = 4, i.height = 4, i.scale = c.scale, i.safeArea = 100, i.opacity = 255;
  EXPECT_EQ(send(filter, i), c.answer);
  if (c.answer == kStatusOk) {
    const Picture p = greyPicture(5, 64, 32);
    TRVSample* s = makeSample(p.bytes, p.stride);
    EXPECT_EQ(filter->process(s), kStatusOk);
    s->release();
    EXPECT_EQ(sink->frames.size(), 1u);
  }
  filter->release();
  sink->release();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImageScales,
    ::testing::Values(ScaleCase{"Double", 2.0f, kStatusOk}, ScaleCase{"Zero", 0.0f, kStatusOk},
                      ScaleCase{"FarBelowZero", -1e30f, kStatusOk},
                      ScaleCase{"NoNumber", std::numeric_limits<float>::quiet_NaN(), kStatusOutOfRange},
                      ScaleCase{"Infinite", std::numeric_limits<float>::infinity(), kStatusOutOfRange},
                      ScaleCase{"BeyondTheSizes", 1e30f, kStatusOutOfRange},
                      ScaleCase{"BeyondTheByteCount", 1e5f, kStatusOutOfRange}),
    [](const ::testing::TestParamInfo<ScaleCase>& info) { return std::string(info.param.name); });

TEST_F(BurnsFilter, ImagesCoverTheirSizeInFramePixels) {
  setPicture(5, 64, 32);
  // 4 x 4 opaque red at full scale, top left without margins: the frame's
  // 4 x 4 first pixels, drawn at half resolution.
  std::vector<uint8_t> red(4 * 4 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 0, red[i + 1] = 0, red[i + 2] = 255, red[i + 3] = 255;
  trv::prop::BurnInImage i;
  i.pixels = red.data(), i.width = 4, i.height = 4, i.scale = 1, i.position = 0, i.safeArea = 100;
  i.opacity = 255, i.backgroundColor = 0;
  ASSERT_EQ(send(filter_, i), kStatusOk);
  const Picture p = greyPicture(5, 64, 32);
  ASSERT_EQ(processPicture(p), kStatusOk);
  ASSERT_EQ(sink_->frames.size(), 1u);
  const Bytes& out = sink_->frames[0].video;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const uint8_t* q = out.data() + size_t(y) * p.stride + 8 * x;
      const uint8_t* before = p.bytes.data() + size_t(y) * p.stride + 8 * x;
      if (x < 4 && y < 4) {
        EXPECT_EQ(q[3], 0xFF) << x << "," << y;  // R word 0xFFFF
        EXPECT_EQ(q[5], 0x00);                   // G word 0
        EXPECT_EQ(q[1], before[1]);              // A word kept
      } else {
        ASSERT_TRUE(std::equal(q, q + 8, before)) << x << "," << y;
      }
    }
}

// Records that arrive after the first frame change nothing preparation
// built: a later picture smaller than the prepared size, or of fewer bytes
// a pixel than the prepared format, is refused rather than drawn past its
// end, and a picture that fits is still drawn.
TEST_F(BurnsFilter, PicturesSmallerThanThePreparedOneAreRefused) {
  struct Case {
    const char* what;
    int32_t format, width, height;  // the second picture and its records
    TRVStatus expected;
  } cases[] = {
      {"smaller size", 5, 64, 32, kStatusWrongData},
      {"fewer bytes a pixel", 0, 256, 128, kStatusWrongData},
      {"the prepared picture again", 5, 256, 128, kStatusOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    setPicture(5, 256, 128);
    addText("8", 8, 12);  // bottom right
    ASSERT_EQ(processPicture(greyPicture(5, 256, 128)), kStatusOk);
    setPicture(c.format, c.width, c.height);
    EXPECT_EQ(processPicture(greyPicture(c.format, c.width, c.height)), c.expected);
    EXPECT_EQ(sink_->frames.size(), c.expected == kStatusOk ? 2u : 1u);
  }
}

// Texts in several cells of 1280 x 720 pictures in every working format:
// readable, and nothing outside the text's cell changed.
TEST_F(BurnsFilter, TextsReadBackInEveryWorkingFormat) {
  struct Case {
    int32_t format, position;
    const char* text;
  } cases[] = {
      {0, 8, "10:00:00:00"}, {2, 0, "01:23:45:12"}, {3, 4, "23:59:59:24"}, {4, 2, "07:08:09:10"}, {5, 6, "12:34:56:07"},
  };
  const int32_t width = 1280, height = 720, size = 20;
  burnin::FontMap fonts;
  {
    std::ifstream in(kPack, std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(burnin::parseFontPack(fonts, kPack, data.data(), data.size()));
  }
  burnin::MemoryFontManager manager(width, height, &fonts);
  manager.initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    setPicture(c.format, width, height);
    addText(c.text, c.position, size);
    const Picture p = greyPicture(c.format, width, height);
    ASSERT_EQ(processPicture(p), kStatusOk);
    ASSERT_EQ(sink_->frames.size(), 1u);
    const Bytes& out = sink_->frames[0].video;

    burnin::Rect cell;
    manager.getFont(kPack, size)->measure(c.text, cell);
    burnin::placeRect(c.position, width / 2, height / 2, 90, cell);
    const burnin::Rect frameCell{2 * cell.x0, 2 * cell.y0, 2 * cell.x1, 2 * cell.y1};
    // Bytes of the cell's rows that lie outside it (whole v210 groups).
    const int32_t perPixel = p.stride / width, group = c.format == 2 ? 6 : 1;
    for (int32_t y = 0; y < height; ++y) {
      const size_t row = size_t(y) * p.stride;
      if (y < frameCell.y0 || y >= frameCell.y1) {
        ASSERT_TRUE(std::equal(out.begin() + row, out.begin() + row + p.stride, p.bytes.begin() + row)) << y;
        continue;
      }
      const size_t left = c.format == 2 ? size_t(frameCell.x0 / group) * 16 : size_t(frameCell.x0) * perPixel;
      const size_t right = c.format == 2 ? size_t((frameCell.x1 + group - 1) / group) * 16 : size_t(frameCell.x1) * perPixel;
      ASSERT_TRUE(std::equal(out.begin() + row, out.begin() + row + left, p.bytes.begin() + row)) << y;
      ASSERT_TRUE(std::equal(out.begin() + row + right, out.begin() + row + p.stride, p.bytes.begin() + row + right));
    }
    EXPECT_EQ(burnin::test::ocrCell(frameCell, [&](int32_t x, int32_t y) { return brightness(p, out.data(), x, y); }),
              c.text);
  }
}

}  // namespace
}  // namespace vorlan::filters
