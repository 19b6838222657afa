// The filters next to FFmpeg on the same input: the scale filter against
// swscale's bilinear scaler, the LUT against lut3d, the levels against
// astats and the processor's tone against the sine source.
#include <gtest/gtest.h>
#include <trv/pixel_format.h>
#include <trv/property_payloads.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "chain_test_support.h"
#include "vorlan/filters/engine_filters.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace vorlan::filters::test {
namespace {

namespace prop = trv::prop;

// A file that cannot be opened gives an empty vector, not an error; the size checks in the tests
// are what catch it.
Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed run is
// reported and the test goes on to its own size checks. -nostdin keeps the program from waiting
// for input, and -y lets it overwrite a file that exists.
std::string ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-hide_banner", "-nostdin", "-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = vorlan::test::runProgram("/usr/bin/ffmpeg", all);
  EXPECT_EQ(r.rawStatus, 0) << r.err;
  return r.err;
}

// One frame through a filter; the sink's copy of what came out.
Bytes through(TRVFilter* filter, const Bytes& picture, int32_t stride) {
  Sink* sink = new Sink;
  filter->append(sink);
  TRVSample* s = makeSample(picture, stride);
  EXPECT_EQ(filter->process(s), kStatusOk);
  s->release();
  // Copied out before the sink is released, since the frames die with it.
  Bytes out = sink->frames.empty() ? Bytes() : sink->frames[0].video;
  // This is the caller's reference: the filter passed in is used up and must not be touched after
  // the call.
  filter->release();
  sink->release();
  return out;
}

// Runs over the length of a, so b must be at least as long. Equal buffers would divide by zero and
// give 99 instead. If every byte is off by one, the mean square error is 1 and the result 48.1 dB;
// the 35 dB asked for below allows an RMS error of about 4.5 code values.
double psnr8(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

TEST(FfmpegPeers, ScaleAgreesWithSwscaleBilinear) {
  const int sw = 320, sh = 180, tw = 192, th = 108;
  const Bytes source = readFile(vorlan::test::fixture(
      {"filters_scale_src.uyvy", {"-f", "lavfi", "-i", "gradients=s=320x180:seed=5", "-frames:v", "1", "-pix_fmt",
                                  "uyvy422", "-f", "rawvideo"}}));
  ASSERT_EQ(source.size(), size_t(sw) * sh * 2);
  TRVFilter* scale = nullptr;
  createScaleFilter(&scale, sw, sh, sw, sh, kPixelFormatYuv8, 0);
  // The filter is created with equal input and output sizes; this record alone sets the target,
  // 0.6 of the source on both axes.
  send(scale, prop::OutputSize{kPropOutputSize, tw, th, 0});
  const Bytes ours = through(scale, source, sw * 2);
  ASSERT_EQ(ours.size(), size_t(trv::rowBytes(tw, kPixelFormatYuv8)) * th);
  SwsContext* s = sws_getContext(sw, sh, AV_PIX_FMT_UYVY422, tw, th, AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
  Bytes theirs(size_t(tw) * 2 * th);
  const uint8_t* src[4] = {source.data()};
  const int srcStride[4] = {sw * 2};
  uint8_t* dst[4] = {theirs.data()};
  const int dstStride[4] = {tw * 2};
  sws_scale(s, src, srcStride, 0, sh, dst, dstStride);
  sws_freeContext(s);
  Bytes oursPacked;
  for (int y = 0; y < th; ++y) {
    // Our rows are rowBytes long and may end in padding, while swscale was told to write rows of
    // exactly tw x 2 bytes. Only the picture bytes are kept, or the padding would count as error
    // and shift the rows against each other.
    const auto row = ours.begin() + ptrdiff_t(trv::rowBytes(tw, kPixelFormatYuv8)) * y;
    oursPacked.insert(oursPacked.end(), row, row + tw * 2);
  }
  EXPECT_GE(psnr8(oursPacked, theirs), 35.0);
}

// A gamma cube through our filter on 16-bit RGB and through lut3d on rgb48le;
// its domain keywords after the size line are read as keywords, not entries.
TEST(FfmpegPeers, LutAgreesWithLut3d) {
  vorlan::test::TempDir dir("lutpeer");
  const int n = 17, w = 64, h = 36;
  std::ostringstream cube;
  cube << "TITLE \"gamma\"\nLUT_3D_SIZE " << n << "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  // Red runs fastest, as the cube format demands. Each channel has its own curve (power 0.8, power
  // 1.2, inverted), so swapped channels or a wrong axis order could not pass.
  for (int b = 0; b < n; ++b)
    for (int g = 0; g < n; ++g)
      for (int r = 0; r < n; ++r)
        cube << std::pow(r / 16.0, 0.8) << " " << std::pow(g / 16.0, 1.2) << " " << 1 - b / 16.0 << "\n";
  const auto cubePath = dir / "gamma.cube";
  std::ofstream(cubePath) << cube.str();
  const auto source = vorlan::test::fixture({"filters_lut_src.rgb48", {"-f", "lavfi", "-i", "testsrc2=s=64x36",
                                                                       "-frames:v", "1", "-pix_fmt", "rgb48le", "-f", "rawvideo"}});
  const auto theirsPath = dir / "theirs.rgb48";
  ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", "64x36", "-i", source.string(), "-vf",
          "lut3d=file=" + cubePath.string() + ":interp=trilinear", "-pix_fmt", "rgb48le", "-f", "rawvideo",
          theirsPath.string()});
  const Bytes rgb = readFile(source), theirs = readFile(theirsPath);
  ASSERT_EQ(rgb.size(), size_t(w) * h * 6);
  ASSERT_EQ(theirs.size(), rgb.size());
  Bytes argb(size_t(w) * h * 8);
  for (int i = 0; i < w * h; ++i) {
    // rgb48le has 6 bytes per pixel and the filter's format 8, with alpha in front. Alpha is set
    // to full and the three colour words are copied unchanged, low byte first.
    argb[8 * i] = argb[8 * i + 1] = 0xFF;
    std::copy_n(&rgb[6 * i], 6, &argb[8 * i + 2]);
  }
  TRVFilter* lut = nullptr;
  createLutFilter(&lut);
  // The payload carries only a pointer, so the string must outlive the send; a temporary inside
  // the call expression would be harder to keep right.
  const std::wstring path = cubePath.wstring();
  ASSERT_EQ(send(lut, prop::LutPath{.value = path.c_str()}), kStatusOk);
  send(lut, prop::PixelFormat{.value = kPixelFormatRgb16});
  send(lut, prop::FrameGeometry{kPropFrameGeometry, w, h, 0});
  const Bytes ours = through(lut, argb, w * 8);
  ASSERT_EQ(ours.size(), argb.size());
  int worst = 0;
  for (int i = 0; i < w * h; ++i)
    for (int k = 0; k < 3; ++k) {
      // Puts the little-endian words together again. Green of pixel 1 (i = 1, k = 1) is at bytes
      // 12 and 13 in ours, past the alpha, and at 8 and 9 in theirs.
      const int a = ours[8 * i + 2 + 2 * k] | ours[8 * i + 3 + 2 * k] << 8;
      const int b = theirs[6 * i + 2 * k] | theirs[6 * i + 2 * k + 1] << 8;
      worst = std::max(worst, std::abs(a - b));
    }
  EXPECT_LE(worst, 2);  // trilinear interpolation in float, truncated here, rounded there
}

// Per-frame levels of a two-channel 16-bit signal against astats with a
// reset every frame.
TEST(FfmpegPeers, LevelsAgreeWithAstats) {
  // 1920 samples at 48 kHz last 40 ms, so four frames fill the 0.16 s of the fixture: 1920 x 4 x 4
  // bytes = 30720.
  const int frame = 1920, frames = 4;
  const auto pcm = vorlan::test::fixture(
      {"filters_levels.s16", {"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*440*t)|0.1*sin(2*PI*1000*t)+0.05*sin(2*PI*77*t):s=48000:d=0.16",
                              "-f", "s16le", "-c:a", "pcm_s16le"}});
  const Bytes audio = readFile(pcm);
  ASSERT_EQ(audio.size(), size_t(frame) * frames * 4);
  vorlan::test::TempDir dir("levels");
  const auto stats = dir / "stats.txt";
  // asetnsamples cuts the signal into the same 1920-sample frames that the loop below feeds to the
  // filter, and reset=1 restarts the statistics at each one. Without both, the two lists would not
  // describe the same stretches.
  ffmpeg({"-f", "s16le", "-ar", "48000", "-ac", "2", "-i", pcm.string(), "-af",
          "asetnsamples=n=1920:p=0,astats=metadata=1:reset=1,ametadata=mode=print:file=" + stats.string(), "-f",
          "null", "-"});
  std::ifstream in(stats);
  std::vector<double> peaks[2], rmss[2];
  // The digit keeps per-channel lines and drops the overall ones. Channels count from 1 there, so
  // lavfi.astats.1.Peak_level=-6.02 goes to peaks[0].
  const std::regex line(R"(lavfi\.astats\.(\d)\.(Peak_level|RMS_level)=(-?[0-9.]+))");
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    const int c = std::stoi(m[1]) - 1;
    (m[2] == "Peak_level" ? peaks : rmss)[c].push_back(std::stod(m[3]));
  }
  ASSERT_EQ(peaks[0].size(), size_t(frames));
  TRVFilter* levels = nullptr;
  createAudioLevels(&levels, 2, 2);
  Sink* sink = new Sink;
  levels->append(sink);
  for (int f = 0; f < frames; ++f) {
    TRVSample* s = makeSample({}, 0, Bytes(audio.begin() + f * frame * 4, audio.begin() + (f + 1) * frame * 4), 4);
    ASSERT_EQ(levels->process(s), kStatusOk);
    for (int c = 0; c < 2; ++c) {
      // Levels are read from the sample that went in, after process has run. They are decibels
      // shifted up by 60: the half-scale sine, about -6.02 dBFS, reads about 53.98.
      EXPECT_NEAR(s->getAudio()->getPeakLevel(c) - 60, peaks[c][f], 0.01) << f << " " << c;
      EXPECT_NEAR(s->getAudio()->getRmsLevel(c) - 60, rmss[c][f], 0.01) << f << " " << c;
    }
    s->release();
  }
  levels->release();
  sink->release();
}

// A route to 1000 gives FFmpeg's 1 kHz sine at one tenth of full scale: the
// same wave, -20 dBFS peak and -23 dBFS RMS.
TEST(FfmpegPeers, ToneAgreesWithSine) {
  const int samples = 4800;
  TRVFilter* processor = nullptr;
  createAudioProcessor(&processor, 2, 2, 1, 1);
  Sink* sink = new Sink;
  processor->append(sink);
  send(processor, prop::AudioRoute{kPropAudioRoute, 0, 1000, 0});
  // Silent input, so whatever wave comes out was made by the processor.
  TRVSample* s = makeSample({}, 0, Bytes(samples * 2, 0), 2);
  ASSERT_EQ(processor->process(s), kStatusOk);
  s->release();
  const Bytes ours = sink->frames.at(0).audio;
  ASSERT_EQ(ours.size(), size_t(samples) * 2);
  const Bytes theirs = readFile(vorlan::test::fixture(
      {"filters_sine.s16", {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=0.1", "-f", "s16le"}}));
  ASSERT_GE(theirs.size(), ours.size());
  double dot = 0, aa = 0, bb = 0, peak = 0;
  for (int i = 0; i < samples; ++i) {
    const double a = int16_t(ours[2 * i] | ours[2 * i + 1] << 8), b = int16_t(theirs[2 * i] | theirs[2 * i + 1] << 8);
    // dot / sqrt(aa x bb) is 1 for waves of the same shape and phase whatever their gain, so it
    // says nothing about loudness. Peak and RMS check that separately: one tenth of full scale is
    // -20 dB, and a sine's RMS lies 3.01 dB below its peak.
    dot += a * b, aa += a * a, bb += b * b, peak = std::max(peak, std::abs(a));
  }
  EXPECT_GE(dot / std::sqrt(aa * bb), 0.9999);
  EXPECT_NEAR(20 * std::log10(peak / 32768), -20.0, 0.1);
  EXPECT_NEAR(20 * std::log10(std::sqrt(aa / samples) / 32768), -23.0, 0.1);
  processor->release();
  sink->release();
}

}  // namespace
}  // namespace vorlan::filters::test
