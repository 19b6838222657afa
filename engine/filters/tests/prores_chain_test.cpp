// The engine filters between the real ProRes decoder and encoder plug-ins:
// decode to v210, convert to 2vuy, scale, apply a LUT, convert back and
// encode; FFmpeg decodes the result next to its own scale of the source.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <trv/identifiers.h>
#include <trv/lib.h>
#include <trv/pixel_format.h>
#include <trv/property_payloads.h>

#include "chain_test_support.h"
#include "ffmpeg_peer.h"
#include "vorlan/core/lib_loader.h"
#include "vorlan/filters/engine_filters.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::filters::test {
namespace {

namespace prop = trv::prop;
constexpr int kSourceW = 128, kSourceH = 72, kTargetW = 96, kTargetH = 96;

std::filesystem::path source() {
  return vorlan::test::fixture({"filters_chain_src.mov",
                                {"-f", "lavfi", "-i", "gradients=s=128x72:seed=3", "-frames:v", "1", "-c:v",
                                 "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}});
}

TEST(ProResChain, ConvertScaleAndLutBetweenDecoderAndEncoder) {
  TRVLibLoader* loader = nullptr;
  ASSERT_EQ(vorlan::core::createLibLoader(&loader, PRORES_PLUGIN_FOLDER, nullptr, nullptr), kStatusOk);
  TRVFilter *decoder = nullptr, *toYuv8 = nullptr, *scale = nullptr, *lut = nullptr, *toV210 = nullptr,
            *encoder = nullptr;
  ASSERT_EQ(loader->createDecoder(&decoder, kCodecProRes, kPixelFormatYuv10), kStatusOk);
  ASSERT_EQ(loader->createEncoder(&encoder, kCodecProRes), kStatusOk);
  ASSERT_EQ(createCscFilter(&toYuv8, kPixelFormatYuv10, kPixelFormatYuv8), kStatusOk);
  ASSERT_EQ(createScaleFilter(&scale, kSourceW, kSourceH, kSourceW, kSourceH, kPixelFormatYuv8, 0), kStatusOk);
  ASSERT_EQ(createLutFilter(&lut), kStatusOk);
  ASSERT_EQ(createCscFilter(&toV210, kPixelFormatYuv8, kPixelFormatYuv10), kStatusOk);
  Sink* sink = new Sink;
  // The chain's tail is configured first, as the core does.
  vorlan::test::TempDir dir("lutchain");
  std::string cube = "TITLE \"identity\"\nLUT_3D_SIZE 17\n";
  for (int b = 0; b < 17; ++b)
    for (int g = 0; g < 17; ++g)
      for (int r = 0; r < 17; ++r) cube += std::to_string(r / 16.0) + " " + std::to_string(g / 16.0) + " " + std::to_string(b / 16.0) + "\n";
  std::ofstream(dir / "id.cube") << cube;
  const std::wstring cubePath = (dir / "id.cube").wstring();
  encoder->append(sink);
  send(encoder, prop::PixelFormat{.value = kPixelFormatYuv10});
  send(encoder, prop::FrameGeometry{kPropFrameGeometry, kTargetW, kTargetH, 0});
  send(encoder, prop::CodecQuality{kPropCodecQuality, 3, 0, 0});
  send(encoder, prop::FrameRate{kPropFrameRate, 25, 1});
  send(toV210, prop::FrameGeometry{kPropFrameGeometry, kTargetW, kTargetH, 0});
  ASSERT_EQ(send(lut, prop::LutPath{.value = cubePath.c_str()}), kStatusOk);
  send(lut, prop::PixelFormat{.value = kPixelFormatYuv8});
  send(lut, prop::FrameGeometry{kPropFrameGeometry, kTargetW, kTargetH, 0});
  for (TRVFilter* f : {toYuv8, scale, lut, toV210, encoder}) decoder->append(f);
  // The output size reaches the scale filter and, as geometry, the stages behind it.
  ASSERT_EQ(send(decoder, prop::OutputSize{kPropOutputSize, kTargetW, kTargetH, 0}), kStatusOk);
  send(decoder, prop::FrameGeometry{kPropFrameGeometry, kSourceW, kSourceH, 0});

  const Bytes frame = prores::test::readBytes(vorlan::test::fixture(
      {"filters_chain_src.prores", {"-i", source().string(), "-map", "0:v", "-c:v", "copy", "-f", "data"}}));
  TRVSample* sample = makeSample(frame, 1);
  ASSERT_EQ(decoder->process(sample), kStatusOk);
  sample->release();
  ASSERT_EQ(decoder->endOfStream(1, 0), kStatusOk);
  ASSERT_EQ(sink->frames.size(), 1u);
  ASSERT_EQ(sink->ends.size(), 1u);
  EXPECT_EQ(sink->ends[0], std::make_pair(1, 0));

  // FFmpeg decodes our frame: 96x96, the 128x72 picture letterboxed to 96x54
  // with 21 black rows above and below.
  const prores::test::FfDecode ours = prores::test::ffmpegDecode(sink->frames[0].video);
  ASSERT_EQ(ours.result, 0) << ours.errors;
  ASSERT_EQ(ours.planes.width, kTargetW);
  ASSERT_EQ(ours.planes.height, kTargetH);
  for (int y : {0, 20, 75, 95}) EXPECT_NEAR(ours.planes.y[size_t(y) * kTargetW + 40], 64, 4) << y;
  const Bytes reference = prores::test::readBytes(vorlan::test::fixture(
      {"filters_chain_ref.yuv",
       {"-i", source().string(), "-vf", "scale=96:54:flags=bilinear", "-pix_fmt", "yuv422p10le", "-f", "rawvideo"}}));
  ASSERT_GE(reference.size(), size_t(96) * 54 * 2);
  double squares = 0;
  for (int y = 0; y < 54; ++y) {
    for (int x = 0; x < 96; ++x) {
      const int theirs = reference[2 * (size_t(y) * 96 + x)] | reference[2 * (size_t(y) * 96 + x) + 1] << 8;
      const int d = int(ours.planes.y[size_t(y + 21) * kTargetW + x]) - theirs;
      squares += double(d) * d;
    }
  }
  const double psnr = squares == 0 ? 99 : 10 * std::log10(1023.0 * 1023.0 * 96 * 54 / squares);
  EXPECT_GE(psnr, 35.0);  // 8-bit working layout, bilinear positions that differ from swscale's

  for (TRVFilter* f : {decoder, toYuv8, scale, lut, toV210, encoder}) f->release();
  EXPECT_EQ(sink->release(), 0);
  loader->release();
}

}  // namespace
}  // namespace vorlan::filters::test
