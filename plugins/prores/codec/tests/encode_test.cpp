// Our encoder: FFmpeg decodes every frame silently, frames keep the budget,
// quality next to prores_ks at the same size; alpha exact both ways; its
// large buffers stay off the heap.
#include <gtest/gtest.h>
#include <prores/prores.h>

#include <vorlan/testsupport/run_program.h>
#include <vorlan/testsupport/temp_dir.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "ffmpeg_peer.h"
#include "vorlan/testsupport/address_space_room.h"

namespace prores::test {
namespace {

// On success the frame is trimmed to the coded size. On failure it keeps the whole budget-sized
// buffer, so result must be checked before the bytes are used.
struct Encoded {
  Bytes frame;
  int result = 0;
};

// Encodes one picture into a buffer of exactly the budgeted size, so the encoder has no spare room
// to spill into. The planes are taken by non-const reference because view() hands out writable
// pointers.
Encoded encode(PrEncoderHandle* e, uint32_t codec, Planes& p, int interlace = 0, bool alpha = false) {
  int32_t budget = 0;
  prFrameSizeBudget(codec, alpha, p.width, p.height, &budget, nullptr);
  Encoded out;
  // The filler is not zero, so a byte that the encoder counts in its size but never writes does
  // not pass for zero padding.
  out.frame.assign(size_t(budget), 0xCD);
  PrEncodeRequest req{codec, interlace, uint8_t(alpha)};
  PrPlanarImage v = p.view();
  int32_t size = 0;
  uint8_t opaque = 0;
  out.result = prEncoderEncodePlanar(e, &req, &v, out.frame.data(), budget, &size, &opaque);
  if (out.result == 0) out.frame.resize(size_t(size));
  return out;
}

// Luma counts four times as much as either chroma plane: 42, 36 and 36 dB give (168 + 36 + 36) / 6
// = 40 dB.
double meanPsnr(const Planes& a, const Planes& b) { return (4 * psnr(a, b, 0) + psnr(a, b, 1) + psnr(a, b, 2)) / 6; }

// codec selects our profile and ffProfile the matching prores_ks one, so a row has to keep the two
// in step.
struct EncodeCase {
  const char* name;
  uint32_t codec;
  int ffProfile;
  int width, height;
  const char* source;
  int interlace;
  double minPsnr;  // against the source
};

class EncodeChecked : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeChecked, FfmpegDecodesWithinBudget) {
  const EncodeCase& c = GetParam();
  // Our encoder is given the profile as a four-character code, so the chroma format comes from
  // that code rather than from the FFmpeg number.
  const int chroma = prIsProfile422(c.codec) ? 2 : 3;
  Planes source = content(c.source, c.width, c.height, chroma);
  PrEncoderHandle* e = prEncoderCreate(2, nullptr);
  const Encoded ours = encode(e, c.codec, source, c.interlace);
  prEncoderDestroy(e);
  ASSERT_EQ(ours.result, 0);
  int32_t budget = 0;
  prFrameSizeBudget(c.codec, 0, c.width, c.height, &budget, nullptr);
  // The budget is worked out again here, apart from the one inside encode(), because encode()
  // returns only the trimmed frame.
  EXPECT_LE(ours.frame.size(), size_t(budget));
  EXPECT_EQ(ours.frame.size() % 16, 0u);
  const FfDecode dec = ffmpegDecode(ours.frame);
  ASSERT_EQ(dec.result, 0) << dec.errors;
  // FFmpeg can log an error and still return a picture, so a result of 0 alone does not prove a
  // silent decode.
  EXPECT_EQ(dec.errors, "");
  const double ourPsnr = meanPsnr(dec.planes, source);
  EXPECT_GE(ourPsnr, c.minPsnr);
  // prores_ks on the same picture, for the record.
  FfEncoder* ks = ffmpegEncoderOpen("prores_ks", c.ffProfile, c.width, c.height, chroma, false, 1, 16,
                                    c.interlace == 1, c.interlace == 2);
  // From here on the numbers are only printed. A change in prores_ks's quality or size cannot fail
  // this test, though a failure to open or run it throws.
  const Bytes ksFrame = ffmpegEncode(ks, source);
  ffmpegEncoderClose(ks);
  const double ksPsnr = meanPsnr(ffmpegDecode(ksFrame).planes, source);
  std::printf("[ encode ] %-22s ours %8zu bytes %6.2f dB | prores_ks %8zu bytes %6.2f dB | budget %d\n", c.name,
              ours.frame.size(), ourPsnr, ksFrame.size(), ksPsnr, budget);
  // ffmpegEncodeBatch() opens its encoder as progressive, so an interlaced row would not be
  // compared like for like.
  if (std::string(c.source) != "noise" && c.interlace == 0) {
    // prores_ks steered to our size (one calibration step).
    const int mbs = ((c.width + 15) / 16) * ((c.height + 15) / 16);
    // Bits per macroblock at our size, capped at 8192. A 720x486 picture has 45 * 31 = 1395
    // macroblocks, so a frame of 174375 bytes asks for 1000 bits each.
    int bitsPerMb = int(std::min<size_t>(8192, ours.frame.size() * 8 / size_t(mbs)));
    Bytes steered = ffmpegEncodeBatch("prores_ks", c.ffProfile, {source}, 1, bitsPerMb).front();
    // The request is scaled by how far the first attempt missed: if 1000 bits gave a frame 25%
    // larger than ours, the second attempt asks for 800.
    bitsPerMb = int(std::min<double>(8192, double(bitsPerMb) * double(ours.frame.size()) / double(steered.size())));
    steered = ffmpegEncodeBatch("prores_ks", c.ffProfile, {source}, 1, bitsPerMb).front();
    std::printf("[ encode ] %-22s prores_ks at our size: %8zu bytes %6.2f dB\n", c.name, steered.size(),
                meanPsnr(ffmpegDecode(steered).planes, source));
  }
}

const EncodeCase kEncodeCases[] = {
    {"proxy_testsrc", kPrApco, 0, 720, 486, "testsrc2", 0, 30},
    {"lt_bars", kPrApcs, 1, 720, 486, "smptehdbars", 0, 35},
    {"standard_mandel", kPrApcn, 2, 720, 486, "mandelbrot", 0, 35},
    {"hq_testsrc_1080", kPrApch, 3, 1920, 1080, "testsrc2", 0, 45},
    {"hq_noise_1080", kPrApch, 3, 1920, 1080, "noise", 0, 12},
    {"hq_mandel_tff", kPrApch, 3, 720, 486, "mandelbrot", 1, 40},
    {"hq_odd_bff", kPrApch, 3, 1918, 487, "testsrc2", 2, 40},
    {"4444_testsrc", kPrAp4h, 4, 100, 36, "testsrc2", 0, 40},
    {"4444xq_noise", kPrAp4x, 5, 720, 486, "noise", 0, 12},
    {"4444_mandel_bff", kPrAp4h, 4, 720, 486, "mandelbrot", 2, 40},
    // Heights of 32k + 1: both fields code (height + 31) / 32 macroblock rows.
    {"lt_tff_1918x33", kPrApcs, 1, 1918, 33, "testsrc2", 1, 35},
    {"hq_bff_65", kPrApch, 3, 64, 65, "mandelbrot", 2, 40},
    {"hq_tff_97", kPrApch, 3, 64, 97, "testsrc2", 1, 40},
    {"4444_tff_33", kPrAp4h, 4, 64, 33, "testsrc2", 1, 40},
    {"4444_bff_97", kPrAp4h, 4, 64, 97, "mandelbrot", 2, 40},
};
INSTANTIATE_TEST_SUITE_P(Profiles, EncodeChecked, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The ffmpeg command line reads a file of our frames, every profile, with
// errors fatal, and says nothing.
TEST(Encoder, FfmpegCommandLineDecodesSilently) {
  vorlan::test::TempDir dir("prores-cli");
  PrEncoderHandle* e = prEncoderCreate(2, nullptr);
  // One encoder serves all these profiles and both scan types in turn, so state left over from one
  // setting would show up in the next file.
  const uint32_t codecs[] = {kPrApco, kPrApcs, kPrApcn, kPrApch, kPrAp4h, kPrAp4x};
  for (uint32_t codec : codecs) {
    for (int interlace : {0, 2}) {
      const int chroma = prIsProfile422(codec) ? 2 : 3;
      Planes p = content("testsrc2", 720, 486, chroma);
      std::vector<Bytes> frames;
      // Two frames per file make the demuxer step from one packet to the next, which a single
      // frame would not test.
      for (int i = 0; i < 2; ++i) frames.push_back(encode(e, codec, p, interlace).frame);
      char name[64];
      std::snprintf(name, sizeof name, "f%08x_%d.mov", codec, interlace);
      const auto file = dir / name;
      writeMov(file, frames, 720, 486, codec, interlace != 0);
      // With -xerror and explode a damaged frame changes the exit status, and with -v error
      // whatever reaches stderr is an error message. Both are checked, since FFmpeg may report
      // something and still exit with 0. The null muxer discards the pictures after decoding.
      const auto r = vorlan::test::runProgram(
          "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-err_detect", "explode", "-i", file.string(),
                              "-f", "null", "-"});
      EXPECT_EQ(r.rawStatus, 0) << r.err;
      EXPECT_EQ(r.err, "") << codec;
    }
  }
  prEncoderDestroy(e);
}

// A coder's large buffers (a picture's coefficients, the workers' scratch
// and the slices' codings) are pages of their own rather than the heap's, so
// that coders made one after another on other threads leave none of theirs
// resident in the heap's arenas.
TEST(Encoder, KeepsItsLargeBuffersOffTheHeap) {
  Planes p(1920, 1080, 2, false);
  // The sum takes in blocks inside the arenas (uordblks) and blocks that malloc itself maps
  // (hblkhd). Without the second term a large malloc would go unnoticed, as glibc serves big
  // requests by mapping them.
  auto heapBytes = [] {
    const struct mallinfo2 m = mallinfo2();
    return int64_t(m.uordblks + m.hblkhd);
  };
  // Taken after the planes exist, so the test's own picture is not counted.
  const int64_t before = heapBytes();
  PrEncoderHandle* e = prEncoderCreate(4, nullptr);
  // Each returned frame is a temporary that is freed at the end of its statement, so what remains
  // on the heap belongs to the encoder.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(encode(e, kPrApcs, p).result, 0);
  // Measured while the encoder is still alive; after prEncoderDestroy() there would be nothing
  // left to see.
  const int64_t held = heapBytes() - before;
  prEncoderDestroy(e);
  // The picture has 4147200 samples, so even one byte of coefficient storage per sample on the
  // heap would go past this limit of 1 MiB.
  EXPECT_LT(held, int64_t(1) << 20);
}

// Tiny and odd geometries: partial macroblocks at both edges, one-row fields.
TEST(Encoder, TinyPicturesRoundTripThroughFfmpeg) {
  struct Size {
    int w, h, interlace;
    uint32_t codec;
  };
  PrEncoderHandle* e = prEncoderCreate(2, nullptr);
  // A 17-wide picture has a second macroblock with a single real column. 16x2 interlaced leaves
  // one row per field, and 33x5 splits into fields of 3 and 2 rows.
  for (const Size z : {Size{1, 1, 0, kPrApch}, Size{17, 3, 0, kPrAp4h}, Size{16, 2, 1, kPrApcn}, Size{33, 5, 2, kPrAp4x},
                       Size{130, 1, 0, kPrApco}}) {
    const int chroma = prIsProfile422(z.codec) ? 2 : 3;
    Planes p(z.w, z.h, chroma, false);
    // The ramp stays between 200 and 799, inside the 10-bit range, and varies along the row so
    // that misplaced samples lower the luma PSNR.
    for (size_t i = 0; i < p.y.size(); ++i) p.y[i] = uint16_t(200 + (i * 7) % 600);
    std::fill(p.cb.begin(), p.cb.end(), 400);
    std::fill(p.cr.begin(), p.cr.end(), 600);
    const Encoded out = encode(e, z.codec, p, z.interlace);
    ASSERT_EQ(out.result, 0) << z.w << "x" << z.h;
    const FfDecode dec = ffmpegDecode(out.frame);
    ASSERT_EQ(dec.result, 0) << z.w << "x" << z.h << " " << dec.errors;
    EXPECT_EQ(dec.errors, "");
    // Only luma is measured, against the source, so this limit covers the loss of our encoder.
    EXPECT_GE(psnr(dec.planes, p, 0), 35.0) << z.w << "x" << z.h;
    PrDecoderHandle* d = prDecoderCreate(1, nullptr);
    Planes back;
    EXPECT_EQ(ourDecode(d, out.frame, &back, chroma, false), int(out.frame.size()));
    // Here the reference is FFmpeg's decode of the same bytes, not the source. Coding loss cancels
    // out, which is why the limit can be much higher than the one above.
    EXPECT_GE(psnr(back, dec.planes, 0), 60.0) << z.w << "x" << z.h;
    prDecoderDestroy(d);
  }
  prEncoderDestroy(e);
}

// A coder that runs out of memory while its row jobs code a picture (the
// slice codings outgrow what the last picture took) fails that picture with
// an error, never ends the process, and codes the next one once memory is
// there again. Run in a child process under an address-space limit; the
// child's exit code says how it went (0: as it should).
int encodeWithTooLittleMemory() {
  PrEncoderHandle* e = prEncoderCreate(4, nullptr);
  Planes flat(1920, 1080, 2, false);
  for (auto* v : {&flat.y, &flat.cb, &flat.cr}) std::fill(v->begin(), v->end(), 512);
  Planes noise = flat;
  std::mt19937 rng(4);
  for (auto* v : {&noise.y, &noise.cb, &noise.cr})
    for (auto& x : *v) x = uint16_t(64 + rng() % 877);
  int32_t budget = 0;
  prFrameSizeBudget(kPrApch, 0, 1920, 1080, &budget, nullptr);
  std::vector<uint8_t> out(static_cast<size_t>(budget));
  const PrEncodeRequest request{kPrApch, 0, 0};
  int32_t size = 0;
  PrPlanarImage view = flat.view();
  if (prEncoderEncodePlanar(e, &request, &view, out.data(), budget, &size, nullptr) != 0) return 3;
  view = noise.view();
  int starved = 0;
  {
    // Room for a few more pages than the coder holds now.
    const vorlan::test::AddressSpaceRoom room(rlim_t(4) << 20);
    if (!room.set()) return 4;
    starved = prEncoderEncodePlanar(e, &request, &view, out.data(), budget, &size, nullptr);
  }
  const int again = prEncoderEncodePlanar(e, &request, &view, out.data(), budget, &size, nullptr);
  prEncoderDestroy(e);
  return starved < 0 && again == 0 ? 0 : 5;
}

TEST(Encoder, OutOfMemoryInsideItsJobsFailsThePicture) {
  EXPECT_EXIT(_exit(encodeWithTooLittleMemory()), ::testing::ExitedWithCode(0), "");
}

// Checks bytes at fixed offsets: a 4-byte frame size, the icpf tag, the frame header from byte 8,
// and the picture header right after it at 8 + 148 = 156. A change of the header size therefore
// moves the offsets from 156 onwards.
TEST(Encoder, FrameAndPictureHeaderFields) {
  PrEncoderHandle* e = prEncoderCreate(2, nullptr);
  Planes p(1920, 1080, 2, false);
  std::fill(p.y.begin(), p.y.end(), 512);
  std::fill(p.cb.begin(), p.cb.end(), 512);
  std::fill(p.cr.begin(), p.cr.end(), 512);
  const Encoded out = encode(e, kPrApch, p);
  prEncoderDestroy(e);
  ASSERT_EQ(out.result, 0);
  const Bytes& f = out.frame;
  EXPECT_EQ(Bytes(f.begin() + 4, f.begin() + 8), Bytes({'i', 'c', 'p', 'f'}));
  EXPECT_EQ((f[8] << 8) | f[9], 148);  // header size
  EXPECT_EQ(f[11], 0);                  // version 0: 4:2:2 without alpha
  EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 16), Bytes({'r', 'v', 'k', '0'}));
  EXPECT_EQ(f[20], 0x80);               // 4:2:2, progressive
  EXPECT_EQ(f[24], 1);                  // matrix code 2 becomes BT.709 at 1080 lines
  EXPECT_EQ(f[27], 3);                  // both matrices present
  EXPECT_EQ(f[156], 0x40);              // picture header size 8
  // The slice count: 1080 lines round up to 68 macroblock rows, and 120 macroblocks per row in
  // slices of 8 make 15 slices.
  EXPECT_EQ((f[161] << 8) | f[162], 68 * 15);
  // The high four bits hold the log2 of the slice width, 3 for the 8 macroblocks counted above.
  EXPECT_EQ(f[163], 0x30);
}

TEST(Encoder, RefusesBadArguments) {
  PrEncoderHandle* e = prEncoderCreate(1, nullptr);
  Planes p(64, 32, 2, false);
  PrPlanarImage v = p.view();
  PrEncodeRequest req{kPrApch, 0, 0};
  std::vector<uint8_t> out(100);
  // The output has room for only 100 bytes and both result pointers are null; the call must come
  // back with an error code.
  EXPECT_EQ(prEncoderEncodePlanar(e, &req, &v, out.data(), int32_t(out.size()), nullptr, nullptr), kPrBadArgument);
  int32_t v32 = 3;
  EXPECT_EQ(prEncoderSetOption(e, prFourCC('f', 'a', 's', 'p'), 4, &v32), kPrOk);
  v32 = 4;
  EXPECT_EQ(prEncoderSetOption(e, prFourCC('f', 'a', 's', 'p'), 4, &v32), kPrBadArgument);
  // v32 still holds the refused value 4, so this result also shows that the size is checked before
  // the value.
  EXPECT_EQ(prEncoderSetOption(e, prFourCC('f', 'a', 's', 'p'), 2, &v32), kPrBadOptionSize);
  EXPECT_EQ(prEncoderSetOption(e, prFourCC('x', 'x', 'x', 'x'), 4, &v32), kPrUnknownOption);
  prEncoderDestroy(e);
}

// In the two rows that give a target, the budget is the target plus an eighth: 917504 * 9 / 8 =
// 1032192, and 189326 * 9 / 8 = 212991.75, which becomes 212992.
TEST(Encoder, FrameSizeBudgetsAndBitRate) {
  int32_t budget = 0, target = 0;
  prFrameSizeBudget(kPrApch, 0, 1920, 1080, &budget, &target);
  EXPECT_EQ(budget, 1032192);
  EXPECT_EQ(target, 917504);
  prFrameSizeBudget(kPrApco, 0, 1920, 1080, &budget, &target);
  EXPECT_EQ(budget, 212992);
  EXPECT_EQ(target, 189326);
  EXPECT_EQ(prFrameSizeBase(kPrAp4h, 1920 * 1080, kPrV210), 1032192);
  // ap4x at 2160p60 overflows 32 bits: clamped, never negative.
  prFrameSizeBudget(kPrAp4x, 0, 3840, 2160, &budget, nullptr);
  EXPECT_EQ(prBitRate(budget, 60, 1), 2147483647);
  // This product is 206438400, well inside 32 bits, so it comes back exact and not clamped.
  EXPECT_EQ(prBitRate(1032192, 25, 1), 1032192 * 8 * 25);
  // A zero denominator of the frame rate gives 0 instead of a division by zero.
  EXPECT_EQ(prBitRate(1032192, 25, 0), 0);
}

// 4444 with alpha: FFmpeg decodes our 16-bit alpha to exactly our samples
// shifted to 10 bits; we decode FFmpeg's 8- and 16-bit alpha exactly.
struct AlphaCase {
  int interlace, height;
};
class AlphaExact : public ::testing::TestWithParam<AlphaCase> {};

TEST_P(AlphaExact, AgainstFfmpegBothWays) {
  const int interlace = GetParam().interlace, height = GetParam().height;
  Planes source = content("mandelbrot", 200, height, 3);
  source.a.resize(source.y.size());
  for (size_t i = 0; i < source.a.size(); ++i) source.a[i] = uint16_t((source.y[i] * 64) & 0xFFC0);
  for (size_t i = 0; i < 200; ++i) source.a[i] = 65535;
  PrEncoderHandle* e = prEncoderCreate(2, nullptr);
  const Encoded ours = encode(e, kPrAp4h, source, interlace, true);
  prEncoderDestroy(e);
  ASSERT_EQ(ours.result, 0);
  const FfDecode dec = ffmpegDecode(ours.frame);
  ASSERT_EQ(dec.result, 0) << dec.errors;
  ASSERT_EQ(dec.planes.a.size(), source.a.size());
  for (size_t i = 0; i < source.a.size(); ++i) ASSERT_EQ(dec.planes.a[i], source.a[i] >> 6) << i;

  PrDecoderHandle* d = prDecoderCreate(2, nullptr);
  for (int bits : {8, 16}) {
    FfEncoder* ks = ffmpegEncoderOpen("prores_ks", 4, 200, height, 3, true, 1, bits, interlace == 1, interlace == 2);
    const Bytes frame = ffmpegEncode(ks, source);
    ffmpegEncoderClose(ks);
    const FfDecode ref = ffmpegDecode(frame);
    ASSERT_EQ(ref.result, 0);
    Planes back;
    ASSERT_GT(ourDecode(d, frame, &back, 3, true), 0);
    for (size_t i = 0; i < back.a.size(); ++i) {
      const int v = back.a[i];
      const int expected = bits == 16 ? v >> 6 : ((v / 257) << 2) | ((v / 257) >> 6);
      ASSERT_EQ(ref.planes.a[i], expected) << "bits " << bits << " sample " << i;
    }
  }
  prDecoderDestroy(d);
}
INSTANTIATE_TEST_SUITE_P(FieldOrders, AlphaExact,
                         ::testing::Values(AlphaCase{0, 40}, AlphaCase{1, 40}, AlphaCase{2, 40}, AlphaCase{1, 33},
                                           AlphaCase{2, 33}, AlphaCase{2, 65}));

}  // namespace
}  // namespace prores::test
