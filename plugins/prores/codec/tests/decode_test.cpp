// Our decode of FFmpeg-made frames against FFmpeg's own decode.
#include <gtest/gtest.h>
#include <prores/prores.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ffmpeg_peer.h"
#include "vorlan/testsupport/address_space_room.h"

namespace prores::test {
namespace {

// Tuned once: both decoders reconstruct with different inverse transforms;
// every plane must agree to within this PSNR and this many codes.
constexpr double kMinPsnr = 68.0;  // measured minimum 72.96 dB
constexpr int kMaxCodeDifference = 2;  // measured maximum 1

// One row of the suite. The name goes through the generator below and becomes part of the gtest
// name, so it must be unique and hold only letters, digits and underscores.
struct DecodeCase {
  const char* name;
  int profile;  // FFmpeg's numbering
  int width, height;
  const char* source;
  int field;  // 0 progressive, 1 tff, 2 bff
  bool avx;
  // The default lets a row leave it out; the two portable rows at the end of the table set it.
  bool simd = true;  // false: the portable kernels only
};

class DecodeAgainstFfmpeg : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeAgainstFfmpeg, MatchesFfmpegDecode) {
  const DecodeCase& c = GetParam();
  // Profiles 4 and 5 are the 4:4:4 ones and give 3, the rest are 4:2:2 and give 2. The encoder,
  // the source and our output planes must all agree on this value.
  const int chroma = c.profile >= 4 ? 3 : 2;
  Planes source = content(c.source, c.width, c.height, chroma);
  FfEncoder* enc = ffmpegEncoderOpen("prores_ks", c.profile, c.width, c.height, chroma, false, 1, 16, c.field == 1,
                                     c.field == 2);
  const Bytes frame = ffmpegEncode(enc, source);
  ffmpegEncoderClose(enc);
  ASSERT_GT(frame.size(), 100u);
  const FfDecode ref = ffmpegDecode(frame);
  ASSERT_EQ(ref.result, 0) << ref.errors;

  PrDecoderHandle* decoder = prDecoderCreate(2, nullptr);
  prDecoderSetAvx(decoder, c.avx);
  // The switch takes no decoder handle, so it reaches beyond this decoder and has to be put back
  // before the next test. The check between the two calls is an EXPECT for that reason: an ASSERT
  // would return early, leaving the kernels off and the decoder undestroyed.
  prSetSimdEnabled(c.simd);
  Planes ours;
  EXPECT_EQ(ourDecode(decoder, frame, &ours, chroma, false), int(frame.size()));
  prSetSimdEnabled(true);
  prDecoderDestroy(decoder);
  for (int p = 0; p < 3; ++p) {
    std::printf("[ decode ] %-20s plane %d: %.2f dB, max difference %d\n", c.name, p, psnr(ours, ref.planes, p),
                maxDifference(ours, ref.planes, p));
    // A plane of the wrong size fails both checks, as psnr() then gives 0 and maxDifference()
    // gives 1 << 20.
    EXPECT_GE(psnr(ours, ref.planes, p), kMinPsnr) << "plane " << p;
    EXPECT_LE(maxDifference(ours, ref.planes, p), kMaxCodeDifference) << "plane " << p;
  }
}

const DecodeCase kDecodeCases[] = {
    {"proxy", 0, 720, 486, "testsrc2", 0, false},
    {"lt", 1, 720, 486, "mandelbrot", 0, true},
    {"standard", 2, 1280, 720, "smptehdbars", 0, false},
    {"hq_1918", 3, 1918, 1080, "testsrc2", 0, false},
    {"hq_avx", 3, 1918, 1080, "testsrc2", 0, true},
    {"hq_noise", 3, 320, 240, "noise", 0, true},
    {"4444", 4, 100, 36, "testsrc2", 0, false},
    {"4444xq", 5, 720, 486, "mandelbrot", 0, true},
    {"hq_tff", 3, 720, 486, "testsrc2", 1, false},
    {"hq_bff", 3, 720, 486, "testsrc2", 2, true},
    {"4444_bff", 4, 720, 487, "testsrc2", 2, false},
    {"hq_portable_integer", 3, 720, 486, "mandelbrot", 0, false, false},
    {"hq_portable_float", 3, 720, 486, "mandelbrot", 1, true, false},
    // Heights of 32k + 1: both fields count (height + 31) / 32 macroblock
    // rows, the bottom field's last one wholly below the picture.
    {"4444_tff_33", 4, 64, 33, "testsrc2", 1, false},
    {"4444_bff_33", 4, 64, 33, "testsrc2", 2, true},
    {"4444_tff_65", 4, 64, 65, "mandelbrot", 1, true},
    {"4444_bff_65", 4, 64, 65, "mandelbrot", 2, false},
    {"4444_bff_97", 4, 64, 97, "testsrc2", 2, false},
    {"hq_tff_97", 3, 64, 97, "mandelbrot", 1, false},
    {"hq_bff_65", 3, 64, 65, "testsrc2", 2, true},
    {"hq_bff_1918x33", 3, 1918, 33, "testsrc2", 2, false},
};
INSTANTIATE_TEST_SUITE_P(Profiles, DecodeAgainstFfmpeg, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace prores::test

namespace prores::test {
namespace {

// Reduced decodes look like the full decode (FFmpeg's) averaged over the
// same area.
TEST(ScaledDecode, HalfSizesFollowTheFullPicture) {
  struct Case {
    int selector, profile, field, height = 240;
  };
  for (const Case c : {Case{1, 3, 0}, Case{2, 3, 0}, Case{2, 4, 0}, Case{1, 3, 1}, Case{2, 3, 2}, Case{1, 4, 2, 65},
                       Case{2, 3, 2, 97}}) {
    const int chroma = c.profile >= 4 ? 3 : 2;
    Planes source = content("mandelbrot", 320, c.height, chroma);
    FfEncoder* enc =
        ffmpegEncoderOpen("prores_ks", c.profile, 320, c.height, chroma, false, 1, 16, c.field == 1, c.field == 2);
    const Bytes frame = ffmpegEncode(enc, source);
    ffmpegEncoderClose(enc);
    const FfDecode whole = ffmpegDecode(frame);
    ASSERT_EQ(whole.result, 0) << whole.errors;
    const Planes& full = whole.planes;
    PrDecoderHandle* d = prDecoderCreate(2, nullptr);
    const int hs = c.selector == 2 ? 1 : 0, vs = 1;
    Planes small(320 >> hs, c.height >> vs, chroma, false);
    PrPlanarImage img = small.view();
    ASSERT_EQ(prDecoderDecodePlanarScaled(d, frame.data(), int32_t(frame.size()), &img, c.selector, 0), int(frame.size()));
    prDecoderDestroy(d);
    // Reference: the full picture (or its first coded field) averaged.
    Planes ref(small.width, small.height, chroma, false);
    const int firstRow = c.field == 2 ? 1 : 0;
    for (int p = 0; p < 3; ++p) {
      const int fw = p == 0 ? full.width : full.chromaWidth(), sw = p == 0 ? ref.width : ref.chromaWidth();
      const auto& src = p == 0 ? full.y : p == 1 ? full.cb : full.cr;
      auto& dst = p == 0 ? ref.y : p == 1 ? ref.cb : ref.cr;
      for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < sw; ++x) {
          int sum = 0, n = 0;
          for (int dy = 0; dy < (c.field ? 1 : 2); ++dy)
            for (int dx = 0; dx <= hs; ++dx) {
              const int row = c.field ? 2 * y + firstRow : 2 * y + dy;
              sum += src[size_t(row) * fw + std::min(fw - 1, (x << hs) + dx)];
              ++n;
            }
          dst[size_t(y) * sw + x] = uint16_t((sum + n / 2) / n);
        }
      EXPECT_GE(psnr(small, ref, p), 30.0) << "selector " << c.selector << " plane " << p << " field " << c.field;
      std::printf("[ scaled ] selector %d profile %d field %d plane %d: %.2f dB\n", c.selector, c.profile, c.field, p,
                  psnr(small, ref, p));
    }
  }
}

}  // namespace
}  // namespace prores::test

namespace prores::test {
namespace {

// A decoder that runs out of memory on the calling thread (the slice list
// outgrows what the last frame took) fails that frame with an error, never
// ends the process, and leaves no row output of the failed decode behind: the
// same frame and then an interlaced one (whole planes, no row output) decode
// once memory is there again. Run in a child process of its own (started
// afresh, so no earlier test has left free heap behind) under an
// address-space limit; allocations past 16 KiB are mappings of their own and
// the heap is given back as it frees, so the slice list cannot grow into free
// heap; the child's exit code says how it went (0: as it should).
int decodeWithTooLittleMemory(const Bytes& wide, const Bytes& interlaced) {
  PrDecoderHandle* d = prDecoderCreate(4, nullptr);
  constexpr int kWidth = 1920, kHeight = 1080;
  std::vector<uint8_t> pixels(size_t(kWidth) * 2 * kHeight);
  const PrImageBuffer picture{pixels.data(), kWidth * 2, kPr2vuy, kWidth, kHeight};
  if (prDecoderDecode(d, wide.data(), int32_t(wide.size()), &picture, 0, 1) <= 0) return 3;
  // The same frame cut into slices of one macroblock: eight times the slices.
  Bytes narrow = wide;
  const size_t picturePos = 8 + ((size_t(narrow[8]) << 8) | narrow[9]);
  narrow[picturePos + 7] &= 0x0F;
  malloc_trim(0);
  if (mallinfo2().fordblks >= (64u << 10)) return 7;  // free heap the list could grow into
  int starved = 0;
  {
    const vorlan::test::AddressSpaceRoom room(0);
    if (!room.set()) return 4;
    starved = prDecoderDecode(d, narrow.data(), int32_t(narrow.size()), &picture, 0, 1);
  }
  const int again = prDecoderDecode(d, narrow.data(), int32_t(narrow.size()), &picture, 0, 1);
  constexpr int kFieldsWidth = 64, kFieldsHeight = 32;
  std::vector<uint8_t> fieldPixels(size_t(kFieldsWidth) * 2 * kFieldsHeight);
  const PrImageBuffer fields{fieldPixels.data(), kFieldsWidth * 2, kPr2vuy, kFieldsWidth, kFieldsHeight};
  const int both = prDecoderDecode(d, interlaced.data(), int32_t(interlaced.size()), &fields, 0, 1);
  prDecoderDestroy(d);
  if (starved >= 0) return 6;
  return again > 0 && both > 0 ? 0 : 5;
}

TEST(Decoder, OutOfMemoryOnTheCallingThreadFailsTheFrame) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mallopt(M_MMAP_THRESHOLD, 16 << 10);
  mallopt(M_TRIM_THRESHOLD, 16 << 10);
  const auto frameOf = [](int width, int height, bool topFirst) {
    FfEncoder* e = ffmpegEncoderOpen("prores_ks", 3, width, height, 2, false, 1, 16, topFirst, false);
    const Bytes frame = ffmpegEncode(e, content("testsrc2", width, height, 2));
    ffmpegEncoderClose(e);
    return frame;
  };
  const Bytes wide = frameOf(1920, 1080, false), interlaced = frameOf(64, 32, true);
  ASSERT_GT(wide.size(), 100u);
  ASSERT_GT(interlaced.size(), 100u);
  EXPECT_EXIT(_exit(decodeWithTooLittleMemory(wide, interlaced)), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace prores::test
