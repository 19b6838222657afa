// The FFmpeg-based video decoders: pictures equal FFmpeg's own decode of the
// same packets, through the engine's loader by codec id and directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <ffvideodecoder/ff_video_decoder.h>
#include <trv/identifiers.h>
#include <trv/lib.h>
#include <trv/pixel_format.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>
#include <trv/glue/sample.h>

#include "decoder_harness.h"
#include "vorlan/core/lib_loader.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace trv::codecs::test {
namespace {

struct Case {
  std::string name;
  vorlan::test::FixtureRecipe recipe;
  int32_t codec;
  int32_t outputFormat;
  // Interlaced 4:2:0 pictures, whose fields keep their own chroma lines.
  bool fieldsApart = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

using vorlan::test::recipes::testPattern;

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"H264BFrames", testPattern("ffdec_h264_420.mp4", "176x144", 12, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}),
       kCodecH264, kPixelFormatYuv8},
      {"H264Interlaced",
       testPattern("ffdec_h264_tff.mp4", "176x144", 8,
             {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme", "-x264opts", "tff=1"}),
       kCodecH264, kPixelFormatYuv8, true},
      {"H264Ten422", testPattern("ffdec_h264_422p10.mp4", "176x144", 10, {"-c:v", "libx264", "-pix_fmt", "yuv422p10le"}),
       kCodecH264, kPixelFormatYuv10},
      {"HevcEight",
       testPattern("ffdec_hevc_420.mp4", "192x128", 10,
             {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"}),
       kCodecHevc, kPixelFormatYuv8},
      {"HevcTen",
       testPattern("ffdec_hevc_420p10.mp4", "192x128", 10,
             {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error"}),
       kCodecHevc, kPixelFormatYuv10},
      {"H264ClosedGops",
       testPattern("ffdec_h264_gops.mp4", "176x144", 30,
             {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "8", "-bf", "3"}),
       kCodecH264, kPixelFormatYuv8},
      {"HevcOpenGop",
       testPattern("ffdec_hevc_opengop.mp4", "192x128", 30,
             {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params",
              "log-level=error:keyint=8:min-keyint=8:open-gop=1:bframes=3"}),
       kCodecHevc, kPixelFormatYuv8},
      {"H264OpenGop",
       testPattern("ffdec_h264_opengop.mp4", "176x144", 30,
             {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "8", "-bf", "3", "-x264opts", "open_gop=1"}),
       kCodecH264, kPixelFormatYuv8},
      {"H264Ten422Interlaced",
       testPattern("ffdec_h264_422p10_tff.mp4", "176x144", 12,
             {"-c:v", "libx264", "-pix_fmt", "yuv422p10le", "-profile:v", "high422", "-flags", "+ildct+ilme"}),
       kCodecH264, kPixelFormatYuv10},
      {"HevcTen422",
       testPattern("ffdec_hevc_422p10.mp4", "192x128", 30,
             {"-c:v", "libx265", "-pix_fmt", "yuv422p10le", "-x265-params", "log-level=error:bframes=4"}),
       kCodecHevc, kPixelFormatYuv10},
      {"Dv25Ntsc",
       testPattern("ffdec_dv25_ntsc.dv", "720x480", 3, {"-r", "30000/1001", "-c:v", "dvvideo", "-pix_fmt", "yuv411p"}),
       kCodecDv, kPixelFormatYuv8},
      {"Dv50Ntsc",
       testPattern("ffdec_dv50_ntsc.dv", "720x480", 3, {"-r", "30000/1001", "-c:v", "dvvideo", "-pix_fmt", "yuv422p"}),
       kCodecDv, kPixelFormatYuv8},
      {"Dv25", testPattern("ffdec_dv25.dv", "720x576", 3, {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"}), kCodecDv,
       kPixelFormatYuv8},
      {"Dv50", testPattern("ffdec_dv50.dv", "720x576", 3, {"-c:v", "dvvideo", "-pix_fmt", "yuv422p"}), kCodecDv,
       kPixelFormatYuv8},
      {"XdcamLongGop",
       testPattern("ffdec_xdcam_longgop.m2v", "352x288", 45, {"-c:v", "mpeg2video", "-g", "15", "-bf", "2"}),
       kCodecXdcam, kPixelFormatYuv8},
      {"XdcamOpenGop",
       testPattern("ffdec_xdcam_open.m2v", "352x288", 15,
             {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "20M", "-g", "12", "-bf", "2", "-flags",
              "+ildct+ilme", "-top", "1"}),
       kCodecXdcam, kPixelFormatYuv8},
      {"XdcamClosedGop",
       testPattern("ffdec_xdcam_closed.m2v", "352x288", 15,
             {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "20M", "-g", "6", "-bf", "2", "-flags", "+cgop",
              "-sc_threshold", "1000000000"}),
       kCodecXdcam, kPixelFormatYuv8},
  };
  return table;
}

const FFDecoderTraits& traitsFor(int32_t codec) {
  switch (codec) {
    case kCodecHevc: return kHevcDecoderTraits;
    case kCodecDv: return kDvDecoderTraits;
    case kCodecXdcam: return kXdcamDecoderTraits;
    default: return kAvcDecoderTraits;
  }
}

// The decoder code built into this test (with the sanitizers).
class Decoder final : public FFVideoDecoder {
 public:
  explicit Decoder(const FFDecoderTraits& traits) : FFVideoDecoder(traits) {}
};

struct DecodeRun {
  std::vector<TRVStatus> statuses;
};

// Sends the packets as samples 0, 1, ... and ends the stream.
DecodeRun decodeAll(TRVFilter* decoder, const Demuxed& stream, int32_t codec) {
  DecodeRun run;
  if (codec != kCodecDv && !stream.extradata.empty()) {
    TRVProperty record = privateDataRecord(stream.extradata);
    decoder->setProperty(&record);
  }
  for (size_t i = 0; i < stream.packets.size(); ++i) {
    TRVSample* sample = makeSample(&stream.packets[i], kSampleFrame, int32_t(i));
    run.statuses.push_back(decoder->process(sample));
    sample->release();
  }
  decoder->endOfStream(0, 0);
  return run;
}

class FFVideoDecoderTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    sink_ = new Sink;
    file_ = vorlan::test::fixture(GetParam().recipe);
    stream_ = demux(file_);
  }
  void TearDown() override { sink_->release(); }

  void expectPicturesEqualFFmpeg() {
    const Case& c = GetParam();
    ASSERT_FALSE(sink_->pictures.empty());
    const TRVProperty* geometry = sink_->find(kPropFrameGeometry);
    ASSERT_NE(geometry, nullptr);
    const int32_t width = geometry->read<int32_t>(4), height = geometry->read<int32_t>(8);
    const int32_t stride = rowBytes(width, c.outputFormat);
    EXPECT_EQ(sink_->pictures[0].stride, stride);
    EXPECT_EQ(int64_t(sink_->pictures[0].bytes.size()), int64_t(stride) * height);
    const bool v210 = c.outputFormat == kPixelFormatYuv10;
    const size_t tight = v210 ? size_t(stride) : size_t(2 * width);
    const auto reference = ffmpegPictures(file_, stream_, v210, c.fieldsApart);
    ASSERT_EQ(sink_->pictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
      EXPECT_TRUE(sameRows(sink_->pictures[i].bytes, stride, reference[i], tight)) << "picture " << i;
      // Pictures keep their samples' order.
      EXPECT_EQ(sink_->pictures[i].frameNumber, int32_t(i));
    }
    EXPECT_EQ(sink_->find(kPropProfileLevel) != nullptr, traitsFor(c.codec).announcesProfile);
  }

  std::filesystem::path file_;
  Demuxed stream_;
  Sink* sink_ = nullptr;
};

TEST_P(FFVideoDecoderTest, LoadedByCodecIdDecodesAsFFmpeg) {
  TRVLibLoader* loader = nullptr;
  ASSERT_EQ(vorlan::core::createLibLoader(&loader, FF_DECODER_PLUGIN_FOLDER, nullptr, nullptr), kStatusOk);
  TRVFilter* decoder = nullptr;
  // No layout announced (as a reader's probe of the first picture loads it):
  // the decoder's own, v210 for 10-bit streams.
  ASSERT_EQ(loader->createDecoder(&decoder, GetParam().codec, -1), kStatusOk);
  ASSERT_NE(decoder, nullptr);
  decoder->append(sink_);
  const bool answersFormat = traitsFor(GetParam().codec).answers == PropertyAnswers::kFormatGeometryProfile;
  TRVProperty format = makeProperty(kPropPixelFormat);
  if (answersFormat) {
    EXPECT_EQ(decoder->getProperty(&format), kStatusOk);
    EXPECT_EQ(format.read<int64_t>(4), 0);
  }
  decodeAll(decoder, stream_, GetParam().codec);
  if (answersFormat) {
    EXPECT_EQ(decoder->getProperty(&format), kStatusOk);
    EXPECT_EQ(format.read<int64_t>(4), GetParam().outputFormat);
  }
  decoder->release();
  loader->release();
  EXPECT_EQ(sink_->ends, 1);
  expectPicturesEqualFFmpeg();
}

TEST_P(FFVideoDecoderTest, SamplesNotToDecodeTakeNoPictureAndEndsDrainAgain) {
  const Case& c = GetParam();
  if (traitsFor(c.codec).decodesEveryType) GTEST_SKIP() << "decodes samples of every type";
  auto* decoder = new Decoder(traitsFor(c.codec));
  decoder->append(sink_);
  // A sample of another type between the frames is neither decoded nor
  // matched with a picture.
  TRVSample* other = makeSample(&stream_.packets[0], 5, 999);
  EXPECT_EQ(decoder->process(other), kStatusOk);
  other->release();
  decodeAll(decoder, stream_, c.codec);
  expectPicturesEqualFFmpeg();
  // After the end the same decoder takes the stream again from its start.
  const size_t first = sink_->pictures.size();
  decodeAll(decoder, stream_, c.codec);
  EXPECT_EQ(sink_->pictures.size(), 2 * first);
  for (size_t i = 0; i < first && i + first < sink_->pictures.size(); ++i)
    EXPECT_TRUE(sink_->pictures[i].bytes == sink_->pictures[i + first].bytes) << i;
  decoder->release();
}

TEST_P(FFVideoDecoderTest, AFilterHoldingItsSamplesStillGetsEveryPicture) {
  // The next filter answers "need more data" for each picture it takes, as
  // the AAC decoder does once its sound has ended: the drain still hands
  // over the pictures the codec delays.
  auto* decoder = new Decoder(traitsFor(GetParam().codec));
  decoder->append(sink_);
  sink_->answer = kStatusNeedMoreData;
  decodeAll(decoder, stream_, GetParam().codec);
  decoder->release();
  expectPicturesEqualFFmpeg();
}

TEST_P(FFVideoDecoderTest, AFilterRefusingTheDrainsPicturesEndsTheStreamFailed) {
  // The writer behind fails on the pictures the codec still held at the
  // end, or at a drain request within the stream: the run ends failed, for
  // the writer and for the caller.
  const FFDecoderTraits& traits = traitsFor(GetParam().codec);
  if (!traits.queued) GTEST_SKIP() << "no pictures are held to the end";
  for (const bool byDrain : {false, true}) {
    if (byDrain && !traits.drainsOnRequest) continue;
    SCOPED_TRACE(byDrain ? "drain request" : "end of stream");
    auto* decoder = new Decoder(traits);
    auto* sink = new Sink;
    decoder->append(sink);
    if (!stream_.extradata.empty()) {
      TRVProperty record = privateDataRecord(stream_.extradata);
      decoder->setProperty(&record);
    }
    for (size_t i = 0; i < stream_.packets.size(); ++i) {
      TRVSample* sample = makeSample(&stream_.packets[i], kSampleFrame, int32_t(i));
      decoder->process(sample);
      sample->release();
    }
    const size_t before = sink->pictures.size();
    ASSERT_LT(before, stream_.packets.size()) << "the codec held no picture to the end";
    sink->answer = kStatusWriteError;
    if (byDrain) {
      TRVProperty drain = makeProperty(kPropDrain);
      drain.write<int32_t>(4, 1);
      decoder->setProperty(&drain);
    }
    EXPECT_EQ(decoder->endOfStream(1, 0), kStatusWriteError);
    EXPECT_EQ(sink->endStatus, kStatusWriteError);
    EXPECT_EQ(sink->pictures.size(), before + 1);  // nothing offered after the refusal
    decoder->release();
    sink->release();
  }
}

TEST_P(FFVideoDecoderTest, DamagedPacketsGiveStatusesAndWholePictures) {
  const Case& c = GetParam();
  for (int damage = 0; damage < 3; ++damage) {
    Demuxed broken = stream_;
    for (size_t i = 0; i < broken.packets.size(); ++i) {
      Bytes& p = broken.packets[i];
      if (damage == 0) p.resize(p.size() / 2);                          // truncated
      if (damage == 1) for (size_t k = 8; k < p.size(); k += 7) p[k] ^= 0x5A;  // corrupt
      if (damage == 2 && i % 2 == 1) p.assign(p.size(), 0xFF);         // garbage
    }
    Sink* sink = new Sink;
    auto* decoder = new Decoder(traitsFor(c.codec));
    decoder->append(sink);
    const DecodeRun run = decodeAll(decoder, broken, c.codec);
    for (TRVStatus s : run.statuses)
      EXPECT_TRUE(s == kStatusOk || s == kStatusNeedMoreData || s == kStatusDecodeFailed) << s;
    // A frame whose picture failed to decode goes on without one; every
    // picture that goes on is whole.
    const auto first = std::find_if(sink->pictures.begin(), sink->pictures.end(),
                                    [](const Sink::Picture& p) { return !p.bytes.empty(); });
    for (const auto& picture : sink->pictures)
      if (!picture.bytes.empty()) EXPECT_EQ(picture.bytes.size(), first->bytes.size());
    EXPECT_LE(sink->pictures.size(), broken.packets.size());
    decoder->release();
    sink->release();
  }
}

// Frames without a picture (a lead-in, a gap in time) keep their place among
// the pictures as they are presented: ahead of the first, and after the
// pictures of the samples sent before them, which the codec may still hold.
TEST_P(FFVideoDecoderTest, FramesWithoutPicturesKeepTheirPlace) {
  const Case& c = GetParam();
  auto* decoder = new Decoder(traitsFor(c.codec));
  decoder->append(sink_);
  if (c.codec != kCodecDv && !stream_.extradata.empty()) {
    TRVProperty record = privateDataRecord(stream_.extradata);
    decoder->setProperty(&record);
  }
  constexpr size_t kLead = 2, kBefore = 4, kGap = 3;
  std::vector<bool> expected;  // true: a picture
  int32_t frame = 0;
  auto send = [&](const Bytes* packet) {
    // Without a video part at all, as a reader hands such a frame out.
    TRVSample* sample = nullptr;
    if (packet != nullptr) sample = makeSample(packet, kSampleFrame, frame);
    else createSample(&sample, nullptr, nullptr, nullptr, nullptr, kSampleFrame, 0, 1, frame, 0);
    ++frame;
    const TRVStatus status = decoder->process(sample);
    EXPECT_TRUE(status == kStatusOk || status == kStatusNeedMoreData) << status;
    sample->release();
    expected.push_back(packet != nullptr);
  };
  for (size_t i = 0; i < kLead; ++i) send(nullptr);
  for (size_t i = 0; i < stream_.packets.size(); ++i) {
    if (i == kBefore)
      for (size_t g = 0; g < kGap; ++g) send(nullptr);
    send(&stream_.packets[i]);
  }
  // A reference-only frame without a picture has no place to keep.
  TRVSample* reference = nullptr;
  createSample(&reference, nullptr, nullptr, nullptr, nullptr, kSampleDecodeOnly, 0, 1, 99, 0);
  EXPECT_EQ(decoder->process(reference), kStatusOk);
  reference->release();
  decoder->endOfStream(0, 0);
  const bool v210 = c.outputFormat == kPixelFormatYuv10;
  const auto pictures = ffmpegPictures(file_, stream_, v210, c.fieldsApart);
  ASSERT_EQ(sink_->pictures.size(), expected.size());
  size_t next = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& got = sink_->pictures[i];
    EXPECT_EQ(got.frameNumber, int32_t(i));
    ASSERT_EQ(!got.bytes.empty(), bool(expected[i])) << "frame " << i;
    if (!expected[i]) continue;
    const size_t tight = v210 ? size_t(got.stride) : size_t(2 * stream_.width);
    EXPECT_TRUE(sameRows(got.bytes, got.stride, pictures[next++], tight)) << "frame " << i;
  }
  decoder->release();
}

// The XDCAM decoder decodes reference-only samples (a GOP reader's pre-roll)
// and hands on no picture for them; a drain request empties it.
TEST(XdcamDecoder, ReferenceOnlySamplesTakeTheirPicturesAndDrainsEmptyTheQueue) {
  const Case& c = cases()[cases().size() - 2];  // open GOP
  const auto file = vorlan::test::fixture(c.recipe);
  const Demuxed stream = demux(file);
  const auto reference = ffmpegPictures(file, stream, false);
  auto* decoder = new Decoder(kXdcamDecoderTraits);
  auto* sink = new Sink;
  decoder->append(sink);
  TRVProperty geometry = makeProperty(kPropFrameGeometry);
  EXPECT_EQ(decoder->getProperty(&geometry), kStatusUnsupportedProperty);
  constexpr size_t kPreRoll = 3;
  for (size_t i = 0; i < stream.packets.size(); ++i) {
    TRVSample* s = makeSample(&stream.packets[i], i < kPreRoll ? kSampleDecodeOnly : kSampleFrame, int32_t(i));
    const TRVStatus status = decoder->process(s);
    EXPECT_TRUE(status == kStatusOk || status == kStatusNeedMoreData) << status;
    s->release();
  }
  TRVProperty drain = makeProperty(kPropDrain);
  drain.write<int32_t>(4, 1);
  EXPECT_EQ(decoder->setProperty(&drain), kStatusOk);
  ASSERT_EQ(sink->pictures.size() + kPreRoll, reference.size());
  const size_t tight = size_t(2 * stream.width);
  for (size_t i = 0; i < sink->pictures.size(); ++i) {
    EXPECT_TRUE(sameRows(sink->pictures[i].bytes, sink->pictures[i].stride, reference[i + kPreRoll], tight)) << i;
    EXPECT_EQ(sink->pictures[i].frameNumber, int32_t(i + kPreRoll));
  }
  EXPECT_EQ(decoder->getProperty(&geometry), kStatusOk);
  EXPECT_EQ(geometry.read<int32_t>(4), stream.width);
  EXPECT_EQ(sink->ends, 0);
  decoder->release();
  sink->release();
}

// An interlaced 4:2:0 MPEG-2 or H.264 picture keeps each field's chroma in
// its own lines (even chroma lines the top field's, odd ones the bottom's),
// so every line of the 2vuy picture takes its own field's chroma: the
// stream's top field has other colours than its bottom field, and no line
// shows the other field's colours (FFmpeg's progressive conversion gives
// lines 1, 2, 5, 6 … the other field's chroma).
TEST(FFVideoDecoder, InterlacedFourTwoZeroLinesTakeTheirOwnFieldsChroma) {
  const std::string fields =
      "testsrc2=size=352x288:rate=25,format=yuv422p,geq=lum='lum(X,Y)':cb='if(mod(Y,2),200,60)':"
      "cr='if(mod(Y,2),70,190)'";
  const struct {
    const char* name;
    std::vector<std::string> codecArgs;
    int32_t codec;
    bool tenBits;  // v210 pictures
  } cases[] = {
      {"ffdec_xdcam_420_fields.m2v", {"-c:v", "mpeg2video", "-b:v", "20M", "-g", "2", "-bf", "0", "-top", "1"},
       kCodecXdcam, false},
      {"ffdec_h264_420_fields.mp4", {"-c:v", "libx264", "-crf", "4", "-g", "2", "-bf", "0", "-x264opts", "tff=1"},
       kCodecH264, false},
      {"ffdec_h264_420p10_fields.mp4",
       {"-c:v", "libx264", "-crf", "4", "-g", "2", "-bf", "0", "-x264opts", "tff=1"}, kCodecH264, true},
  };
  // The mean Cb and Cr of a row, on the 8-bit scale.
  const auto rowChroma = [](const uint8_t* row, int width, bool tenBits) {
    double cb = 0, cr = 0;
    if (!tenBits) {
      for (int x = 0; x < width / 2; ++x) {
        cb += row[4 * x];
        cr += row[4 * x + 2];
      }
      return std::pair(cb / (width / 2), cr / (width / 2));
    }
    // Six pixels in four words: Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5.
    const auto sample = [&](int group, int word, int shift) {
      uint32_t bits;
      std::memcpy(&bits, row + group * 16 + word * 4, 4);
      return double(bits >> shift & 1023) / 4;
    };
    for (int g = 0; g < width / 6; ++g) {
      cb += sample(g, 0, 0) + sample(g, 1, 10) + sample(g, 2, 20);
      cr += sample(g, 0, 20) + sample(g, 2, 0) + sample(g, 3, 10);
    }
    return std::pair(cb / (width / 6 * 3), cr / (width / 6 * 3));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string format = c.tenBits ? "yuv420p10le" : "yuv420p";
    std::vector<std::string> args = {"-f", "lavfi", "-i", fields, "-frames:v", "4", "-vf",
                                     "scale=interl=1,format=" + format + ",setfield=tff", "-flags", "+ildct+ilme"};
    args.insert(args.end(), c.codecArgs.begin(), c.codecArgs.end());
    const auto file = vorlan::test::fixture({c.name, args});
    const Demuxed stream = demux(file);
    auto* decoder = new Decoder(traitsFor(c.codec));
    auto* sink = new Sink;
    decoder->append(sink);
    decodeAll(decoder, stream, c.codec);
    decoder->release();
    ASSERT_EQ(sink->pictures.size(), 4u);
    for (size_t i = 0; i < sink->pictures.size(); ++i) {
      const auto& picture = sink->pictures[i];
      ASSERT_EQ(picture.bytes.size(), size_t(picture.stride) * size_t(stream.height));
      for (int y = 0; y < stream.height; ++y) {
        const uint8_t* row = picture.bytes.data() + size_t(y) * size_t(picture.stride);
        const auto [cb, cr] = rowChroma(row, stream.width, c.tenBits);
        const bool bottom = y % 2 == 1;
        EXPECT_NEAR(cb, bottom ? 200 : 60, 8) << "picture " << i << " line " << y;
        EXPECT_NEAR(cr, bottom ? 70 : 190, 8) << "picture " << i << " line " << y;
      }
    }
    sink->release();
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, FFVideoDecoderTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The luma of each picture, row by row, from its 2vuy or v210 rows.
std::vector<uint16_t> lumaOf(const Bytes& picture, int32_t stride, int32_t width, int32_t height, bool v210) {
  std::vector<uint16_t> luma;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = picture.data() + size_t(y) * size_t(stride);
    for (int32_t x = 0; x < width; ++x) {
      if (!v210) {
        luma.push_back(row[2 * x + 1]);
        continue;
      }
      // Six pixels in four words: Y0 in the middle field of word 0, Y1 and
      // Y2 at the ends of word 1, Y3 in the middle of word 2, Y4 and Y5 at
      // the ends of word 3.
      static constexpr int kWord[6] = {0, 1, 1, 2, 3, 3}, kShift[6] = {10, 0, 20, 10, 0, 20};
      uint32_t word;
      std::memcpy(&word, row + (x / 6) * 16 + kWord[x % 6] * 4, 4);
      luma.push_back(uint16_t(word >> kShift[x % 6] & 1023));
    }
  }
  return luma;
}

// Converting a picture to the engine's 4:2:2 leaves its luma as the codec
// decoded it, whatever the stream's chroma layout, depth and size (FFmpeg's
// fast bilinear conversion resamples the luma of every picture but 8-bit
// ones of halved chroma width, by up to a fifth of the range at edges).
TEST(FFVideoDecoder, LumaOfEveryLayoutIsTheCodecsOwn) {
  const struct {
    const char* name;
    const char* size;
    int32_t codec;
    std::vector<std::string> codecArgs;
    int32_t outputFormat;
  } cases[] = {
      {"ffdec_luma_h264_420.mp4", "202x98", kCodecH264, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, kPixelFormatYuv8},
      {"ffdec_luma_h264_420p10.mp4", "202x98", kCodecH264, {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"},
       kPixelFormatYuv10},
      {"ffdec_luma_h264_444p10.mp4", "201x99", kCodecH264, {"-c:v", "libx264", "-pix_fmt", "yuv444p10le"},
       kPixelFormatYuv10},
      {"ffdec_luma_hevc_444.mp4", "250x142", kCodecHevc,
       {"-c:v", "libx265", "-pix_fmt", "yuv444p", "-x265-params", "log-level=error"}, kPixelFormatYuv8},
      {"ffdec_luma_hevc_420p10.mp4", "250x142", kCodecHevc,
       {"-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=error"}, kPixelFormatYuv10},
      {"ffdec_luma_hevc_420p12.mp4", "250x142", kCodecHevc,
       {"-c:v", "libx265", "-pix_fmt", "yuv420p12le", "-x265-params", "log-level=error"}, kPixelFormatYuv8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = vorlan::test::fixture(testPattern(c.name, c.size, 3, c.codecArgs));
    const Demuxed stream = demux(file);
    const char* native = av_get_pix_fmt_name(AVPixelFormat(stream.format));
    ASSERT_NE(native, nullptr);
    const auto decoded = vorlan::test::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode", "passthrough",
                            "-pix_fmt", native, "-f", "rawvideo", "-"});
    ASSERT_EQ(decoded.rawStatus, 0) << decoded.err;
    const size_t pictureBytes =
        size_t(av_image_get_buffer_size(AVPixelFormat(stream.format), stream.width, stream.height, 1));
    const int depth = av_pix_fmt_desc_get(AVPixelFormat(stream.format))->comp[0].depth;
    auto* sink = new Sink;
    auto* decoder = new Decoder(traitsFor(c.codec));
    decoder->append(sink);
    decodeAll(decoder, stream, c.codec);
    decoder->release();
    ASSERT_EQ(sink->pictures.size() * pictureBytes, decoded.out.size());
    const bool v210 = c.outputFormat == kPixelFormatYuv10;
    for (size_t i = 0; i < sink->pictures.size(); ++i) {
      // The codec's own luma plane, at the depth of the engine's picture
      // (12-bit samples rounded to 8 bits).
      const auto* plane = reinterpret_cast<const uint8_t*>(decoded.out.data() + i * pictureBytes);
      std::vector<uint16_t> expected;
      for (int32_t p = 0; p < stream.width * stream.height; ++p) {
        const int value = depth == 8 ? plane[p] : plane[2 * p] | plane[2 * p + 1] << 8;
        const int shift = depth - (v210 ? 10 : 8);
        const int top = (1 << (depth - shift)) - 1;
        expected.push_back(uint16_t(shift > 0 ? std::min((value + (1 << (shift - 1))) >> shift, top) : value));
      }
      const auto luma = lumaOf(sink->pictures[i].bytes, sink->pictures[i].stride, stream.width, stream.height, v210);
      size_t differing = 0, worst = 0;
      for (size_t p = 0; p < luma.size(); ++p) {
        const size_t d = size_t(std::abs(int(luma[p]) - int(expected[p])));
        differing += d > (depth == 12 ? 1u : 0u) ? 1 : 0;
        worst = std::max(worst, d);
      }
      EXPECT_EQ(differing, 0u) << "picture " << i << ", worst difference " << worst;
    }
    sink->release();
  }
}

// PSNR of the bytes at offset, offset + step, ... of two pictures of tight
// 2vuy rows; 99 where they are equal.
double psnrOf(const Bytes& picture, int32_t stride, const Bytes& reference, size_t rowBytes, size_t offset,
              size_t step) {
  double squares = 0;
  size_t count = 0;
  for (size_t y = 0; y < reference.size() / rowBytes; ++y)
    for (size_t x = offset; x < rowBytes; x += step) {
      const double d = double(picture[y * size_t(stride) + x]) - double(reference[y * rowBytes + x]);
      squares += d * d;
      ++count;
    }
  return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(count) / squares);
}

// A chain built for 2vuy (a file that tells its 10-bit stream as 8-bit)
// gets 2vuy pictures of the stream, never v210 rows it would read as 2vuy:
// each plane as FFmpeg's bilinear conversion to 2vuy on one thread makes it.
TEST(FFVideoDecoder, TenBitStreamsGoOnAs2vuyWhereTheChainIsBuiltFor2vuy) {
  for (const char* name : {"H264Ten422", "HevcTen"}) {
    SCOPED_TRACE(name);
    const Case& c = *std::find_if(cases().begin(), cases().end(), [&](const Case& k) { return k.name == name; });
    const auto file = vorlan::test::fixture(c.recipe);
    const Demuxed stream = demux(file);
    auto* sink = new Sink;
    auto* decoder = new Decoder(traitsFor(c.codec));
    decoder->append(sink);
    TRVProperty announced = makeProperty(kPropPixelFormat);
    announced.write<int32_t>(4, kPixelFormatYuv8);
    decoder->setProperty(&announced);
    decodeAll(decoder, stream, c.codec);
    TRVProperty format = makeProperty(kPropPixelFormat);
    EXPECT_EQ(decoder->getProperty(&format), kStatusOk);
    EXPECT_EQ(format.read<int64_t>(4), kPixelFormatYuv8);
    decoder->release();
    const std::vector<Sink::Picture> pictures = sink->pictures;
    sink->release();
    const auto decoded = vorlan::test::runProgram(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v:0", "-fps_mode", "passthrough",
                            "-filter_threads", "1", "-sws_flags", "bilinear", "-pix_fmt", "uyvy422", "-f", "rawvideo",
                            "-"});
    ASSERT_EQ(decoded.rawStatus, 0) << decoded.err;
    const int32_t stride = rowBytes(stream.width, kPixelFormatYuv8);
    const size_t tight = size_t(2 * stream.width), pictureBytes = tight * size_t(stream.height);
    ASSERT_EQ(pictures.size() * pictureBytes, decoded.out.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
      const auto& got = pictures[i];
      ASSERT_EQ(got.stride, stride) << "picture " << i;
      ASSERT_EQ(got.bytes.size(), size_t(stride) * size_t(stream.height)) << "picture " << i;
      const auto* at = reinterpret_cast<const uint8_t*>(decoded.out.data() + i * pictureBytes);
      const Bytes reference(at, at + pictureBytes);
      EXPECT_GE(psnrOf(got.bytes, got.stride, reference, tight, 1, 2), 40.0) << "luma of picture " << i;
      EXPECT_GE(psnrOf(got.bytes, got.stride, reference, tight, 0, 4), 40.0) << "Cb of picture " << i;
      EXPECT_GE(psnrOf(got.bytes, got.stride, reference, tight, 2, 4), 40.0) << "Cr of picture " << i;
    }
  }
}

// A reader that seeks ends the stream and starts again at a key frame. Each
// frame from there on keeps its own picture. The leading pictures of an open
// GOP, whose references came before the key frame, come out concealed
// (H.264) or as frames without a picture (HEVC, whose decoder drops them);
// neither hands the later frames the pictures of the frames after them.
TEST(FFVideoDecoder, FramesAfterARestartAtAKeyFrameKeepTheirOwnPictures) {
  for (const char* name : {"H264ClosedGops", "H264OpenGop", "HevcOpenGop"}) {
    const Case& c = *std::find_if(cases().begin(), cases().end(), [&](const Case& k) { return k.name == name; });
    const auto file = vorlan::test::fixture(c.recipe);
    const Demuxed stream = demux(file);
    const auto reference = ffmpegPictures(file, stream, false);
    ASSERT_EQ(reference.size(), stream.packets.size());
    const size_t tight = 2 * size_t(stream.width);
    for (size_t key = 1; key < stream.packets.size(); ++key) {
      if (!stream.keys[key]) continue;
      SCOPED_TRACE(std::string(name) + " from packet " + std::to_string(key));
      auto* sink = new Sink;
      auto* decoder = new Decoder(traitsFor(c.codec));
      decoder->append(sink);
      decodeAll(decoder, stream, c.codec);
      const size_t whole = sink->pictures.size();
      for (size_t i = key; i < stream.packets.size(); ++i) {
        TRVSample* sample = makeSample(&stream.packets[i], kSampleFrame, int32_t(i));
        decoder->process(sample);
        sample->release();
      }
      decoder->endOfStream(1, 0);
      decoder->release();
      ASSERT_EQ(sink->pictures.size() - whole, stream.packets.size() - key);
      size_t exact = 0;
      for (size_t i = whole; i < sink->pictures.size(); ++i) {
        const auto& got = sink->pictures[i];
        const int32_t frame = int32_t(key + i - whole);
        EXPECT_EQ(got.frameNumber, frame);
        for (size_t r = 0; r < reference.size(); ++r) {
          if (r == size_t(frame)) continue;
          EXPECT_FALSE(sameRows(got.bytes, got.stride, reference[r], tight)) << frame << " shows " << r;
        }
        exact += sameRows(got.bytes, got.stride, reference[size_t(frame)], tight) ? 1 : 0;
      }
      // Every frame from the key frame's own picture on is FFmpeg's.
      EXPECT_GE(exact + 3, stream.packets.size() - key);
      EXPECT_TRUE(sameRows(sink->pictures.back().bytes, sink->pictures.back().stride, reference.back(), tight));
      sink->release();
    }
  }
}

// A GOP reader that seeks into MPEG-2 long GOP restarts the decoder at a key
// frame, with or without the GOP before it as samples decoded only as
// references. FFmpeg skips the B-pictures after the I-picture it starts at
// where that GOP is open (they refer to the GOP before it): a skipped picture
// of a reference-only sample leaves nothing, that of a frame leaves the frame
// without a picture, and every later frame keeps its own picture. How many
// FFmpeg skips is what the ffmpeg tool leaves out of the stream cut there.
TEST(XdcamDecoder, FramesAfterARestartAtAKeyFrameKeepTheirOwnPictures) {
  struct Restart {
    const char* stream;
    bool preRoll;    // the GOP before the key frame sent first, reference-only
    bool skipsSome;  // pictures after a key frame that FFmpeg skips
  };
  for (const Restart& r : {Restart{"XdcamLongGop", false, true}, Restart{"XdcamLongGop", true, true},
                           Restart{"XdcamClosedGop", false, false}, Restart{"XdcamClosedGop", true, false}}) {
    const Case& c = *std::find_if(cases().begin(), cases().end(), [&](const Case& k) { return k.name == r.stream; });
    const auto file = vorlan::test::fixture(c.recipe);
    const Demuxed stream = demux(file);
    const auto reference = ffmpegPictures(file, stream, false);
    ASSERT_EQ(reference.size(), stream.packets.size());
    const vorlan::test::TempDir dir("ffdec_restart");
    const size_t tight = 2 * size_t(stream.width);
    size_t previous = 0, skipped = 0;
    for (size_t key = 1; key < stream.packets.size(); ++key) {
      if (!stream.keys[key]) continue;
      SCOPED_TRACE(std::string(r.stream) + (r.preRoll ? " with pre-roll" : "") + " from packet " + std::to_string(key));
      std::string cut;
      for (size_t i = key; i < stream.packets.size(); ++i) cut.append(stream.packets[i].begin(), stream.packets[i].end());
      vorlan::test::writeFile(dir / "cut.m2v", cut);
      const size_t skips = stream.packets.size() - key - ffmpegPictures(dir / "cut.m2v", stream, false).size();
      skipped += skips;
      auto* sink = new Sink;
      auto* decoder = new Decoder(kXdcamDecoderTraits);
      decoder->append(sink);
      decodeAll(decoder, stream, c.codec);
      const size_t whole = sink->pictures.size();
      ASSERT_EQ(whole, stream.packets.size());
      for (size_t i = r.preRoll ? previous : key; i < stream.packets.size(); ++i) {
        TRVSample* sample = makeSample(&stream.packets[i], i < key ? kSampleDecodeOnly : kSampleFrame, int32_t(i));
        const TRVStatus status = decoder->process(sample);
        EXPECT_TRUE(status == kStatusOk || status == kStatusNeedMoreData) << status;
        sample->release();
      }
      decoder->endOfStream(1, 0);
      decoder->release();
      ASSERT_EQ(sink->pictures.size() - whole, stream.packets.size() - key);
      for (size_t i = whole; i < sink->pictures.size(); ++i) {
        const auto& got = sink->pictures[i];
        const size_t frame = key + i - whole;
        EXPECT_EQ(got.frameNumber, int32_t(frame));
        if (!r.preRoll && i - whole < skips) EXPECT_TRUE(got.bytes.empty()) << frame;
        else EXPECT_TRUE(sameRows(got.bytes, got.stride, reference[frame], tight)) << frame;
      }
      sink->release();
      previous = key;
    }
    EXPECT_EQ(skipped > 0, r.skipsSome);
  }
}

// An HEVC picture that fails to decode on a frame thread is reported at the
// send of a later packet, or, for the last packets, only in the drain at the
// end. Neither ends the pictures after it nor hands them the samples of the
// pictures before them: every frame goes on in order, the failed picture's
// without a picture, the others with their own (but for one or two around
// the failed one, whose place in display order the codec does not tell),
// and the end of the stream reports the failure.
TEST(FFVideoDecoder, APictureThatFailsOnAFrameThreadLeavesTheOthersTheirFrames) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no frame threads";
  const Case& c = *std::find_if(cases().begin(), cases().end(), [](const Case& k) { return k.name == "HevcTen422"; });
  const auto file = vorlan::test::fixture(c.recipe);
  const Demuxed stream = demux(file);
  const auto reference = ffmpegPictures(file, stream, true);
  ASSERT_EQ(reference.size(), stream.packets.size());
  for (const size_t damaged : {size_t(8), stream.packets.size() - 4}) {
    SCOPED_TRACE("packet " + std::to_string(damaged));
    Demuxed broken = stream;
    broken.packets[damaged].assign(broken.packets[damaged].size(), 0xFF);
    auto* sink = new Sink;
    auto* decoder = new Decoder(kHevcDecoderTraits);
    decoder->append(sink);
    const DecodeRun run = decodeAll(decoder, broken, c.codec);
    decoder->release();
    // Reported once: by the sample whose send met it, or by the end.
    const bool byASample = std::count(run.statuses.begin(), run.statuses.end(), kStatusDecodeFailed) > 0;
    EXPECT_EQ(sink->endStatus, byASample ? kStatusOk : kStatusDecodeFailed);
    ASSERT_EQ(sink->pictures.size(), stream.packets.size());
    size_t pictureless = 0, exact = 0;
    for (size_t i = 0; i < sink->pictures.size(); ++i) {
      const auto& got = sink->pictures[i];
      EXPECT_EQ(got.frameNumber, int32_t(i));
      if (got.bytes.empty()) ++pictureless;
      else exact += sameRows(got.bytes, got.stride, reference[i], size_t(got.stride)) ? 1 : 0;
    }
    EXPECT_EQ(pictureless, 1u);
    EXPECT_GE(exact + 3, stream.packets.size());
    sink->release();
  }
}

TEST(FFVideoDecoder, SamplesWithoutPicturesAreAnsweredAsTheyCome) {
  auto* decoder = new Decoder(kAvcDecoderTraits);
  EXPECT_EQ(decoder->process(nullptr), kStatusWrongPointer);  // no next filter
  TRVSample* empty = makeSample(nullptr, kSampleFrame, 3);
  EXPECT_EQ(decoder->process(empty), kStatusWrongData);
  empty->release();
  TRVProperty level = makeProperty(kPropProfileLevel);
  EXPECT_EQ(decoder->getProperty(&level), kStatusOk);
  TRVProperty other = makeProperty(kPropBitRate);
  EXPECT_EQ(decoder->getProperty(&other), kStatusUnsupportedProperty);
  EXPECT_EQ(decoder->getProperty(nullptr), kStatusWrongPointer);
  EXPECT_EQ(decoder->setProperty(nullptr), kStatusWrongPointer);
  // An oversized private-data length is held to the record.
  TRVProperty oversized = makeProperty(kPropCodecPrivateData);
  oversized.write<uint32_t>(4, 0xFFFFFFFFu);
  EXPECT_EQ(decoder->setProperty(&oversized), kStatusOk);
  decoder->release();

  auto* dv = new Decoder(kDvDecoderTraits);
  TRVProperty geometry = makeProperty(kPropFrameGeometry);
  geometry.write<int32_t>(4, 77);
  EXPECT_EQ(dv->getProperty(&geometry), kStatusOk);
  EXPECT_EQ(geometry.read<int32_t>(4), 77);  // nothing written
  dv->release();
}

}  // namespace
}  // namespace trv::codecs::test
