// The GOP reader over the real MOV reader plug-in on long-GOP files made by
// FFmpeg, with the pass-through decoder as its decoder chain: every frame,
// read in order or at random, is the coded packet ffprobe lists at that
// place, and every restart feeds the decoder chain from the key frame of
// the wanted frame's GOP (MPEG-2: with the GOP before it as pre-roll). With
// FFmpeg's decoders behind it, over the MOV and the OP1a readers, a frame
// read after a seek is the picture the same frame has when read in order.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>

#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "vorlan/adaptortest/chain_testing.h"
#include "vorlan/testsupport/fixtures.h"

namespace {

using namespace vorlan::adaptortest;
namespace fx = vorlan::test;

// Between the pass-through decoder and the GOP reader's sink: notes the
// frames the decoder chain is fed after each flush.
class Recorder final : public TestObject<TRVFilter> {
 public:
  // The first frame fed after a flush, with the references fed before it.
  struct Start {
    int32_t frame;
    std::vector<int32_t> prerolls;
  };
  std::vector<Start> starts;
  const char* getName() override { return "recorder"; }
  TRVStatus setProperty(TRVProperty* r) override { return next_ != nullptr ? next_->setProperty(r) : kStatusOk; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter* next) override {
    trv::holdReference(next_, next);
    return kStatusOk;
  }
  TRVStatus process(TRVSample* s) override {
    if (s->getType() == kSampleDecodeOnly) {
      prerolls_.push_back(s->getFrameNumber());
      return kStatusOk;  // a reference only: no picture
    }
    if (fresh_) starts.push_back({s->getFrameNumber(), prerolls_});
    fresh_ = false;
    return next_->process(s);
  }
  TRVStatus endOfStream(int32_t, int32_t) override {
    fresh_ = true;
    prerolls_.clear();
    return kStatusOk;
  }

 private:
  ~Recorder() override { trv::safeRelease(&next_); }
  TRVFilter* next_ = nullptr;
  bool fresh_ = true;
  std::vector<int32_t> prerolls_;
};

struct MovGop {
  Plugins plugins;
  TRVFileInfo* info = nullptr;
  TRVReader* source = nullptr;
  TRVFilter* decoder = plugins.decoder(kCodecUncompressed);
  Recorder* recorder = new Recorder;
  TRVReader* reader = plugins.reader(kReaderGop);

  explicit MovGop(const std::filesystem::path& file) {
    EXPECT_EQ(plugins.loader()->createFileInfo(&info, file.wstring().c_str()), kStatusOk);
    source = plugins.reader(kFileKindUnknown, file.wstring().c_str());
    EXPECT_NE(source, nullptr);
    decoder->append(recorder);
    TRVProperty records[] = {pointerProperty(kPropFileInfo, info), pointerProperty(kPropSourceReader, source),
                             pointerProperty(kPropDecoderChain, decoder)};
    for (TRVProperty& r : records) reader->setProperty(&r);
  }
  ~MovGop() {
    for (TRVBase* o : std::initializer_list<TRVBase*>{reader, recorder, decoder, source, info})
      if (o != nullptr) o->release();
  }
};

struct LongGopFile {
  const char* name;
  fx::FixtureRecipe recipe;
  int32_t codec;
  // Whether the MOV reader finds the key frames ffprobe flags. FFmpeg
  // stores the I-frames of open MPEG-2 GOPs as partial sync samples (stps),
  // which the MOV reader does not read: to it that file is one GOP.
  bool readerSeesKeyFrames;
};

const std::vector<LongGopFile>& longGopFiles() {
  static const std::vector<LongGopFile> files = {
      {"H.264 with B-frames",
       {"gop_h264.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "40", "-c:v", "libx264", "-g", "12",
         "-pix_fmt", "yuv420p"}},
       kCodecH264, true},
      {"XDCAM HD 422 long GOP",
       {"gop_xdcam.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "30", "-c:v", "mpeg2video", "-pix_fmt",
         "yuv422p", "-flags", "+ilme+ildct", "-top", "1", "-b:v", "8M", "-g", "12", "-bf", "2", "-tag:v", "xd5c"}},
       kCodecXdcam, false},
      {"XDCAM HD 422 long GOP, closed GOPs",
       {"gop_xdcam_closed.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "30", "-c:v", "mpeg2video", "-pix_fmt",
         "yuv422p", "-flags", "+ilme+ildct+cgop", "-sc_threshold", "1000000000", "-top", "1", "-b:v", "8M", "-g",
         "12", "-bf", "2", "-tag:v",
         "xd5c"}},
       kCodecXdcam, true},
  };
  return files;
}

int32_t keyFrameOf(const std::vector<Packet>& packets, int32_t f) {
  while (f > 0 && !packets[f].key) --f;
  return f;
}

trv::prop::GopInfo sourceGop(TRVReader* source, int32_t f) {
  TRVProperty r = valueProperty(kPropGopInfo, f);
  source->setProperty(&r);
  return r.get<trv::prop::GopInfo>();
}

TEST(GopReaderOverMov, FramesArePacketsInOrderAndSeeksStartAtTheirKeyFrame) {
  for (const LongGopFile& file : longGopFiles()) {
    SCOPED_TRACE(file.name);
    const auto path = fx::fixture(file.recipe);
    const auto packets = probePackets(path);
    ASSERT_GT(packets.size(), 24u);
    MovGop g(path);
    ASSERT_NE(g.info, nullptr);
    ASSERT_EQ(g.info->getCodec(), file.codec);
    const int32_t n = static_cast<int32_t>(packets.size());
    if (file.readerSeesKeyFrames) {
      for (int32_t f = 0; f < n; ++f) ASSERT_EQ(sourceGop(g.source, f).keyFrame, keyFrameOf(packets, f)) << f;
    }
    for (int32_t f = 0; f < n; ++f) {
      SampleRef s;
      ASSERT_EQ(g.reader->read(f, s.out(), 1), kStatusOk) << f;
      EXPECT_EQ(md5(videoBytes(s.sample)), packets[f].md5) << "frame " << f;
    }
    SampleRef past;
    EXPECT_EQ(g.reader->read(n, past.out(), 1), kStatusReadError);

    std::mt19937 random(3);
    int32_t restarts = 0, prerolled = 0;
    for (int i = 0; i < 60; ++i) {
      const int32_t f = static_cast<int32_t>(random() % n);
      const size_t startsBefore = g.recorder->starts.size();
      SampleRef s;
      ASSERT_EQ(g.reader->read(f, s.out(), 1), kStatusOk) << f;
      EXPECT_EQ(md5(videoBytes(s.sample)), packets[f].md5) << "frame " << f;
      if (g.recorder->starts.size() == startsBefore) continue;  // decoded on, or from the cache
      ASSERT_EQ(g.recorder->starts.size(), startsBefore + 1);
      const auto& start = g.recorder->starts.back();
      const auto gop = sourceGop(g.source, f);
      EXPECT_EQ(start.frame, gop.keyFrame) << "frame " << f;
      std::vector<int32_t> preroll;
      if (file.codec == kCodecXdcam)
        for (int32_t p = gop.decodeStart; p < gop.keyFrame; ++p) preroll.push_back(p);
      EXPECT_EQ(start.prerolls, preroll) << "frame " << f;
      ++restarts;
      prerolled += !preroll.empty();
    }
    if (file.readerSeesKeyFrames) {
      EXPECT_GT(restarts, 10);
      if (file.codec == kCodecXdcam) {
        EXPECT_GT(prerolled, 5);
      }
    }
  }
}

TEST(GopReaderOverMov, GopLengthOfTheSource) {
  const auto path = fx::fixture(longGopFiles()[0].recipe);
  MovGop g(path);
  TRVProperty record = trv::makeProperty(kPropGopLength);
  ASSERT_EQ(g.reader->getProperty(&record), kStatusOk);
  EXPECT_EQ(record.value64(), 12);
}

// The source chain of a long-GOP file as the engine builds it: the file's
// reader and FFmpeg's decoder behind the GOP reader. A frame read after a
// seek, backwards or at random, is the picture the same frame has when the
// file is read in order from its first frame: H.264 in MOV with B-frames as
// FFmpeg makes them (three, in a pyramid), MPEG-2 in MXF with open GOPs
// (decoded after the GOP before as pre-roll), each with a last GOP shorter
// than the others.
struct DecodingChain {
  Plugins plugins;
  TRVFileInfo* info = nullptr;
  TRVReader* source = nullptr;
  TRVFilter* decoder = nullptr;
  TRVReader* reader = plugins.reader(kReaderGop);

  explicit DecodingChain(const std::filesystem::path& file, int32_t codec = kCodecH264) {
    decoder = plugins.decoder(codec);
    EXPECT_EQ(plugins.loader()->createFileInfo(&info, file.wstring().c_str()), kStatusOk);
    source = plugins.reader(kFileKindUnknown, file.wstring().c_str());
    EXPECT_NE(source, nullptr);
    EXPECT_NE(decoder, nullptr);
    EXPECT_NE(reader, nullptr);
    TRVProperty parameterSets = trv::makeProperty(kPropCodecPrivateData);
    source->getProperty(&parameterSets);
    decoder->setProperty(&parameterSets);
    TRVProperty format = valueProperty(kPropPixelFormat, info->getColorSpace());
    if (codec == kCodecH264) decoder->setProperty(&format);
    TRVProperty rate = trv::makeProperty(kPropFrameRate);
    rate.write<int32_t>(4, info->getRateNumerator());
    rate.write<int32_t>(8, info->getRateDenominator());
    decoder->setProperty(&rate);
    TRVProperty geometry = trv::makeProperty(kPropFrameGeometry);
    geometry.write<int32_t>(4, info->getWidth());
    geometry.write<int32_t>(8, info->getHeight());
    geometry.write<int32_t>(12, info->isInterlaced());
    decoder->setProperty(&geometry);
    TRVProperty records[] = {pointerProperty(kPropFileInfo, info), pointerProperty(kPropSourceReader, source),
                             pointerProperty(kPropDecoderChain, decoder)};
    for (TRVProperty& r : records) reader->setProperty(&r);
  }
  ~DecodingChain() {
    for (TRVBase* o : std::initializer_list<TRVBase*>{reader, decoder, source, info})
      if (o != nullptr) o->release();
  }
  std::string picture(int32_t f) {
    SampleRef s;
    EXPECT_EQ(reader->read(f, s.out(), 1), kStatusOk) << f;
    if (s.sample == nullptr) return {};
    EXPECT_EQ(s->getFrameNumber(), f);
    return md5(videoBytes(s.sample));
  }
};

TEST(GopReaderOverMov, H264FramesAfterASeekAreTheFramesReadInOrder) {
  // GOPs of 12 frames: the last one, from frame 36, has 4.
  const auto path = fx::fixture(
      {"gop_h264_default.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "40", "-c:v", "libx264", "-g", "12",
        "-pix_fmt", "yuv420p"}});
  constexpr int32_t n = 40;
  ASSERT_EQ(probePackets(path).size(), size_t(n));
  std::vector<std::string> inOrder;
  {
    DecodingChain chain(path);
    ASSERT_NE(chain.reader, nullptr);
    for (int32_t f = 0; f < n; ++f) inOrder.push_back(chain.picture(f));
  }
  ASSERT_EQ(std::set<std::string>(inOrder.begin(), inOrder.end()).size(), size_t(n));  // each frame its own picture
  DecodingChain chain(path);
  ASSERT_NE(chain.reader, nullptr);
  std::vector<int32_t> order;
  for (int32_t f = n - 1; f >= 0; --f) order.push_back(f);
  std::mt19937 random(5);
  for (int i = 0; i < 80; ++i) order.push_back(static_cast<int32_t>(random() % n));
  for (const int32_t f : order) EXPECT_EQ(chain.picture(f), inOrder[size_t(f)]) << "frame " << f;
}

TEST(GopReaderOverOp1a, OpenMpeg2GopsAfterASeekAreTheFramesReadInOrder) {
  // GOPs of 12 frames, open: the two B-frames shown before each I-frame but
  // the first refer to the GOP before. The reader's GOPs start at frames 10
  // and 22; the last one has 8 frames.
  const auto path = fx::fixture(
      {"gop_xdcam_open.mxf",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "30", "-pix_fmt", "yuv422p", "-c:v",
        "mpeg2video", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize", "17825792", "-g", "12", "-bf",
        "2", "-flags", "+ildct+ilme", "-top", "1"}});
  constexpr int32_t n = 30;
  std::vector<std::string> inOrder;
  {
    DecodingChain chain(path, kCodecXdcam);
    ASSERT_NE(chain.reader, nullptr);
    ASSERT_EQ(chain.info->getCodec(), kCodecXdcam);
    const auto gop = sourceGop(chain.source, 15);
    ASSERT_LT(gop.decodeStart, gop.keyFrame);  // an open GOP: decoded from the one before
    for (int32_t f = 0; f < n; ++f) inOrder.push_back(chain.picture(f));
  }
  ASSERT_EQ(std::set<std::string>(inOrder.begin(), inOrder.end()).size(), size_t(n));
  DecodingChain chain(path, kCodecXdcam);
  std::vector<int32_t> order;
  for (int32_t f = n - 1; f >= 0; --f) order.push_back(f);
  std::mt19937 random(5);
  for (int i = 0; i < 40; ++i) order.push_back(static_cast<int32_t>(random() % n));
  for (const int32_t f : order) EXPECT_EQ(chain.picture(f), inOrder[size_t(f)]) << "frame " << f;
}

}  // namespace
