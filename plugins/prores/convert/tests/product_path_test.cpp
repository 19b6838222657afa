// The codec as the plug-ins drive it: prDecoderDecode into the engine's
// layouts (v210, r210) and prEncoderEncode from them (v210, r210, b64a), at
// full HD and at odd sizes, against FFmpeg's prores decoder and encoder.
#include <gtest/gtest.h>
#include <prores/prores.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ffmpeg_peer.h"
#include "vorlan/testsupport/fixtures.h"

namespace prores::test {
namespace {

// Only the top byte is cast before its shift: a byte of 128 or more promoted to int and shifted by
// 24 would reach the sign bit, while shifts of 8 and 16 always fit.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void putLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// v210 rows of 10-bit 4:2:2 planes and back: six pixels in four words.
constexpr int kV210Slots[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Packs each group of six pixels as twelve 10-bit fields in the order Cb Y Cr Y, three fields to a
// little-endian word at bits 0, 10 and 20. The stride must hold 16 bytes for every group begun, so
// a width of 1917 needs 320 groups or 5120 bytes; whatever lies beyond the last group stays zero.
Bytes toV210(const Planes& p, int32_t stride) {
  Bytes out(size_t(stride) * p.height, 0);
  const int cw = p.chromaWidth();
  for (int y = 0; y < p.height; ++y)
    for (int g = 0; 6 * g < p.width; ++g) {
      uint32_t f[12];
      for (int k = 0; k < 3; ++k) {
        // The three pairs of a group start at pixels x, x + 2 and x + 4, and indexes past the row
        // repeat its last sample. At width 70 the last group starts at pixel 66: its third pair
        // asks for pixels 70 and 71 and chroma 35, and gets pixel 69 twice and chroma 34. Without
        // the limits the reads would run into the next row or past the plane.
        const int x = 6 * g + 2 * k, c = std::min(x / 2, cw - 1);
        f[4 * k + 0] = p.cb[size_t(y) * cw + c];
        f[4 * k + 1] = p.y[size_t(y) * p.width + std::min(x, p.width - 1)];
        f[4 * k + 2] = p.cr[size_t(y) * cw + c];
        f[4 * k + 3] = p.y[size_t(y) * p.width + std::min(x + 1, p.width - 1)];
      }
      for (int w = 0; w < 4; ++w)
        putLe32(&out[size_t(y) * stride + 16 * g + 4 * w],
                f[kV210Slots[3 * w]] | f[kV210Slots[3 * w + 1]] << 10 | f[kV210Slots[3 * w + 2]] << 20);
    }
  return out;
}
// The inverse of toV210: it visits only pixels inside the width, so the padding of a partial last
// group never reaches the planes that are compared.
Planes fromV210(const Bytes& rows, int32_t stride, int width, int height) {
  Planes p(width, height, 2, false, 10);
  const int cw = p.chromaWidth();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* group = rows.data() + size_t(y) * stride + 16 * (x / 6);
      // The shift binds tighter than the mask, so the field is moved down first and then cut to 10
      // bits. Field 7, for example, is in word 2 at bits 10 to 19.
      auto field = [&](int f) { return uint16_t(le32(group + 4 * (f / 3)) >> (10 * (f % 3)) & 1023); };
      const int i = x % 6;
      p.y[size_t(y) * width + x] = field(2 * i + 1);
      // A chroma pair belongs to two pixels and is taken at the even one, from the fields on
      // either side of its luma: pixel 2 of a group has Y in field 5, Cb in 4 and Cr in 6.
      if (i % 2 == 0) {
        p.cb[size_t(y) * cw + x / 2] = field(2 * i);
        p.cr[size_t(y) * cw + x / 2] = field(2 * i + 2);
      }
    }
  return p;
}

struct Size {
  int width, height;
};

// prEncoderEncode of one picture into a frame of the profile's budget;
// empty when it fails.
Bytes encodeLayout(uint32_t codec, uint8_t alpha, const PrImageBuffer& image, int interlace = 0) {
  int32_t budget = 0;
  prFrameSizeBudget(codec, alpha, image.width, image.height, &budget, nullptr);
  // The encoder writes into a buffer of the full budget and reports the bytes used in size; the
  // resize below cuts the frame to that length. A negative result gives an empty frame, which is
  // why callers check for empty before they go on.
  Bytes frame(static_cast<size_t>(budget));
  int32_t size = 0;
  PrEncoderHandle* e = prEncoderCreate(2, nullptr);
  const PrEncodeRequest request{codec, interlace, alpha};
  const int result = prEncoderEncode(e, &request, &image, frame.data(), budget, &size, nullptr);
  prEncoderDestroy(e);
  frame.resize(result < 0 ? 0 : size_t(size));
  return frame;
}
// The second size is odd both ways: 1917 is 6 * 319 + 3, so the last v210 group is half full and
// the last chroma sample serves a single pixel. Neither height is a multiple of 16, so both sizes
// end in a partial row of macroblocks.
const Size kSizes[] = {{1920, 1080}, {1917, 1079}};

// FFmpeg's HQ frames decoded into v210 rows: the planes FFmpeg decodes, to
// within the two inverse transforms' difference.
TEST(ProductPath, DecodeIntoV210MatchesFfmpeg) {
  for (const Size s : kSizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const Planes source = content("testsrc", s.width, s.height, 2);
    FfEncoder* enc = ffmpegEncoderOpen("prores_ks", 3, s.width, s.height, 2, false, 1);
    const Bytes frame = ffmpegEncode(enc, source);
    ffmpegEncoderClose(enc);
    const FfDecode ref = ffmpegDecode(frame);
    ASSERT_EQ(ref.result, 0) << ref.errors;
    const int32_t stride = prRowBytes(s.width, kPrV210, 0);
    // The fill makes pixels the decoder fails to write stand out: an untouched word reads back as
    // the codes 421, 361 and 602, which the comparison with FFmpeg's planes would show.
    Bytes rows(size_t(stride) * s.height, 0xA5);
    PrImageBuffer image{rows.data(), stride, kPrV210, s.width, s.height};
    PrDecoderHandle* d = prDecoderCreate(2, nullptr);
    // On success the decoder returns the number of bytes of the frame, so equality checks both
    // that it worked and that it took the whole frame.
    ASSERT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &image, 0, 1), int(frame.size()));
    prDecoderDestroy(d);
    const Planes ours = fromV210(rows, stride, s.width, s.height);
    for (int p = 0; p < 3; ++p) {
      // The two limits catch different errors: the first bounds the worst single sample, the
      // second the error over the whole plane, so a small offset on every sample can pass one and
      // still fail the other.
      EXPECT_LE(maxDifference(ours, ref.planes, p), 2) << "plane " << p;
      EXPECT_GE(psnr(ours, ref.planes, p), 68.0) << "plane " << p;
    }
  }
}

// v210 pictures coded by prEncoderEncode: FFmpeg decodes them silently,
// close to the source; the planar entry point codes the same frame.
TEST(ProductPath, EncodeFromV210DecodesInFfmpeg) {
  for (const Size s : kSizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    const Planes source = content("testsrc", s.width, s.height, 2);
    const int32_t stride = prRowBytes(s.width, kPrV210, 0);
    const Bytes rows = toV210(source, stride);
    const Bytes frame =
        encodeLayout(kPrApch, 0, {const_cast<uint8_t*>(rows.data()), stride, kPrV210, s.width, s.height});
    ASSERT_FALSE(frame.empty());
    int32_t budget = 0;
    prFrameSizeBudget(kPrApch, 0, s.width, s.height, &budget, nullptr);
    Bytes planar(static_cast<size_t>(budget));
    int32_t planarSize = 0;
    // The view points into this copy's planes, so the copy has to outlive the planar encode below.
    Planes copy = source;
    const PrPlanarImage view = copy.view();
    PrEncoderHandle* e = prEncoderCreate(2, nullptr);
    const PrEncodeRequest request{kPrApch, 0, 0};
    ASSERT_GE(prEncoderEncodePlanar(e, &request, &view, planar.data(), budget, &planarSize, nullptr), 0);
    prEncoderDestroy(e);
    // The buffer was allocated at the full budget; it must be cut to the coded size before the
    // sizes and bytes of the two frames can be compared.
    planar.resize(size_t(planarSize));
    std::printf("[ product ] v210 %dx%d: %zu bytes, planar %d bytes\n", s.width, s.height, frame.size(), planarSize);
    // The same frame but for the source code the layout records (byte 25).
    ASSERT_EQ(frame.size(), planar.size());
    // The upper four bits of byte 25 are the source code, 2 for v210. Copying the byte into the
    // planar frame afterwards lets one comparison cover all the remaining bytes.
    EXPECT_EQ(frame[25] >> 4, 2);
    planar[25] = frame[25];
    EXPECT_TRUE(frame == planar);
    const FfDecode ff = ffmpegDecode(frame);
    ASSERT_EQ(ff.result, 0) << ff.errors;
    // FFmpeg can return a picture and still log complaints about the stream, so the messages are
    // checked apart from the result.
    EXPECT_EQ(ff.errors, "");
    for (int p = 0; p < 3; ++p) EXPECT_GE(psnr(ff.planes, source, p), 45.0) << "plane " << p;
  }
}

// Interlaced frames through the layout entry points, both field orders and
// odd sizes: prores_ks frames decoded into v210 rows give FFmpeg's planes,
// and v210 pictures coded interlaced decode in FFmpeg close to the source.
struct FieldCase {
  // interlace is 1 for top field first and 2 for bottom field first; it is passed unchanged to the
  // encoder and compared with the field in the frame header.
  int width, height, interlace;
};
class InterlacedV210 : public ::testing::TestWithParam<FieldCase> {};

TEST_P(InterlacedV210, BothWaysAgainstFfmpeg) {
  const FieldCase c = GetParam();
  const Planes source = content("testsrc", c.width, c.height, 2);
  const int32_t stride = prRowBytes(c.width, kPrV210, 0);
  FfEncoder* enc = ffmpegEncoderOpen("prores_ks", 3, c.width, c.height, 2, false, 1, 16, c.interlace == 1,
                                     c.interlace == 2);
  const Bytes ks = ffmpegEncode(enc, source);
  ffmpegEncoderClose(enc);
  const FfDecode ref = ffmpegDecode(ks);
  ASSERT_EQ(ref.result, 0) << ref.errors;
  Bytes rows(size_t(stride) * c.height, 0xA5);
  PrImageBuffer image{rows.data(), stride, kPrV210, c.width, c.height};
  // One decoder serves both halves of the test, so the second decode also runs on a handle that
  // has already decoded another frame. It is destroyed only after that.
  PrDecoderHandle* d = prDecoderCreate(2, nullptr);
  ASSERT_EQ(prDecoderDecode(d, ks.data(), int32_t(ks.size()), &image, 0, 1), int(ks.size()));
  const Planes ours = fromV210(rows, stride, c.width, c.height);
  for (int p = 0; p < 3; ++p) {
    EXPECT_LE(maxDifference(ours, ref.planes, p), 2) << "decode plane " << p;
    EXPECT_GE(psnr(ours, ref.planes, p), 68.0) << "decode plane " << p;
  }

  const Bytes src = toV210(source, stride);
  const Bytes frame =
      encodeLayout(kPrApch, 0, {const_cast<uint8_t*>(src.data()), stride, kPrV210, c.width, c.height}, c.interlace);
  ASSERT_FALSE(frame.empty());
  // Bits 2 and 3 of byte 20 hold the interlace mode: a byte of 0xC8 shifted by two is 50, whose
  // low two bits give 2, bottom field first.
  EXPECT_EQ((frame[20] >> 2) & 3, c.interlace);
  const FfDecode ff = ffmpegDecode(frame);
  ASSERT_EQ(ff.result, 0) << ff.errors;
  EXPECT_EQ(ff.errors, "");
  for (int p = 0; p < 3; ++p) {
    std::printf("[ product ] v210 %dx%d interlace %d plane %d: ffmpeg %.2f dB\n", c.width, c.height, c.interlace, p,
                psnr(ff.planes, source, p));
    EXPECT_GE(psnr(ff.planes, source, p), 40.0) << "encode plane " << p;
  }
  Bytes back(size_t(stride) * c.height, 0x5A);
  PrImageBuffer backImage{back.data(), stride, kPrV210, c.width, c.height};
  ASSERT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &backImage, 0, 1), int(frame.size()));
  prDecoderDestroy(d);
  const Planes again = fromV210(back, stride, c.width, c.height);
  // The reference is FFmpeg's decode of the same frame, not the source. The loss from coding is
  // then in both pictures, and the tight limit of 2 measures the decoders alone.
  for (int p = 0; p < 3; ++p) EXPECT_LE(maxDifference(again, ff.planes, p), 2) << "round trip plane " << p;
}
// The small sizes aim at uneven fields: 33 rows split into 17 and 16, 34 rows into 17 and 17, so a
// field runs one row past a macroblock. Widths 721 and 70 leave one and four pixels in the last
// v210 group.
INSTANTIATE_TEST_SUITE_P(Sizes, InterlacedV210,
                         ::testing::Values(FieldCase{720, 486, 2}, FieldCase{1920, 1080, 1}, FieldCase{1917, 1079, 1},
                                           FieldCase{1917, 1079, 2}, FieldCase{721, 487, 2}, FieldCase{70, 33, 1},
                                           FieldCase{70, 33, 2}, FieldCase{70, 34, 2}),
                         [](const auto& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores. The suffix is needed because 1917x1079 and 70x33 appear
                           // in both field orders.
                           const FieldCase& c = info.param;
                           return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  (c.interlace == 1 ? "_tff" : "_bff");
                         });

// A one-row picture has no second field: coding it interlaced is refused
// with the documented status, progressive it codes and decodes.
TEST(ProductPath, OneRowPictures) {
  const Planes source = content("testsrc", 64, 2, 2);
  Planes row(64, 1, 2, false, 10);
  // Only the first row of the two-row picture is kept: 64 luma samples and 32 of each chroma
  // plane.
  std::copy_n(source.y.begin(), 64, row.y.begin());
  std::copy_n(source.cb.begin(), 32, row.cb.begin());
  std::copy_n(source.cr.begin(), 32, row.cr.begin());
  const int32_t stride = prRowBytes(64, kPrV210, 0);
  const Bytes rows = toV210(row, stride);
  // PrImageBuffer describes pictures to read as well as pictures to write, so its data pointer is
  // not const and the constant rows need the cast.
  const PrImageBuffer image{const_cast<uint8_t*>(rows.data()), stride, kPrV210, 64, 1};
  int32_t budget = 0;
  prFrameSizeBudget(kPrApch, 0, 64, 1, &budget, nullptr);
  Bytes scratch(static_cast<size_t>(budget));
  int32_t size = 0;
  PrEncoderHandle* e = prEncoderCreate(1, nullptr);
  // The same image and codec must code with interlace 0 below, which ties the refusal to the field
  // mode and not to the size or the layout.
  for (const int32_t interlace : {1, 2}) {
    const PrEncodeRequest request{kPrApch, interlace, 0};
    EXPECT_EQ(prEncoderEncode(e, &request, &image, scratch.data(), budget, &size, nullptr), kPrBadArgument);
  }
  prEncoderDestroy(e);
  const Bytes frame = encodeLayout(kPrApch, 0, image);
  ASSERT_FALSE(frame.empty());
  const FfDecode ff = ffmpegDecode(frame);
  ASSERT_EQ(ff.result, 0) << ff.errors;
  EXPECT_GE(psnr(ff.planes, row, 0), 40.0);
}

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// The upper half is widened before its shift, since a value of 0x8000 or more moved up by 16 would
// overflow an int.
uint32_t be32(const uint8_t* p) { return uint32_t(be16(p)) << 16 | be16(p + 2); }

// An RGB picture FFmpeg writes in a raw format (rgba64be, r210).
Bytes rawPicture(const std::string& name, int width, int height, const std::vector<std::string>& output) {
  // The output options go last because FFmpeg applies them to the output file that follows. The
  // file name holds only the given name and the size, so the two callers pass different names for
  // their formats.
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc=s=" + std::to_string(width) + "x" + std::to_string(height), "-frames:v", "1"};
  args.insert(args.end(), output.begin(), output.end());
  return readBytes(vorlan::test::fixture({name + "_" + std::to_string(width) + "x" + std::to_string(height) + ".raw", args}));
}

// The planes our own planar decode gives, next to FFmpeg's decode of the
// same frame: the two decoders agree to within the transforms' difference.
void expectDecodersAgree(const Bytes& frame, int chroma, bool alpha) {
  const FfDecode ff = ffmpegDecode(frame);
  // A failed ASSERT leaves only this function, which must return void for that reason; the calling
  // test carries on with its own checks.
  ASSERT_EQ(ff.result, 0) << ff.errors;
  EXPECT_EQ(ff.errors, "");
  PrDecoderHandle* d = prDecoderCreate(2, nullptr);
  Planes ours;
  ASSERT_GT(ourDecode(d, frame, &ours, chroma, alpha), 0);
  prDecoderDestroy(d);
  // Only the three colour planes are compared here; the alpha test checks its fourth plane itself.
  for (int p = 0; p < 3; ++p) EXPECT_LE(maxDifference(ours, ff.planes, p), 2) << "plane " << p;
}

const Size kFullSizes[] = {{1920, 1080}, {721, 487}};

// b64a pictures with alpha over the whole 16-bit range coded as 4444 (12-bit
// colour): FFmpeg decodes the alpha to exactly ours shifted to 10 bits and
// the colour as we do; our decode back into b64a returns the alpha exactly.
TEST(ProductPath, B64aWithFullRangeAlpha) {
  for (const Size s : kFullSizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    Bytes rows = rawPicture("prproduct_rgba64be", s.width, s.height, {"-pix_fmt", "rgba64be", "-f", "rawvideo"});
    ASSERT_EQ(rows.size(), size_t(8) * s.width * s.height);
    uint32_t seed = 12345;
    std::vector<uint16_t> alpha(size_t(s.width) * s.height);
    for (size_t i = 0; i < alpha.size(); ++i) {
      // A linear congruential generator with a fixed seed gives the same alpha on every run. Bits
      // 12 to 27 are used because the lowest bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      alpha[i] = uint16_t(seed >> 12);
      uint8_t* px = &rows[8 * i];  // R G B A into A R G B
      // The colour moves from bytes 0-5 to bytes 2-7, which overlap, so it goes through a
      // temporary; a direct memcpy would be undefined. FFmpeg's own alpha in bytes 6-7 is
      // overwritten, and the generated one goes in front, high byte first.
      uint8_t rgb[6];
      std::memcpy(rgb, px, 6);
      std::memcpy(px + 2, rgb, 6);
      px[0] = uint8_t(alpha[i] >> 8);
      px[1] = uint8_t(alpha[i]);
    }
    const Bytes frame = encodeLayout(kPrAp4h, 1, {rows.data(), 8 * s.width, kPrB64a, s.width, s.height});
    ASSERT_FALSE(frame.empty());
    const int size = int(frame.size());
    std::printf("[ product ] b64a+alpha %dx%d: %d bytes\n", s.width, s.height, size);
    expectDecodersAgree(frame, 3, true);
    const FfDecode ff = ffmpegDecode(frame);
    ASSERT_EQ(ff.planes.a.size(), alpha.size());
    // The shift drops the low six bits without rounding: 40000 becomes 625, and 65535 becomes
    // 1023.
    for (size_t i = 0; i < alpha.size(); ++i) ASSERT_EQ(ff.planes.a[i], alpha[i] >> 6) << i;

    // The decoder writes whole macroblocks: rows as wide as it asks.
    const int32_t backStride = std::max(8 * s.width, prRowBytes(s.width, kPrB64a, 0));
    Bytes back(size_t(backStride) * s.height, 0);
    PrImageBuffer out{back.data(), backStride, kPrB64a, s.width, s.height};
    PrDecoderHandle* d = prDecoderCreate(2, nullptr);
    ASSERT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &out, 0, 0), size);
    prDecoderDestroy(d);
    double sq = 0;
    for (size_t i = 0; i < alpha.size(); ++i) {
      // The decoded rows may be padded to backStride, so the pixel is found by row and column,
      // while the source rows are packed and are indexed by 8 * i.
      const uint8_t* px = &back[(i / s.width) * backStride + 8 * (i % s.width)];
      ASSERT_EQ(be16(px), alpha[i]) << i;
      // Word 0 is the alpha, already compared exactly; only the three colour words count towards
      // the error.
      for (int k = 1; k < 4; ++k) {
        const double e = double(be16(px + 2 * k)) - be16(&rows[8 * i + 2 * k]);
        sq += e * e;
      }
    }
    // The mean runs over three components a pixel with a peak of 65535, so 40 dB allows a root
    // mean square error of one hundredth of the peak, about 655. Identical pictures give infinity,
    // which passes.
    const double db = 10 * std::log10(65535.0 * 65535.0 / (sq / (3.0 * alpha.size())));
    std::printf("[ product ] b64a round trip: %.2f dB\n", db);
    EXPECT_GE(db, 40.0);
  }
}

// prores_ks 4444 frames with 16-bit alpha over the whole range, progressive
// and in both field orders, decoded into b64a: the alpha words FFmpeg
// decodes (at 10 bits) are ours shifted.
TEST(ProductPath, FfmpegAlphaDecodedIntoB64a) {
  for (const Size s : kFullSizes) for (const int field : {0, 1, 2}) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " field " + std::to_string(field));
    Planes source = content("testsrc", s.width, s.height, 3);
    source.a.resize(source.y.size());
    uint32_t seed = 99;
    for (auto& a : source.a) {
      seed = seed * 1103515245u + 12345u;
      a = uint16_t(seed >> 12);
    }
    FfEncoder* enc = ffmpegEncoderOpen("prores_ks", 4, s.width, s.height, 3, true, 1, 16, field == 1, field == 2);
    const Bytes frame = ffmpegEncode(enc, source);
    ffmpegEncoderClose(enc);
    const FfDecode ff = ffmpegDecode(frame);
    ASSERT_EQ(ff.result, 0) << ff.errors;
    // Confirms that FFmpeg really coded the frame in the wanted field order; otherwise the
    // interlaced cases could pass on progressive frames.
    ASSERT_EQ((frame[20] >> 2) & 3, field);
    const int32_t stride = std::max(8 * s.width, prRowBytes(s.width, kPrB64a, 0));
    Bytes rows(size_t(stride) * s.height, 0);
    PrImageBuffer image{rows.data(), stride, kPrB64a, s.width, s.height};
    PrDecoderHandle* d = prDecoderCreate(2, nullptr);
    ASSERT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &image, 0, 0), int(frame.size()));
    prDecoderDestroy(d);
    ASSERT_EQ(ff.planes.a.size(), size_t(s.width) * s.height);
    // Rows are addressed by stride on our side and by width in FFmpeg's plane, and our 16-bit
    // alpha is cut to 10 bits before the two must be equal.
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        ASSERT_EQ(be16(&rows[size_t(y) * stride + 8 * x]) >> 6, ff.planes.a[size_t(y) * s.width + x]) << x << "," << y;
  }
}

// r210 pictures coded as 4444 and decoded back into r210.
TEST(ProductPath, R210RoundTripAgreesWithFfmpeg) {
  for (const Size s : kFullSizes) {
    SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
    // r210 rows are padded to a multiple of 64 pixels of 4 bytes: width 721 takes 12 blocks or
    // 3072 bytes, width 1920 exactly 30 or 7680. The size check below confirms that FFmpeg's file
    // has this stride.
    const int32_t stride = (s.width + 63) / 64 * 256;
    const Bytes rows = rawPicture("prproduct_r210", s.width, s.height, {"-c:v", "r210", "-f", "rawvideo"});
    ASSERT_EQ(rows.size(), size_t(stride) * s.height);
    const Bytes frame =
        encodeLayout(kPrAp4h, 0, {const_cast<uint8_t*>(rows.data()), stride, kPrR210, s.width, s.height});
    ASSERT_FALSE(frame.empty());
    const int size = int(frame.size());
    expectDecodersAgree(frame, 3, false);
    Bytes back(rows.size(), 0);
    PrImageBuffer out{back.data(), stride, kPrR210, s.width, s.height};
    PrDecoderHandle* d = prDecoderCreate(2, nullptr);
    ASSERT_EQ(prDecoderDecode(d, frame.data(), int32_t(frame.size()), &out, 0, 1), size);
    prDecoderDestroy(d);
    double sq = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const uint32_t a = be32(&back[size_t(y) * stride + 4 * x]), b = be32(&rows[size_t(y) * stride + 4 * x]);
        // Steps through the three 10-bit components at bits 0, 10 and 20; the top two bits of the
        // word are padding and do not count.
        for (int sh = 0; sh < 30; sh += 10) {
          const double e = double(a >> sh & 1023) - double(b >> sh & 1023);
          sq += e * e;
        }
      }
    const double db = 10 * std::log10(1023.0 * 1023.0 / (sq / (3.0 * s.width * s.height)));
    std::printf("[ product ] r210 round trip %dx%d: %.2f dB\n", s.width, s.height, db);
    EXPECT_GE(db, 40.0);
  }
}

}  // namespace
}  // namespace prores::test
