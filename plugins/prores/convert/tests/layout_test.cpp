// Pixel layouts against FFmpeg: our decode of FFmpeg's ProRes frames into each
// layout next to FFmpeg's decode written in that layout, and our encode from
// each layout decoded by FFmpeg.
#include <gtest/gtest.h>
#include <prores/convert.h>
#include <prores/prores.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ffmpeg_peer.h"
#include "vorlan/testsupport/fixtures.h"

namespace prores::test {
namespace {

// 118 is 7 x 16 + 6 and 40 is 2 x 16 + 8. 118 is also 19 x 6 + 4, so a v210 row ends in a partial
// group of four pixels.
constexpr int kWidth = 118, kHeight = 40;  // partial macroblocks both ways
// The same size as text for FFmpeg's test source; it has to change together with kWidth and
// kHeight, because the comparisons index both pictures by those.
const std::string kSize = "118x40";

uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t be16(const uint8_t* p) { return p[0] << 8 | p[1]; }
// le16 returns unsigned values, so a set top bit shifts into bit 31 without signed overflow.
// Building from bytes also works at an unaligned address.
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// Every component of a row's first `w` pixels, in one order for both sides.
std::vector<int> components(uint32_t layout, const uint8_t* row, int w) {
  // The count per pixel depends on the layout: the 4:2:2 ones give Y' Cb Cr at even pixels and Y'
  // alone at odd ones, v408, r210 and R10k give three values, the rest four. modelRow and
  // sourceModel depend on exactly this order.
  std::vector<int> c;
  for (int x = 0; x < w; ++x) {
    switch (layout) {
      case kPr2vuy:  // Cb Y0 Cr Y1
        c.push_back(row[2 * x + 1]);
        if (x % 2 == 0) c.insert(c.end(), {row[2 * x], row[2 * x + 2]});
        break;
      case kPrV210: {
        const int group = x / 6, i = x % 6;
        // Field f sits in word f / 3 at bit 10 * (f % 3). Pixel 8 is group 1, i = 2: its luma is
        // field 5, the top slot of the word at byte 20, and its chroma is fields 4 and 6.
        auto field = [&](int f) { return int(le32(row + 16 * group + 4 * (f / 3)) >> (10 * (f % 3)) & 1023); };
        static const int kLuma[6] = {1, 3, 5, 7, 9, 11};
        c.push_back(field(kLuma[i]));
        if (i % 2 == 0) c.insert(c.end(), {field(2 * i), field(2 * i + 2)});
        break;
      }
      case kPrR210: {
        // The two unused bits are at the top here, so 0x20B82E0B reads as 523 three times. R10k
        // below has them at the bottom, which is why its shifts are all two larger.
        const uint32_t v = be32(row + 4 * x);
        c.insert(c.end(), {int(v >> 20 & 1023), int(v >> 10 & 1023), int(v & 1023)});
        break;
      }
      case kPrR10k: {
        const uint32_t v = be32(row + 4 * x);
        c.insert(c.end(), {int(v >> 22 & 1023), int(v >> 12 & 1023), int(v >> 2 & 1023)});
        break;
      }
      case kPrV408:  // Cb Y' Cr (A not compared: opaque is 235 here, 255 in FFmpeg)
        // Cb comes first in memory but Y' is given first, so that luma leads as in the other
        // Y'CbCr layouts. Leaving alpha out makes this three values per pixel, which sourceModel
        // allows for.
        c.insert(c.end(), {row[4 * x + 1], row[4 * x], row[4 * x + 2]});
        break;
      case kPrR408:
      case kPrY408:  // A Y' Cb Cr
        for (int k = 0; k < 4; ++k) c.push_back(row[4 * x + k]);
        break;
      case kPrR4fl:  // A Y' Cb Cr floats, compared in 1/8160 units
        for (int k = 0; k < 4; ++k) {
          float v;
          std::memcpy(&v, row + 16 * x + 4 * k, 4);
          // One unit is one 13-bit code: alpha 1.0 becomes 8160, and luma, which the layout stores
          // with black at 0.0, becomes the 13-bit code minus 512.
          c.push_back(int(std::lround(double(v) * 8160)));
        }
        break;
      case kPrY416:  // A Y' Cb Cr, little-endian
        for (int k = 0; k < 4; ++k) c.push_back(int(le16(row + 8 * x + 2 * k)));
        break;
      case kPrB64a:  // A R G B, big-endian
        for (int k = 0; k < 4; ++k) c.push_back(int(be16(row + 8 * x + 2 * k)));
        break;
      // BGRA therefore keeps B first and alpha last, while ARGB32 has alpha first; modelRow has to
      // give each in its own order.
      default:  // ARGB32, BGRA: bytes as they are
        for (int k = 0; k < 4; ++k) c.push_back(row[4 * x + k]);
    }
  }
  return c;
}

struct LayoutCase {
  const char* name;
  uint32_t layout;
  std::vector<std::string> ffmpegOutput;  // how FFmpeg writes the layout
  int64_t ffmpegStride;                   // FFmpeg's row bytes for kWidth
  // Sets the peak for the PSNR, the error limits and, in modelRow, the scale of the expected
  // values. r4fl has 13 because components() turns its floats into 1/8160 units.
  int bits;                               // component depth
  bool rgba64;                            // FFmpeg writes R G B A, ours A R G B
};

// An empty argument list marks a layout that FFmpeg cannot write. MatchesFfmpegDecode skips those,
// and the model test still covers them.
bool ffmpegWrites(const LayoutCase& c) { return !c.ffmpegOutput.empty(); }

// FFmpeg pads two of these rows: v210 to 48 pixels in 128 bytes, so 118 pixels take 3 x 128 = 384,
// and r210 to 64 pixels in 256 bytes, so they take 2 x 256 = 512. The other strides are just
// pixels times pixel size.
const LayoutCase kLayouts[] = {
    {"2vuy", kPr2vuy, {"-pix_fmt", "uyvy422", "-f", "rawvideo"}, 2 * kWidth, 8, false},
    {"v210", kPrV210, {"-c:v", "v210", "-f", "rawvideo"}, (kWidth + 47) / 48 * 128, 10, false},
    {"r210", kPrR210, {"-c:v", "r210", "-f", "rawvideo"}, (kWidth + 63) / 64 * 256, 10, false},
    {"R10k", kPrR10k, {"-c:v", "r10k", "-f", "rawvideo"}, 4 * kWidth, 10, false},
    {"ARGB32", kPrArgb32, {"-pix_fmt", "argb", "-f", "rawvideo"}, 4 * kWidth, 8, false},
    {"BGRA", kPrBgra, {"-pix_fmt", "bgra", "-f", "rawvideo"}, 4 * kWidth, 8, false},
    {"b64a", kPrB64a, {"-pix_fmt", "rgba64be", "-f", "rawvideo"}, 8 * kWidth, 16, true},
    {"y416", kPrY416, {"-pix_fmt", "ayuv64le", "-f", "rawvideo"}, 8 * kWidth, 16, false},
    {"v408", kPrV408, {"-c:v", "v408", "-f", "rawvideo"}, 4 * kWidth, 8, false},
    {"y408", kPrY408, {}, 0, 8, false},
    {"r408", kPrR408, {}, 0, 8, false},
    {"r4fl", kPrR4fl, {}, 0, 13, false},
};

// True just for the two layouts that store one chroma pair for two pixels. y416, v408, y408, r408
// and r4fl are Y'CbCr as well but carry chroma at each pixel, so they have to give false here.
bool isYuvLayout(uint32_t layout) { return layout == kPr2vuy || layout == kPrV210; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LayoutCase; failures then show the layout's name in place of raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Moves the alpha word from the end of each pixel to the front. Both sides are big-endian, so
// whole words are copied without swapping their bytes.
Bytes fromRgba64(const Bytes& rgba) {
  Bytes argb(rgba.size());
  for (size_t i = 0; i + 8 <= rgba.size(); i += 8) {
    std::memcpy(&argb[i], &rgba[i + 6], 2);
    std::memcpy(&argb[i + 2], &rgba[i], 6);
  }
  return argb;
}

// One test frame as 4:4:4 (chroma 3) or 4:2:2 (any other value). Both decode tests take their
// frames from here, so they check the same pictures.
std::filesystem::path proresMov(int chroma) {
  const bool full = chroma == 3;
  return vorlan::test::fixture({std::string("prconv_src_") + (full ? "444" : "422") + ".mov",
                                {"-f", "lavfi", "-i", "testsrc2=s=" + kSize, "-frames:v", "1", "-c:v", "prores_ks",
                                 "-profile:v", full ? "4" : "3", "-pix_fmt", full ? "yuv444p10le" : "yuv422p10le"}});
}

struct Difference {
  int max = 0;
  double psnr = 0;
};

Difference compareRows(uint32_t layout, const uint8_t* ours, int64_t ourStride, const uint8_t* theirs,
                       int64_t theirStride, int bits) {
  Difference d;
  double sq = 0;
  size_t n = 0;
  for (int y = 0; y < kHeight; ++y) {
    const auto a = components(layout, ours + y * ourStride, kWidth);
    const auto b = components(layout, theirs + y * theirStride, kWidth);
    // Both vectors have the same length, since it follows from the layout and width alone; only
    // the strides of the two pictures may differ.
    for (size_t i = 0; i < a.size(); ++i) {
      const int e = std::abs(a[i] - b[i]);
      d.max = std::max(d.max, e);
      sq += double(e) * e;
      ++n;
    }
  }
  const double peak = double((1 << bits) - 1);
  // Equal pictures would divide by zero, so they are given 99 dB. The error is averaged over every
  // component, alpha included where components() returns it.
  d.psnr = sq == 0 ? 99 : 10 * std::log10(peak * peak / (sq / double(n)));
  return d;
}

class DecodeLayout : public ::testing::TestWithParam<std::tuple<LayoutCase, int>> {};

// Bounds: Y'CbCr layouts differ from FFmpeg only by the inverse transforms
// (at most 2 codes); the RGB layouts also by swscale's own colour arithmetic
// and chroma upsampling (4:2:2), so they get a PSNR bound.
TEST_P(DecodeLayout, MatchesFfmpegDecode) {
  const auto& [c, chroma] = GetParam();
  // This has to come before the reference is made: with no output arguments there would be no raw
  // picture to compare with.
  if (!ffmpegWrites(c)) GTEST_SKIP() << "FFmpeg has no writer of " << c.name;
  const auto mov = proresMov(chroma);
  const Bytes frame = readBytes(vorlan::test::fixture(
      {std::string("prconv_src_") + (chroma == 3 ? "444" : "422") + ".prores",
       {"-i", mov.string(), "-map", "0:v", "-c:v", "copy", "-f", "data"}}));
  // FFmpeg's accurate conversion: chroma interpolated to every pixel, exact
  // rounding (its default path replicates chroma and rounds coarsely).
  std::vector<std::string> args{"-i", mov.string(), "-sws_flags", "bilinear+full_chroma_int+accurate_rnd"};
  args.insert(args.end(), c.ffmpegOutput.begin(), c.ffmpegOutput.end());
  Bytes ref = readBytes(vorlan::test::fixture(
      {std::string("prconv_ref_") + c.name + (chroma == 3 ? "_444" : "_422") + ".raw", args}));
  if (c.rgba64) ref = fromRgba64(ref);
  // compareRows reads kHeight rows at FFmpeg's stride without checking the size, so a short
  // reference has to stop the test here.
  ASSERT_GE(int64_t(ref.size()), c.ffmpegStride * kHeight);

  // The stride is at least 16 bytes more than our row needs, so a decoder that ignored it would
  // put later rows in the wrong place. The 0xA5 fill makes samples that were not written show up
  // as differences.
  const int64_t stride = std::max<int64_t>(c.ffmpegStride, prRowBytes(kWidth, c.layout, 0)) + 16;
  std::vector<uint8_t> out(size_t(stride * kHeight), 0xA5);
  PrImageBuffer img{out.data(), int32_t(stride), c.layout, kWidth, kHeight};
  PrDecoderHandle* d = prDecoderCreate(2, nullptr);
  // The decoder has to report the whole frame as consumed. The final 1 makes it skip alpha, as the
  // alpha test below shows, so pixels come out opaque.
  ASSERT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &img, 0, 1), int(frame.size()));
  prDecoderDestroy(d);
  const Difference diff = compareRows(c.layout, out.data(), stride, ref.data(), c.ffmpegStride, c.bits);
  std::printf("%s from %s: max %d, PSNR %.2f dB\n", c.name, chroma == 3 ? "4:4:4" : "4:2:2", diff.max, diff.psnr);
  // FFmpeg filters chroma where we take the co-sited sample (4:4:4 frames
  // into 4:2:2 layouts) or interpolate (4:2:2 frames into RGB and y416): those
  // cases have the model check below; here they only need to stay recognisable.
  const bool sameConversion = (chroma == 2) == isYuvLayout(c.layout);
  if (!sameConversion) EXPECT_GE(diff.psnr, 28.0);
  else if (c.bits == 8) EXPECT_LE(diff.max, 2);
  else if (c.bits == 10) EXPECT_LE(diff.max, 4);
  else EXPECT_GE(diff.psnr, 55.0);
}

// The layouts' values against an independent model in double precision,
// applied to FFmpeg's own 10-bit decode of the same frame: video-range
// Y'CbCr to full-range R'G'B', the odd pixel of 4:2:2 chroma the mean of its
// neighbours, 4:4:4 chroma into 4:2:2 layouts the even pixel's.
std::vector<int> modelRow(const LayoutCase& c, const Planes& p, int y) {
  // Values are appended in the order components() uses for the layout, since the test compares the
  // two vectors index by index.
  std::vector<int> out;
  const int cw = p.chromaWidth();
  auto chromaAt = [&](const std::vector<uint16_t>& plane, int x) -> double {
    if (p.chroma == 3) return plane[size_t(y) * size_t(cw) + size_t(x)];
    const int k = x / 2;
    // Even pixels have a sample of their own. The last odd pixel has no right neighbour and
    // repeats the left one: for x = 117, k is 58 and sample 59 would already belong to the next
    // row, or lie past the plane on the last row.
    if (x % 2 == 0 || 2 * k + 2 >= p.width) return plane[size_t(y) * size_t(cw) + size_t(k)];
    return (plane[size_t(y) * size_t(cw) + size_t(k)] + plane[size_t(y) * size_t(cw) + size_t(k) + 1]) / 2.0;
  };
  for (int x = 0; x < p.width; ++x) {
    const double luma = p.y[size_t(y) * size_t(p.width) + size_t(x)];
    // The first pixel of the pair. Passing it to chromaAt never reaches the averaging branch, so a
    // 4:2:2 sample is taken unfiltered.
    const int even = x & ~1;
    if (c.layout == kPrV408 || c.layout == kPrY408 || c.layout == kPrR408) {
      // Pairs share their even pixel's chroma from 4:2:2 frames.
      auto code = [](double v) { return int(std::clamp(std::round(v / 4), 0.0, 255.0)); };
      const int cb = code(chromaAt(p.cb, p.chroma == 3 ? x : even)), cr = code(chromaAt(p.cr, p.chroma == 3 ? x : even));
      // r408 stores luma with black at 0: code 16 becomes 0 and 235 becomes 219, and anything
      // below black stops at 0 instead of going negative.
      const int yy = c.layout == kPrR408 ? std::max(code(luma) - 16, 0) : code(luma);
      if (c.layout == kPrV408) out.insert(out.end(), {yy, cb, cr});
      else out.insert(out.end(), {255, yy, cb, cr});
      continue;
    }
    if (c.layout == kPrR4fl) {
      // Ten-bit codes times 8 are 13-bit codes. Luma loses its black level of 64 * 8 = 512, so
      // white at 940 gives 7008; chroma keeps its offset, so neutral 512 gives 4096.
      out.insert(out.end(), {8160, int(std::lround(luma * 8 - 512)), int(std::lround(chromaAt(p.cb, x) * 8)),
                             int(std::lround(chromaAt(p.cr, x) * 8))});
      continue;
    }
    if (c.layout == kPrY416) {
      // Ten-bit codes times 64 fill the 16-bit words. A mean of two chroma samples may end in a
      // half, which becomes 32 here, so the rounding loses nothing.
      out.insert(out.end(), {65535, int(luma) * 64, int(std::lround(chromaAt(p.cb, x) * 64)),
                             int(std::lround(chromaAt(p.cr, x) * 64))});
      continue;
    }
    if (isYuvLayout(c.layout)) {
      const double scale = c.bits == 8 ? 0.25 : 1.0;
      // The end codes are kept out of the picture: 0 and 255 at 8 bits, 0-3 and 1020-1023 at 10
      // bits.
      const double lo = c.bits == 8 ? 1 : 4, hi = c.bits == 8 ? 254 : 1019;
      auto code = [&](double v) { return int(std::clamp(std::round(v * scale), lo, hi)); };
      out.push_back(code(luma));
      // From a 4:4:4 frame this drops the odd pixel's chroma without any filter, in contrast to
      // the encoder side, where sourceModel applies [1 2 1].
      if (x % 2 == 0) out.insert(out.end(), {code(chromaAt(p.cb, even)), code(chromaAt(p.cr, even))});
      continue;
    }
    const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;  // BT.601 below 720 lines
    const double m = c.bits == 8 ? 255 : c.bits == 10 ? 1023 : 65535;
    // Luma spans 64 to 940, which is 876 steps, and chroma 64 to 960, which is 896. White (940,
    // 512, 512) thus gives yf = m and no colour difference, so all three channels reach m.
    const double yf = (luma - 64) * m / 876, cb = (chromaAt(p.cb, x) - 512) * m / 896,
                 cr = (chromaAt(p.cr, x) - 512) * m / 896;
    auto ch = [&](double v) { return int(std::clamp(std::round(v), 0.0, m)); };
    // With these weights red is yf + 1.402 cr and blue yf + 1.772 cb; green follows from the luma
    // equation, hence the division by kg. Rounding and limiting come last, once for each channel.
    const int r = ch(yf + 2 * (1 - kr) * cr), g = ch(yf - 2 * kb * (1 - kb) / kg * cb - 2 * kr * (1 - kr) / kg * cr),
              b = ch(yf + 2 * (1 - kb) * cb);
    if (c.layout == kPrBgra) out.insert(out.end(), {b, g, r, 255});
    else if (c.layout == kPrArgb32) out.insert(out.end(), {255, r, g, b});
    else if (c.layout == kPrB64a) out.insert(out.end(), {65535, r, g, b});
    else out.insert(out.end(), {r, g, b});
  }
  return out;
}

TEST_P(DecodeLayout, MatchesModelOfFfmpegDecode) {
  const auto& [c, chroma] = GetParam();
  const auto mov = proresMov(chroma);
  const Bytes frame = readBytes(vorlan::test::fixture(
      {std::string("prconv_src_") + (chroma == 3 ? "444" : "422") + ".prores",
       {"-i", mov.string(), "-map", "0:v", "-c:v", "copy", "-f", "data"}}));
  // The reference is the planes of the same frame, not FFmpeg's conversion to the layout, so
  // swscale's arithmetic plays no part and the limits below can be tight for every layout.
  const FfDecode ff = ffmpegDecode(frame);
  ASSERT_EQ(ff.result, 0) << ff.errors;
  const int64_t stride = prRowBytes(kWidth, c.layout, 0) + 64;
  std::vector<uint8_t> out(size_t(stride * kHeight), 0xA5);
  PrImageBuffer img{out.data(), int32_t(stride), c.layout, kWidth, kHeight};
  PrDecoderHandle* d = prDecoderCreate(2, nullptr);
  ASSERT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &img, 0, 1), int(frame.size()));
  prDecoderDestroy(d);
  int worst = 0;
  double sq = 0;
  size_t n = 0;
  for (int y = 0; y < kHeight; ++y) {
    const auto ours = components(c.layout, out.data() + y * stride, kWidth);
    const auto model = modelRow(c, ff.planes, y);
    // Guards the index loop below, and catches a layout for which the two functions disagree on
    // how many values a pixel has.
    ASSERT_EQ(ours.size(), model.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      // FFmpeg limits its 10-bit codes to 4-1019; y416 keeps the whole 13-bit
      // range (0-65528), so its Y'CbCr words are compared within FFmpeg's.
      const bool limited = c.layout == kPrY416 && i % 4 != 0;
      // Index 0 of each four is alpha and stays as it is. The others are brought into 256 to
      // 65216, so a word of 65528 is compared as 65216, the highest that FFmpeg's planes can give.
      const int value = limited ? std::clamp(ours[i], 4 * 64, 1019 * 64) : ours[i];
      const int e = std::abs(value - model[i]);
      worst = std::max(worst, e);
      sq += double(e) * e;
      ++n;
    }
  }
  const double peak = double((1 << c.bits) - 1);
  const double psnr = sq == 0 ? 99 : 10 * std::log10(peak * peak / (sq / double(n)));
  std::printf("%s from %s against the model: max %d, PSNR %.2f dB\n", c.name, chroma == 3 ? "4:4:4" : "4:2:2", worst,
              psnr);
  // The PSNR catches a small error spread over the picture, which the limit on the worst value
  // lets through: at 8 bits, 55 dB means a mean square error of about 0.2.
  EXPECT_GE(psnr, 55.0);
  // For the 16-bit layouts 256 equals four 10-bit codes, the same allowance as the 10-bit layouts
  // have.
  EXPECT_LE(worst, c.bits == 8 ? 2 : c.bits == 10 ? 4 : 256);
}

// Runs each layout from both a 4:2:2 and a 4:4:4 frame. GoogleTest needs the names to be unique
// and to hold only letters, digits and underscores, so this also binds the name field of kLayouts.
INSTANTIATE_TEST_SUITE_P(Layouts, DecodeLayout,
                         ::testing::Combine(::testing::ValuesIn(kLayouts), ::testing::Values(2, 3)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == 3 ? "_444" : "_422");
                         });

}  // namespace
}  // namespace prores::test

namespace prores::test {
namespace {

// Alpha of 4444 frames with 8- and 16-bit alpha, next to FFmpeg's decode of
// the same frames (which carries alpha at 10 bits); skipping alpha gives
// opaque pixels.
TEST(DecodeAlpha, MatchesFfmpegAndCanBeSkipped) {
  struct Case {
    const char* bits;
    uint32_t layout;
    std::vector<std::string> ffmpegOutput;
    int bytesPerPixel, tolerance;
  };
  // FFmpeg's 10-bit alpha has steps of about 64 at 16 bits, so a tolerance of 80 allows a little
  // more than one step.
  const Case cases[] = {{"8", kPrArgb32, {"-pix_fmt", "argb", "-f", "rawvideo"}, 4, 1},
                        {"16", kPrB64a, {"-pix_fmt", "rgba64be", "-f", "rawvideo"}, 8, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    // Alpha is X * 8 + Y in 10-bit codes, at most 117 * 8 + 39 = 975, so nothing clips. It changes
    // in both directions, so pixels shifted along a row or between rows are noticed.
    const auto mov = vorlan::test::fixture(
        {std::string("prconv_alpha") + c.bits + ".mov",
         {"-f", "lavfi", "-i", "testsrc2=s=" + kSize, "-frames:v", "1", "-vf",
          "format=yuva444p10le,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='X*8+Y'", "-c:v", "prores_ks",
          "-profile:v", "4", "-alpha_bits", c.bits, "-pix_fmt", "yuva444p10le"}});
    const Bytes frame = readBytes(vorlan::test::fixture(
        {std::string("prconv_alpha") + c.bits + ".prores", {"-i", mov.string(), "-map", "0:v", "-c:v", "copy",
                                                          "-f", "data"}}));
    std::vector<std::string> args{"-i", mov.string()};
    args.insert(args.end(), c.ffmpegOutput.begin(), c.ffmpegOutput.end());
    const Bytes ref = readBytes(vorlan::test::fixture({std::string("prconv_alpha") + c.bits + ".raw", args}));
    const int64_t stride = prRowBytes(kWidth, c.layout, 0);
    std::vector<uint8_t> out(size_t(stride * kHeight));
    const PrImageBuffer img{out.data(), int32_t(stride), c.layout, kWidth, kHeight};
    PrDecoderHandle* d = prDecoderCreate(2, nullptr);
    ASSERT_GT(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &img, 0, 0), 0);
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* o = out.data() + y * stride + c.bytesPerPixel * x;
        // The reference has no row padding, so one pixel index is enough; our rows go by their
        // stride.
        const uint8_t* r = ref.data() + (y * kWidth + x) * c.bytesPerPixel;
        // ARGB32 alpha byte 0 on both sides; b64a word 0 here, RGBA word 3 there.
        const int a = c.bytesPerPixel == 4 ? o[0] : o[0] << 8 | o[1];
        const int b = c.bytesPerPixel == 4 ? r[0] : r[6] << 8 | r[7];
        worst = std::max(worst, std::abs(a - b));
      }
    EXPECT_LE(worst, c.tolerance);
    ASSERT_GT(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &img, 0, 1), 0);
    // The first byte is alpha in both layouts. The source alpha at pixel (0, 0) is 0, so 0xFF here
    // cannot be left over from the first decode into the same buffer.
    EXPECT_EQ(out[0], 0xFF);
    prDecoderDestroy(d);
  }
}

// Alpha of ARGB32 and b64a sources goes into 4444 frames when asked for:
// FFmpeg's decode (10-bit alpha) carries it.
TEST(EncodeAlpha, FfmpegDecodesTheSourceAlpha) {
  for (const uint32_t layout : {uint32_t(kPrArgb32), uint32_t(kPrB64a)}) {
    const int bpp = layout == kPrArgb32 ? 4 : 8;
    // The constant fill gives a flat colour; the loop below overwrites only the alpha bytes.
    Bytes source(size_t(bpp * kWidth * kHeight), 0x40);
    for (int i = 0; i < kWidth * kHeight; ++i) {
      // Steps of 37 are finer than a 10-bit code, which is 64, and 4720 pixels run through the
      // 16-bit range more than twice: pixel 1771 has 65527 and pixel 1772 wraps to 28.
      const int a = (i * 37) % 65536;
      if (bpp == 4) source[size_t(4 * i)] = uint8_t(a >> 8);
      else {
        source[size_t(8 * i)] = uint8_t(a >> 8);
        source[size_t(8 * i + 1)] = uint8_t(a);
      }
    }
    const PrImageBuffer img{source.data(), bpp * kWidth, layout, kWidth, kHeight};
    int32_t budget = 0, size = 0;
    // The 1 here matches the 1 that ends the request below; the test without alpha passes 0 in
    // both places. The budget has to be asked for with the same choice, as it sizes the output
    // buffer.
    prFrameSizeBudget(kPrAp4h, 1, kWidth, kHeight, &budget, nullptr);
    Bytes frame(static_cast<size_t>(budget));
    PrEncoderHandle* e = prEncoderCreate(2, nullptr);
    const PrEncodeRequest request{kPrAp4h, 0, 1};
    ASSERT_EQ(prEncoderEncode(e, &request, &img, frame.data(), budget, &size, nullptr), kPrOk);
    prEncoderDestroy(e);
    frame.resize(size_t(size));
    const FfDecode ff = ffmpegDecode(frame);
    ASSERT_EQ(ff.result, 0) << ff.errors;
    // The loop below reads one alpha value per pixel, so a frame decoded without alpha has to stop
    // here.
    ASSERT_EQ(ff.planes.a.size(), size_t(kWidth * kHeight));
    int worst = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) {
      // An 8-bit alpha widens by 257, so 255 becomes 65535; the shift by 6 then gives FFmpeg's 10
      // bits. For the value 37000, ARGB32 keeps byte 144, which is 37008 and gives 578, the same
      // as b64a's 37000.
      const int a16 = bpp == 4 ? source[size_t(4 * i)] * 257 : source[size_t(8 * i)] << 8 | source[size_t(8 * i + 1)];
      worst = std::max(worst, std::abs(int(ff.planes.a[size_t(i)]) - (a16 >> 6)));
    }
    EXPECT_LE(worst, 1) << layout;
  }
}

struct SourceCase {
  const char* name;
  uint32_t layout;
  std::vector<std::string> ffmpegOutput;  // how FFmpeg writes the source
  int64_t stride;
  bool rgba64;
};

// The order matters: the encode test takes y416 as entry 6 and v408 as entry 7 when it builds the
// sources that FFmpeg cannot write. A new entry before them would shift those indices.
const SourceCase kSources[] = {
    {"2vuy", kPr2vuy, {"-pix_fmt", "uyvy422", "-f", "rawvideo"}, 2 * kWidth, false},
    {"v210", kPrV210, {"-c:v", "v210", "-f", "rawvideo"}, (kWidth + 47) / 48 * 128, false},
    {"r210", kPrR210, {"-c:v", "r210", "-f", "rawvideo"}, (kWidth + 63) / 64 * 256, false},
    {"R10k", kPrR10k, {"-c:v", "r10k", "-f", "rawvideo"}, 4 * kWidth, false},
    {"ARGB32", kPrArgb32, {"-pix_fmt", "argb", "-f", "rawvideo"}, 4 * kWidth, false},
    {"b64a", kPrB64a, {"-pix_fmt", "rgba64be", "-f", "rawvideo"}, 8 * kWidth, true},
    {"y416", kPrY416, {"-pix_fmt", "ayuv64le", "-f", "rawvideo"}, 8 * kWidth, false},
    {"v408", kPrV408, {"-c:v", "v408", "-f", "rawvideo"}, 4 * kWidth, false},
    {"y408", kPrY408, {}, 4 * kWidth, false},  // made from the v408 source
    {"r408", kPrR408, {}, 4 * kWidth, false},  // likewise, luma 16 lower
    {"r4fl", kPrR4fl, {}, 16 * kWidth, false},  // made from the y416 source
};

// Sources FFmpeg cannot write, made from ones it can.
Bytes derivedSource(const SourceCase& c, const Bytes& v408, const Bytes& y416) {
  Bytes out(size_t(c.stride * kHeight));
  // The rows of v408, y416 and the derived layouts are unpadded, so a single pixel index runs
  // across row ends.
  for (int i = 0; i < kWidth * kHeight; ++i) {
    if (c.layout == kPrR4fl) {
      float v[4];
      for (int k = 0; k < 4; ++k) {
        const double code13 = (y416[size_t(8 * i + 2 * k)] | y416[size_t(8 * i + 2 * k + 1)] << 8) / 8.0;
        // Dividing the 16-bit word by 8 gives the 13-bit code. White luma 60160 becomes 7520 and
        // is stored as 7008 / 8160, because this layout puts black at 0.0; chroma keeps its
        // offset.
        v[k] = float(k == 0 ? 1.0 : k == 1 ? (code13 - 512) / 8160 : code13 / 8160);
      }
      std::memcpy(&out[size_t(16 * i)], v, 16);
      continue;
    }
    const uint8_t* p = &v408[size_t(4 * i)];  // Cb Y' Cr A
    const int luma = c.layout == kPrR408 ? std::max(p[1] - 16, 0) : p[1];
    // Reorders Cb Y' Cr A to A Y' Cb Cr. Alpha is set to 255 instead of copied, since v408 and
    // these layouts use different values for opaque.
    const uint8_t q[4] = {255, uint8_t(luma), p[0], p[2]};
    std::memcpy(&out[size_t(4 * i)], q, 4);
  }
  return out;
}

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// The source picture as 10-bit Y'CbCr planes, by an independent model in
// double precision: Y'CbCr codes scaled to 10 bits; R'G'B' (full range) to
// video-range BT.601 (below 720 lines), 4:2:2 chroma by the [1 2 1] filter
// at the even pixels.
Planes sourceModel(const SourceCase& c, const Bytes& source, int chroma) {
  Planes p(kWidth, kHeight, chroma, false, 10);
  const int cw = p.chromaWidth();
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = source.data() + y * c.stride;
    const auto comp = components(c.layout, row, kWidth);
    // These sources already have 4:2:2 chroma, so their codes are only scaled: 235 in 2vuy becomes
    // 940. The branch fills one chroma sample for two pixels, which is a complete row only when
    // chroma is 2.
    if (isYuvLayout(c.layout)) {
      const int scale = c.layout == kPr2vuy ? 4 : 1;
      size_t i = 0;
      for (int x = 0; x < kWidth; ++x) {
        p.y[size_t(y * kWidth + x)] = uint16_t(comp[i++] * scale);
        if (x % 2 == 0) {
          p.cb[size_t(y * cw + x / 2)] = uint16_t(comp[i++] * scale);
          p.cr[size_t(y * cw + x / 2)] = uint16_t(comp[i++] * scale);
        }
      }
      continue;
    }
    const bool yuva = c.layout == kPrY416 || c.layout == kPrV408 || c.layout == kPrY408 || c.layout == kPrR408 ||
                      c.layout == kPrR4fl;
    if (yuva) {
      // Components (A) Y' Cb Cr as components() gives them, to 10-bit codes.
      const int per = c.layout == kPrV408 ? 3 : 4, first = per - 3;
      // White comes out as 940 from each form: 60160 / 64 in y416, (7008 + 512) / 8 in r4fl, (219
      // + 16) * 4 in r408 and 235 * 4 in v408 and y408.
      auto ten = [&](int v, int k) -> double {
        switch (c.layout) {
          case kPrY416: return v / 64.0;
          case kPrR4fl: return k == 0 ? (v + 512) / 8.0 : v / 8.0;  // components are 1/8160 units
          case kPrR408: return k == 0 ? (v + 16) * 4.0 : v * 4.0;
          default: return v * 4.0;
        }
      };
      // A whole row of chroma is kept unrounded first, because the filter reads the neighbours on
      // both sides and should round only once.
      std::vector<double> cb(static_cast<size_t>(kWidth)), cr(static_cast<size_t>(kWidth));
      for (int x = 0; x < kWidth; ++x) {
        const int* px = &comp[size_t(x * per + first)];
        p.y[size_t(y * kWidth + x)] = uint16_t(std::lround(ten(px[0], 0)));
        cb[size_t(x)] = ten(px[1], 1);
        cr[size_t(x)] = ten(px[2], 2);
      }
      for (int x = 0; x < cw; ++x) {
        auto filtered = [&](const std::vector<double>& v) {
          if (chroma == 3) return v[size_t(x)];
          // At the left edge the missing neighbour is replaced by the pixel itself, so sample 0 is
          // (3 * v[0] + v[1]) / 4. With 118 pixels the last even one is 116 and still has a right
          // neighbour.
          const int e = 2 * x, l = std::max(e - 1, 0), r = std::min(e + 1, kWidth - 1);
          return (v[size_t(l)] + 2 * v[size_t(e)] + v[size_t(r)]) / 4;
        };
        p.cb[size_t(y * cw + x)] = uint16_t(std::lround(filtered(cb)));
        p.cr[size_t(y * cw + x)] = uint16_t(std::lround(filtered(cr)));
      }
      continue;
    }
    const int per = c.layout == kPrR210 || c.layout == kPrR10k ? 3 : 4;
    // The largest code of a component; dividing by it puts R'G'B' in the range 0 to 1, whatever
    // the depth of the source.
    const double full = c.layout == kPrArgb32 ? 255 : c.layout == kPrB64a ? 65535 : 1023;
    const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
    std::vector<double> cb(static_cast<size_t>(kWidth)), cr(static_cast<size_t>(kWidth));
    for (int x = 0; x < kWidth; ++x) {
      const int* px = &comp[size_t(x * per + (per - 3))];
      const double r = px[0] / full, g = px[1] / full, b = px[2] / full;
      const double luma = kr * r + kg * g + kb * b;
      p.y[size_t(y * kWidth + x)] = uint16_t(std::lround(64 + 876 * luma));
      // Blue minus luma is at most 1 - kb, so the quotient stays within one half either way and
      // chroma within 64 to 960. Pure blue has luma 0.114 and gives 512 + 448 = 960.
      cb[size_t(x)] = 512 + 896 * (b - luma) / (2 * (1 - kb));
      cr[size_t(x)] = 512 + 896 * (r - luma) / (2 * (1 - kr));
    }
    for (int x = 0; x < cw; ++x) {
      auto filtered = [&](const std::vector<double>& v) {
        if (chroma == 3) return v[size_t(x)];
        const int e = 2 * x, l = std::max(e - 1, 0), r = std::min(e + 1, kWidth - 1);
        return (v[size_t(l)] + 2 * v[size_t(e)] + v[size_t(r)]) / 4;
      };
      p.cb[size_t(y * cw + x)] = uint16_t(std::lround(filtered(cb)));
      p.cr[size_t(y * cw + x)] = uint16_t(std::lround(filtered(cr)));
    }
  }
  return p;
}

class EncodeLayout : public ::testing::TestWithParam<std::tuple<SourceCase, uint32_t>> {};

// FFmpeg decodes our frames without a complaint and close to FFmpeg's own
// conversion of the same test picture into Y'CbCr.
TEST_P(EncodeLayout, FfmpegDecodesCloseToSource) {
  const auto& [c, profile] = GetParam();
  std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=s=" + kSize, "-frames:v", "1", "-sws_flags",
                                "bilinear+full_chroma_int+accurate_rnd"};
  args.insert(args.end(), c.ffmpegOutput.begin(), c.ffmpegOutput.end());
  // Same test picture and scaler options as args above, and the same file name pattern, so a
  // derived source starts from the very picture that the v408 or y416 case encodes.
  auto ffmpegSource = [&](const SourceCase& from) {
    std::vector<std::string> a{"-f", "lavfi", "-i", "testsrc2=s=" + kSize, "-frames:v", "1", "-sws_flags",
                               "bilinear+full_chroma_int+accurate_rnd"};
    a.insert(a.end(), from.ffmpegOutput.begin(), from.ffmpegOutput.end());
    return readBytes(vorlan::test::fixture({std::string("prconv_source_") + from.name + ".raw", a}));
  };
  Bytes source = !c.ffmpegOutput.empty()
                     ? readBytes(vorlan::test::fixture({std::string("prconv_source_") + c.name + ".raw", args}))
                     : derivedSource(c, ffmpegSource(kSources[7]), ffmpegSource(kSources[6]));
  // Has to come before both the encoder and sourceModel, which read b64a with alpha first.
  if (c.rgba64) source = fromRgba64(source);
  ASSERT_GE(int64_t(source.size()), c.stride * kHeight);

  // The layout and the profile together decide the chroma format, and 0 stands for a pair that
  // cannot be encoded. The decoded frame is checked against this value further down, and the
  // reference is built with it.
  const int chroma = prEncodeChroma(c.layout, profile);
  ASSERT_NE(chroma, 0);
  const PrImageBuffer img{source.data(), int32_t(c.stride), c.layout, kWidth, kHeight};
  int32_t budget = 0;
  prFrameSizeBudget(profile, 0, kWidth, kHeight, &budget, nullptr);
  Bytes frame(static_cast<size_t>(budget));
  int32_t size = 0;
  PrEncoderHandle* e = prEncoderCreate(2, nullptr);
  const PrEncodeRequest request{profile, 0, 0};
  ASSERT_EQ(prEncoderEncode(e, &request, &img, frame.data(), budget, &size, nullptr), kPrOk);
  prEncoderDestroy(e);
  // The buffer was sized to the budget; only the first size bytes are the frame, and FFmpeg should
  // not be given the rest.
  frame.resize(size_t(size));
  // The frame header records the source layout (byte 25, high nibble).
  EXPECT_NE(frame[25] >> 4, 0);

  const FfDecode ff = ffmpegDecode(frame);
  ASSERT_EQ(ff.result, 0) << ff.errors;
  // Checked apart from the result, because FFmpeg can complain about a frame and still decode it.
  EXPECT_EQ(ff.errors, "");
  ASSERT_EQ(ff.planes.chroma, chroma);
  const Planes reference = sourceModel(c, source, chroma);
  // Each plane has to pass alone, so that an error in one chroma plane is not hidden by good luma.
  for (int plane = 0; plane < 3; ++plane) {
    const double p = psnr(ff.planes, reference, plane);
    std::printf("%s as %s, plane %d: PSNR %.2f dB\n", c.name, chroma == 3 ? "4:4:4" : "4:2:2", plane, p);
    EXPECT_GE(p, 55.0);  // measured 63.8-71.4 dB
  }
}

// Each source is encoded with both profiles, and the suffix keeps the two test names apart. BGRA
// is not among the sources, so it is covered only on the decode side here.
INSTANTIATE_TEST_SUITE_P(Layouts, EncodeLayout,
                         ::testing::Combine(::testing::ValuesIn(kSources), ::testing::Values(kPrApch, kPrAp4h)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == kPrAp4h ? "_ap4h" : "_apch");
                         });

}  // namespace
}  // namespace prores::test
