// The XDCAM encoder: its MPEG-2 streams as FFmpeg, ffprobe and mediainfo read
// them, and the coded-frame records against the pictures' coding order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/pixel_format.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

#include <encoderkit/recording_sink.h>

#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "xdcam_encoder.h"

namespace trv::xdcam::test {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using Sink = codecs::RecordingSink;

// Runs generated pictures through the encoder filter and lets FFmpeg, ffprobe, mediainfo and the
// recorded coded-frame records judge the result. A test sends the settings records first, because
// the session starts with the first picture and reads them then. It then hands pictures to
// process() and calls endOfStream(), which drains the frames the encoder still holds. The sink
// behind the filter keeps the coded frames, which are joined into one elementary stream for the
// outside programs. The parameterised test also codes the same pictures with FFmpeg itself as a
// yardstick, while the later tests vary one condition at a time.
class Encoder final : public XdcamEncoderFilter {
 public:
  // The filter keeps the family by reference, so the argument must outlive it. The tests pass the
  // two namespace-scope families, which do.
  explicit Encoder(const EncoderFamily& family = kXdcamFamily) : XdcamEncoderFilter(family) {}
};

// Prints what the encoder logs, for the test's output.
using codecs::PrintLogger;

// One row of the parameterised test: the settings sent to the filter, followed by what the outside
// programs must read back from the stream.
struct Case {
  std::string name;
  const EncoderFamily* family;
  int32_t quality, width, height, interlaced;
  uint32_t rateNumerator, rateDenominator;
  // These strings are compared with program output, so they use its spelling. The level is the
  // number ffprobe prints, and its meaning depends on the profile: 2 is High under 4:2:2, while
  // Main profile writes High as 4.
  std::string compressorName, profile, level, pixFmt, mediainfoProfile;
  // The nominal rate, which the filter announces even where it codes slightly below it. IMX 50 at
  // 29.97 codes at 49999840 bit/s (208541 bytes a frame), but the sequence header counts in units
  // of 400 bit/s rounded up, so ffprobe still reads 50000000.
  int64_t bitRate;
  // The distance between key frames in pictures. A value of 1 marks an intra-only stream and also
  // makes the test code fewer pictures.
  int gop;
};

// GoogleTest finds this function through the argument's namespace, so it has to stay in the
// namespace of Case. Failure messages then show the row's name instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The row names become test name suffixes, so they must be unique and hold only letters, digits
// and underscores. The table is built on the first call and handed out by reference.
const std::vector<Case>& cases() {
  // The IMX rows at 30000/1001 cover both kinds of frame share. IMX 30 gives exactly 125125 bytes
  // a frame, while IMX 40 gives 166833.33 and IMX 50 gives 208541.67, which have to be rounded
  // down.
  static const std::vector<Case> table = {
      {"Hd50Interlaced", &kXdcamFamily, 500, 1920, 1080, 1, 25, 1, "XDCAM HD50", "4:2:2", "2", "yuv422p", "4:2:2@High", 50000000, 12},
      {"Hd50At2997", &kXdcamFamily, 500, 1920, 1080, 1, 30000, 1001, "XDCAM HD50", "4:2:2", "2", "yuv422p", "4:2:2@High", 50000000,
       15},
      {"Imx50", &kImxFamily, 802, 720, 576, 1, 25, 1, "IMX IMX50", "4:2:2", "5", "yuv422p", "4:2:2@Main", 50000000, 1},
      {"Imx30At2997", &kImxFamily, 800, 720, 486, 1, 30000, 1001, "IMX IMX30", "4:2:2", "5", "yuv422p", "4:2:2@Main",
       30000000, 1},
      {"Imx40At2997", &kImxFamily, 801, 720, 480, 1, 30000, 1001, "IMX IMX40", "4:2:2", "5", "yuv422p", "4:2:2@Main",
       40000000, 1},
      {"Imx50At2997", &kImxFamily, 802, 720, 486, 1, 30000, 1001, "IMX IMX50", "4:2:2", "5", "yuv422p", "4:2:2@Main",
       50000000, 1},
      {"Ex35At720p", &kXdcamFamily, 502, 1280, 720, 0, 50, 1, "XDCAM EX35", "Main", "4", "yuv420p", "Main@High", 35000000, 12},
  };
  return table;
}

// Joins both output streams because ffprobe answers on standard output while ffmpeg logs its PSNR
// figures on standard error. A non-zero exit status is recorded as a test failure but does not
// stop the caller, which still gets the text for its own messages.
std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto result = vorlan::test::runProgram(program, args);
  EXPECT_EQ(result.rawStatus, 0) << result.err;
  return result.out + result.err;
}

// The average PSNR of a coded stream (its blank lines cut off) against the
// raw 2vuy source.
// The coded frames one after another, as an elementary stream file in dir.
fs::path writeStream(const fs::path& dir, const std::vector<Bytes>& frames) {
  const fs::path stream = dir / "xdcam.m2v";
  // The frames go out in the order given, which must be coding order, since a bare MPEG-2 stream
  // has no container to reorder them. The file is closed when this object leaves scope, so a
  // program started after the return sees all the bytes. The file name is fixed, so a second call
  // for the same directory overwrites the first stream.
  std::ofstream out(stream, std::ios::binary);
  for (const Bytes& f : frames) out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  return stream;
}

double psnr(const fs::path& stream, const fs::path& source, const Case& c, int32_t padTop, int frames) {
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  // The raw source carries no timing, so it is read at the stream's own rate. The filter pairs
  // pictures by time, and a different rate here would compare unlike pictures.
  const std::string rate = std::to_string(c.rateNumerator) + "/" + std::to_string(c.rateDenominator);
  const std::string log = run("/usr/bin/ffmpeg",
                              {"-v", "info", "-nostats", "-i", stream.string(), "-f", "rawvideo", "-pix_fmt", "uyvy422",
                               "-s", size, "-r", rate, "-i", source.string(), "-lavfi",
                               "[0:v]crop=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ":0:" +
                                   std::to_string(padTop) + ",setpts=PTS-STARTPTS,format=yuv422p[a];[1:v]trim=end_frame=" +
                                   std::to_string(frames) + ",format=yuv422p[b];[a][b]psnr=shortest=1",
                               "-f", "null", "-"});
  const size_t at = log.find("average:");
  // The offset 8 is the length of "average:", and the conversion stops at the first character
  // after the number. A log without that line gives 0.
  return at == std::string::npos ? 0 : std::stod(log.substr(at + 8));
}

// FFmpeg's mpeg2video with the settings the quality tables give.
std::vector<std::string> peerSettings(const Case& c, const XdcamFormat& f, int32_t gop) {
  // The one-frame buffer is rounded up to whole bits here, because the encoder refuses a buffer
  // smaller than one frame's share of the rate. IMX 50 at 29.97 needs 1668333.33 bits and so gets
  // 1668334, where the filter lowers its rate to fit 1668328 bits instead.
  const int64_t buffer =
      f.frameBuffer ? (f.bitRate * c.rateDenominator + c.rateNumerator - 1) / c.rateNumerator : f.bufferBits;
  // These options mirror what the filter sets on the codec context. Some take another form on the
  // command line: -dc takes the number of bits, so 10 matches an intra_dc_precision of 2, and the
  // profile numbers are FFmpeg's own, 0 for 4:2:2 and 4 for Main.
  std::vector<std::string> a = {"-c:v", "mpeg2video", "-pix_fmt", f.chroma422 ? "yuv422p" : "yuv420p",
                                "-b:v", std::to_string(f.bitRate), "-maxrate", std::to_string(f.maxRate),
                                "-minrate", std::to_string(f.maxRate == f.bitRate ? f.bitRate : 0),
                                "-bufsize", std::to_string(buffer), "-rc_init_occupancy", std::to_string(buffer),
                                "-rc_max_vbv_use", "1", "-rc_min_vbv_use", "1",
                                "-g", std::to_string(gop), "-bf", f.intraOnly ? "0" : "2",
                                "-non_linear_quant", "1", "-intra_vlc", "1", "-qmax", "28",
                                "-dc", f.chroma422 ? "10" : "8", "-profile:v", f.chroma422 ? "0" : "4",
                                "-level:v", std::to_string(f.level)};
  // Raw input says nothing about fields, so the order is stamped on the frames before they reach
  // the peer's encoder.
  std::string filters = "setfield=" + std::string(c.interlaced ? "tff" : "prog");
  if (f.padTop > 0)
    filters += ",pad=" + std::to_string(c.width) + ":" + std::to_string(c.height + f.padTop) + ":0:" +
               std::to_string(f.padTop) + ":black";
  // The filter string has to follow "-vf" directly. The field chroma test searches for that option
  // and extends the entry after it.
  a.insert(a.end(), {"-vf", filters});
  if (c.interlaced) a.insert(a.end(), {"-flags", "+ildct+ilme"});
  return a;
}

// The picture's geometry, quality and rate, as a chain sends them.
void describe(TRVFilter* encoder, int32_t width, int32_t height, bool interlaced, int32_t quality,
              uint32_t rateNumerator, uint32_t rateDenominator) {
  // These records have to arrive before the first picture. Once a session runs, a new geometry
  // record does not change the size it started with; the encoder reads its settings again only
  // when it starts anew, for instance after a drain.
  TRVProperty geometry = makeProperty(prop::FrameGeometry{kPropFrameGeometry, width, height, interlaced});
  encoder->setProperty(&geometry);
  // Without this record the filter would use its family's default quality at the reduced rate: 42
  // instead of 50 Mbit/s for HD50. Only the quality id is written here, and the tests expect the
  // full rates.
  TRVProperty qualityRecord = makeProperty(kPropCodecQuality);
  qualityRecord.write<int32_t>(4, quality);
  encoder->setProperty(&qualityRecord);
  TRVProperty rate = makeProperty(kPropFrameRate);
  rate.write<uint32_t>(4, rateNumerator);
  rate.write<uint32_t>(8, rateDenominator);
  encoder->setProperty(&rate);
}

// Hands the encoder `frames` pictures of `raw`, one after the other, each
// answered with `expected`.
// The samples' time codes count on from firstTimecode.
void encodeFrames(TRVFilter* encoder, const std::string& raw, uint32_t picture, uint32_t stride, int frames,
                  TRVStatus expected, int32_t firstTimecode = 0) {
  for (int i = 0; i < frames; ++i) {
    TRVDataSample* data = nullptr;
    ASSERT_EQ(createDataSample(&data, nullptr, &picture, &stride, 1, nullptr, nullptr), kStatusOk);
    std::memcpy(data->getBuffer(0), raw.data() + size_t(i) * picture, picture);
    TRVSample* sample = nullptr;
    createSample(&sample, data, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, i, firstTimecode + i);
    data->release();
    EXPECT_EQ(encoder->process(sample), expected);
    sample->release();
  }
}

// Holds no state of its own: a test builds its own filter chain, so one row cannot affect another.
class XdcamEncoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(XdcamEncoderTest, StreamDecodesCleanlyWithTheTablesProfileRateAndGop) {
  const Case& c = GetParam();
  // Four pictures beyond one GOP are enough to bring a second key frame, which the spacing check
  // below needs. That makes 16 pictures for a GOP of 12 and 19 for one of 15, exactly the length
  // of the source file. Intra-only streams need just 6.
  const int frames = c.gop == 1 ? 6 : c.gop + 4;
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  // The file is made at 25 pictures per second whatever the row's rate. Raw pictures hold no
  // timing, so rows with other rates can use the same bytes.
  const fs::path source = vorlan::test::fixture(
      {"xdcam_src_" + size + ".uyvy",
       {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "19", "-pix_fmt", "uyvy422", "-f",
        "rawvideo"}});
  std::ifstream in(source, std::ios::binary);
  const Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t picture = size_t(c.width) * 2 * c.height;

  auto* encoder = new Encoder(*c.family);
  auto* sink = new Sink;
  // The sink is read after the encoder has been released, so the test keeps its own reference to
  // it until the end.
  encoder->append(sink);
  auto* logger = new PrintLogger;
  TRVProperty loggerRecord = makeProperty(kPropLogger);
  loggerRecord.write<TRVLogger*>(4, logger);
  encoder->setProperty(&loggerRecord);
  logger->release();
  describe(encoder, c.width, c.height, c.interlaced, c.quality, c.rateNumerator, c.rateDenominator);
  for (int i = 0; i < frames; ++i) {
    const uint32_t sizes[1] = {uint32_t(picture)}, strides[1] = {uint32_t(c.width * 2)};
    TRVDataSample* data = nullptr;
    createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr);
    std::memcpy(data->getBuffer(0), &raw[(size_t(i) % 19) * picture], picture);
    TRVSample* sample = nullptr;
    createSample(&sample, data, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, i, i);
    data->release();
    EXPECT_EQ(encoder->process(sample), kStatusOk);
    sample->release();
  }
  // With B-frames the encoder still holds pictures after the last process() call. This call
  // flushes them to the sink, and without it the frame count below would fall short.
  EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
  // The name lives as long as the encoder.
  EXPECT_EQ(std::string(sink->read<const char*>(kPropCompressorName, 4)), c.compressorName);
  encoder->release();
  EXPECT_EQ(sink->ends, 1);
  EXPECT_EQ(sink->read<int32_t>(kPropBitRate, 4), c.bitRate);
  // This check ends the test at once on a mismatch, because the loops below index the records by
  // the number of frames.
  ASSERT_EQ(int(sink->frames.size()), frames);

  vorlan::test::TempDir dir;
  const fs::path stream = writeStream(dir.path(), sink->frames);
  // With -xerror and explode FFmpeg treats damage in the stream as an error instead of concealing
  // it. At log level error a clean decode prints nothing, so the output must be empty.
  EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-err_detect", "explode", "-i", stream.string(), "-f",
                                    "null", "-"}),
            "");
  const std::string probe = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                     "stream=profile,level,pix_fmt,field_order,bit_rate,has_b_frames",
                                                     "-of", "default=nw=1", stream.string()});
  EXPECT_NE(probe.find("profile=" + c.profile), std::string::npos) << probe;
  EXPECT_NE(probe.find("level=" + c.level), std::string::npos) << probe;
  EXPECT_NE(probe.find("pix_fmt=" + c.pixFmt), std::string::npos) << probe;
  EXPECT_NE(probe.find("bit_rate=" + std::to_string(c.bitRate)), std::string::npos) << probe;
  EXPECT_NE(probe.find("has_b_frames=1"), std::string::npos) << probe;
  // "tt" means the top field is both coded and shown first, as the filter sets it for interlaced
  // pictures.
  if (c.interlaced) EXPECT_NE(probe.find("field_order=tt"), std::string::npos) << probe;
  // IMX streams describe their colour in a sequence display extension: BT.601
  // transfer and matrix, 625- or 525-line primaries. XDCAM streams carry none.
  const std::string colour = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                      "stream=color_primaries,color_transfer,color_space", "-of",
                                                      "default=nw=1", stream.string()});
  // The XDCAM formats leave their colour codes at 0, so no description is written and ffprobe
  // reports "unknown". IMX writes primaries 5 for 576 lines, which ffprobe calls bt470bg, and 6
  // for the other heights, smpte170m.
  const std::string primaries = c.family != &kImxFamily ? "unknown" : c.height == 576 ? "bt470bg" : "smpte170m";
  const std::string matrix = c.family == &kImxFamily ? "smpte170m" : "unknown";
  EXPECT_NE(colour.find("color_primaries=" + primaries), std::string::npos) << colour;
  EXPECT_NE(colour.find("color_transfer=" + matrix), std::string::npos) << colour;
  EXPECT_NE(colour.find("color_space=" + matrix), std::string::npos) << colour;
  // Key frames every GOP length, in display order.
  const std::string types = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "frame=pict_type", "-of",
                                                     "csv=p=0", stream.string()});
  std::vector<int> keys;
  std::istringstream lines(types);
  std::string line;
  // The counter advances only for lines that name a picture type. Counting the side data lines as
  // well would shift the key frame positions and falsify the distance between them.
  for (int n = 0; std::getline(lines, line);) {
    if (line.empty() || std::string("IPB").find(line[0]) == std::string::npos) continue;  // side data lines
    if (line[0] == 'I') keys.push_back(n);
    ++n;
  }
  ASSERT_GE(keys.size(), 2u) << types;
  if (c.family == &kImxFamily) {
    // One frame size throughout: the bit rate's share of a frame in whole
    // bytes, rounded down, the element size the D-10 wrappers declare
    // (IMX 40 at 29.97: 166833 bytes).
    const int64_t frameBytes = c.bitRate * c.rateDenominator / (8 * int64_t(c.rateNumerator));
    // Exact equality also covers the zero stuffing: the encoder's own packets may come out shorter
    // than the frame's share, and the filter fills them up to it. IMX 50 at 25 pictures per second
    // must give 250000 bytes throughout.
    for (const Bytes& f : sink->frames) EXPECT_EQ(int64_t(f.size()), frameBytes);
  }
  EXPECT_EQ(keys[1] - keys[0], c.gop);
  // At least the peer's quality from the same pictures.
  const XdcamFormat format = c.family->format(c.quality, c.width, c.height, false);
  const fs::path peer = dir.path() / "peer.m2v";
  std::vector<std::string> peerArgs = {"-v", "error", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", size, "-r",
                                       std::to_string(c.rateNumerator) + "/" + std::to_string(c.rateDenominator),
                                       "-i", source.string(), "-frames:v", std::to_string(frames)};
  // The settings come after the input because ffmpeg applies options to the next file named.
  // Placed before -i they would describe the raw source instead of the peer's stream.
  for (const std::string& a : peerSettings(c, format, c.gop)) peerArgs.push_back(a);
  peerArgs.insert(peerArgs.end(), {"-f", "mpeg2video", peer.string()});
  run("/usr/bin/ffmpeg", peerArgs);
  const double ours = psnr(stream, source, c, format.padTop, frames), theirs = psnr(peer, source, c, format.padTop, frames);
  std::printf("PSNR %s: ours %.2f dB, FFmpeg's mpeg2video %.2f dB\n", c.name.c_str(), ours, theirs);
  // The comparison is relative, so it does not depend on how hard the test pictures are to code.
  // Half a decibel is left for small differences in rate control.
  EXPECT_GE(ours, theirs - 0.5);
  const std::string info = run("/usr/bin/mediainfo", {"--Inform=Video;%Format%|%Format_Profile%", stream.string()});
  EXPECT_NE(info.find("MPEG Video|" + c.mediainfoProfile), std::string::npos) << info;
  // mediainfo reads the same colour description and field order.
  const std::string described = run(
      "/usr/bin/mediainfo",
      {"--Inform=Video;%colour_primaries%|%transfer_characteristics%|%matrix_coefficients%|%ScanOrder%", stream.string()});
  // mediainfo leaves a field blank when the stream does not carry it, but the separators remain. A
  // progressive XDCAM stream therefore has to read as three bare bars.
  const std::string mediainfoColour = c.family != &kImxFamily ? "||"
                                      : c.height == 576    ? "BT.601 PAL|BT.601|BT.601"
                                                           : "BT.601 NTSC|BT.601|BT.601";
  const std::string scanOrder = !c.interlaced ? "" : "TFF";
  EXPECT_EQ(described.substr(0, described.find('\n')), mediainfoColour + "|" + scanOrder);
  // D-10's vertical-interval lines sit above the picture: 608 and 512 lines.
  const std::string probed =
      run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=height", "-of", "csv=p=0", stream.string()});
  EXPECT_EQ(probed.substr(0, probed.find_first_of(",\n")), std::to_string(c.height + format.padTop));

  // The records: every display position once; the samples keep input order.
  std::set<int> shown;
  // Here k is the position in coding order. Take pictures shown as I B B P: they are coded I P B B
  // with temporal offsets 0, +2, -1, -1, so k plus the offset gives the display positions 0, 3, 1,
  // 2.
  for (size_t k = 0; k < sink->infos.size(); ++k) {
    const CodedFrameInfo& r = sink->infos[k];
    EXPECT_EQ(sink->recordSizes[k], int32_t(sizeof(CodedFrameInfo)));
    shown.insert(int(k) + r.temporalOffset);
    // Coded frame k leaves with the k-th sample given, not with the sample its picture came from.
    // The numbers therefore rise steadily although the pictures are reordered.
    EXPECT_EQ(sink->frameNumbers[k], int32_t(k));
    EXPECT_EQ(r.keyFrame == 1, r.pictureKind == 2 || r.pictureKind == 3) << k;
    // The MXF temporal offset of position k points at the picture shown there.
    const int codedAt = int(k) + r.value16;
    ASSERT_GE(codedAt, 0);
    ASSERT_LT(codedAt, frames);
    EXPECT_EQ(codedAt + sink->infos[size_t(codedAt)].temporalOffset, int(k)) << k;
    if (r.pictureKind == 4 || r.pictureKind == 5) EXPECT_LT(r.value20, 0) << k;
  }
  // As many distinct positions as frames means that no two pictures claim the same place on
  // display.
  EXPECT_EQ(int(shown.size()), frames);
  EXPECT_EQ(*shown.begin(), 0);
  sink->release();
}

// The row's name becomes the test's suffix, so a single row can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Targets, XdcamEncoderTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(XdcamEncoder, SettingsTables) {
  // The 15-picture GOP applies from 29 to 30 inclusive and from 59 up. 29.97, exactly 30 and 59.94
  // therefore give 15, while 23.98, 25 and 50 give 12.
  EXPECT_EQ(gopLength(frameRate(24000, 1001)), 12);
  EXPECT_EQ(gopLength(frameRate(25, 1)), 12);
  EXPECT_EQ(gopLength(frameRate(30000, 1001)), 15);
  EXPECT_EQ(gopLength(frameRate(30, 1)), 15);
  EXPECT_EQ(gopLength(frameRate(50, 1)), 12);
  EXPECT_EQ(gopLength(frameRate(60000, 1001)), 15);
  EXPECT_EQ(xdcamFormat(502, 1280, 720, false).compressorName, "XDCAM EX35");
  // 700 is not in the table, so the search keeps its starting row, HD50.
  EXPECT_EQ(xdcamFormat(700, 1920, 1080, false).compressorName, "XDCAM HD50");
  EXPECT_EQ(xdcamFormat(503, 1920, 1080, false).codedWidth, 1440);
  // The reduced rate takes 8 Mbit/s off the 50 of HD50.
  EXPECT_EQ(xdcamFormat(500, 1920, 1080, true).bitRate, 42000000);
  EXPECT_EQ(imxFormat(800, 720, 576, false).compressorName, "IMX IMX30");
  EXPECT_EQ(imxFormat(801, 720, 486, false).bitRate, 40000000);
  // An unknown IMX id still gets its blank lines, since they depend on the height alone: 576 + 32
  // makes 608, and both 480 + 32 and 486 + 26 make 512.
  EXPECT_EQ(imxFormat(900, 720, 576, false).padTop, 32);
  EXPECT_EQ(imxFormat(800, 720, 480, false).padTop, 32);
  EXPECT_EQ(imxFormat(800, 720, 486, false).padTop, 26);
}

// Pictures in the layout the chain announces: 2vuy (or no announcement) as
// they are, v210 (a 10-bit source the transcoder keeps at its depth) brought
// to 8 bits, so the stream shows the source's pictures (they were read as
// 2vuy bytes: about 7.5 dB); a layout the encoder cannot read (RGB) is
// refused before anything is coded.
TEST(XdcamEncoder, PicturesAreCodedFromTheLayoutTheChainAnnounces) {
  const struct {
    const EncoderFamily* family;
    int32_t quality, width, height, interlaced;
    int32_t pixelFormat;  // -1: none announced
    TRVStatus status;
  } cases[] = {
      {&kXdcamFamily, 500, 1920, 1080, 1, kPixelFormatYuv10, kStatusOk},
      {&kXdcamFamily, 502, 1280, 720, 0, kPixelFormatYuv10, kStatusOk},
      {&kImxFamily, 802, 720, 576, 1, kPixelFormatYuv10, kStatusOk},
      {&kXdcamFamily, 500, 1920, 1080, 1, kPixelFormatYuv8, kStatusOk},
      {&kImxFamily, 802, 720, 486, 1, -1, kStatusOk},
      {&kXdcamFamily, 500, 1920, 1080, 1, kPixelFormatRgb10, kStatusUnsupportedColorSpace},
  };
  constexpr int kFrames = 4;
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(std::string(c.family->filterName) + " " + size + " pixel format " + std::to_string(c.pixelFormat));
    const bool v210 = c.pixelFormat == kPixelFormatYuv10;
    const std::string testsrc = "testsrc2=size=" + size + ":rate=25";
    // FFmpeg's own rows of the pictures: v210 rows are the engine's.
    const auto raw = vorlan::test::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", testsrc, "-frames:v", std::to_string(kFrames), "-c:v",
                            v210 ? "v210" : "rawvideo", "-pix_fmt", v210 ? "yuv422p10le" : "uyvy422", "-f", "rawvideo",
                            "-"});
    ASSERT_EQ(raw.rawStatus, 0) << raw.err;
    // A v210 row is padded to a multiple of 128 bytes, which hold 48 pixels. 1280 pixels need 27
    // such blocks, or 3456 bytes, whereas a 2vuy row is simply two bytes a pixel. The size check
    // below confirms that FFmpeg wrote the same rows.
    const uint32_t stride = v210 ? uint32_t(rowBytes(c.width, kPixelFormatYuv10)) : uint32_t(2 * c.width);
    const uint32_t picture = stride * uint32_t(c.height);
    ASSERT_EQ(raw.out.size(), size_t(picture) * kFrames);

    auto* encoder = new Encoder(*c.family);
    auto* sink = new Sink;
    encoder->append(sink);
    describe(encoder, c.width, c.height, c.interlaced, c.quality, 25, 1);
    // Without this record the filter keeps its unset value and reads the pictures as 2vuy.
    if (c.pixelFormat >= 0) {
      TRVProperty format = makeProperty(kPropPixelFormat);
      format.write<int32_t>(4, c.pixelFormat);
      encoder->setProperty(&format);
    }
    // After a refused start the filter still counts as not started, so it tries again with the
    // next picture. That is why the four RGB pictures all get the same error.
    encodeFrames(encoder, raw.out, picture, stride, kFrames, c.status);
    // A session that never started has nothing to drain. The end of the stream then only logs a
    // warning and reports success, even in the refused case.
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    if (c.status != kStatusOk) {
      EXPECT_TRUE(sink->frames.empty());
      sink->release();
      continue;
    }
    ASSERT_EQ(int(sink->frames.size()), kFrames);
    vorlan::test::TempDir dir;
    const fs::path stream = writeStream(dir.path(), sink->frames);
    sink->release();
    EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-err_detect", "explode", "-i", stream.string(), "-f",
                                      "null", "-"}),
              "");
    const int32_t padTop = c.family->format(c.quality, c.width, c.height, false).padTop;
    // The reference is generated afresh instead of being taken from the v210 or 2vuy bytes, so a
    // mistake in reading those bytes shows up as a low figure.
    const std::string log = run(
        "/usr/bin/ffmpeg",
        {"-v", "info", "-nostats", "-i", stream.string(), "-f", "lavfi", "-i", testsrc, "-lavfi",
         "[0:v]crop=" + std::to_string(c.width) + ":" + std::to_string(c.height) + ":0:" + std::to_string(padTop) +
             ",setpts=PTS-STARTPTS,format=yuv422p[a];[1:v]trim=end_frame=" + std::to_string(kFrames) +
             ",format=yuv422p[b];[a][b]psnr=shortest=1",
         "-f", "null", "-"});
    const size_t at = log.find("average:");
    ASSERT_NE(at, std::string::npos) << log;
    // The floor is absolute because no peer stream is made here. It lies well above the figure
    // that misread v210 gives.
    EXPECT_GE(std::stod(log.substr(at + 8)), 30.0) << log.substr(at);
  }
}

// The 4:2:0 qualities of interlaced pictures: each field's chroma comes
// from that field's own lines (chroma lines 0, 2, 4 … carry the top field,
// 1, 3, 5 … the bottom one). The pictures' fields differ: a field-coloured
// pattern (the top field's chroma unlike the bottom one's) and testsrc2 in
// motion woven from two instants. Each field's chroma of the stream, against
// the same field of the source reduced on its own, is at least what FFmpeg's
// mpeg2video gives from a field-by-field reduction of the same pictures.
TEST(XdcamEncoder, InterlacedFourTwoZeroPicturesKeepEachFieldsChroma) {
  const struct {
    int32_t quality;
    const char* source;
  } cases[] = {
      {501, "testsrc2=size=1920x1080:rate=25,format=yuv422p,geq=lum='lum(X,Y)':cb='if(mod(Y,2),200,60)':"
            "cr='if(mod(Y,2),70,190)'"},
      {502, "testsrc2=size=1920x1080:rate=50,tinterlace=interleave_top"},
      {503, "testsrc2=size=1920x1080:rate=50,tinterlace=interleave_top"},
  };
  constexpr int kFrames = 4;
  constexpr int32_t kWidth = 1920, kHeight = 1080;
  for (const auto& c : cases) {
    SCOPED_TRACE("quality " + std::to_string(c.quality) + " " + c.source);
    const auto raw = vorlan::test::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", c.source, "-frames:v", std::to_string(kFrames),
                            "-pix_fmt", "uyvy422", "-f", "rawvideo", "-"});
    ASSERT_EQ(raw.rawStatus, 0) << raw.err;
    const uint32_t stride = 2 * kWidth, picture = stride * kHeight;
    ASSERT_EQ(raw.out.size(), size_t(picture) * kFrames);
    vorlan::test::TempDir dir;
    const fs::path source = dir.path() / "source.uyvy";
    {
      // The inner block closes the file before ffmpeg opens it.
      std::ofstream out(source, std::ios::binary);
      out.write(raw.out.data(), std::streamsize(raw.out.size()));
    }

    auto* encoder = new Encoder;
    auto* sink = new Sink;
    encoder->append(sink);
    describe(encoder, kWidth, kHeight, true, c.quality, 25, 1);
    encodeFrames(encoder, raw.out, picture, stride, kFrames, kStatusOk);
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    ASSERT_EQ(int(sink->frames.size()), kFrames);
    const fs::path stream = writeStream(dir.path(), sink->frames);
    sink->release();

    const XdcamFormat format = xdcamFormat(c.quality, kWidth, kHeight, false);
    // Only the size, the rate and the interlaced flag of this row are read by peerSettings(); the
    // expectations stay blank because nothing compares them.
    const Case peerCase{"", &kXdcamFamily, c.quality, kWidth, kHeight, 1, 25, 1, "", "", "", "", "", 0, 12};
    std::vector<std::string> peerArgs = {"-v", "error", "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s", "1920x1080",
                                         "-r", "25", "-i", source.string(), "-sws_flags", "bicubic"};
    std::vector<std::string> settings = peerSettings(peerCase, format, 12);
    for (size_t k = 0; k < settings.size(); ++k) {
      // The entry after "-vf" is extended before the loop reaches and copies it. For 1440-pixel
      // qualities the result ends in "scale=1440:1080:interl=1", which makes the scaler work on
      // the two fields separately.
      if (settings[k] == "-vf")  // the peer reduces each field apart
        settings[k + 1] += ",scale=" + std::to_string(format.codedWidth) + ":1080:interl=1";
      peerArgs.push_back(settings[k]);
    }
    const fs::path peer = dir.path() / "peer.m2v";
    peerArgs.insert(peerArgs.end(), {"-f", "mpeg2video", peer.string()});
    run("/usr/bin/ffmpeg", peerArgs);

    // Cb and Cr PSNR of one field of a stream against that field of the source.
    const auto fieldChroma = [&](const fs::path& coded, const char* field) {
      // Both sides are split into single fields first, and the coded one is stretched back to 1920
      // by 540. The reduction to 4:2:0 then happens within one field, so no chroma of the other
      // field enters the reference.
      const std::string log = run(
          "/usr/bin/ffmpeg",
          {"-v", "info", "-nostats", "-i", coded.string(), "-f", "rawvideo", "-pix_fmt", "uyvy422", "-s",
           "1920x1080", "-r", "25", "-i", source.string(), "-lavfi",
           std::string("[0:v]setpts=PTS-STARTPTS,field=") + field +
               ",scale=1920:540:flags=bicubic,format=yuv420p[a];[1:v]format=yuv422p,field=" + field +
               ",format=yuv420p[b];[a][b]psnr=shortest=1",
           "-f", "null", "-"});
      const size_t u = log.find(" u:"), v = log.find(" v:");
      EXPECT_NE(v, std::string::npos) << log;
      // Returns the Cb and Cr figures as a pair. If the log has none the pair is zero, and the
      // expectation above has already recorded the failure.
      return v == std::string::npos ? std::pair{0.0, 0.0} : std::pair{std::stod(log.substr(u + 3)), std::stod(log.substr(v + 3))};
    };
    for (const char* field : {"top", "bottom"}) {
      const auto ours = fieldChroma(stream, field), theirs = fieldChroma(peer, field);
      std::printf("%d %s field Cb/Cr PSNR: ours %.2f/%.2f dB, FFmpeg's mpeg2video %.2f/%.2f dB\n", c.quality, field,
                  ours.first, ours.second, theirs.first, theirs.second);
      // One decibel is allowed because the filter and FFmpeg's command line do not have to scale
      // in exactly the same way.
      EXPECT_GE(ours.first, theirs.first - 1.0) << field;
      EXPECT_GE(ours.second, theirs.second - 1.0) << field;
    }
  }
}

// The sequence header's aspect_ratio_information gives the display aspect
// the chain asks for (4:3 or 16:9), over the whole coded frame: D-10's 608-
// and 512-line frames are no square-pixel pictures. Without a request an IMX
// frame is 4:3 and a full-width HD picture 16:9; the 1440-pixel families
// stretch to 16:9.
TEST(XdcamEncoder, SequenceHeaderCarriesTheDisplayAspect) {
  const struct {
    const EncoderFamily* family;
    int32_t quality, width, height;
    // The request covers the coded frame including its blank lines. For 16:9 on a 720 by 608 frame
    // the filter sets a sample aspect of 16/9 × 608/720 = 608/405. The 1440-pixel family uses 4/3,
    // and 1440/1080 × 4/3 is again 16:9.
    int32_t aspectNumerator, aspectDenominator;  // 0: no request
    const char* displayAspect;                     // as ffprobe reads the stream
  } cases[] = {
      {&kImxFamily, 802, 720, 576, 16, 9, "16:9"}, {&kImxFamily, 802, 720, 576, 4, 3, "4:3"},
      {&kImxFamily, 802, 720, 576, 0, 0, "4:3"},   {&kImxFamily, 800, 720, 486, 16, 9, "16:9"},
      {&kImxFamily, 801, 720, 480, 4, 3, "4:3"},   {&kXdcamFamily, 500, 1920, 1080, 16, 9, "16:9"},
      {&kXdcamFamily, 500, 1920, 1080, 0, 0, "16:9"}, {&kXdcamFamily, 503, 1920, 1080, 16, 9, "16:9"},
  };
  constexpr int kFrames = 2;
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(std::string(c.family->filterName) + " " + std::to_string(c.quality) + " " + size + " aspect " +
                 std::to_string(c.aspectNumerator) + ":" + std::to_string(c.aspectDenominator));
    const auto raw = vorlan::test::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
                            std::to_string(kFrames), "-pix_fmt", "uyvy422", "-f", "rawvideo", "-"});
    ASSERT_EQ(raw.rawStatus, 0) << raw.err;
    const uint32_t stride = 2 * uint32_t(c.width), picture = stride * uint32_t(c.height);
    auto* encoder = new Encoder(*c.family);
    auto* sink = new Sink;
    encoder->append(sink);
    describe(encoder, c.width, c.height, true, c.quality, 25, 1);
    // No record is sent for 0, so these rows exercise the filter's own choice.
    if (c.aspectNumerator != 0) {
      TRVProperty aspect = makeProperty(prop::AspectRatio{kPropAspectRatio, c.aspectNumerator, c.aspectDenominator});
      encoder->setProperty(&aspect);
    }
    encodeFrames(encoder, raw.out, picture, stride, kFrames, kStatusOk);
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    ASSERT_EQ(int(sink->frames.size()), kFrames);
    vorlan::test::TempDir dir;
    const fs::path stream = writeStream(dir.path(), sink->frames);
    sink->release();
    const std::string probe = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=display_aspect_ratio",
                                                       "-of", "default=nw=1:nk=1", stream.string()});
    EXPECT_EQ(probe.substr(0, probe.find('\n')), c.displayAspect);
  }
}

// The time code of a coded frame's GOP header as ffprobe writes it
// (HH:MM:SS:FF, ";" before the frames for drop frame); empty without one.
std::string gopTimecode(const Bytes& f) {
  for (size_t i = 0; i + 8 <= f.size(); ++i) {
    if (f[i] != 0 || f[i + 1] != 0 || f[i + 2] != 1 || f[i + 3] != 0xB8) continue;
    const uint32_t bits = uint32_t(f[i + 4]) << 24 | uint32_t(f[i + 5]) << 16 | uint32_t(f[i + 6]) << 8 | f[i + 7];
    const uint32_t fields[4] = {(bits >> 26) & 31, (bits >> 20) & 63, (bits >> 13) & 63, (bits >> 7) & 63};
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u%c%02u", fields[0], fields[1], fields[2], (bits >> 31) ? ';' : ':',
                  fields[3]);
    return text;
  }
  return "";
}

// The GOP headers carry the time code of the first picture they show, from
// the first sample's time code on, counted at the stream's frame rate and
// with drop-frame counting where the chain's time code drops frames (and the
// rate has frames to drop), as ffprobe reads them.
TEST(XdcamEncoder, GopHeadersCarryTheSamplesTimeCode) {
  const struct {
    const EncoderFamily* family;
    int32_t quality, width, height;
    uint32_t rateNumerator, rateDenominator;
    int32_t timecodeRate, drop;  // the chain's time-code record; rate 0: none sent
    int32_t firstTimecode;
    int frames;
    std::vector<std::string> gopTimecodes;  // in stream order
  } cases[] = {
      {&kImxFamily, 802, 720, 576, 25, 1, 25, 0, 90000, 3, {"01:00:00:00", "01:00:00:01", "01:00:00:02"}},
      {&kImxFamily, 802, 720, 486, 30000, 1001, 30, 1, 1799, 3, {"00:00:59;29", "00:01:00;02", "00:01:00;03"}},
      {&kImxFamily, 802, 720, 486, 30000, 1001, 30, 0, 1799, 2, {"00:00:59:29", "00:01:00:00"}},
      {&kImxFamily, 802, 720, 576, 25, 1, 0, 0, 2159999, 2, {"23:59:59:24", "00:00:00:00"}},
      // Drop-frame counting has no frames to drop at 25.
      {&kImxFamily, 802, 720, 576, 25, 1, 25, 1, 1500, 2, {"00:01:00:00", "00:01:00:01"}},
      // The second GOP starts with the two B pictures before its I picture.
      {&kXdcamFamily, 502, 1280, 720, 50, 1, 50, 0, 180000, 14, {"01:00:00:00", "01:00:00:10"}},
  };
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(std::string(c.family->filterName) + " " + size + " from " + std::to_string(c.firstTimecode) +
                 (c.drop ? " drop" : ""));
    const auto raw = vorlan::test::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v",
                            std::to_string(c.frames), "-pix_fmt", "uyvy422", "-f", "rawvideo", "-"});
    ASSERT_EQ(raw.rawStatus, 0) << raw.err;
    const uint32_t stride = 2 * uint32_t(c.width), picture = stride * uint32_t(c.height);
    auto* encoder = new Encoder(*c.family);
    auto* sink = new Sink;
    encoder->append(sink);
    describe(encoder, c.width, c.height, c.family == &kImxFamily, c.quality, c.rateNumerator, c.rateDenominator);
    if (c.timecodeRate != 0) {
      TRVProperty timecode = makeProperty(prop::Timecode{kPropTimecode, c.timecodeRate, 0, c.firstTimecode, c.drop});
      encoder->setProperty(&timecode);
    }
    encodeFrames(encoder, raw.out, picture, stride, c.frames, kStatusOk, c.firstTimecode);
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    ASSERT_EQ(int(sink->frames.size()), c.frames);
    vorlan::test::TempDir dir;
    const fs::path stream = writeStream(dir.path(), sink->frames);
    const std::string probe = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "frame_side_data=timecode",
                                                       "-of", "csv=p=0", stream.string()});
    std::vector<std::string> shown;
    std::istringstream lines(probe);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) shown.push_back(line);
    std::vector<std::string> written;
    for (const Bytes& f : sink->frames) {
      const std::string text = gopTimecode(f);
      if (!text.empty()) written.push_back(text);
    }
    EXPECT_EQ(written, c.gopTimecodes);
    // FFmpeg shows no GOP time code with the first picture of an intra-only
    // stream (nor of its own).
    std::vector<std::string> probed = c.gopTimecodes;
    if (c.family == &kImxFamily) probed.erase(probed.begin());
    EXPECT_EQ(shown, probed) << probe;
    sink->release();
  }
}

// A frame rate of 0 frames per second (numerator 0) has no frame time: no
// time base, and for IMX no share of the bit rate to size its frames by.
// The set-up refuses it with status 9 and nothing is coded.
TEST(XdcamEncoder, FrameRateOfZeroIsRefused) {
  const struct {
    const EncoderFamily* family;
    int32_t quality, width, height;
    // The denominators are non-zero on purpose. A zero denominator makes the filter fall back to
    // 24000/1001, so a zero numerator would go unnoticed.
    uint32_t rateNumerator, rateDenominator;
  } cases[] = {
      {&kImxFamily, 802, 720, 576, 0, 1},
      {&kImxFamily, 800, 720, 486, 0, 1001},
      {&kXdcamFamily, 500, 1920, 1080, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.family->filterName) + " " + std::to_string(c.quality) + " rate " +
                 std::to_string(c.rateNumerator) + "/" + std::to_string(c.rateDenominator));
    auto* encoder = new Encoder(*c.family);
    auto* sink = new Sink;
    encoder->append(sink);
    describe(encoder, c.width, c.height, true, c.quality, c.rateNumerator, c.rateDenominator);
    const uint32_t stride = uint32_t(2 * c.width), picture = stride * uint32_t(c.height);
    encodeFrames(encoder, std::string(picture, '\x80'), picture, stride, 1, kStatusEncodeFailed);
    // No encoder was opened, so there is nothing to lose and the end of the stream reports no
    // failure of its own.
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    EXPECT_TRUE(sink->frames.empty());
    sink->release();
  }
}

// A picture the encoder cannot take (here one whose rows are narrower than
// the geometry the encoder started with, after a narrower geometry record:
// a 2vuy one would be read past its end, a v210 one cannot be brought to
// the started 2vuy rows) fails with an error status and codes nothing; the
// pictures after it still leave with their own samples, the refused one
// with none.
TEST(XdcamEncoder, RefusedPictureLeavesTheQueueAligned) {
  constexpr int32_t kWidth = 720, kHeight = 576, kNarrow = 360;
  // The refused picture sits in the middle, with pictures queued before it and more to come. A
  // leftover queue entry would shift the samples that follow.
  constexpr int kFrames = 6, kRefused = 2;
  const struct {
    const EncoderFamily* family;
    int32_t pixelFormat;
  } cases[] = {{&kImxFamily, kPixelFormatYuv10}, {&kXdcamFamily, kPixelFormatYuv10}, {&kImxFamily, kPixelFormatYuv8}};
  for (const auto& c : cases) {
    const EncoderFamily* family = c.family;
    SCOPED_TRACE(std::string(family->filterName) + " pixel format " + std::to_string(c.pixelFormat));
    const uint32_t stride = uint32_t(rowBytes(kWidth, c.pixelFormat)), picture = stride * kHeight;
    // The rows really are too short for the running session: 360 pixels take 720 bytes in 2vuy
    // where 1440 are needed, and 1024 in v210 where 720 pixels take 1920. The buffer itself
    // matches its stride, so it is the row check that refuses the picture.
    const uint32_t narrowStride = uint32_t(rowBytes(kNarrow, c.pixelFormat)), narrowPicture = narrowStride * kHeight;
    const std::string raw(size_t(picture), '\0');
    auto* encoder = new Encoder(*family);
    auto* sink = new Sink;
    encoder->append(sink);
    const int32_t quality = family == &kImxFamily ? 802 : 502;
    describe(encoder, kWidth, kHeight, true, quality, 25, 1);
    TRVProperty format = makeProperty(kPropPixelFormat);
    format.write<int32_t>(4, c.pixelFormat);
    encoder->setProperty(&format);
    for (int i = 0; i < kFrames; ++i) {
      const bool refused = i == kRefused;
      if (refused) describe(encoder, kNarrow, kHeight, true, quality, 25, 1);
      const uint32_t size = refused ? narrowPicture : picture, rowStride = refused ? narrowStride : stride;
      TRVDataSample* data = nullptr;
      ASSERT_EQ(createDataSample(&data, nullptr, &size, &rowStride, 1, nullptr, nullptr), kStatusOk);
      std::memcpy(data->getBuffer(0), raw.data(), size);
      TRVSample* sample = nullptr;
      createSample(&sample, data, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, i, i);
      data->release();
      const TRVStatus status = encoder->process(sample);
      sample->release();
      if (refused) {
        EXPECT_NE(status, kStatusOk) << i;
        // Restores the geometry records. The running session kept its started size throughout, so
        // the next full picture is accepted without a restart.
        describe(encoder, kWidth, kHeight, true, quality, 25, 1);
      } else {
        EXPECT_EQ(status, kStatusOk) << i;
      }
    }
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    std::vector<int32_t> expected;
    for (int i = 0; i < kFrames; ++i)
      if (i != kRefused) expected.push_back(i);
    // Frame numbers 0, 1, 3, 4, 5 have to arrive. Had the refused sample been queued, number 2
    // would have left with the picture of sample 3 and the rest would be one off.
    EXPECT_EQ(sink->frameNumbers, expected);
    sink->release();
  }
}

TEST(XdcamEncoder, SamplesWithoutOnePictureAreRefused) {
  auto* encoder = new Encoder;
  TRVDataSample* two = nullptr;
  // Two planes are not one picture, so process() refuses the sample before it tries to start a
  // session.
  const uint32_t sizes[2] = {16, 16}, strides[2] = {16, 16};
  createDataSample(&two, nullptr, sizes, strides, 2, nullptr, nullptr);
  TRVSample* sample = nullptr;
  createSample(&sample, two, nullptr, nullptr, nullptr, 0, 0, 1, 0, 0);
  EXPECT_EQ(encoder->process(sample), kStatusWrongData);
  // A sample without video would normally go on to the next filter. None is attached here, hence
  // the pointer error.
  EXPECT_EQ(encoder->process(nullptr), kStatusWrongPointer);
  EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);  // "encoder is not initialized"
  sample->release();
  two->release();
  encoder->release();
}

// Frames the encoder still holds (its B-frames) when the stream ends or a
// drain is asked for, refused by the filter behind: they are lost, so the
// end the chain behind learns is a failure, never a success. A failed run
// keeps its own status.
TEST(XdcamEncoder, FramesLostAtTheDrainEndTheStreamAsAFailure) {
  enum class Refused { kNever, kAtTheEnd, kAtADrain };
  const struct {
    const char* name;
    Refused refused;
    // `given` is the status the run ends with, and `told` is what the filter behind must hear. A
    // loss counts only when the run itself had succeeded.
    int32_t given, told;
  } cases[] = {
      {"taken", Refused::kNever, kStatusOk, kStatusOk},
      {"refused at the end", Refused::kAtTheEnd, kStatusOk, kStatusWriteError},
      {"refused at the end of a stopped run", Refused::kAtTheEnd, kStatusAbortedByUser, kStatusAbortedByUser},
      {"refused at a drain within the stream", Refused::kAtADrain, kStatusOk, kStatusWriteError},
  };
  constexpr int32_t kWidth = 1280, kHeight = 720;
  constexpr int kFrames = 6;
  const uint32_t stride = 2 * kWidth, picture = stride * kHeight;
  const std::string raw(size_t(picture) * kFrames, '\x80');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* encoder = new Encoder;
    auto* refuser = new vorlan::test::RefusingFilter;
    auto* behind = new vorlan::test::EndStatusFilter;
    // The refusing filter comes directly behind the encoder and receives the coded frames. The
    // filter after it records the status that arrives with the end of the stream.
    encoder->append(refuser);
    encoder->append(behind);
    describe(encoder, kWidth, kHeight, false, 502, 25, 1);
    encodeFrames(encoder, raw, picture, stride, kFrames, kStatusOk);
    // The encoder holds frames yet: the drain has some to pass on.
    EXPECT_LT(refuser->offered.load(), kFrames);
    if (c.refused == Refused::kAtADrain) {
      refuser->refusing = true;
      TRVProperty drain = makeProperty(kPropDrain);
      drain.write<int32_t>(8, 1);
      encoder->setProperty(&drain);
      // The drain goes on after the first refusal and still offers the remaining frames, so the
      // count reaches the full number although none of the late ones is accepted.
      EXPECT_EQ(refuser->offered.load(), kFrames);
      refuser->refusing = false;
      // The drain closed the session, so these pictures start a new one. They are accepted, and
      // the end must still report the earlier loss, which the filter remembers across the restart.
      encodeFrames(encoder, raw, picture, stride, kFrames, kStatusOk);
    }
    refuser->refusing = c.refused == Refused::kAtTheEnd;
    const int before = refuser->offered;
    encoder->endOfStream(1, c.given);
    // Shows that the end of the stream itself passed frames on, which the refusal at the end
    // depends on.
    EXPECT_GT(refuser->offered.load(), before);
    // The drain row codes two runs of 6 pictures, so 12 frames are offered there and 6 in the
    // other rows, whether they were accepted or not.
    EXPECT_EQ(refuser->offered.load(), c.refused == Refused::kAtADrain ? 2 * kFrames : kFrames);
    EXPECT_EQ(behind->told, c.told);
    encoder->release();
    refuser->release();
    behind->release();
  }
}

}  // namespace
}  // namespace trv::xdcam::test
