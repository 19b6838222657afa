// Damaged, truncated and oversized input, too-small buffers: no read or write
// outside the buffers (this binary runs under the address sanitizer), no
// stale memory left in a decoded picture.
#include <gtest/gtest.h>
#include <prores/prores.h>

#include <memory>
#include <cstring>
#include <random>

#include "ffmpeg_peer.h"

namespace prores::test {
namespace {

// Frames are coded with FFmpeg's encoder, then cut, damaged or left intact, and decoded into
// destinations with no spare room. The decode tests judge the result by return code, by a sentinel
// that must be gone from written samples, or only by the sanitizer when neither outcome is fixed.
// One test turns to the encoder and its size budget. Handles are created once per test and reused,
// so state left behind by a refused frame meets the next one.
constexpr uint16_t kStale = 0xDEAD;

// Profiles from 4 up are coded 4:4:4, the others 4:2:2. The alpha plane is a constant 0x8000 with
// one value per luma sample, and interlaced means top field first.
Bytes sampleFrame(int profile, int width, int height, bool interlaced, bool alpha) {
  Planes p = content("testsrc2", width, height, profile >= 4 ? 3 : 2);
  if (alpha) p.a.assign(p.y.size(), 0x8000);
  FfEncoder* e = ffmpegEncoderOpen("prores_ks", profile, width, height, p.chroma, alpha, 1, 16, interlaced, false);
  Bytes f = ffmpegEncode(e, p);
  ffmpegEncoderClose(e);
  return f;
}

// Decodes from an exact-size heap copy, into planes prefilled with kStale.
int decodeExact(PrDecoderHandle* d, const Bytes& frame, size_t length, Planes* out, int chroma, bool alpha, int w,
                int h) {
  // The block ends where the frame ends, so a read past the last byte is reported; a vector's
  // spare capacity could hide it. Length 0 still gets one byte.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(length, 1)]);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!frame.empty()) std::memcpy(copy.get(), frame.data(), std::min(length, frame.size()));
  *out = Planes(w, h, chroma, alpha);
  // A sample the decoder skips keeps this value, which hasStale then finds.
  for (auto* v : {&out->y, &out->cb, &out->cr, &out->a}) std::fill(v->begin(), v->end(), kStale);
  PrPlanarImage img = out->view();
  return prDecoderDecodePlanar(d, copy.get(), int32_t(length), &img, 0);
}

// One matching sample is enough, so the picture must not contain 0xDEAD legitimately. An empty
// plane adds nothing to the search.
bool hasStale(const Planes& p) {
  for (const auto* v : {&p.y, &p.cb, &p.cr, &p.a})
    for (uint16_t s : *v)
      if (s == kStale) return true;
  return false;
}

// Lengths run from 0 to the whole frame, so the last round is the intact picture. A refusal is
// accepted at each length; a positive result promises that the planes were filled completely.
TEST(Robustness, TruncatedFramesAtEveryLength) {
  PrDecoderHandle* d = prDecoderCreate(2, nullptr);
  for (bool interlaced : {false, true}) {
    Bytes frame = sampleFrame(4, 48, 32, interlaced, true);
    for (size_t len = 0; len <= frame.size(); ++len) {
      Bytes cut(frame.begin(), frame.begin() + long(len));
      // The frame opens with its own size, big-endian. Rewriting it to match the cut keeps a plain
      // size mismatch from ending the decode early: length 300 becomes 0, 0, 1, 44. Below four
      // bytes there is no whole field to rewrite.
      if (len >= 4) {
        cut[0] = uint8_t(len >> 24);
        cut[1] = uint8_t(len >> 16);
        cut[2] = uint8_t(len >> 8);
        cut[3] = uint8_t(len);
      }
      Planes out;
      const int r = decodeExact(d, cut, len, &out, 3, true, 48, 32);
      if (r > 0) {
        EXPECT_FALSE(hasStale(out)) << "length " << len;
      }
    }
  }
  prDecoderDestroy(d);
}

TEST(Robustness, DamagedSlicesLeaveNoStaleMemory) {
  PrDecoderHandle* d = prDecoderCreate(2, nullptr);
  const Bytes frame = sampleFrame(3, 200, 64, false, false);
  // The fixed seed gives the same damage on each run, so a reported trial number can be
  // reproduced.
  std::mt19937 rng(9);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes bad = frame;
    const int flips = 1 + trial % 8;
    // Offsets start at 156, which leaves the frame size and frame header intact. The XOR value is
    // 1 to 255, never 0, so each step changes its byte, though two steps on one byte may cancel
    // out.
    for (int k = 0; k < flips; ++k) bad[156 + rng() % (bad.size() - 156)] ^= uint8_t(1 + rng() % 255);
    Planes out;
    const int r = decodeExact(d, bad, bad.size(), &out, 2, false, 200, 64);
    // Damage in the picture data must not fail the call: the decoder still reports the whole frame
    // as consumed and has to fill the samples it could not decode.
    ASSERT_EQ(r, int(frame.size()));
    ASSERT_FALSE(hasStale(out)) << trial;
  }
  prDecoderDestroy(d);
}

TEST(Robustness, RandomHeadersNeverOverrun) {
  PrDecoderHandle* d = prDecoderCreate(1, nullptr);
  const Bytes frame = sampleFrame(4, 32, 16, true, true);
  std::mt19937 rng(21);
  for (int trial = 0; trial < 400; ++trial) {
    Bytes bad = frame;
    // Offsets 4 to 163 cover the headers but spare the four size bytes, so the declared length
    // still matches the buffer.
    for (int k = 0; k < 4; ++k) bad[4 + rng() % 160] = uint8_t(rng());
    Planes out;
    // Random headers may be refused or decoded, so the result is not checked; the exact-size
    // buffers let the sanitizer decide.
    const int r = decodeExact(d, bad, bad.size(), &out, 3, true, 32, 16);
    (void)r;
  }
  prDecoderDestroy(d);
}

TEST(Robustness, DestinationChecks) {
  PrDecoderHandle* d = prDecoderCreate(1, nullptr);
  const Bytes frame = sampleFrame(3, 100, 36, false, false);
  Planes out;
  // Each of these three calls is wrong in one respect: one column short, one row short, then 4:4:4
  // planes for a 4:2:2 frame.
  EXPECT_EQ(decodeExact(d, frame, frame.size(), &out, 2, false, 99, 36), kPrDestinationTooSmall);
  EXPECT_EQ(decodeExact(d, frame, frame.size(), &out, 2, false, 100, 35), kPrDestinationTooSmall);
  EXPECT_EQ(decodeExact(d, frame, frame.size(), &out, 3, false, 100, 36), kPrNoConversion);
  Planes p(100, 36, 2, false);
  PrPlanarImage img = p.view();
  // Strides count bytes. A 4:2:2 chroma row of a 100-pixel picture holds 50 samples, or 100 bytes,
  // so 98 is one sample short.
  img.stride[1] = 2 * 49;
  EXPECT_EQ(prDecoderDecodePlanar(d, frame.data(), int32_t(frame.size()), &img, 0), kPrDestinationTooSmall);
  // The image still has its short stride, so this also fixes the order of the checks: a null frame
  // is reported before the destination is looked at.
  EXPECT_EQ(prDecoderDecodePlanar(d, nullptr, 10, &img, 0), kPrBadArgument);
  // The declared size of 21 and the tag are both right, and the 13 bytes after them are zero, so
  // the refusal has to come from the header contents.
  Bytes tiny = {0, 0, 0, 21, 'i', 'c', 'p', 'f'};
  tiny.resize(21);
  EXPECT_EQ(decodeExact(d, tiny, tiny.size(), &out, 2, false, 100, 36), kPrBadFrame);
  prDecoderDestroy(d);
}

// Hard content into an output of exactly the budget: the frame fits and
// nothing is written past it.
TEST(Robustness, EncoderStaysInsideExactBudget) {
  PrEncoderHandle* e = prEncoderCreate(2, nullptr);
  for (uint32_t codec : {kPrApco, kPrApch, kPrAp4x}) {
    const int chroma = prIsProfile422(codec) ? 2 : 3;
    Planes p = content("noise", 320, 240, chroma);
    int32_t budget = 0;
    prFrameSizeBudget(codec, 0, 320, 240, &budget, nullptr);
    std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(budget)]);
    PrEncodeRequest req{codec, 1, 0};
    PrPlanarImage img = p.view();
    int32_t size = 0;
    ASSERT_EQ(prEncoderEncodePlanar(e, &req, &img, out.get(), budget, &size, nullptr), 0);
    EXPECT_LE(size, budget);
    EXPECT_EQ((uint32_t(out[0]) << 24 | out[1] << 16 | out[2] << 8 | out[3]), uint32_t(size));
    // One byte below the budget is refused before the real frame size matters: the capacity is
    // held against the budget, even if this frame would have fitted.
    EXPECT_EQ(prEncoderEncodePlanar(e, &req, &img, out.get(), budget - 1, &size, nullptr), kPrBadArgument);
  }
  prEncoderDestroy(e);
}

}  // namespace
}  // namespace prores::test

namespace prores::test {
namespace {

TEST(Robustness, LayoutDestinationChecks) {
  PrDecoderHandle* d = prDecoderCreate(1, nullptr);
  Planes p = content("testsrc2", 1918, 64, 2);
  FfEncoder* e = ffmpegEncoderOpen("prores_ks", 3, 1918, 64, 2, false, 1);
  const Bytes frame = ffmpegEncode(e, p);
  ffmpegEncoderClose(e);
  std::vector<uint8_t> pixels(size_t(3840) * 64);
  // 3836 is 1918 pixels at two bytes each, four bytes short of the 3840 needed.
  PrImageBuffer img{pixels.data(), 3836, kPr2vuy, 1918, 64};
  // Width 1918 into 2vuy needs rows of 1920 pixels.
  EXPECT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &img, 0, 1), kPrDestinationTooSmall);
  img.stride = 3840;
  img.height = 63;
  EXPECT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &img, 0, 1), kPrDestinationTooSmall);
  // Selector 1 halves the height alone, so 64 rows become 32 while the stride stays that of a
  // full-width row.
  img.height = 32;  // half height
  EXPECT_GT(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &img, 1, 1), 0);  // half height into 2vuy
  img.fourcc = 0x12345678u;  // unknown layouts pass the size checks
  // Full height again, so that the layout is the only thing left to refuse at selector 0.
  img.height = 64;
  EXPECT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &img, 0, 1), kPrNoConversion);
  // The layout is still unknown here, yet the cut frame is what gets reported: the frame is parsed
  // before the layout is judged.
  EXPECT_EQ(prDecoderDecode(d, frame.data(), 20, &img, 0, 1), kPrBadFrame);
  prDecoderDestroy(d);
}

}  // namespace
}  // namespace prores::test

namespace prores::test {
namespace {

// Reduced decodes into destinations of exactly the size the decoder asks
// for (frame width >> hs, frame height >> vs): the first field of an odd-height frame
// coded top field first has one row more than that, which must not be
// written below the destination.
TEST(Robustness, ReducedDecodesStayInsideTheDestination) {
  struct Case {
    int selector, field;  // field: 0 progressive, 1 top first, 2 bottom first
  };
  // With 37 rows the top field has 19 and the bottom field 18, while the destination has 37 >> 1 =
  // 18. A top field written whole would land in the first guard row.
  constexpr int kWidth = 50, kHeight = 37, kGuardRows = 2;
  // The smart pointer frees the decoder even when a failed ASSERT returns early.
  const std::unique_ptr<PrDecoderHandle, void (*)(PrDecoderHandle*)> decoder(prDecoderCreate(2, nullptr),
                                                                            prDecoderDestroy);
  PrDecoderHandle* const d = decoder.get();
  const Planes source = content("testsrc2", kWidth, kHeight, 2);
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{1, 2}, Case{2, 2}, Case{1, 0}, Case{2, 0}}) {
    const std::string what = "selector " + std::to_string(c.selector) + " field " + std::to_string(c.field);
    FfEncoder* e = ffmpegEncoderOpen("prores_ks", 3, kWidth, kHeight, 2, false, 1, 16, c.field == 1, c.field == 2);
    const Bytes frame = ffmpegEncode(e, source);
    ffmpegEncoderClose(e);
    const int width = kWidth >> (c.selector == 2 ? 1 : 0), rows = kHeight >> 1;

    // Planes: every destination row written, the guard rows below untouched.
    Planes out(width, rows + kGuardRows, 2, false);
    for (auto* v : {&out.y, &out.cb, &out.cr}) std::fill(v->begin(), v->end(), kStale);
    PrPlanarImage img = out.view();
    // The guard rows are allocated but hidden from the decoder. The sanitizer cannot see a write
    // there, so their contents are compared instead.
    img.height = rows;
    ASSERT_EQ(prDecoderDecodePlanarScaled(d, frame.data(), int32_t(frame.size()), &img, c.selector, 0),
              int(frame.size()))
        << what;
    for (int p = 0; p < 3; ++p) {
      const auto& plane = p == 0 ? out.y : p == 1 ? out.cb : out.cr;
      const size_t w = p == 0 ? size_t(out.width) : size_t(out.chromaWidth());
      // The equality tests both directions at once. For luma at selector 1, samples 0 to 899 (18
      // rows of 50) must be written and 900 to 999 must still be stale.
      for (size_t i = 0; i < plane.size(); ++i)
        ASSERT_EQ(plane[i] == kStale, i >= w * size_t(rows)) << what << " plane " << p << " row " << i / w;
    }

    // A layout: the same, through the band writer.
    const int32_t stride = prRowBytes(kWidth, kPr2vuy, c.selector);
    std::vector<uint8_t> pixels(size_t(stride) * size_t(rows + kGuardRows), 0xA5);
    const PrImageBuffer buffer{pixels.data(), stride, kPr2vuy, width, rows};
    ASSERT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &buffer, c.selector, 1), int(frame.size()))
        << what;
    // Only the guard bytes are compared, since 0xA5 can be a proper sample value inside the
    // picture.
    for (size_t i = size_t(stride) * size_t(rows); i < pixels.size(); ++i)
      ASSERT_EQ(pixels[i], 0xA5) << what << " byte " << i << " below the destination";
  }
}

}  // namespace
}  // namespace prores::test

namespace prores::test {
namespace {

// FFmpeg's frames with one header field changed (size, field order, chroma
// format, alpha type, header and picture header sizes, slice width, picture
// size), decoded into every layout and into planes at every scale, each
// destination exactly the size the stream's own geometry asks for: a frame
// is refused or decoded, and nothing is read or written outside the buffers.
TEST(Robustness, HostileHeadersIntoDestinationsOfTheStreamsSize) {
  const std::unique_ptr<PrDecoderHandle, void (*)(PrDecoderHandle*)> decoder(prDecoderCreate(3, nullptr),
                                                                            prDecoderDestroy);
  struct Stream {
    int profile, width, height;
    bool interlaced, alpha;
  };
  // The value is written big-endian over the given number of bytes, at an offset from the start of
  // the frame.
  struct Patch {
    int offset, bytes;
    uint32_t value;
  };
  // No patch touches the first four bytes, so the declared frame size stays true and a refusal has
  // to come from the patched field.
  constexpr Patch kPatches[] = {
      {16, 2, 0},     {16, 2, 1},     {16, 2, 17},    {16, 2, 49},   {16, 2, 65535}, {18, 2, 0},     {18, 2, 1},
      {18, 2, 2},     {18, 2, 33},    {18, 2, 65535}, {20, 1, 0x00}, {20, 1, 0x04},  {20, 1, 0x08},  {20, 1, 0x0C},
      {20, 1, 0xC4},  {20, 1, 0x88},  {20, 1, 0x40},  {25, 1, 0x00}, {25, 1, 0x01},  {25, 1, 0x02},  {25, 1, 0x0F},
      {8, 2, 20},     {8, 2, 200},    {8, 2, 65535},  {11, 1, 2},    {156, 1, 0x00}, {156, 1, 0xF8}, {163, 1, 0x00},
      {163, 1, 0x30}, {157, 4, 0},    {157, 4, 8},    {157, 4, 0xFFFFFFFF},
  };
  constexpr uint32_t kLayouts[] = {kPr2vuy, kPrV210, kPrW216, kPrV216, kPrY416,   kPrR4fl, kPrR408, kPrY408,
                                   kPrV408, kPrArgb32, kPrBgra, kPrR10k, kPrN302, kPrR210, kPrB64a};
  for (const Stream s : {Stream{4, 50, 37, true, true}, Stream{3, 40, 20, false, false}, Stream{4, 34, 18, false, true},
                         Stream{3, 24, 33, true, false}}) {
    Planes p = content("testsrc2", s.width, s.height, s.profile >= 4 ? 3 : 2);
    if (s.alpha) p.a.assign(p.y.size(), 0x4000);
    FfEncoder* e = ffmpegEncoderOpen("prores_ks", s.profile, s.width, s.height, p.chroma, s.alpha, 1, 16, s.interlaced,
                                     false);
    const Bytes frame = ffmpegEncode(e, p);
    ffmpegEncoderClose(e);
    for (const Patch& patch : kPatches) {
      Bytes bad = frame;
      // The highest byte goes first: {18, 2, 33} stores 0 at offset 18 and 33 at offset 19.
      for (int i = 0; i < patch.bytes; ++i)
        bad[size_t(patch.offset + i)] = uint8_t(patch.value >> (8 * (patch.bytes - 1 - i)));
      const std::string what = "patch at " + std::to_string(patch.offset) + " = " + std::to_string(patch.value);
      for (int selector : {0, 1, 2}) {
        // The size comes from the unpatched stream, so a patched width of 65535 meets a buffer
        // made for the real one. Selector 2 turns 50x37 into 25x18.
        const int width = s.width >> (selector == 2 ? 1 : 0), rows = selector ? s.height >> 1 : s.height;
        for (const uint32_t layout : kLayouts)
          for (const uint8_t skipAlpha : {0, 1}) {
            // The row size is asked for with the full width plus the selector; passing the already
            // halved width would halve it twice.
            const int32_t stride = prRowBytes(s.width, layout, selector);
            std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(stride) * size_t(rows)]);
            const PrImageBuffer image{pixels.get(), stride, layout, width, rows};
            std::unique_ptr<uint8_t[]> copy(new uint8_t[bad.size()]);
            std::memcpy(copy.get(), bad.data(), bad.size());
            const int r = prDecoderDecode(decoder.get(), copy.get(), int32_t(bad.size()), &image, selector, skipAlpha);
            EXPECT_TRUE(r < 0 || r == int(frame.size())) << what << " result " << r;
          }
        // Both chroma formats are tried on each stream, so one of them differs from what was
        // coded, and an alpha plane is offered even to streams without alpha.
        for (const int chroma : {2, 3}) {
          Planes out(width, rows, chroma, true);
          PrPlanarImage image = out.view();
          std::unique_ptr<uint8_t[]> copy(new uint8_t[bad.size()]);
          std::memcpy(copy.get(), bad.data(), bad.size());
          const int r = prDecoderDecodePlanarScaled(decoder.get(), copy.get(), int32_t(bad.size()), &image, selector, 0);
          EXPECT_TRUE(r < 0 || r == int(frame.size())) << what << " result " << r;
        }
      }
    }
  }
}

}  // namespace
}  // namespace prores::test
