// Placement, text blocks, image overlays and the five blends.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "burnin/overlay.h"
#include "pack_builder.h"

namespace vorlan::filters::burnin {
namespace {

TEST(Placement, CodesAndSafeArea) {
  struct Case {
    int32_t code, safe;
    Rect expected;
  } cases[] = {
      {8, 90, {712, 473, 912, 513}}, {0, 95, {24, 13, 224, 53}},    {1, 95, {380, 13, 580, 53}},
      {2, 95, {736, 13, 936, 53}},   {3, 95, {24, 250, 224, 290}},  {4, 100, {380, 250, 580, 290}},
      {5, 95, {736, 250, 936, 290}}, {6, 95, {24, 487, 224, 527}},  {7, 95, {380, 487, 580, 527}},
      {8, 95, {736, 487, 936, 527}}, {9, 50, {0, 0, 200, 40}},      {-1, 95, {0, 0, 200, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Rect r{0, 0, 200, 40};
    placeRect(c.code, 960, 540, c.safe, r);
    EXPECT_EQ(r, c.expected);
  }
  Rect wide{0, 0, 1000, 10};
  placeRect(4, 960, 540, 95, wide);
  EXPECT_EQ(wide.x0, -20);
}

class Blocks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto records = test::sizes(8, 72);
    const auto data = test::buildPack(records);
    ASSERT_TRUE(parseFontPack(map_, "p", data.data(), data.size()));
    fonts_.initialize();
  }
  FontMap map_;
  MemoryFontManager fonts_{200, 100, &map_};
};

TEST_F(Blocks, MeasureAgainOnlyWhenLengthOrPlaceChanges) {
  TextBlock block("AB", "p", 10, 5, 7, 0xFFFFFFFF, 0, 100, false);
  EXPECT_EQ(block.bounds(fonts_), (Rect{5, 7, 8, 17}));
  block.setText("DD");  // same length: the old bounds stay
  EXPECT_EQ(block.bounds(fonts_), (Rect{5, 7, 8, 17}));
  block.setText("DDD");
  EXPECT_EQ(block.bounds(fonts_), (Rect{5, 7, 17, 17}));
  block.setX(-1);  // centred in the canvas width
  EXPECT_EQ(block.bounds(fonts_), (Rect{44, 7, 56, 17}));
}

TEST(ImageOverlays, ScaledClippedAndConverted) {
  // 4 x 2 opaque white, half opacity.
  std::vector<uint8_t> pixels(4 * 2 * 4, 255);
  ImageOverlay image(pixels.data(), 4, 2);
  image.setTarget(6, 3, false);
  image.setScale(0.5f);
  EXPECT_EQ(image.bounds(), (Rect{0, 0, 2, 1}));
  image.setScale(1.0f);
  image.setOpacity(128);
  image.setX(-1);
  image.setY(2);
  const uint8_t* c = image.canvas();
  ASSERT_NE(c, nullptr);
  // Row 2 holds source row 0 from column 1 on; T = 255 - 255 * 128 / 255.
  const uint8_t* p = c + (2 * 6 + 0) * 4;
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{128, 128, 235, 127}));
  EXPECT_EQ(c[(2 * 6 + 3) * 4 + 3], 0);  // nothing painted past the image
  ImageOverlay empty(pixels.data(), 0, 2);
  empty.setTarget(6, 3, true);
  EXPECT_TRUE(empty.bounds().empty());
}

// One overlay pixel blended over a 4 x 2 canvas into a frame of each format.
struct BlendCase {
  const char* what;
  BlendFunction blend;
  int32_t bytesPerPixel;  // frame bytes of two frame pixels, v210: 16 per group of three canvas pixels
  std::vector<uint8_t> overlay;  // one canvas pixel
  std::vector<uint8_t> before, after;  // the bytes of one frame pixel (of both when 2vuy)
};

// The bytes of both frame pixels under a canvas pixel.
std::vector<uint8_t> bothPixels(std::vector<uint8_t> one, int32_t bytes) {
  const size_t n = one.size();
  while (one.size() < size_t(bytes)) one.insert(one.end(), one.begin(), one.begin() + n);
  return one;
}

TEST(Blends, OneOverlayPixelIntoEveryWorkingFormat) {
  const std::vector<uint8_t> white{128, 128, 235, 0};
  const std::vector<BlendCase> cases = {
      {"2vuy opaque", blendYuv8, 4, white, {100, 50, 100, 60}, {127, 234, 127, 234}},
      {"2vuy transparent", blendYuv8, 4, {1, 2, 3, 255}, {100, 50, 100, 60}, {100, 50, 100, 60}},
      {"r210 opaque", blendRgb10, 8, {255, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0x03, 0xFB, 0, 0, 0x03, 0xFB}},  // B = (255 x 4 x 1023) >> 10
      {"12-bit opaque", blendRgb12, 16, {0, 0, 255, 0}, {1, 2, 0, 0, 0, 0, 0, 0},
       {1, 2, 0x00, 0xFE, 0, 0, 0, 0}},  // R = ((255 x 16 x 255) >> 8) << 4
      {"16-bit opaque", blendRgb16, 16, {0, 255, 0, 0}, {9, 9, 0, 0, 0, 0, 0, 0},
       {9, 9, 0, 0, 0xFF, 0xFF, 0, 0}},
      {"16-bit half", blendRgb16, 16, {0, 0, 0, 128}, {0, 0, 0, 0x80, 0, 0, 0, 0}, {0, 0, 0x40, 0x40, 0, 0, 0, 0}},
  };
  for (const BlendCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = bothPixels(c.before, c.bytesPerPixel), after = bothPixels(c.after, c.bytesPerPixel);
    const int32_t stride = 4 * c.bytesPerPixel;
    std::vector<uint8_t> frame(size_t(stride) * 4, 0x11);
    for (int row = 0; row < 2; ++row) std::memcpy(frame.data() + row * stride, before.data(), before.size());
    std::vector<uint8_t> overlay(4 * 2 * 4, 0);
    std::memcpy(overlay.data(), c.overlay.data(), 4);
    const auto untouched = frame;
    c.blend(frame.data(), overlay.data(), 0, 0, 1, 1, stride, 16);
    for (int row = 0; row < 2; ++row) {
      EXPECT_EQ(std::vector<uint8_t>(frame.begin() + row * stride, frame.begin() + row * stride + after.size()),
                after);
      EXPECT_TRUE(std::equal(frame.begin() + row * stride + after.size(), frame.begin() + (row + 1) * stride,
                             untouched.begin() + row * stride + after.size()));
    }
    EXPECT_TRUE(std::equal(frame.begin() + 2 * stride, frame.end(), untouched.begin() + 2 * stride));
  }
}

TEST(Blends, V210ColumnFourLandsOnFramePixelsEightAndNine) {
  const int32_t stride = 128;  // one 48-pixel row block
  std::vector<uint8_t> frame(size_t(stride) * 2, 0);
  std::vector<uint8_t> overlay(24 * 4 * 1, 0);
  for (int x = 0; x < 24; ++x) overlay[x * 4 + 3] = 255;
  overlay[4 * 4 + 0] = 200, overlay[4 * 4 + 1] = 100, overlay[4 * 4 + 2] = 150, overlay[4 * 4 + 3] = 0;
  blendYuv10(frame.data(), overlay.data(), 4, 0, 5, 1, stride, 24 * 4);
  auto word = [&](int row, int i) {
    uint32_t w;
    std::memcpy(&w, frame.data() + row * stride + 4 * i, 4);
    return w;
  };
  for (int row = 0; row < 2; ++row) {
    // Group 1 (pixels 6-11): canvas column 4 is its pixel 1, owning Cb8 Y8 Cr8 Y9.
    EXPECT_EQ(word(row, 4), 0u);
    EXPECT_EQ(word(row, 5), 0xC0000000u | (150u * 4 * 1023 >> 10) << 20 | (100u * 4 * 1023 >> 10) << 10);
    EXPECT_EQ(word(row, 6), 0xC0000000u | (150u * 4 * 1023 >> 10) << 10 | (200u * 4 * 1023 >> 10));
    EXPECT_EQ(word(row, 7), 0u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(word(row, i), 0u);
  }
}

}  // namespace
}  // namespace vorlan::filters::burnin
