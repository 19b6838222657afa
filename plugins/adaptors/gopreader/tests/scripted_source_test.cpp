// The GOP reader over a scripted long-GOP source and a decoder that tracks
// its references: a frame decodes right only when every frame it depends
// on was decoded since the last flush. Every seek must give the right
// frame, decoded from the key frame of its group of pictures.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>

#include "trv/identifiers.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "vorlan/adaptortest/chain_testing.h"

#ifdef ADAPTOR_DIRECT
#include "gop_reader.h"
#define GOP_SUITE GopReaderSanitized
#else
#define GOP_SUITE GopReader
#endif

namespace {

using namespace vorlan::adaptortest;

TRVReader* makeGopReader(const Plugins& plugins) {
#ifdef ADAPTOR_DIRECT
  (void)plugins;
  return new vorlan::adaptors::GopReader();
#else
  return plugins.reader(kReaderGop);
#endif
}

// Key frames every `gop` frames; a frame depends on the one before it. In an
// open GOP (MPEG-2 long GOP) the frame after a key frame is a B-frame that
// also depends on the frame before the key frame, and nothing depends on
// it, so decoding starts at the previous key frame.
struct Script {
  int32_t frames = 60;
  int32_t gop = 12;
  bool open = true;
  std::set<int32_t> pictureless;  // frames the source hands out without a picture
  std::map<int32_t, TRVStatus> refused;  // frames the source refuses, with its status
  bool refusesOnce = false;              // and reads at the next attempt
  size_t pictureBytes = 1;         // of each decoded picture
  int32_t key(int32_t f) const { return f / gop * gop; }
  int32_t decodeStart(int32_t f) const {
    return open ? static_cast<int32_t>(std::max<int64_t>(0, int64_t{key(f)} - gop)) : key(f);
  }
  int32_t nextKey(int32_t f) const { return static_cast<int32_t>(std::min<int64_t>(frames, int64_t{key(f)} + gop)); }
  std::vector<int32_t> dependencies(int32_t f) const {
    if (f % gop == 0) return {};
    if (open && gop > 2 && f % gop == 1) return f > gop ? std::vector<int32_t>{f - 1, f - 2} : std::vector<int32_t>{f - 1};
    if (open && gop > 2 && f % gop == 2) return {f - 2};
    return {f - 1};
  }
};

class ScriptedSource final : public TestObject<TRVReader> {
 public:
  explicit ScriptedSource(Script script) : script_(script) {}
  std::vector<int32_t> reads;
  const char* getName() override { return "scripted source"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty* record) override {
    if (record->id() == kPropGopInfo) {
      auto q = record->get<trv::prop::GopInfo>();
      q.decodeStart = script_.decodeStart(q.frame);
      q.keyFrame = script_.key(q.frame);
      q.nextKeyFrame = script_.nextKey(q.frame);
      record->put(q);
    }
    return kStatusOk;
  }
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t) override {
    reads.push_back(frame);
    if (frame < 0 || frame >= script_.frames) return kStatusReadError;
    if (const auto refusal = script_.refused.find(frame); refusal != script_.refused.end()) {
      const TRVStatus status = refusal->second;
      if (script_.refusesOnce) script_.refused.erase(refusal);
      return status;
    }
    *out = script_.pictureless.count(frame) ? makeSample(frame) : makeSample(frame, {static_cast<uint8_t>(frame)});
    return kStatusOk;
  }

 private:
  Script script_;
};

// Delivers each picture one call late (as a decoder with reordering does)
// and all held pictures at the end of the stream, which also empties its
// references. A picture's byte is 1 when it decoded right.
class TrackingDecoder final : public TestObject<TRVFilter> {
 public:
  explicit TrackingDecoder(Script script) : script_(script) {}
  std::vector<int32_t> starts;    // the first picture fed after each flush
  std::vector<int32_t> prerolls;  // frames fed as references only
  int32_t flushes = 0;
  const char* getName() override { return "tracking decoder"; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus append(TRVFilter* next) override {
    trv::holdReference(next_, next);
    return kStatusOk;
  }
  TRVStatus process(TRVSample* sample) override {
    const int32_t f = sample->getFrameNumber();
    // A frame without a picture goes on after the picture held; the frame
    // after it depends on the picture before.
    if (sample->getVideo() == nullptr) {
      if (decoded_.count(f - 1) || f == 0 || f % script_.gop == 0) decoded_.insert(f);
      if (held_ != nullptr) next_->process(held_);
      trv::safeRelease(&held_);
      return next_->process(sample);
    }
    bool ok = true;
    for (int32_t d : script_.dependencies(f)) ok = ok && decoded_.count(d) != 0;
    if (ok) decoded_.insert(f);
    if (sample->getType() == kSampleDecodeOnly) {
      prerolls.push_back(f);
      return kStatusOk;
    }
    if (fresh_) starts.push_back(f);
    fresh_ = false;
    TRVSample* picture = makeSample(f, Bytes(script_.pictureBytes, static_cast<uint8_t>(ok ? 1 : 0)));
    const TRVStatus status = held_ != nullptr ? kStatusOk : kStatusNeedMoreData;
    if (held_ != nullptr) {
      next_->process(held_);
      held_->release();
    }
    held_ = picture;
    return status;
  }
  TRVStatus endOfStream(int32_t, int32_t) override {
    ++flushes;
    if (held_ != nullptr) next_->process(held_);
    trv::safeRelease(&held_);
    decoded_.clear();
    fresh_ = true;
    return kStatusOk;
  }

 private:
  ~TrackingDecoder() override {
    trv::safeRelease(&held_);
    trv::safeRelease(&next_);
  }
  Script script_;
  std::set<int32_t> decoded_;
  bool fresh_ = true;
  TRVSample* held_ = nullptr;
  TRVFilter* next_ = nullptr;
};

struct Gop {
  Plugins plugins;
  Script script;
  ScriptedFileInfo* info = new ScriptedFileInfo;
  ScriptedSource* source;
  TrackingDecoder* decoder;
  TRVReader* reader = makeGopReader(plugins);

  explicit Gop(Script s, int32_t codec = kCodecXdcam)
      : script(s), source(new ScriptedSource(s)), decoder(new TrackingDecoder(s)) {
    info->codec = codec;
    info->essenceDuration = s.frames;
    // The order in which the engine sends them.
    TRVProperty records[] = {pointerProperty(kPropFileInfo, info), pointerProperty(kPropSourceReader, source),
                             pointerProperty(kPropDecoderChain, decoder)};
    for (TRVProperty& r : records) EXPECT_EQ(reader->setProperty(&r), kStatusOk);
  }
  ~Gop() {
    if (reader != nullptr) reader->release();
    for (TRVBase* o : std::initializer_list<TRVBase*>{info, source, decoder}) o->release();
  }
  // Reads a frame and checks it is that frame, decoded right.
  void expectFrame(int32_t f) {
    SampleRef s;
    ASSERT_EQ(reader->read(f, s.out(), 1), kStatusOk) << f;
    EXPECT_EQ(s->getFrameNumber(), f);
    EXPECT_EQ(videoBytes(s.sample), Bytes(script.pictureBytes, 1)) << "frame " << f << " decoded from missing references";
  }
};

TEST(GOP_SUITE, EverySeekDecodesFromTheKeyFrameOfItsGop) {
  for (const int32_t codec : {kCodecXdcam, kCodecH264}) {
    SCOPED_TRACE("codec " + std::to_string(codec));
    Script s;
    s.open = codec == kCodecXdcam;  // H.264: closed GOPs
    Gop g(s, codec);
    std::mt19937 random(7);
    std::vector<int32_t> order;
    for (int i = 0; i < 200; ++i) order.push_back(static_cast<int32_t>(random() % 60));
    for (int32_t f = 59; f >= 0; --f) order.push_back(f);  // backwards through every GOP
    for (const int32_t f : order) {
      const size_t startsBefore = g.decoder->starts.size(), prerollsBefore = g.decoder->prerolls.size();
      g.expectFrame(f);
      if (g.decoder->starts.size() == startsBefore) continue;  // decoded on, or served from the cache
      EXPECT_EQ(g.decoder->starts.back(), g.script.key(f)) << f;
      // MPEG-2 long GOP: what the key frame's GOP refers to, as references only.
      std::vector<int32_t> expected;
      if (codec == kCodecXdcam)
        for (int32_t p = g.script.decodeStart(f); p < g.script.key(f); ++p) expected.push_back(p);
      EXPECT_EQ(std::vector<int32_t>(g.decoder->prerolls.begin() + prerollsBefore, g.decoder->prerolls.end()), expected)
          << f;
    }
  }
}

// A frame the source refuses fails the read with the source's own status
// (a sound rate it does not read is no read error); the frames before it
// are still had, the one just before too, though the decoder gives its
// picture only once it is fed the next frame.
TEST(GOP_SUITE, AFrameTheSourceRefusesFailsWithTheSourcesStatus) {
  struct Case {
    int32_t refusedFrame;
    TRVStatus status;
  };
  for (const Case c : {Case{0, kStatusUnsupportedFile}, Case{5, kStatusUnsupportedFile}, Case{5, kStatusReadError},
                       Case{13, kStatusWrongData}}) {
    SCOPED_TRACE("frame " + std::to_string(c.refusedFrame) + ", status " + std::to_string(c.status));
    Script s;
    s.refused[c.refusedFrame] = c.status;
    // Refused once only: read again, it decodes from its key frame, as the
    // decoder let its references go.
    if (c.refusedFrame > 0) {
      Script once = s;
      once.refusesOnce = true;
      Gop g(once);
      g.expectFrame(c.refusedFrame - 1);
      g.expectFrame(c.refusedFrame);
      g.expectFrame(c.refusedFrame + 1);
    }
    Gop g(s);
    if (c.refusedFrame > 0) g.expectFrame(c.refusedFrame - 2);
    if (c.refusedFrame > 0) g.expectFrame(c.refusedFrame - 1);
    SampleRef refused;
    EXPECT_EQ(g.reader->read(c.refusedFrame, refused.out(), 1), c.status);
    EXPECT_EQ(refused.sample, nullptr);
    // Refused again, and the frames before it are still had.
    EXPECT_EQ(g.reader->read(c.refusedFrame, refused.out(), 1), c.status);
    if (c.refusedFrame > 0) g.expectFrame(c.refusedFrame - 1);
  }
}

TEST(GOP_SUITE, TheCacheServesRepeatsAndShortStepsBack) {
  Script script;
  script.frames = 120;
  Gop g(script);
  SampleRef first, again;
  ASSERT_EQ(g.reader->read(30, first.out(), 1), kStatusOk);
  const size_t reads = g.source->reads.size();
  ASSERT_EQ(g.reader->read(30, again.out(), 1), kStatusOk);
  EXPECT_EQ(first.sample, again.sample);  // the same sample, one more reference
  EXPECT_EQ(g.source->reads.size(), reads);
  // Back inside the GOP: the cache holds the pictures since the restart at 24.
  for (int32_t f : {29, 25, 24}) g.expectFrame(f);
  EXPECT_EQ(g.source->reads.size(), reads);
  // Into the next GOP decodes on; two GOPs past the one being decoded restarts.
  const size_t starts = g.decoder->starts.size();
  g.expectFrame(47);
  EXPECT_EQ(g.decoder->starts.size(), starts);
  g.expectFrame(80);
  EXPECT_EQ(g.decoder->starts.size(), starts + 1);
  EXPECT_EQ(g.decoder->starts.back(), 72);
  // Before the cache restarts too.
  g.expectFrame(50);
  EXPECT_EQ(g.decoder->starts.back(), 48);
}

TEST(GOP_SUITE, PicturesBehindTheWantedFrameStayWithinTheMemoryBudget) {
  // A GOP of 250 frames (FFmpeg's H.264 default) read straight through, as a
  // transcode does: of 1 MiB pictures the 64 behind the wanted frame stay.
  Script s;
  s.frames = 1000;
  s.gop = 250;
  s.open = false;
  s.pictureBytes = size_t{1} << 20;
  Gop g(s, kCodecH264);
  for (int32_t f = 0; f < 300; ++f) g.expectFrame(f);
  EXPECT_EQ(g.decoder->starts, std::vector<int32_t>{0});
  const size_t reads = g.source->reads.size();
  g.expectFrame(299 - 64);
  EXPECT_EQ(g.source->reads.size(), reads);
  g.expectFrame(299 - 65);  // past the budget: decoded again from its key frame
  EXPECT_EQ(g.decoder->starts, (std::vector<int32_t>{0, 0}));
  // The decoding from the key frame kept the budget too.
  g.expectFrame(299 - 65 - 64);
  g.expectFrame(299 - 65 - 65);
  EXPECT_EQ(g.decoder->starts, (std::vector<int32_t>{0, 0, 0}));
}

TEST(GOP_SUITE, PreRollOfAnOpenGop) {
  // The GOP of frame 30: decode start 16, key frame 24.
  Script s;
  s.gop = 8;
  Gop g(s);
  g.expectFrame(30);
  EXPECT_EQ(g.decoder->prerolls, (std::vector<int32_t>{16, 17, 18, 19, 20, 21, 22, 23}));
  EXPECT_EQ(g.decoder->starts, std::vector<int32_t>{24});
}

TEST(GOP_SUITE, AnAllIntraSourceKeepsOnlyFramesFromTheWantedOne) {
  Script s;
  s.gop = 1;
  Gop g(s, kCodecDnxhd);
  g.expectFrame(5);
  g.expectFrame(6);
  const size_t reads = g.source->reads.size();
  g.expectFrame(5);  // dropped: decoded again
  EXPECT_GT(g.source->reads.size(), reads);
}

TEST(GOP_SUITE, TheCacheLimit) {
  Gop g(Script{});
  TRVProperty limit = trv::makeProperty(kPropCacheLimit);
  limit.write<uint64_t>(4, 5);
  g.reader->setProperty(&limit);
  SampleRef s;
  EXPECT_EQ(g.reader->read(10, s.out(), 1), kStatusCacheLimit);
}

TEST(GOP_SUITE, PropertiesAndTheEndOfTheEssence) {
  Gop g(Script{});
  EXPECT_STREQ(g.reader->getName(), "marloway gop reader");
  TRVProperty record = trv::makeProperty(kPropGopLength);
  ASSERT_EQ(g.reader->getProperty(&record), kStatusOk);
  EXPECT_EQ(record.value64(), 12);
  // The reader's own answer: every decoded frame is its own GOP (the
  // source answers the record after it).
  TRVReader* alone = makeGopReader(g.plugins);
  record = valueProperty(kPropGopInfo, 17);
  ASSERT_EQ(alone->setProperty(&record), kStatusOk);
  EXPECT_EQ(record.get<trv::prop::GopInfo>().keyFrame, 17);
  EXPECT_EQ(record.get<trv::prop::GopInfo>().nextKeyFrame, 17);
  SampleRef s;
  EXPECT_EQ(alone->read(0, s.out(), 1), kStatusNotInitialized);
  EXPECT_EQ(alone->read(0, nullptr, 1), kStatusWrongPointer);
  EXPECT_EQ(alone->getProperty(&record), kStatusUnsupportedProperty);
  alone->release();
  // The last frame flushes the decoder, and so does every read after it.
  g.expectFrame(59);
  const int32_t flushes = g.decoder->flushes;
  g.expectFrame(58);
  EXPECT_EQ(g.decoder->flushes, flushes + 1);
  EXPECT_EQ(g.reader->read(60, s.out(), 1), kStatusReadError);
}

// Frames the source has no sample for, far before the first one or past
// the end, fail; the frames of the file are had after them all the same.
TEST(GOP_SUITE, FramesOutsideTheFileLeaveTheOthersReadable) {
  for (const int32_t codec : {kCodecXdcam, kCodecH264}) {
    SCOPED_TRACE("codec " + std::to_string(codec));
    Script script;
    script.open = codec == kCodecXdcam;
    Gop g(script, codec);
    g.expectFrame(50);
    for (const int32_t outside : {-30, INT32_MIN, 60, INT32_MAX}) {
      SCOPED_TRACE(outside);
      SampleRef s;
      EXPECT_EQ(g.reader->read(outside, s.out(), 1), kStatusReadError);
      g.expectFrame(5);
      g.expectFrame(59);
    }
  }
}

TEST(GOP_SUITE, ReadsWithoutVideoNeverRestart) {
  Gop g(Script{});
  g.expectFrame(30);
  const size_t starts = g.decoder->starts.size();
  SampleRef s;
  ASSERT_EQ(g.reader->read(3, s.out(), 2), kStatusOk);  // a new mask: sequential from frame 0
  EXPECT_EQ(s->getFrameNumber(), 3);
  ASSERT_EQ(g.reader->read(40, s.out(), 2), kStatusOk);
  EXPECT_EQ(s->getFrameNumber(), 40);
  EXPECT_EQ(g.decoder->starts.size(), starts + 1);
  EXPECT_EQ(g.decoder->starts.back(), 0);
}

// Frames without a picture: before any picture (a lead-in) they stay
// without one (black, once the decoded layout is known); after one (a gap in
// time) they show it again, also when a seek lands in the gap.
TEST(GOP_SUITE, FramesWithoutAPictureShowThePictureBefore) {
  Script script{.frames = 36, .gop = 12, .open = false, .pictureless = {0, 1, 15, 16, 17}};
  std::vector<int32_t> sequential(36);
  std::iota(sequential.begin(), sequential.end(), 0);
  for (const auto& order : {sequential, std::vector<int32_t>{16, 14, 15, 17, 18}}) {
    Gop g(script, kCodecH264);
    std::map<int32_t, std::unique_ptr<SampleRef>> got;
    for (int32_t f : order) {
      auto s = std::make_unique<SampleRef>();
      ASSERT_EQ(g.reader->read(f, s->out(), 1), kStatusOk) << f;
      EXPECT_EQ((*s)->getFrameNumber(), f);
      got[f] = std::move(s);
    }
    for (const auto& [f, s] : got) {
      if (f < 2) EXPECT_EQ((*s)->getVideo(), nullptr) << f;
      else if (f >= 15 && f < 18) EXPECT_EQ((*s)->getVideo(), (*got.at(14))->getVideo()) << f;
      else EXPECT_EQ(videoBytes(s->sample), Bytes{1}) << f;
    }
  }
}

TEST(GOP_SUITE, ADecoderChainHeldElsewhereOutlivesTheReader) {
  Gop g(Script{});
  g.expectFrame(3);
  g.decoder->addRef();
  TrackingDecoder* decoder = g.decoder;
  g.reader->release();
  g.reader = nullptr;
  // The picture the decoder still holds goes to the reader's sink, which
  // now has no reader to give it to.
  EXPECT_EQ(decoder->endOfStream(1, 0), kStatusOk);
  decoder->release();
}

}  // namespace
