// The JPEG 2000 decoder against FFmpeg: reversible codestreams of FFmpeg's
// two encoders give FFmpeg's own pictures, irreversible ones come close, and
// codestreams the picture cannot hold are refused without a stray write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include <trv/identifiers.h>
#include <trv/logger.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/status.h>

#include "codecworkers/worker_threads.h"
#include "codestream_walk.h"
#include "frame_decode.h"
#include "j2k_decoder.h"
#include "j2k_testing.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace trv::codecs::test {
namespace {

std::vector<std::string> native(const std::string& pixFmt, bool reversible) {
  return {"-c:v", "jpeg2000", "-pix_fmt", pixFmt, "-pred", reversible ? "1" : "0"};
}

size_t tightRow(int32_t width, int32_t format) {
  return format == kPixelFormatYuv10 ? size_t((width + 47) / 48) * 128 : size_t(width) * 2;
}

double psnr8(const Bytes& picture, int32_t stride, const Bytes& reference, size_t rowBytes) {
  double error = 0;
  size_t count = 0;
  for (size_t row = 0; row * rowBytes < reference.size(); ++row)
    for (size_t x = 0; x < rowBytes; ++x, ++count) {
      const double d = double(picture[row * stride + x]) - double(reference[row * rowBytes + x]);
      error += d * d;
    }
  return error == 0 ? 200.0 : 10.0 * std::log10(255.0 * 255.0 * double(count) / error);
}

struct Case {
  std::string name;
  vorlan::test::FixtureRecipe recipe;
  int32_t format;
  bool reversible;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case> kCases = {
    {"OpenJpeg8Mov", testPattern("j2kdec_opj8.mov", "176x144", 3, openJpeg("yuv422p")), kPixelFormatYuv8, true},
    {"OpenJpeg10Mxf", testPattern("j2kdec_opj10.mxf", "176x144", 3, openJpeg("yuv422p10le")), kPixelFormatYuv10, true},
    {"OpenJpeg8RawJ2k", testPattern("j2kdec_opj8.j2k", "176x144", 1, openJpeg("yuv422p")), kPixelFormatYuv8, true},
    {"Native8Mxf", testPattern("j2kdec_native8.mxf", "176x144", 3, native("yuv422p", true)), kPixelFormatYuv8, true},
    {"Native8InV210", testPattern("j2kdec_native8.mov", "176x144", 3, native("yuv422p", true)), kPixelFormatYuv10, true},
    {"Native8Irreversible", testPattern("j2kdec_native8_97.mov", "176x144", 3, native("yuv422p", false)),
     kPixelFormatYuv8, false},
};

class J2KDecoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(J2KDecoderTest, GivesFFmpegsPictures) {
  const Case& c = GetParam();
  const auto file = vorlan::test::fixture(c.recipe);
  const Demuxed stream = demux(file);
  ASSERT_FALSE(stream.packets.empty());
  Decoded run = decode(stream.packets, stream.width, stream.height, 0, c.format);
  const auto reference = ffmpegPictures(file, stream, c.format == kPixelFormatYuv10);
  ASSERT_EQ(run.sink->pictures.size(), reference.size());
  const size_t tight = tightRow(stream.width, c.format);
  for (size_t i = 0; i < reference.size(); ++i) {
    EXPECT_EQ(run.statuses[i], kStatusOk);
    EXPECT_EQ(run.end, kStatusOk);
    const auto& picture = run.sink->pictures[i];
    EXPECT_EQ(picture.frameNumber, int32_t(i));
    if (c.reversible)
      EXPECT_TRUE(sameRows(picture.bytes, picture.stride, reference[i], tight)) << "picture " << i;
    else
      EXPECT_GE(psnr8(picture.bytes, picture.stride, reference[i], tight), 70.0) << "picture " << i;
  }
  run.sink->release();
}

INSTANTIATE_TEST_SUITE_P(Codestreams, J2KDecoderTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// The PSNR of a v210 picture's samples against the reference's, over the
// 2 x width samples of each row that the picture holds.
double psnr10(const Bytes& picture, int32_t stride, const Bytes& reference, int32_t width) {
  const size_t rowBytes = tightRow(width, kPixelFormatYuv10);
  const auto sample = [](const uint8_t* row, size_t k) {
    const uint8_t* w = row + 4 * (k / 3);
    const uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
    return double((word >> (10 * (k % 3))) & 0x3FF);
  };
  double error = 0;
  size_t count = 0;
  for (size_t row = 0; (row + 1) * rowBytes <= reference.size(); ++row)
    for (size_t k = 0; k < 2 * size_t(width); ++k, ++count) {
      const double d = sample(&picture[row * stride], k) - sample(&reference[row * rowBytes], k);
      error += d * d;
    }
  return error == 0 ? 200.0 : 10.0 * std::log10(1023.0 * 1023.0 * double(count) / error);
}

// The codestream's own components decide how they are read, whatever the
// file's descriptor (and so the chain's pixel format) says: FFmpeg's
// encoder codes R G B when asked for 10-bit 4:2:2 and writes a 10-bit-or-
// more 4:2:2 descriptor for it, and FFmpeg's default codes 4:2:0. Full-size
// R G B comes out as video-range Y Cb Cr, full-size sYCC and 4:2:0 chroma
// as 4:2:2, all close to FFmpeg's own conversion of its decode (softened
// content, as the two chroma filters differ on hard edges; 4:4:4 into v210,
// whose reference FFmpeg's own bilinear scaler makes).
TEST(J2KDecoderSiz, CodestreamLayoutsIntoThe422Formats) {
  const std::vector<std::string> soft = {"-vf", "gblur=sigma=1.5"};
  const auto recipe = [&](const std::string& file, std::vector<std::string> codec) {
    codec.insert(codec.begin(), soft.begin(), soft.end());
    return testPattern(file, "176x144", 2, codec);
  };
  const struct {
    const char* name;
    vorlan::test::FixtureRecipe recipe;
    int32_t format;
  } cases[] = {
      {"native asked for yuv422p10le (rgb48le)", recipe("j2kdec_siz_native_422p10.mxf", native("yuv422p10le", true)),
       kPixelFormatYuv10},
      {"native rgb24", recipe("j2kdec_siz_native_rgb24.mxf", native("rgb24", true)), kPixelFormatYuv8},
      {"OpenJPEG rgb24", recipe("j2kdec_siz_opj_rgb24.mxf", openJpeg("rgb24")), kPixelFormatYuv8},
      {"native default (yuv420p)", recipe("j2kdec_siz_native_default.mxf", {"-c:v", "jpeg2000"}), kPixelFormatYuv8},
      {"OpenJPEG yuv420p", recipe("j2kdec_siz_opj_420.mxf", openJpeg("yuv420p")), kPixelFormatYuv10},
      {"OpenJPEG gbrp10le", recipe("j2kdec_siz_opj_rgb10.mov", openJpeg("gbrp10le")), kPixelFormatYuv8},
      {"OpenJPEG yuv444p (sYCC)", recipe("j2kdec_siz_opj_444.mov", openJpeg("yuv444p")), kPixelFormatYuv10},
      {"OpenJPEG yuv444p10le (sYCC)", recipe("j2kdec_siz_opj_444p10.mxf", openJpeg("yuv444p10le")), kPixelFormatYuv10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = vorlan::test::fixture(c.recipe);
    const Demuxed stream = demux(file);
    ASSERT_EQ(stream.packets.size(), 2u);
    Decoded run = decode(stream.packets, stream.width, stream.height, 0, c.format);
    EXPECT_EQ(run.failures(), std::vector<TRVStatus>{});
    const bool v210 = c.format == kPixelFormatYuv10;
    const auto reference = ffmpegPictures(file, stream, v210);
    ASSERT_EQ(run.sink->pictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
      const auto& picture = run.sink->pictures[i];
      const double psnr = v210 ? psnr10(picture.bytes, picture.stride, reference[i], stream.width)
                               : psnr8(picture.bytes, picture.stride, reference[i], tightRow(stream.width, c.format));
      EXPECT_GE(psnr, 40.0) << "picture " << i;
      std::printf("%s picture %zu: %.2f dB\n", c.name, i, psnr);
    }
    run.sink->release();
  }
}

// Interlaced frames: field 1's codestream, then field 2's, into rows 0, 2,
// 4 ... and 1, 3, 5 ...
TEST(J2KDecoderFields, TwoCodestreamsFillAlternateRows) {
  const auto file = vorlan::test::fixture(testPattern("j2kdec_fields.mov", "176x72", 2, openJpeg("yuv422p")));
  const Demuxed stream = demux(file);
  ASSERT_EQ(stream.packets.size(), 2u);
  Bytes frame = stream.packets[0];
  frame.insert(frame.end(), stream.packets[1].begin(), stream.packets[1].end());
  Decoded run = decode({frame}, 176, 144, 1, kPixelFormatYuv8);
  ASSERT_EQ(run.statuses, std::vector<TRVStatus>{kStatusOk});
  ASSERT_EQ(run.end, kStatusOk);
  const auto reference = ffmpegPictures(file, stream, false);
  const auto& picture = run.sink->pictures.at(0);
  Bytes woven;
  for (int row = 0; row < 144; ++row) {
    const Bytes& field = reference[row % 2];
    woven.insert(woven.end(), field.begin() + (row / 2) * 352, field.begin() + (row / 2 + 1) * 352);
  }
  EXPECT_TRUE(sameRows(picture.bytes, picture.stride, woven, 352));
  run.sink->release();
}

// Frames the picture cannot hold: 6 (from the end of the stream, which
// passes the frame on), nothing passed on.
TEST(J2KDecoderRefusals, CodestreamsThePictureCannotHold) {
  const auto file = vorlan::test::fixture(testPattern("j2kdec_opj8.mov", "176x144", 3, openJpeg("yuv422p")));
  const Bytes good = demux(file).packets.at(0);
  const auto grey = demux(vorlan::test::fixture(testPattern("j2kdec_opjgrey.mov", "176x144", 1, openJpeg("gray"))));
  const auto fields = demux(vorlan::test::fixture(testPattern("j2kdec_fields.mov", "176x72", 2, openJpeg("yuv422p"))));
  Bytes gap = fields.packets.at(0);
  gap.push_back(0);
  gap.insert(gap.end(), fields.packets.at(1).begin(), fields.packets.at(1).end());
  struct Refusal {
    const char* name;
    Bytes frame;
    int32_t width, height, interlaced, format;
  };
  const std::vector<Refusal> refusals = {
      {"truncated", Bytes(good.begin(), good.begin() + good.size() / 2), 176, 144, 0, kPixelFormatYuv8},
      {"no end marker", Bytes(good.begin(), good.end() - 2), 176, 144, 0, kPixelFormatYuv8},
      {"larger than the frame", good, 160, 144, 0, kPixelFormatYuv8},
      {"larger than a field", good, 176, 144, 1, kPixelFormatYuv10},
      {"one component", grey.packets.at(0), 176, 144, 0, kPixelFormatYuv8},
      {"bytes between the fields", gap, 176, 144, 1, kPixelFormatYuv8},
      {"a layout not filled", good, 176, 144, 0, kPixelFormatB64a},
      {"4:2:2 into r210", good, 176, 144, 0, kPixelFormatRgb10},
  };
  for (const Refusal& r : refusals) {
    Decoded run = decode({r.frame}, r.width, r.height, r.interlaced, r.format);
    EXPECT_EQ(run.failures(), std::vector<TRVStatus>{kStatusDecodeFailed}) << r.name;
    EXPECT_TRUE(run.sink->pictures.empty()) << r.name;
    // The frame failed on a worker after its call returned: the end of the
    // stream tells the writer behind.
    EXPECT_EQ(run.sink->endStatus, kStatusDecodeFailed) << r.name;
    run.sink->release();
  }
}

// A v210 pixel's luma and chroma (Cb at even, Cr at odd pixels), 10-bit.
std::pair<uint32_t, uint32_t> v210Pixel(const uint8_t* row, int32_t x) {
  // Samples of a group of six pixels in order: Cb Y Cr Y Cb Y Cr Y Cb Y Cr Y.
  const int32_t group = x / 6, inGroup = x % 6;
  auto sample = [&](int32_t i) {
    const uint8_t* word = row + 16 * group + 4 * (i / 3);
    const uint32_t w = uint32_t(word[0]) | uint32_t(word[1]) << 8 | uint32_t(word[2]) << 16 | uint32_t(word[3]) << 24;
    return w >> (10 * (i % 3)) & 1023;
  };
  const int32_t chroma = (inGroup / 2) * 4 + (inGroup % 2 == 0 ? 0 : 2);
  return {sample(2 * inGroup + 1), sample(chroma)};
}

// A codestream narrower and shorter than the picture (FFmpeg describes a
// JPEG 2000 picture 1,000 wide as 1,008 wide in MXF): the picture's own
// pixels as FFmpeg decodes them, the columns and rows after them black.
TEST(J2KDecoderFit, ColumnsAndRowsPastTheCodestreamAreBlack) {
  const auto file = vorlan::test::fixture(testPattern("j2kdec_opj8_170.mov", "170x64", 1, openJpeg("yuv422p")));
  const Demuxed stream = demux(file);
  ASSERT_EQ(stream.width, 170);
  for (const int32_t format : {kPixelFormatYuv8, kPixelFormatYuv10}) {
    SCOPED_TRACE(format);
    const int32_t width = 180, height = 68;
    Decoded run = decode(stream.packets, width, height, 0, format);
    ASSERT_EQ(run.failures(), std::vector<TRVStatus>{});
    ASSERT_EQ(run.sink->pictures.size(), 1u);
    const auto& picture = run.sink->pictures[0];
    const auto reference = ffmpegPictures(file, stream, format == kPixelFormatYuv10);
    ASSERT_EQ(reference.size(), 1u);
    const bool v210 = format == kPixelFormatYuv10;
    const size_t referenceRow = v210 ? size_t((170 + 47) / 48 * 128) : 170 * 2;
    auto pixel = [v210](const uint8_t* row, int32_t x) {
      return v210 ? v210Pixel(row, x) : std::pair<uint32_t, uint32_t>{row[2 * x + 1], row[2 * x]};
    };
    const std::pair<uint32_t, uint32_t> black = v210 ? std::pair<uint32_t, uint32_t>{64, 512} : std::pair<uint32_t, uint32_t>{16, 128};
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = picture.bytes.data() + size_t(y) * size_t(picture.stride);
      for (int32_t x = 0; x < width; ++x) {
        if (y < 64 && x < 170) {
          ASSERT_EQ(pixel(row, x), pixel(reference[0].data() + size_t(y) * referenceRow, x)) << x << ", " << y;
        } else {
          ASSERT_EQ(pixel(row, x), black) << x << ", " << y;
        }
      }
    }
    run.sink->release();
  }
}

// RGB codestreams into the RGB layouts: r210 equal to FFmpeg's r210 encoder
// over its decode, the A R G B words (opaque alpha) equal to its decoded
// samples, 12-bit ones in the top bits (id 4), 16-bit ones whole (id 5).
TEST(J2KDecoderRgb, RgbLayoutsHoldFFmpegsSamples) {
  const struct {
    const char* name;
    const char* pixFmt;
    int32_t format;
    int bits;
  } cases[] = {{"r210", "gbrp10le", kPixelFormatRgb10, 10},
               {"argb12", "gbrp12le", kPixelFormatRgb12, 12},
               {"argb16", "gbrp16le", kPixelFormatRgb16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = vorlan::test::fixture(testPattern(std::string("j2kdec_opj_") + c.pixFmt + ".mov", "176x144", 2,
                                                  openJpeg(c.pixFmt)));
    const Demuxed stream = demux(file);
    ASSERT_EQ(stream.packets.size(), 2u);
    Decoded run = decode(stream.packets, 176, 144, 0, c.format);
    ASSERT_EQ(run.failures(), std::vector<TRVStatus>{});
    std::vector<std::string> args = {"-v", "error", "-i", file.string(), "-pix_fmt", c.pixFmt};
    if (c.format == kPixelFormatRgb10) args.insert(args.end(), {"-c:v", "r210"});
    args.insert(args.end(), {"-f", "rawvideo", "-"});
    const auto out = vorlan::test::runProgram("/usr/bin/ffmpeg", args);
    ASSERT_EQ(out.rawStatus, 0) << out.err;
    // FFmpeg's r210 rows are padded to 64 pixels.
    const size_t pixels = 176 * 144, r210Row = 192 * 4;
    const size_t frameBytes = c.format == kPixelFormatRgb10 ? r210Row * 144 : pixels * 6;
    ASSERT_EQ(out.out.size(), 2 * frameBytes);
    for (size_t i = 0; i < 2; ++i) {
      const auto& picture = run.sink->pictures.at(i);
      const auto* ff = reinterpret_cast<const uint8_t*>(out.out.data()) + i * frameBytes;
      Bytes expected;
      if (c.format == kPixelFormatRgb10) {
        for (size_t row = 0; row < 144; ++row) expected.insert(expected.end(), ff + row * r210Row, ff + row * r210Row + 176 * 4);
      } else {
        // FFmpeg's planes are G, B, R of little-endian words.
        const auto at = [&](int plane, size_t p) { return uint32_t(ff[2 * (plane * pixels + p)] | ff[2 * (plane * pixels + p) + 1] << 8); };
        for (size_t p = 0; p < pixels; ++p) {
          expected.insert(expected.end(), {0xFF, 0xFF});
          for (int plane : {2, 0, 1}) {
            const uint32_t v = at(plane, p) << (16 - c.bits);
            expected.insert(expected.end(), {uint8_t(v), uint8_t(v >> 8)});
          }
        }
      }
      EXPECT_TRUE(sameRows(picture.bytes, picture.stride, expected, c.format == kPixelFormatRgb10 ? 176 * 4 : 176 * 8))
          << "picture " << i;
    }
    run.sink->release();
  }
}

// OpenJPEG's own messages and the decoder's failure line reach the engine's logger.
TEST(J2KDecoderLogging, OpenJpegMessagesGoToTheLogger) {
  const auto file = vorlan::test::fixture(testPattern("j2kdec_opj8.mov", "176x144", 3, openJpeg("yuv422p")));
  const Bytes wrapped = demux(file).packets.at(0);
  const CodedPicture coded = findCodedPicture(wrapped.data(), wrapped.size());
  Bytes bad(wrapped.begin() + coded.start, wrapped.begin() + coded.start + coded.length);
  for (size_t i = 8; i < 12; ++i) bad[i] = 0;  // SIZ: an image width of 0
  auto* logger = new CapturingLogger;
  Decoded run = decode({bad}, 176, 144, 0, kPixelFormatYuv8, logger);
  EXPECT_EQ(run.failures(), std::vector<TRVStatus>{kStatusDecodeFailed});
  EXPECT_TRUE(logger->has(kLogError, "OpenJPEG", "SIZ"));
  EXPECT_TRUE(logger->has(kLogError, "TRVJ2KDecoder::process", "failed to decode line, frame number - 0, pitch - "));
  EXPECT_TRUE(logger->has(kLogError, "TRVJ2KDecoder::process",
                          ", undecoded left data size - " + std::to_string(bad.size()) + ", interlaced - 0, depth - 8"));
  run.sink->release();
  logger->release();
}

// Frames and end markers are decoded and passed on, an end marker without
// video unchanged behind the frames before it; samples of other types are
// swallowed.
TEST(J2KDecoderSamples, OnlyFramesAndEndMarkersAreDecoded) {
  const auto file = vorlan::test::fixture(testPattern("j2kdec_opj8.mov", "176x144", 3, openJpeg("yuv422p")));
  const Bytes frame = demux(file).packets.at(0);
  auto* decoder = new J2KDecoder;
  auto* sink = new Sink;
  decoder->append(sink);
  TRVProperty geometry = intRecord(kPropFrameGeometry, {176, 144, 0});
  decoder->setProperty(&geometry);
  const struct {
    int32_t type;
    bool video;
  } samples[] = {{kSampleFrame, true}, {10000000, true}, {kSampleEndMarker, true}, {kSampleEndMarker, false}};
  int32_t number = 0;
  for (const auto& s : samples) {
    TRVSample* sample = makeSample(s.video ? &frame : nullptr, s.type, number++);
    EXPECT_EQ(decoder->process(sample), kStatusOk) << s.type;
    sample->release();
  }
  EXPECT_EQ(decoder->endOfStream(0, 0), kStatusOk);
  EXPECT_EQ(decoder->process(nullptr), kStatusWrongPointer);
  std::vector<std::pair<int32_t, bool>> passed;
  for (const auto& p : sink->pictures) passed.push_back({p.frameNumber, !p.bytes.empty()});
  EXPECT_EQ(passed, (std::vector<std::pair<int32_t, bool>>{{0, true}, {2, true}, {3, false}}));
  decoder->release();
  sink->release();
}

// An odd width (opj_compress makes one; FFmpeg's encoders round 4:2:2 to
// an even width): every pixel as FFmpeg decodes the codestream, the last
// pixel's Cr included, in 2vuy and in v210.
TEST(J2KDecoderOddWidth, EveryPixelAsFFmpegDecodesIt) {
  const int32_t width = 175, height = 16, chroma = (width + 1) / 2;
  vorlan::test::TempDir dir("j2kdec_odd");
  std::string raw;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) raw.push_back(char(16 + (x + 3 * y) % 220));
  for (int plane = 0; plane < 2; ++plane)
    for (int32_t i = 0; i < height * chroma; ++i) raw.push_back(char(plane == 0 ? 40 + i % 180 : 220 - i % 170));
  vorlan::test::writeFile(dir / "in.raw", raw);
  const auto made = vorlan::test::runProgram(
      "/usr/bin/opj_compress", {"-i", (dir / "in.raw").string(), "-o", (dir / "odd.j2k").string(), "-F",
                                std::to_string(width) + "," + std::to_string(height) + ",3,8,u@1x1:2x1:2x1", "-n", "4"});
  ASSERT_EQ(made.rawStatus, 0) << made.err;
  const auto planes = vorlan::test::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", (dir / "odd.j2k").string(), "-pix_fmt", "yuv422p", "-f", "rawvideo", "-"});
  ASSERT_EQ(planes.rawStatus, 0) << planes.err;
  ASSERT_EQ(planes.out.size(), size_t(height) * size_t(width + 2 * chroma));
  auto ff = [&](int plane, int32_t x, int32_t y) {
    const size_t at = plane == 0 ? size_t(y) * width + x : size_t(width) * height + size_t(plane - 1) * chroma * height + size_t(y) * chroma + x;
    return uint32_t(uint8_t(planes.out[at]));
  };
  const std::string codestream = vorlan::test::readFile(dir / "odd.j2k");
  for (const int32_t format : {kPixelFormatYuv8, kPixelFormatYuv10}) {
    SCOPED_TRACE(format);
    Decoded run = decode({Bytes(codestream.begin(), codestream.end())}, width, height, 0, format);
    ASSERT_EQ(run.failures(), std::vector<TRVStatus>{});
    const auto& picture = run.sink->pictures.at(0);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* row = picture.bytes.data() + size_t(y) * size_t(picture.stride);
      for (int32_t x = 0; x < width; ++x) {
        // Luma, Cb and Cr of the pixel's pair, 8-bit.
        std::vector<uint32_t> got;
        if (format == kPixelFormatYuv10)
          got = {v210Pixel(row, x).first >> 2, v210Pixel(row, x & ~1).second >> 2, v210Pixel(row, x | 1).second >> 2};
        else
          got = {row[2 * x + 1], row[4 * (x / 2)], row[4 * (x / 2) + 2]};
        std::vector<uint32_t> want = {ff(0, x, y), ff(1, x / 2, y), ff(2, x / 2, y)};
        // v210 keeps clear of the codes SDI reserves.
        if (format == kPixelFormatYuv10)
          for (uint32_t& v : want) v = std::clamp(v, 1u, 254u);
        ASSERT_EQ(got, want) << x << ", " << y;
      }
    }
    run.sink->release();
  }
}

// A frame's OpenJPEG threads: its share of the workers among the frames in
// flight, rounded up, one each once there are as many frames as workers.
TEST(CodecWorkers, ThreadsPerFrameShareTheWorkers) {
  const struct {
    size_t workers, frames;
    int threads;
  } cases[] = {{15, 1, 15}, {15, 2, 8}, {15, 4, 4}, {15, 8, 2}, {15, 14, 2},
               {15, 15, 1}, {15, 45, 1}, {16, 4, 4}, {1, 1, 1},   {1, 3, 1}, {4, 0, 4}};
  for (const auto& c : cases)
    EXPECT_EQ(threadsPerFrame(c.workers, c.frames), c.threads) << c.workers << " workers, " << c.frames << " frames";
}

// A frame decoded on several OpenJPEG threads gives the picture of one
// thread, reversible or not, in either layout.
TEST(J2KDecoderThreads, SeveralThreadsGiveThePictureOfOne) {
  const struct {
    const char* what;
    vorlan::test::FixtureRecipe recipe;
    int32_t format;
  } cases[] = {
      {"OpenJPEG 10-bit", testPattern("j2kdec_threads_opj10.mov", "640x360", 1, openJpeg("yuv422p10le")),
       kPixelFormatYuv10},
      {"native 9/7", testPattern("j2kdec_threads_97.mov", "640x360", 1, native("yuv422p", false)), kPixelFormatYuv8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Demuxed stream = demux(vorlan::test::fixture(c.recipe));
    ASSERT_FALSE(stream.packets.empty());
    TRVSample* sample = makeSample(&stream.packets[0], kSampleFrame, 0);
    auto picture = [&](int32_t threads) {
      DecodedFrame result;
      decodeFrame({c.format, stream.width, stream.height, 0, threads, false}, sample, &result);
      EXPECT_EQ(result.status, kStatusOk) << threads << " threads";
      if (result.picture == nullptr) return Bytes();
      const auto* bytes = static_cast<const uint8_t*>(result.picture->getBuffer(0));
      return Bytes(bytes, bytes + result.picture->getSize(0));
    };
    const Bytes one = picture(1);
    ASSERT_FALSE(one.empty());
    for (const int32_t threads : {2, 3, 8}) EXPECT_TRUE(picture(threads) == one) << threads << " threads";
    sample->release();
  }
}

TEST(CodestreamWalk, EndsAtTheEndMarker) {
  const auto file = vorlan::test::fixture(testPattern("j2kdec_native8.mxf", "176x144", 3, native("yuv422p", true)));
  const Bytes wrapped = demux(file).packets.at(0);
  const CodedPicture coded = findCodedPicture(wrapped.data(), wrapped.size());
  ASSERT_NE(coded.length, 0u);
  EXPECT_EQ(coded.consumed, wrapped.size());
  const Bytes frame(wrapped.begin() + coded.start, wrapped.begin() + coded.start + coded.length);
  EXPECT_EQ(codestreamLength(frame.data(), frame.size()), frame.size());
  EXPECT_EQ(findCodedPicture(frame.data(), frame.size()).consumed, frame.size());
  Bytes twice = frame;
  twice.insert(twice.end(), frame.begin(), frame.end());
  EXPECT_EQ(codestreamLength(twice.data(), twice.size()), frame.size());
  EXPECT_EQ(codestreamLength(frame.data() + 1, frame.size() - 1), 0u);
  EXPECT_EQ(codestreamLength(frame.data(), frame.size() - 1), 0u);
}

}  // namespace
}  // namespace trv::codecs::test
