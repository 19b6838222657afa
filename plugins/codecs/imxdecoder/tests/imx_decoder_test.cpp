// The IMX decoder filter on D-10 MXF files made by ffmpeg: pictures against
// FFmpeg's decode, the announced geometry, and the frames it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/status.h>

#include "../../shared/ffvideodecoder/tests/decoder_harness.h"
#include "imx_decoder.h"
#include "mpeg2_streams.h"
#include "recording_logger.h"
#include "vorlan/testsupport/fixtures.h"

namespace trv::codecs::test {
namespace {

using Logger = vorlan::core::fakes::RecordingLogger;

struct D10Case {
  std::string name;
  std::string rate;
  std::string source;
};

vorlan::test::FixtureRecipe d10(const D10Case& c, int frames) {
  const std::string bits = c.rate + "M";
  return {c.name + ".mxf",
          {"-f", "lavfi", "-i", c.source, "-frames:v", std::to_string(frames), "-pix_fmt", "yuv422p", "-vf",
           "pad=720:608:0:32", "-c:v", "mpeg2video", "-g", "1", "-flags", "+ildct+low_delay", "-intra_vlc", "1",
           "-non_linear_quant", "1", "-dc", "10", "-top", "1", "-qmax", "12", "-b:v", bits, "-minrate", bits,
           "-maxrate", bits, "-bufsize", std::to_string(std::stoi(c.rate) * 40000), "-rc_init_occupancy",
           std::to_string(std::stoi(c.rate) * 40000), "-an", "-f", "mxf_d10"}};
}

struct FilterRun {
  std::vector<TRVStatus> statuses;
  Sink* sink = new Sink;
  Logger logger;
};

void decodeFrames(FilterRun& run, const std::vector<Bytes>& frames, int32_t type = kSampleFrame) {
  auto* decoder = new IMXDecoder;
  decoder->append(run.sink);
  TRVProperty record;
  record.setId(kPropLogger);
  record.write<TRVLogger*>(4, &run.logger);
  decoder->setProperty(&record);
  for (size_t i = 0; i < frames.size(); ++i) {
    TRVSample* sample = makeSample(&frames[i], type, int32_t(i));
    run.statuses.push_back(decoder->process(sample));
    sample->release();
  }
  decoder->release();
}

bool logged(Logger& logger, const std::string& text) {
  for (const auto& line : logger.lines())
    if (line.text.rfind(text, 0) == 0) return true;
  return false;
}

class D10 : public testing::TestWithParam<D10Case> {};

TEST_P(D10, PicturesMatchFFmpegsDecodeWithAllCodedLines) {
  const auto file = vorlan::test::fixture(d10(GetParam(), 4));
  const Demuxed stream = demux(file);
  ASSERT_EQ(stream.packets.size(), 4u);
  FilterRun run;
  decodeFrames(run, stream.packets);
  for (TRVStatus s : run.statuses) EXPECT_EQ(s, kStatusOk);
  const TRVProperty* geometry = run.sink->find(kPropFrameGeometry);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->read<int32_t>(4), 720);
  EXPECT_EQ(geometry->read<int32_t>(8), 608);
  EXPECT_EQ(geometry->read<int32_t>(12), 1);

  mpeg2test::StreamCase reference{GetParam().name, "720x608", "", 4, {}, "yuv422p"};
  const auto expected = mpeg2test::ffmpegPictures(file, reference, false);
  ASSERT_EQ(run.sink->pictures.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& picture = run.sink->pictures[i];
    EXPECT_EQ(picture.stride, rowBytes(720, kPixelFormatYuv8));
    EXPECT_EQ(picture.frameNumber, int32_t(i));
    mpeg2test::Packed ours{720, 608, {}};
    for (int32_t row = 0; row < 608; ++row)
      ours.rows.insert(ours.rows.end(), picture.bytes.begin() + long(row) * picture.stride,
                       picture.bytes.begin() + long(row) * picture.stride + 1440);
    const auto p = mpeg2test::psnrOf(ours, expected[i]);
    for (double db : p.psnr) EXPECT_GE(db, 56.0) << "picture " << i;
  }
  run.sink->release();
}

INSTANTIATE_TEST_SUITE_P(Rates, D10,
                         testing::Values(D10Case{"d10_30", "30", "testsrc2=size=720x576:rate=25"},
                                         D10Case{"d10_40", "40", "testsrc2=size=720x576:rate=25,noise=alls=12:allf=t"},
                                         D10Case{"d10_50", "50", "testsrc2=size=720x576:rate=25"}),
                         [](const testing::TestParamInfo<D10Case>& info) { return info.param.name; });

// Streams the decoder refuses, one row per case: the frames given, the
// statuses expected and the log line.
struct RefusalCase {
  std::string name;
  std::vector<TRVStatus> statuses;
  std::string line;
  size_t pictures;
};

std::vector<Bytes> framesOf(const std::string& name) {
  const std::vector<std::string> longGop = {"-g", "12", "-bf", "0", "-b:v", "20M"};
  if (name == "p_picture") {
    auto frames = mpeg2test::splitFrames(mpeg2test::readFile(
        mpeg2test::streamOf({"imx_long_gop", "720x608", "testsrc2", 3, longGop, "yuv422p"})));
    return {frames[0], frames[1]};
  }
  if (name == "chroma_420") {
    auto frames = mpeg2test::splitFrames(mpeg2test::readFile(
        mpeg2test::streamOf({"imx_420", "720x608", "testsrc2", 1, {"-g", "1"}, "yuv420p"})));
    return {frames[0]};
  }
  auto frames = mpeg2test::splitFrames(mpeg2test::readFile(
      mpeg2test::streamOf({"imx_intra", "720x608", "testsrc2", 3, {"-g", "1", "-b:v", "30M"}, "yuv422p"})));
  if (name == "another_size") {
    // A 525-line frame after the 625-line stream: its pictures cannot hold it.
    auto other = mpeg2test::splitFrames(mpeg2test::readFile(
        mpeg2test::streamOf({"imx_intra_512", "720x512", "testsrc2", 1, {"-g", "1", "-b:v", "30M"}, "yuv422p"})));
    return {frames[0], other[0], frames[1]};
  }
  if (name == "no_sequence_header_first") {
    // The second frame without its sequence header, then a whole frame.
    Bytes cut = frames[1];
    for (size_t i = 4; i + 3 < cut.size(); ++i)
      if (cut[i] == 0 && cut[i + 1] == 0 && cut[i + 2] == 1 && (cut[i + 3] == 0xB8 || cut[i + 3] == 0x00)) {
        cut.erase(cut.begin(), cut.begin() + long(i));
        break;
      }
    return {cut, frames[2]};
  }
  return {Bytes{}};
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, GiveTheirStatusAndLogLine) {
  const RefusalCase& c = GetParam();
  FilterRun run;
  decodeFrames(run, framesOf(c.name));
  EXPECT_EQ(run.statuses, c.statuses);
  EXPECT_TRUE(logged(run.logger, c.line)) << c.line;
  EXPECT_EQ(run.sink->pictures.size(), c.pictures);
  run.sink->release();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(RefusalCase{"p_picture", {0, 6}, "failed to decode sample, frame number - 1", 1},
                    RefusalCase{"chroma_420", {6}, "failed to init decoder", 0},
                    RefusalCase{"no_sequence_header_first", {6, 0}, "failed to init decoder", 1},
                    RefusalCase{"another_size", {0, 6, 0}, "failed to decode sample, frame number - 1", 2},
                    RefusalCase{"empty_buffer", {5}, "sample has no video data, frame number - 0", 0}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(IMXDecoder, PreRollSamplesAreDroppedSilently) {
  auto frames = mpeg2test::splitFrames(mpeg2test::readFile(
      mpeg2test::streamOf({"imx_intra", "720x608", "testsrc2", 3, {"-g", "1", "-b:v", "30M"}, "yuv422p"})));
  FilterRun run;
  decodeFrames(run, frames, 10000000);
  EXPECT_EQ(run.statuses, (std::vector<TRVStatus>{0, 0, 0}));
  EXPECT_TRUE(run.sink->pictures.empty());
  EXPECT_TRUE(run.logger.lines().empty());
  run.sink->release();
}

TEST(IMXDecoder, NameAndNullRecord) {
  auto* decoder = new IMXDecoder;
  EXPECT_STREQ(decoder->getName(), "marloway imx decoder filter");
  EXPECT_EQ(decoder->setProperty(nullptr), kStatusWrongPointer);
  decoder->release();
}

}  // namespace
}  // namespace trv::codecs::test
