// The AVC-Intra and H.264 encoder: its streams as ffprobe and FFmpeg read
// them, their quality against FFmpeg's own libx264 encode of the same
// pictures, the long-GOP decoder configuration record as libavcodec takes
// it, and the coded-frame records against the coding order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

#include "avc_settings.h"
#include "avc_units.h"
#include "avci_encoder.h"
#include "ff_avc_encoder.h"
#include "vorlan/bitstream/avc_config.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace trv::avci::test {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

using Sink = codecs::RecordingSink;

class Encoder final : public AvciEncoderFilter {};

using codecs::PrintLogger;

struct Case {
  std::string name;
  int32_t quality, profileIdc;
  int32_t width, height, interlaced;
  int32_t rateNumerator, rateDenominator;
  int32_t bitRateKbps, gop;  // long GOP only
  int frames;
  std::string profile, level, pixFmt;
  std::string peerArgs;  // FFmpeg's libx264 with the same settings
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"Class100At1080i25", 401, 0, 1920, 1080, 1, 25, 1, 0, 0, 3, "High 4:2:2 Intra", "41", "yuv422p10le",
       "-vf setfield=tff -flags +ildct -pix_fmt yuv422p10le -avcintra-class 100"},
      // Interlaced 4:2:0: the peer reduces chroma field by field (interl=1,
      // the pixel format changed in that same scaler rather than by a
      // progressive one FFmpeg would add for -pix_fmt), as we do; a
      // progressive reduction blends the two fields' chroma lines.
      {"Class50At1080i25", 400, 0, 1920, 1080, 1, 25, 1, 0, 0, 3, "High 10 Intra", "40", "yuv420p10le",
       "-vf scale=1440:1080:interl=1,format=yuv420p10le,setfield=tff -flags +ildct -pix_fmt yuv420p10le "
       "-avcintra-class 50"},
      {"Class100At720p50", 401, 0, 1280, 720, 0, 50, 1, 0, 0, 3, "High 4:2:2 Intra", "41", "yuv422p10le",
       "-pix_fmt yuv422p10le -avcintra-class 100"},
      {"LongGopHigh", 900, 100, 640, 360, 0, 25, 1, 1500, 12, 30, "High", "", "yuv420p",
       "-pix_fmt yuv420p -profile:v high -g 12 -keyint_min 12 -bf 2 -refs 4 -qmin 10 -qmax 51 -qdiff 4 "
       "-i_qfactor 0.71 -qcomp 0.6 -me_range 16 -subq 5 -b:v 1500k -maxrate 1500k -minrate 1500k -bufsize 1500k "
       "-nal-hrd cbr"},
      {"LongGopMainAt2997", 900, 77, 640, 360, 0, 30000, 1001, 1000, 15, 33, "Main", "", "yuv420p",
       "-pix_fmt yuv420p -profile:v main -g 15 -keyint_min 15 -bf 2 -refs 4 -qmin 10 -qmax 51 -qdiff 4 "
       "-i_qfactor 0.71 -qcomp 0.6 -me_range 16 -subq 5 -b:v 1000k -maxrate 1000k -minrate 1000k -bufsize 1000k "
       "-nal-hrd cbr"},
  };
  return table;
}

std::string run(const std::string& program, const std::vector<std::string>& args) {
  const auto result = vorlan::test::runProgram(program, args);
  EXPECT_EQ(result.rawStatus, 0) << result.err;
  return result.out + result.err;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The average PSNR of a coded stream against the raw source, both seen as
// planar 4:2:2 at 10 bits and the source's size.
double psnr(const fs::path& stream, const std::vector<std::string>& rawInput, int width, int height) {
  std::vector<std::string> args = {"-v", "info", "-nostats", "-i", stream.string()};
  args.insert(args.end(), rawInput.begin(), rawInput.end());
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  for (const std::string& a : {std::string("-lavfi"),
                               "[0:v]setpts=PTS-STARTPTS,scale=" + size + ",format=yuv422p10le[a];[1:v]format=yuv422p10le[b];[a][b]psnr",
                               std::string("-f"), std::string("null"), std::string("-")})
    args.push_back(a);
  const std::string log = run("/usr/bin/ffmpeg", args);
  const size_t at = log.find("average:");
  return at == std::string::npos ? 0 : std::stod(log.substr(at + 8));
}

// Decodes long-GOP frames with the configuration record as extradata; the
// count of pictures libavcodec hands out, -1 on a decoding error.
int decodeWithRecord(const Bytes& record, const std::vector<Bytes>& frames) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->extradata = static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(c->extradata, record.data(), record.size());
  c->extradata_size = int(record.size());
  c->err_recognition = AV_EF_EXPLODE | AV_EF_CRCCHECK | AV_EF_BITSTREAM;
  int pictures = avcodec_open2(c, codec, nullptr) < 0 ? -1 : 0;
  AVPacket* p = av_packet_alloc();
  AVFrame* f = av_frame_alloc();
  const auto receive = [&] {
    for (int r; pictures >= 0 && (r = avcodec_receive_frame(c, f)) != AVERROR(EAGAIN) && r != AVERROR_EOF;)
      pictures = r < 0 || f->decode_error_flags != 0 ? -1 : pictures + 1;
  };
  for (const Bytes& frame : frames) {
    if (pictures < 0) break;
    Bytes padded(frame);
    padded.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    p->data = padded.data();
    p->size = int(frame.size());
    if (avcodec_send_packet(c, p) < 0) pictures = -1;
    receive();
  }
  avcodec_send_packet(c, nullptr);
  receive();
  av_frame_free(&f);
  p->data = nullptr;
  av_packet_free(&p);
  avcodec_free_context(&c);
  return pictures;
}

// Length-prefixed units back to start codes.
Bytes toAnnexB(const Bytes& units) {
  Bytes out;
  for (size_t at = 0; at + 4 <= units.size();) {
    const size_t n = size_t(units[at]) << 24 | size_t(units[at + 1]) << 16 | size_t(units[at + 2]) << 8 | units[at + 3];
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), units.begin() + long(at + 4), units.begin() + long(at + 4 + n));
    at += 4 + n;
  }
  return out;
}

void setInt(TRVFilter* f, int32_t id, std::initializer_list<std::pair<int, int32_t>> fields) {
  TRVProperty r = makeProperty(id);
  for (const auto& [offset, value] : fields) r.write<int32_t>(offset, value);
  f->setProperty(&r);
}

class AvciEncoderTest : public ::testing::TestWithParam<Case> {};

TEST_P(AvciEncoderTest, StreamDecodesCleanlyWithTheProfileLevelGopAndThePeersQuality) {
  const Case& c = GetParam();
  const bool longGop = c.quality == kQualityLongGop;
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  const std::string rate = std::to_string(c.rateNumerator) + "/" + std::to_string(c.rateDenominator);
  // v210 rows for AVC-Intra, 2vuy for long GOP, as the chain gives them.
  const std::vector<std::string> make =
      longGop ? std::vector<std::string>{"-pix_fmt", "uyvy422", "-f", "rawvideo"}
              : std::vector<std::string>{"-pix_fmt", "yuv422p10le", "-c:v", "v210", "-f", "rawvideo"};
  std::vector<std::string> recipe = {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + rate,
                                     "-frames:v", std::to_string(c.frames)};
  recipe.insert(recipe.end(), make.begin(), make.end());
  const fs::path source =
      vorlan::test::fixture({"avci_src_" + size + "_" + std::to_string(c.frames) + (longGop ? ".uyvy" : ".v210"), recipe});
  std::ifstream in(source, std::ios::binary);
  const Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int32_t stride = rowBytes(c.width, longGop ? kPixelFormatYuv8 : kPixelFormatYuv10);
  const size_t picture = size_t(stride) * c.height;
  ASSERT_EQ(raw.size(), picture * size_t(c.frames));

  auto* encoder = new Encoder;
  auto* sink = new Sink;
  encoder->append(sink);
  auto* logger = new PrintLogger;
  TRVProperty loggerRecord = makeProperty(kPropLogger);
  loggerRecord.write<TRVLogger*>(4, logger);
  encoder->setProperty(&loggerRecord);
  logger->release();
  setInt(encoder, kPropFrameGeometry, {{4, c.width}, {8, c.height}, {12, c.interlaced}});
  setInt(encoder, kPropCodecQuality, {{4, c.quality}, {8, longGop ? kCodecH264 : kCodecAvcIntra}});
  setInt(encoder, kPropFrameRate, {{4, c.rateNumerator}, {8, c.rateDenominator}});
  if (longGop) {
    setInt(encoder, kPropProfileLevel, {{4, c.profileIdc}, {8, 0}});
    setInt(encoder, kPropBitRate, {{4, c.bitRateKbps}});
    setInt(encoder, kPropGopLength, {{4, c.gop}});
  }
  for (int i = 0; i < c.frames; ++i) {
    const uint32_t sizes[1] = {uint32_t(picture)}, strides[1] = {uint32_t(stride)};
    TRVDataSample* data = nullptr;
    createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr);
    std::memcpy(data->getBuffer(0), &raw[size_t(i) * picture], picture);
    TRVSample* sample = nullptr;
    createSample(&sample, data, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, i, i);
    data->release();
    EXPECT_EQ(encoder->process(sample), kStatusOk) << i;
    sample->release();
  }
  EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
  encoder->release();
  EXPECT_EQ(sink->ends, 1);
  ASSERT_EQ(int(sink->frames.size()), c.frames);

  vorlan::test::TempDir dir;
  const fs::path stream = dir.path() / "ours.h264";
  {
    std::ofstream out(stream, std::ios::binary);
    for (const Bytes& f : sink->frames) {
      const Bytes bytes = longGop ? toAnnexB(f) : f;
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
  }
  EXPECT_EQ(run("/usr/bin/ffmpeg", {"-v", "error", "-xerror", "-err_detect", "explode", "-i", stream.string(), "-f",
                                    "null", "-"}),
            "");
  const std::string probe = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                     "stream=profile,level,pix_fmt,field_order,width,has_b_frames",
                                                     "-of", "default=nw=1", stream.string()});
  EXPECT_NE(probe.find("profile=" + c.profile + "\n"), std::string::npos) << probe;
  if (!c.level.empty()) {
    EXPECT_NE(probe.find("level=" + c.level + "\n"), std::string::npos) << probe;
  }
  EXPECT_NE(probe.find("pix_fmt=" + c.pixFmt), std::string::npos) << probe;
  if (c.interlaced) {
    // Every picture interlaced (MBAFF), top field first.
    const std::string fields = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                        "frame=interlaced_frame,top_field_first", "-of",
                                                        "default=nw=1", stream.string()});
    std::string expected;
    for (int i = 0; i < c.frames; ++i) expected += "interlaced_frame=1\ntop_field_first=1\n";
    EXPECT_EQ(fields, expected);
  }
  if (c.quality == 400) {
    EXPECT_NE(probe.find("width=1440"), std::string::npos) << probe;
  }

  // The peer: FFmpeg's libx264 with the same settings from the same pictures.
  const std::vector<std::string> rawInput = {
      "-f", "rawvideo", "-pix_fmt", longGop ? "uyvy422" : "yuv422p10le", "-s", size, "-r", rate, "-i",
      longGop ? source.string() : (dir.path() / "source.yuv").string()};
  if (!longGop)
    run("/usr/bin/ffmpeg", {"-v", "error", "-f", "v210", "-s", size, "-r", rate, "-i", source.string(), "-f",
                            "rawvideo", "-pix_fmt", "yuv422p10le", (dir.path() / "source.yuv").string()});
  const fs::path peer = dir.path() / "peer.h264";
  std::vector<std::string> peerArgs = {"-v", "error"};
  peerArgs.insert(peerArgs.end(), rawInput.begin(), rawInput.end());
  for (const std::string& w : words("-c:v libx264 " + c.peerArgs)) peerArgs.push_back(w);
  peerArgs.insert(peerArgs.end(), {"-f", "h264", peer.string()});
  run("/usr/bin/ffmpeg", peerArgs);
  const double ours = psnr(stream, rawInput, c.width, c.height), theirs = psnr(peer, rawInput, c.width, c.height);
  std::printf("PSNR %s: ours %.2f dB, FFmpeg's libx264 %.2f dB\n", c.name.c_str(), ours, theirs);
  EXPECT_GE(ours, theirs - 0.5) << "peer " << theirs;
  EXPECT_GT(ours, 30.0);

  if (longGop) {
    // The record and the GOP length go first, once; libavcodec decodes
    // every length-prefixed frame with the record as its extradata.
    const std::vector<int32_t>& ids = sink->propertyIdsBeforeFrames;
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[ids.size() - 2], kPropCodecPrivateData);
    EXPECT_EQ(ids.back(), kPropGopLength);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kPropCodecPrivateData), 1);
    EXPECT_EQ(sink->read<int64_t>(kPropGopLength, 4), c.gop);
    const TRVProperty& record = sink->lastProperty[kPropCodecPrivateData];
    const Bytes config(record.bytes + 8, record.bytes + 8 + record.read<uint32_t>(4));
    ASSERT_GT(config.size(), 7u);
    EXPECT_EQ(config[0], 1);
    EXPECT_EQ(config[1], uint8_t(c.profileIdc));
    EXPECT_EQ(decodeWithRecord(config, sink->frames), c.frames);
    // The constant rate asked for, as the peer keeps it over so short a stream.
    size_t bytes = 0;
    for (const Bytes& f : sink->frames) bytes += f.size();
    const double kbps = double(bytes) * 8 * c.rateNumerator / c.rateDenominator / c.frames / 1000;
    const double peerKbps = double(fs::file_size(peer)) * 8 * c.rateNumerator / c.rateDenominator / c.frames / 1000;
    EXPECT_NEAR(kbps, peerKbps, peerKbps * 0.05);
    EXPECT_NEAR(kbps, c.bitRateKbps, c.bitRateKbps * 0.3);
    // IDR pictures every GOP length, in display order.
    const std::string keys = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "frame=key_frame", "-of",
                                                      "csv=p=0", stream.string()});
    std::string expected, seen;
    for (int i = 0; i < c.frames; ++i) expected += i % c.gop == 0 ? '1' : '0';
    std::istringstream lines(keys);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && (line[0] == '0' || line[0] == '1')) seen += line[0];  // side data lines between
    EXPECT_EQ(seen, expected);
  } else {
    EXPECT_EQ(sink->lastProperty.count(kPropCodecPrivateData), 0u);
  }

  // The records: every display position once, the samples in input order.
  std::set<int> shown;
  bool sinceIdrNoP = true;
  for (size_t k = 0; k < sink->infos.size(); ++k) {
    const CodedFrameInfo& r = sink->infos[k];
    EXPECT_EQ(sink->recordSizes[k], int32_t(sizeof(CodedFrameInfo)));
    shown.insert(int(k) + r.temporalOffset);
    EXPECT_EQ(sink->frameNumbers[k], int32_t(k));
    const int codedAt = int(k) + r.value16;
    ASSERT_GE(codedAt, 0);
    ASSERT_LT(codedAt, c.frames);
    EXPECT_EQ(codedAt + sink->infos[size_t(codedAt)].temporalOffset, int(k)) << k;
    if (!longGop) {
      EXPECT_EQ(r.pictureKind, 2) << k;
      EXPECT_EQ(r.keyFrame, 1) << k;
      EXPECT_EQ(r.pictureClass, 0) << k;
      EXPECT_EQ(r.value20, 0) << k;
      continue;
    }
    EXPECT_EQ(r.keyFrame == 1, r.pictureKind == 2) << k;
    // B pictures predict as 2 until a P picture follows the IDR picture, then as 3.
    if (r.pictureKind != 5) sinceIdrNoP = r.pictureKind == 2;
    EXPECT_EQ(r.pictureClass, r.pictureKind == 4 ? 1 : r.pictureKind == 5 ? (sinceIdrNoP ? 2 : 3) : 0) << k;
    if (r.pictureKind != 2) EXPECT_EQ(r.value20, sink->infos[k - 1].value20 - 1) << k;
  }
  EXPECT_EQ(int(shown.size()), c.frames);
  EXPECT_EQ(*shown.begin(), 0);
  sink->release();
}

INSTANTIATE_TEST_SUITE_P(Targets, AvciEncoderTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

TEST(AvcSettings, QualitiesAndProfilesChooseThePreset) {
  const struct {
    int32_t quality, profile, preset, intraClass;
  } rows[] = {{400, 77, 18, 50},  {401, 77, 19, 100}, {600, 77, 91, 300}, {601, 77, 92, 480}, {602, 77, 19, 100},
              {603, 77, 19, 100}, {900, 66, 0, 0},    {900, 77, 2, 0},    {900, 100, 5, 0},   {900, 88, 19, 0}};
  for (const auto& r : rows) {
    const AvcFormat f = avcFormat(r.quality, r.profile);
    EXPECT_EQ(f.preset, r.preset) << r.quality << " " << r.profile;
    EXPECT_EQ(f.intraClass, r.intraClass) << r.quality << " " << r.profile;
  }
  EXPECT_EQ(codedWidth(avcFormat(400, 0), 1920), 1440);
  EXPECT_EQ(codedWidth(avcFormat(400, 0), 1280), 960);
  EXPECT_EQ(codedWidth(avcFormat(401, 0), 1920), 1920);
}

TEST(AvcUnits, StartCodesBecomeLengthsAndParameterSetsARecord) {
  // Four-byte start codes, and a three-byte one that still starts a unit.
  const Bytes stream = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC, 0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80,
                        0, 0, 1,    0x65, 0x88, 0x84};
  const Bytes units = toLengthPrefixed(stream.data(), stream.size());
  const Bytes expected = {0, 0, 0, 5, 0x67, 0x64, 0x00, 0x28, 0xAC, 0, 0, 0, 4, 0x68, 0xEE, 0x3C, 0x80,
                          0, 0, 0, 3, 0x65, 0x88, 0x84};
  EXPECT_EQ(units, expected);
  const Bytes record = buildAvcDecoderConfig(units.data(), units.size());
  const Bytes expectedRecord = {1, 0x64, 0x00, 0x28, 0xFF, 0xE1, 0, 5, 0x67, 0x64, 0x00, 0x28, 0xAC,
                                1, 0,    4,    0x68, 0xEE, 0x3C, 0x80};
  EXPECT_EQ(record, expectedRecord);
  // A single unit: one length over the rest of the buffer.
  const Bytes one = {0, 0, 0, 1, 0x65, 1, 2, 3};
  EXPECT_EQ(toLengthPrefixed(one.data(), one.size()), (Bytes{0, 0, 0, 4, 0x65, 1, 2, 3}));
  // No sequence set: no record.
  EXPECT_TRUE(buildAvcDecoderConfig(units.data() + 9, units.size() - 9).empty());
  // A length past the end stops the walk.
  Bytes cut = units;
  cut[3] = 0x7F;
  EXPECT_TRUE(buildAvcDecoderConfig(cut.data(), cut.size()).empty());
}

TEST(AvciEncoder, SamplesWithoutOnePictureAreRefusedAndOtherTypesDropped) {
  auto* encoder = new Encoder;
  auto* sink = new Sink;
  encoder->append(sink);
  TRVDataSample* two = nullptr;
  const uint32_t sizes[2] = {16, 16}, strides[2] = {16, 16};
  createDataSample(&two, nullptr, sizes, strides, 2, nullptr, nullptr);
  TRVSample* sample = nullptr;
  createSample(&sample, two, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, 0, 0);
  EXPECT_EQ(encoder->process(sample), kStatusWrongData);
  sample->release();
  two->release();
  // A picture of another sample type is dropped before any start: with no
  // size set, a start would fail.
  TRVDataSample* one = nullptr;
  createDataSample(&one, nullptr, sizes, strides, 1, nullptr, nullptr);
  createSample(&sample, one, nullptr, nullptr, nullptr, 1000000, 0, 1, 0, 0);
  EXPECT_EQ(encoder->process(sample), kStatusOk);
  sample->release();
  createSample(&sample, one, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, 0, 0);
  EXPECT_EQ(encoder->process(sample), kStatusEncodeFailed);
  sample->release();
  one->release();
  EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
  EXPECT_EQ(sink->ends, 1);
  EXPECT_TRUE(sink->frames.empty());
  encoder->release();
  sink->release();
}

// Chroma of interlaced pictures: a picture whose top field's lines are one
// colour and whose bottom field's are another. Coded interlaced, each field
// keeps its own chroma (4:2:0 is reduced field by field, 4:2:2 needs no
// reduction) and the stream tells its pictures top field first, as the
// engine's interlaced pictures are; coded progressive, 4:2:0 chroma lines
// blend neighbouring lines, so both fields come out at the colours' middle.
struct FieldCase {
  std::string name;
  int32_t quality, profileIdc, interlaced;
  std::string pixFmt;  // what the stream decodes to
  bool chroma422;      // a chroma line for every line, else one for two
  bool fieldsKeepTheirColour;
  bool ffavc = false;  // the FFmpeg encoder made through its export
};

// The parameter sets of an AVC decoder configuration record as start-code units.
Bytes parameterSetsOf(const Bytes& record) {
  Bytes out;
  const auto sets = vorlan::bitstream::readAvcParameterSets(record.data(), uint32_t(record.size()));
  if (!sets) return out;
  for (const auto* list : {&sets->sps, &sets->pps})
    for (const vorlan::bitstream::NalSpan& unit : *list) {
      out.insert(out.end(), {0, 0, 0, 1});
      out.insert(out.end(), unit.data, unit.data + unit.length);
    }
  return out;
}

void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class AvciFieldChromaTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(AvciFieldChromaTest, EachFieldKeepsItsOwnChromaWhenCodedInterlaced) {
  const FieldCase& c = GetParam();
  constexpr int kWidth = 1920, kHeight = 1080;
  // 10-bit colours: the top field's and the bottom field's; luma is the same.
  constexpr int kLuma = 512, kTop[2] = {256, 768}, kBottom[2] = {768, 256};
  const bool longGop = c.quality == kQualityLongGop;
  const int32_t stride = rowBytes(kWidth, longGop ? kPixelFormatYuv8 : kPixelFormatYuv10);
  const size_t picture = size_t(stride) * kHeight;
  Bytes raw(picture, 0);
  for (int line = 0; line < kHeight; ++line) {
    const int* cbcr = line % 2 == 0 ? kTop : kBottom;
    uint8_t* row = &raw[size_t(line) * size_t(stride)];
    if (longGop) {
      for (int x = 0; x < kWidth / 2; ++x) {
        const uint8_t pair[4] = {uint8_t(cbcr[0] >> 2), uint8_t(kLuma >> 2), uint8_t(cbcr[1] >> 2),
                                 uint8_t(kLuma >> 2)};
        std::memcpy(row + 4 * x, pair, 4);
      }
      continue;
    }
    // v210: Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y in four words of six pixels.
    const uint32_t cb = uint32_t(cbcr[0]), cr = uint32_t(cbcr[1]), y = kLuma;
    const uint32_t group[4] = {cb | y << 10 | cr << 20, y | cb << 10 | y << 20, cr | y << 10 | cb << 20,
                               y | cr << 10 | y << 20};
    for (int x = 0; x < kWidth / 6; ++x) std::memcpy(row + 16 * x, group, 16);
  }

  class FFEncoder final : public ffavc::FFAVCEncoder {};
  TRVFilter* encoder = c.ffavc ? static_cast<TRVFilter*>(new FFEncoder) : new Encoder;
  auto* sink = new Sink;
  encoder->append(sink);
  setInt(encoder, kPropFrameGeometry, {{4, kWidth}, {8, kHeight}, {12, c.interlaced}});
  setInt(encoder, kPropCodecQuality, {{4, c.quality}, {8, longGop ? kCodecH264 : kCodecAvcIntra}});
  setInt(encoder, kPropFrameRate, {{4, 25}, {8, 1}});
  if (longGop) setInt(encoder, kPropProfileLevel, {{4, c.profileIdc}, {8, 0}});
  const uint32_t sizes[1] = {uint32_t(picture)}, strides[1] = {uint32_t(stride)};
  TRVDataSample* data = nullptr;
  createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr);
  std::memcpy(data->getBuffer(0), raw.data(), picture);
  TRVSample* sample = nullptr;
  createSample(&sample, data, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, 0, 0);
  data->release();
  const TRVStatus processed = encoder->process(sample);
  EXPECT_TRUE(processed == kStatusOk || (c.ffavc && processed == kStatusNeedMoreData)) << processed;
  sample->release();
  EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
  encoder->release();
  const std::vector<Bytes> frames = sink->frames;
  const TRVProperty* record = sink->lastProperty.count(kPropCodecPrivateData) != 0
                                  ? &sink->lastProperty[kPropCodecPrivateData]
                                  : nullptr;
  // The FFmpeg encoder's parameter sets come in its record only.
  const Bytes sets = c.ffavc && record != nullptr
                         ? parameterSetsOf(Bytes(record->bytes + 8, record->bytes + 8 + record->read<uint32_t>(4)))
                         : Bytes();
  sink->release();
  ASSERT_EQ(frames.size(), 1u);

  vorlan::test::TempDir dir;
  const fs::path stream = dir.path() / "fields.h264", decoded = dir.path() / "fields.yuv";
  {
    std::ofstream out(stream, std::ios::binary);
    Bytes bytes = sets;
    const Bytes picture = longGop ? toAnnexB(frames[0]) : frames[0];
    bytes.insert(bytes.end(), picture.begin(), picture.end());
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  if (c.interlaced != 0) {
    EXPECT_EQ(vorlan::test::ffprobe(stream, {"-select_streams", "v:0", "-show_entries",
                                             "frame=interlaced_frame,top_field_first", "-of", "default=nw=1"}),
              "interlaced_frame=1\ntop_field_first=1\n");
  }
  // The stream's own planes, with no conversion on the way.
  run("/usr/bin/ffmpeg", {"-v", "error", "-i", stream.string(), "-f", "rawvideo", "-pix_fmt", c.pixFmt,
                          decoded.string()});
  std::ifstream in(decoded, std::ios::binary);
  const Bytes planes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int codedWidth = c.quality == 400 ? 1440 : kWidth, sampleBytes = longGop ? 1 : 2;
  const int chromaWidth = codedWidth / 2, chromaHeight = c.chroma422 ? kHeight : kHeight / 2;
  const size_t lumaBytes = size_t(codedWidth) * kHeight * size_t(sampleBytes);
  const size_t chromaBytes = size_t(chromaWidth) * size_t(chromaHeight) * size_t(sampleBytes);
  ASSERT_EQ(planes.size(), lumaBytes + 2 * chromaBytes);
  const auto at = [&](size_t offset) {
    return sampleBytes == 1 ? int(planes[offset]) << 2 : int(planes[offset] | planes[offset + 1] << 8);
  };
  // The mean distance, in 10-bit steps, of each field's chroma from what
  // that field must show; even chroma lines are the top field's.
  double error[2] = {0, 0};
  size_t counted[2] = {0, 0};
  for (int component = 0; component < 2; ++component) {
    for (int row = 0; row < chromaHeight; ++row) {
      const int field = row % 2;
      const int own = (field == 0 ? kTop : kBottom)[component];
      const int expected = c.fieldsKeepTheirColour ? own : (kTop[component] + kBottom[component]) / 2;
      const size_t base = lumaBytes + size_t(component) * chromaBytes + size_t(row) * chromaWidth * sampleBytes;
      for (int x = 0; x < chromaWidth; ++x) {
        error[field] += std::abs(at(base + size_t(x) * sampleBytes) - expected);
        ++counted[field];
      }
    }
  }
  for (int field = 0; field < 2; ++field) {
    const double mean = error[field] / double(counted[field]);
    std::printf("%s: field %d chroma error %.2f\n", c.name.c_str(), field, mean);
    // The two colours lie 512 steps apart: a blend is some 256 off.
    EXPECT_LT(mean, 12.0) << (field == 0 ? "top" : "bottom") << " field";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, AvciFieldChromaTest,
    ::testing::Values(FieldCase{"Class50Interlaced", 400, 0, 1, "yuv420p10le", false, true},
                      FieldCase{"LongGopHighInterlaced", 900, 100, 1, "yuv420p", false, true},
                      FieldCase{"LongGopMainInterlaced", 900, 77, 1, "yuv420p", false, true},
                      FieldCase{"Class50Progressive", 400, 0, 0, "yuv420p10le", false, false},
                      FieldCase{"LongGopHighProgressive", 900, 100, 0, "yuv420p", false, false},
                      FieldCase{"Class100Interlaced", 401, 0, 1, "yuv422p10le", true, true},
                      FieldCase{"FFmpegEncoderInterlaced", 900, 100, 1, "yuv420p", false, true, true},
                      FieldCase{"FFmpegEncoderProgressive", 900, 100, 0, "yuv420p", false, false, true}),
    [](const auto& info) { return info.param.name; });

// The encoder made through its export: libx264 in place of the absent
// hardware encoder, the record and GOP length first, the first samples held.
TEST(FFAVCEncoder, LongGopThroughTheLibx264FallbackDecodesWithItsRecord) {
  constexpr int kWidth = 320, kHeight = 180, kFrames = 30, kGop = 12;
  const fs::path source = vorlan::test::fixture(
      {"ffavc_src_320x180.uyvy", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "30", "-pix_fmt",
                                  "uyvy422", "-f", "rawvideo"}});
  std::ifstream in(source, std::ios::binary);
  const Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t picture = size_t(kWidth) * 2 * kHeight;
  ASSERT_EQ(raw.size(), picture * kFrames);
  class Encoder final : public ffavc::FFAVCEncoder {};
  auto* encoder = new Encoder;
  auto* sink = new Sink;
  encoder->append(sink);
  setInt(encoder, kPropFrameGeometry, {{4, kWidth}, {8, kHeight}, {12, 0}});
  setInt(encoder, kPropProfileLevel, {{4, 100}, {8, 0}});
  setInt(encoder, kPropBitRate, {{4, 800}});
  setInt(encoder, kPropGopLength, {{4, kGop}});
  std::vector<TRVStatus> results;
  for (int i = 0; i < kFrames; ++i) {
    const uint32_t sizes[1] = {uint32_t(picture)}, strides[1] = {uint32_t(2 * kWidth)};
    TRVDataSample* data = nullptr;
    createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr);
    std::memcpy(data->getBuffer(0), &raw[size_t(i) * picture], picture);
    TRVSample* sample = nullptr;
    createSample(&sample, data, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, i, i);
    data->release();
    results.push_back(encoder->process(sample));
    sample->release();
  }
  EXPECT_EQ(results.front(), kStatusNeedMoreData);
  EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
  encoder->release();
  ASSERT_EQ(int(sink->frames.size()), kFrames);
  const std::vector<int32_t>& ids = sink->propertyIdsBeforeFrames;
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids[ids.size() - 2], kPropCodecPrivateData);
  EXPECT_EQ(ids.back(), kPropGopLength);
  EXPECT_EQ(sink->read<int64_t>(kPropGopLength, 4), kGop);
  const TRVProperty& record = sink->lastProperty[kPropCodecPrivateData];
  const Bytes config(record.bytes + 8, record.bytes + 8 + record.read<uint32_t>(4));
  ASSERT_GT(config.size(), 7u);
  EXPECT_EQ(config[1], 100);
  EXPECT_EQ(decodeWithRecord(config, sink->frames), kFrames);
  std::set<int> shown;
  for (int k = 0; k < kFrames; ++k) {
    const CodedFrameInfo& r = sink->infos[size_t(k)];
    EXPECT_EQ(sink->frameNumbers[size_t(k)], k);
    EXPECT_EQ(r.pictureKind, 1);
    if (k % kGop == 0) EXPECT_EQ(r.keyFrame, 1) << k;
    shown.insert(k + r.temporalOffset);
  }
  EXPECT_EQ(int(shown.size()), kFrames);
  sink->release();
}

// A long-GOP H.264 session of w x h progressive pictures at 25 frames a
// second, 800 kbit/s, High profile, GOPs of 12.
void setLongGop(TRVFilter* encoder, int32_t width, int32_t height) {
  setInt(encoder, kPropFrameGeometry, {{4, width}, {8, height}, {12, 0}});
  setInt(encoder, kPropCodecQuality, {{4, kQualityLongGop}, {8, kCodecH264}});
  setInt(encoder, kPropFrameRate, {{4, 25}, {8, 1}});
  setInt(encoder, kPropProfileLevel, {{4, 100}, {8, 0}});
  setInt(encoder, kPropBitRate, {{4, 800}});
  setInt(encoder, kPropGopLength, {{4, 12}});
}

// Frames the encoder still holds when the stream ends (libx264's look-ahead
// and B-frames) or when a drain is asked for, refused by the filter behind:
// the frames are lost, so the end the chain behind learns is a failure,
// never a success. A failed run keeps its own status.
TEST(AvcEncoders, FramesLostAtTheDrainEndTheStreamAsAFailure) {
  enum class Refused { kNever, kAtTheEnd, kAtADrain };
  struct EndCase {
    const char* name;
    bool ffavc;  // the FFmpeg encoder made through its export, else TRVAVCIEncoder's long GOP
    Refused refused;
    int32_t given, told;
  };
  const EndCase cases[] = {
      {"avci taken", false, Refused::kNever, kStatusOk, kStatusOk},
      {"avci refused at the end", false, Refused::kAtTheEnd, kStatusOk, kStatusWriteError},
      {"avci refused at the end of a stopped run", false, Refused::kAtTheEnd, kStatusAbortedByUser,
       kStatusAbortedByUser},
      {"avci refused at a drain within the stream", false, Refused::kAtADrain, kStatusOk, kStatusWriteError},
      {"ffavc taken", true, Refused::kNever, kStatusOk, kStatusOk},
      {"ffavc refused at the end", true, Refused::kAtTheEnd, kStatusOk, kStatusWriteError},
      {"ffavc refused at the end of a stopped run", true, Refused::kAtTheEnd, kStatusAbortedByUser,
       kStatusAbortedByUser},
  };
  constexpr int kWidth = 320, kHeight = 180, kFrames = 8;
  const size_t picture = size_t(kWidth) * 2 * kHeight;
  class FFEncoder final : public ffavc::FFAVCEncoder {};
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFilter* encoder = c.ffavc ? static_cast<TRVFilter*>(new FFEncoder) : new Encoder;
    auto* refuser = new vorlan::test::RefusingFilter;
    auto* behind = new vorlan::test::EndStatusFilter;
    encoder->append(refuser);
    encoder->append(behind);
    setLongGop(encoder, kWidth, kHeight);
    const auto encode = [&](int first) {
      for (int i = first; i < first + kFrames; ++i) {
        const uint32_t sizes[1] = {uint32_t(picture)}, strides[1] = {uint32_t(2 * kWidth)};
        TRVDataSample* data = nullptr;
        createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr);
        std::memset(data->getBuffer(0), 0x80, picture);
        TRVSample* sample = nullptr;
        createSample(&sample, data, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, i, i);
        data->release();
        const TRVStatus status = encoder->process(sample);
        EXPECT_TRUE(status == kStatusOk || status == kStatusNeedMoreData) << i << ": " << status;
        sample->release();
      }
    };
    encode(0);
    // The encoder holds frames yet: the drain has some to pass on.
    EXPECT_LT(refuser->offered.load(), kFrames);
    if (c.refused == Refused::kAtADrain) {
      refuser->refusing = true;
      setInt(encoder, kPropDrain, {{8, 1}});
      EXPECT_EQ(refuser->offered.load(), kFrames);
      refuser->refusing = false;
      encode(kFrames);
    }
    refuser->refusing = c.refused == Refused::kAtTheEnd;
    const int before = refuser->offered;
    encoder->endOfStream(1, c.given);
    EXPECT_GT(refuser->offered.load(), before);
    if (c.refused != Refused::kAtTheEnd) {
      EXPECT_EQ(refuser->offered.load(), c.refused == Refused::kAtADrain ? 2 * kFrames : kFrames);
    }
    EXPECT_EQ(behind->told, c.told);
    encoder->release();
    refuser->release();
    behind->release();
  }
}

// A geometry record that comes after the encoder started (here a narrower
// or a shorter picture's) changes nothing of the session: the scaler and the
// coded frame were made for the started geometry, so a picture of the new
// geometry, shorter than the started rows, is refused with an error status
// instead of being read past its end. The pictures of the started geometry
// around it leave with their own samples, and the stream decodes.
TEST(AvcEncoders, PictureOfAGeometryAfterTheStartIsRefused) {
  constexpr int32_t kWidth = 320, kHeight = 180;
  constexpr int kFrames = 5, kRefused = 2;
  struct GeometryCase {
    const char* name;
    bool ffavc;
    int32_t width, height;
    TRVStatus refusal;
  };
  const GeometryCase cases[] = {
      {"avci shorter", false, kWidth, kHeight / 2, kStatusEncodeFailed},
      {"avci narrower", false, kWidth / 2, kHeight, kStatusEncodeFailed},
      {"ffavc shorter", true, kWidth, kHeight / 2, kStatusWrongData},
      {"ffavc narrower", true, kWidth / 2, kHeight, kStatusWrongData},
  };
  class FFEncoder final : public ffavc::FFAVCEncoder {};
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRVFilter* encoder = c.ffavc ? static_cast<TRVFilter*>(new FFEncoder) : new Encoder;
    auto* sink = new Sink;
    encoder->append(sink);
    setLongGop(encoder, kWidth, kHeight);
    for (int i = 0; i < kFrames; ++i) {
      const bool refused = i == kRefused;
      if (refused) setInt(encoder, kPropFrameGeometry, {{4, c.width}, {8, c.height}, {12, 0}});
      const uint32_t stride = uint32_t(2 * (refused ? c.width : kWidth));
      const uint32_t sizes[1] = {stride * uint32_t(refused ? c.height : kHeight)}, strides[1] = {stride};
      TRVDataSample* data = nullptr;
      ASSERT_EQ(createDataSample(&data, nullptr, sizes, strides, 1, nullptr, nullptr), kStatusOk);
      std::memset(data->getBuffer(0), 0x80, sizes[0]);
      TRVSample* sample = nullptr;
      createSample(&sample, data, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, i, i);
      data->release();
      const TRVStatus status = encoder->process(sample);
      sample->release();
      if (refused) {
        EXPECT_EQ(status, c.refusal) << i;
        setInt(encoder, kPropFrameGeometry, {{4, kWidth}, {8, kHeight}, {12, 0}});
      } else {
        EXPECT_TRUE(status == kStatusOk || status == kStatusNeedMoreData) << i << ": " << status;
      }
    }
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    std::vector<int32_t> expected;
    for (int i = 0; i < kFrames; ++i)
      if (i != kRefused) expected.push_back(i);
    std::vector<int32_t> numbers = sink->frameNumbers;
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, expected);
    const TRVProperty& record = sink->lastProperty[kPropCodecPrivateData];
    const Bytes config(record.bytes + 8, record.bytes + 8 + record.read<uint32_t>(4));
    EXPECT_EQ(decodeWithRecord(config, sink->frames), int(expected.size()));
    sink->release();
  }
}

}  // namespace
}  // namespace trv::avci::test
