// The reverse reader over a counting source and over the MOV reader on an
// FFmpeg file: forward reads pass straight through; backward reads come
// from the 20 frames the worker fetched below the last one asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

#include "trv/file_info.h"
#include "trv/identifiers.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "vorlan/adaptortest/chain_testing.h"
#include "vorlan/testsupport/fixtures.h"

#ifdef ADAPTOR_DIRECT
#include "reverse_reader.h"
// The two builds register under different suite names, so results from the directly linked class
// and from the loaded plugin stay apart.
#define REVERSE_SUITE ReverseReaderTsan
#else
#define REVERSE_SUITE ReverseReader
#endif

namespace {

using namespace vorlan::adaptortest;
namespace fx = vorlan::test;

// Frames -50 to 199, each read noted; frame `failing` cannot be read.
class CountingSource final : public TestObject<TRVReader> {
 public:
  // The default makes frame -1 unreadable, although it lies inside the source's range, until a
  // test names another frame.
  int32_t failing = -1;
  const char* getName() override { return "counting source"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  // Runs on the reverse reader's worker thread as well as on the test's own. The frame and mask
  // are noted before the outcome is known, so failed reads count too. On success the caller
  // receives the new sample's reference.
  TRVStatus read(int32_t frame, TRVSample** out, int32_t mask) override {
    {
      // The inner block frees the mutex before the notification, so a woken waiter can take it at
      // once.
      std::lock_guard<std::mutex> lock(mutex_);
      reads_.push_back(frame);
      masks_.push_back(mask);
    }
    changed_.notify_all();
    if (frame < -50 || frame >= 200 || frame == failing) return kStatusReadError;
    *out = makeSample(frame, {static_cast<uint8_t>(frame)});
    return kStatusOk;
  }
  // Hands back a copy made under the lock, so a test can walk the list while the worker is still
  // adding to it.
  std::vector<int32_t> reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  int32_t readsOf(int32_t frame) {
    const auto r = reads();
    return static_cast<int32_t>(std::count(r.begin(), r.end(), frame));
  }
  // Waits until the frame has been read (true), at most 20 s.
  bool waitForRead(int32_t frame) {
    // The predicate is tested before any waiting, so a read that came earlier is found as well.
    // True means that the source was asked for the frame, not that its sample is in the cache yet.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return std::find(reads_.begin(), reads_.end(), frame) != reads_.end(); });
  }
  std::vector<int32_t> masks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return masks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int32_t> reads_, masks_;
};

// The reverse reader over a counting source, set up for one direction. In the plugin build
// `plugins` is declared before `reader` and destroyed only after the destructor's body has
// released it, so the library is there for as long as the reader is.
struct Reverse {
#ifdef ADAPTOR_DIRECT
  TRVReader* reader = new vorlan::adaptors::ReverseReader();
#else
  Plugins plugins;
  TRVReader* reader = plugins.reader(kReaderReverse);
#endif
  CountingSource* source = new CountingSource;
  explicit Reverse(int32_t startOffset = 0, bool backwards = true) {
    // The direction goes last, so the source and the low bound have been handed over by the time
    // backward reading is switched on.
    TRVProperty records[] = {pointerProperty(kPropSourceReader, source), valueProperty(kPropStartOffset, startOffset),
                             valueProperty(kPropDirection, backwards ? -1 : 1)};
    for (TRVProperty& r : records) EXPECT_EQ(reader->setProperty(&r), kStatusOk);
  }
  ~Reverse() {
    // The reader goes first, because its worker may still be reading from the source.
    reader->release();
    source->release();
  }
  void expectFrame(int32_t f) {
    SampleRef s;
    // A failed assertion leaves this helper but not the calling test: the empty sample is not
    // touched, and the test goes on with its next frame.
    ASSERT_EQ(reader->read(f, s.out(), 1), kStatusOk) << f;
    EXPECT_EQ(s->getFrameNumber(), f);
  }
};

TEST(REVERSE_SUITE, BackwardReadsComeFromTheWorkersCache) {
  Reverse r;
  EXPECT_STREQ(r.reader->getName(), "marloway reverse reader");
  for (int32_t f : {100, 99, 98}) r.expectFrame(f);
  // The cache holds 20 frames, so 100 reaches down to 100 - 19 = 81. As the worker fetches
  // downwards, a read of 81 shows that 97 to 90 were asked of the source earlier; reading them now
  // must not cause a second read.
  ASSERT_TRUE(r.source->waitForRead(81));  // 100 down to 81
  for (int32_t f = 97; f >= 90; --f) r.expectFrame(f);
  for (int32_t f = 100; f >= 90; --f) EXPECT_EQ(r.source->readsOf(f), 1) << f;
  for (const int32_t mask : r.source->masks()) EXPECT_EQ(mask, 3);  // video and audio, whatever was asked
}

TEST(REVERSE_SUITE, JumpsEmptyOrTrimTheCache) {
  Reverse r;
  r.expectFrame(100);
  ASSERT_TRUE(r.source->waitForRead(81));
  r.expectFrame(95);  // inside: 100 to 96 dropped, 95 and older kept
  EXPECT_EQ(r.source->readsOf(95), 1);
  r.expectFrame(120);  // a jump forward starts again
  EXPECT_EQ(r.source->readsOf(120), 1);
  // From 120 the twenty frames end at 120 - 19 = 101, one above the frame asked for next.
  ASSERT_TRUE(r.source->waitForRead(101));
  r.expectFrame(100);  // fetched again after the jump
  // The first read belonged to the window that began at 100; that copy went when the test moved to
  // 95. The second read follows the jump to 120.
  EXPECT_EQ(r.source->readsOf(100), 2);
}

TEST(REVERSE_SUITE, NeverBelowTheLowBound) {
  Reverse r(0);
  r.expectFrame(5);
  for (int32_t f = 4; f >= 0; --f) r.expectFrame(f);
  SampleRef s;
  EXPECT_EQ(r.reader->read(-1, s.out(), 1), kStatusReadError);  // can never come: answered at once
  // The status above does not tell who refused, since this source fails on -1 by default. The list
  // does: neither the worker nor the request itself went below 0.
  for (const int32_t f : r.source->reads()) EXPECT_GE(f, 0);
  // A start offset of 10 lets the worker go down to frame -10.
  Reverse offset(10);
  offset.expectFrame(-10);
  // The source could deliver -11, as its frames begin at -50, so this error can only come from the
  // reader's own bound.
  EXPECT_EQ(offset.reader->read(-11, s.out(), 1), kStatusReadError);
}

TEST(REVERSE_SUITE, AFailedFetchAnswersForItsFrameOnly) {
  Reverse r;
  r.source->failing = 48;
  r.expectFrame(50);
  r.expectFrame(49);
  SampleRef s;
  // The failed frame keeps an empty place in the cache. Positions there stand for frame numbers,
  // so without it 47 would be looked up one place off; the read of 47 also shows that the worker
  // went on past the failure.
  EXPECT_EQ(r.reader->read(48, s.out(), 1), kStatusReadError);
  r.expectFrame(47);
}

TEST(REVERSE_SUITE, ForwardReadsPassStraightThrough) {
  Reverse r(0, false);
  SampleRef s;
  ASSERT_EQ(r.reader->read(7, s.out(), 2), kStatusOk);
  // A single entry shows that the worker fetched nothing ahead, and the mask arrives as 2, where a
  // backward read would have asked for 3.
  EXPECT_EQ(r.source->reads(), std::vector<int32_t>{7});
  EXPECT_EQ(r.source->masks(), std::vector<int32_t>{2});
  EXPECT_EQ(r.reader->read(500, s.out(), 1), kStatusReadError);  // the source's own answer
  TRVProperty record = trv::makeProperty(kPropGopLength);
  EXPECT_EQ(r.reader->getProperty(&record), kStatusUnsupportedProperty);
  // This record is answered in place: it goes in with 33 and is read back from the same object,
  // with all three frame fields at 33.
  record = valueProperty(kPropGopInfo, 33);
  EXPECT_EQ(r.reader->setProperty(&record), kStatusOk);
  const auto gop = record.get<trv::prop::GopInfo>();
  EXPECT_EQ(gop.decodeStart, 33);
  EXPECT_EQ(gop.keyFrame, 33);
  EXPECT_EQ(gop.nextKeyFrame, 33);
  EXPECT_EQ(r.reader->setProperty(nullptr), kStatusWrongPointer);
  EXPECT_EQ(r.reader->read(1, nullptr, 1), kStatusWrongPointer);
}

TEST(REVERSE_SUITE, ReleaseEndsTheWorker) {
  std::thread([] {}).join();  // a sanitizer starts its own thread with the first one
  const std::set<int32_t> before = threadIds();
  std::set<int32_t> started;
  {
    Reverse r;
    // Taken before the first read, so the one thread counted was started by making and setting up
    // the reader, not by a request.
    started = threadsSince(before);
    EXPECT_EQ(started.size(), 1u);
    r.expectFrame(60);
  }
  EXPECT_TRUE(waitForThreadsGone(started));
}

#ifndef ADAPTOR_DIRECT
TEST(REVERSE_SUITE, FramesOfAnFfmpegFileBackwards) {
  const auto file = fx::fixture(fx::recipes::proresMovWithTimecode(30));
  const auto packets = probePackets(file);
  ASSERT_EQ(packets.size(), 30u);
  Plugins plugins;
  TRVReader* source = plugins.reader(kFileKindUnknown, file.wstring().c_str());
  ASSERT_NE(source, nullptr);
  TRVReader* reader = plugins.reader(kReaderReverse);
  TRVProperty records[] = {pointerProperty(kPropSourceReader, source), valueProperty(kPropStartOffset, 0),
                           valueProperty(kPropDirection, -1)};
  for (TRVProperty& r : records) reader->setProperty(&r);
  for (int32_t f = 29; f >= 0; --f) {
    SampleRef s;
    ASSERT_EQ(reader->read(f, s.out(), 1), kStatusOk) << f;
    // ProRes codes each frame on its own, so packets are stored in display order and packet f is
    // frame f.
    EXPECT_EQ(md5(videoBytes(s.sample)), packets[f].md5) << f;
    // The read asked with mask 1, yet sound is there, because the worker fetches picture and sound
    // together.
    EXPECT_NE(s->getAudio(), nullptr) << f;
  }
  reader->release();
  source->release();
}

// The bytes of a decoded v210 picture's pixels: the 6-pixel blocks that
// cover the width in each row. (The ProRes decoder leaves the rest of a
// row, up to the stride, unwritten.)
std::string v210Pixels(TRVSample* sample, int32_t width) {
  TRVDataSample* v = sample->getVideo();
  const auto* p = static_cast<const uint8_t*>(v->getBuffer(0));
  // v210 packs 6 pixels into 16 bytes. At a width of 320 this gives (320 + 5) / 6 = 54 blocks, or
  // 864 bytes, of a row whose stride is 896; the last 32 bytes are left out of the hash.
  const int32_t stride = v->getStride(0), used = (width + 5) / 6 * 16;
  Bytes pixels;
  // Only complete rows are taken: bytes at the end that do not fill a whole stride are skipped.
  for (int32_t row = 0; row + stride <= v->getSize(0); row += stride) pixels.insert(pixels.end(), p + row, p + row + used);
  return md5(pixels);
}

// The player's chain: the reverse reader over the GOP reader over the MOV
// reader and the ProRes decoder. Decoded pictures read backwards are the
// ones read forwards.
TEST(REVERSE_SUITE, DecodedPicturesBackwardsEqualForwards) {
  const auto file = fx::fixture(fx::recipes::proresMovWithTimecode(24, "320x180"));
  Plugins plugins;
  TRVFileInfo* info = nullptr;
  ASSERT_EQ(plugins.loader()->createFileInfo(&info, file.wstring().c_str()), kStatusOk);
  TRVReader* source = plugins.reader(kFileKindUnknown, file.wstring().c_str());
  TRVFilter* decoder = plugins.decoder(kCodecProRes);
  ASSERT_NE(decoder, nullptr);
  TRVReader* gop = plugins.reader(kReaderGop);
  TRVProperty chain[] = {pointerProperty(kPropFileInfo, info), pointerProperty(kPropSourceReader, source),
                         pointerProperty(kPropDecoderChain, decoder)};
  for (TRVProperty& r : chain) gop->setProperty(&r);
  std::vector<std::string> forwards;
  for (int32_t f = 0; f < 24; ++f) {
    SampleRef s;
    ASSERT_EQ(gop->read(f, s.out(), 3), kStatusOk) << f;
    // v210 rows are padded to 128 bytes, which hold 48 pixels: 320 pixels need 7 such units, 7 x
    // 128 = 896.
    ASSERT_EQ(s->getVideo()->getStride(0), 896);  // v210 at 320 pixels
    forwards.push_back(v210Pixels(s.sample, 320));
  }
  TRVReader* reverse = plugins.reader(kReaderReverse);
  TRVProperty records[] = {pointerProperty(kPropSourceReader, gop), valueProperty(kPropStartOffset, 0),
                           valueProperty(kPropDirection, -1)};
  for (TRVProperty& r : records) reverse->setProperty(&r);
  for (int32_t f = 23; f >= 0; --f) {
    SampleRef s;
    ASSERT_EQ(reverse->read(f, s.out(), 3), kStatusOk) << f;
    EXPECT_EQ(v210Pixels(s.sample, 320), forwards[f]) << f;
  }
  // Guards the comparison itself: if every picture came out the same, a reader that returned the
  // wrong frame would pass the loop above.
  EXPECT_NE(forwards.front(), forwards.back());
  // Released from the top of the chain down, so the reverse reader and its worker go before the
  // readers and the decoder they draw on.
  for (TRVBase* o : std::initializer_list<TRVBase*>{reverse, gop, decoder, source, info}) o->release();
}

// The sound of a sample's audio part, as bytes.
std::string audioMd5(TRVSample* sample) {
  TRVDataSample* a = sample->getAudio();
  // A word that no hash can equal, so a missing audio part differs from one that is present but
  // empty.
  if (a == nullptr) return "none";
  const auto* p = static_cast<const uint8_t*>(a->getBuffer(0));
  return md5(Bytes(p, p + a->getSize(0)));
}

// The player's chain over long-GOP files with sound: H.264 with B-frames in
// MOV, and MPEG-2 with open GOPs in OP1a (decoded after the GOP before as
// pre-roll). Each frame read backwards is the frame read forwards: its
// picture, its number, its time code and its sound.
TEST(REVERSE_SUITE, LongGopFramesBackwardsAreTheFramesReadForwards) {
  struct Case {
    const char* name;
    fx::FixtureRecipe recipe;
    int32_t codec;
  };
  const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"};
  // Puts the sound input between the video input and the coding options, since FFmpeg applies
  // options to the file that follows them. `video` is taken by value, so the caller's list stays
  // as it was.
  const auto with = [&](std::vector<std::string> video, std::vector<std::string> coding) {
    video.insert(video.end(), sound.begin(), sound.end());
    video.insert(video.end(), coding.begin(), coding.end());
    return video;
  };
  // The sine source has no end of its own, so `-t` cuts the sound to the picture's length: 40
  // frames at 25 a second are 1.6 s, 30 are 1.2 s. With `-g 12` both files run past two GOPs.
  const Case cases[] = {
      {"H.264 in MOV",
       {"reverse_h264_pcm_tc.mov",
        with({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25"},
             {"-frames:v", "40", "-t", "1.6", "-c:v", "libx264", "-g", "12", "-pix_fmt", "yuv420p", "-c:a", "pcm_s24le",
              "-timecode", "10:00:00:00"})},
       kCodecH264},
      {"open MPEG-2 GOPs in OP1a",
       {"reverse_xdcam_open_pcm.mxf",
        with({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25"},
             {"-frames:v", "30", "-t", "1.2", "-pix_fmt", "yuv422p", "-c:v", "mpeg2video", "-b:v", "50M", "-minrate",
              "50M", "-maxrate", "50M", "-bufsize", "17825792", "-g", "12", "-bf", "2", "-flags", "+ildct+ilme", "-top",
              "1", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"})},
       kCodecXdcam},
  };
  struct Chain {
    Plugins plugins;
    TRVFileInfo* info = nullptr;
    TRVReader* source = nullptr;
    TRVFilter* decoder = nullptr;
    TRVReader* gop = plugins.reader(kReaderGop);
    Chain(const std::filesystem::path& f, int32_t codec) {
      decoder = plugins.decoder(codec);
      EXPECT_EQ(plugins.loader()->createFileInfo(&info, f.wstring().c_str()), kStatusOk);
      source = plugins.reader(kFileKindUnknown, f.wstring().c_str());
      // The source reader fills this record and the decoder gets the same one, before any picture
      // is decoded.
      TRVProperty parameterSets = trv::makeProperty(kPropCodecPrivateData);
      source->getProperty(&parameterSets);
      decoder->setProperty(&parameterSets);
      TRVProperty format = valueProperty(kPropPixelFormat, info->getColorSpace());
      if (codec == kCodecH264) decoder->setProperty(&format);
      TRVProperty geometry = trv::makeProperty(kPropFrameGeometry);
      geometry.write<int32_t>(4, info->getWidth());
      geometry.write<int32_t>(8, info->getHeight());
      geometry.write<int32_t>(12, info->isInterlaced());
      decoder->setProperty(&geometry);
      TRVProperty records[] = {pointerProperty(kPropFileInfo, info), pointerProperty(kPropSourceReader, source),
                               pointerProperty(kPropDecoderChain, decoder)};
      for (TRVProperty& r : records) gop->setProperty(&r);
    }
    ~Chain() {
      // Runs before `plugins` is destroyed, so the libraries are still there while their objects
      // are released.
      for (TRVBase* o : std::initializer_list<TRVBase*>{gop, decoder, source, info}) o->release();
    }
  };
  struct Seen {
    int32_t frame;
    uint32_t timecode;
    std::string picture, sound;
  };
  const auto seen = [](TRVSample* s) {
    return Seen{s->getFrameNumber(), s->getTimecode(), md5(videoBytes(s)), audioMd5(s)};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = fx::fixture(c.recipe);
    std::vector<Seen> forwards;
    int32_t frames = 0;
    {
      // This chain lives only for the forward pass. The backward pass builds its own, so no
      // decoder state or cached picture from here can help it.
      Chain chain(file, c.codec);
      frames = chain.info->getEssenceDuration();
      // With a GOP length of 12, 24 frames make sure that reading backwards crosses from one GOP
      // into the one before.
      ASSERT_GE(frames, 24);  // two GOPs at least
      for (int32_t f = 0; f < frames; ++f) {
        SampleRef s;
        ASSERT_EQ(chain.gop->read(f, s.out(), 3), kStatusOk) << f;
        forwards.push_back(seen(s.sample));
        // The list's index must be the frame number, because the backward pass looks up
        // `forwards[f]`.
        EXPECT_EQ(forwards.back().frame, f);
        EXPECT_NE(forwards.back().sound, "none") << f;
      }
    }
    Chain chain(file, c.codec);
    TRVReader* reverse = chain.plugins.reader(kReaderReverse);
    TRVProperty records[] = {pointerProperty(kPropSourceReader, chain.gop), valueProperty(kPropStartOffset, 0),
                             valueProperty(kPropDirection, -1)};
    for (TRVProperty& r : records) reverse->setProperty(&r);
    for (int32_t f = frames - 1; f >= 0; --f) {
      SampleRef s;
      ASSERT_EQ(reverse->read(f, s.out(), 3), kStatusOk) << f;
      const Seen got = seen(s.sample);
      EXPECT_EQ(got.frame, f);
      EXPECT_EQ(got.timecode, forwards[f].timecode) << f;
      EXPECT_EQ(got.picture, forwards[f].picture) << f;
      EXPECT_EQ(got.sound, forwards[f].sound) << f;
    }
    // Released here, before `chain` leaves its scope and lets go of the GOP reader that the worker
    // reads from.
    reverse->release();
  }
}
#endif

}  // namespace
