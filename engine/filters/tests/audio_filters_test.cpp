// The audio processor's routes, widths and tones, and the levels filter.
#include <gtest/gtest.h>
#include <trv/property_payloads.h>

#include <cmath>

#include "chain_test_support.h"
#include "vorlan/filters/engine_filters.h"

namespace vorlan::filters::test {
namespace {

namespace prop = trv::prop;

struct Processor {
  TRVFilter* filter = nullptr;
  Sink* sink = new Sink;
  Processor(uint32_t bytesIn, uint32_t bytesOut, uint32_t channelsIn, uint32_t channelsOut) {
    EXPECT_EQ(createAudioProcessor(&filter, bytesIn, bytesOut, channelsIn, channelsOut), kStatusOk);
    EXPECT_STREQ(filter->getName(), "Audio processor");
    filter->append(sink);
  }
  ~Processor() {
    EXPECT_EQ(filter->release(), 0);
    EXPECT_EQ(sink->release(), 0);
  }
  void route(int32_t output, int32_t source) { send(filter, prop::AudioRoute{kPropAudioRoute, output, source, 0}); }
  const Bytes& push(const Bytes& audio, int32_t stride, int32_t frame = 3) {
    TRVSample* s = makeSample({}, 0, audio, stride, frame);
    EXPECT_EQ(filter->process(s), kStatusOk);
    s->release();
    return sink->frames.back().audio;
  }
};

// Interleaved 16-bit samples.
Bytes pcm16(const std::vector<int16_t>& v) {
  Bytes b(2 * v.size());
  for (size_t i = 0; i < v.size(); ++i) b[2 * i] = uint8_t(v[i]), b[2 * i + 1] = uint8_t(uint16_t(v[i]) >> 8);
  return b;
}

TEST(AudioProcessor, UnroutedAndIdentityRoutesPassTheSameSample) {
  Processor fresh(3, 2, 2, 4);  // formats differ, but nothing is routed
  TRVSample* s = makeSample({}, 0, Bytes(12, 1), 6);
  EXPECT_EQ(fresh.filter->process(s), kStatusOk);
  EXPECT_EQ(fresh.sink->frames.at(0).sample, s);
  Processor identity(2, 2, 2, 2);
  identity.route(0, 0);
  identity.route(1, 1);
  EXPECT_EQ(identity.filter->process(s), kStatusOk);
  EXPECT_EQ(identity.sink->frames.at(0).sample, s);
  s->release();
  EXPECT_EQ(identity.filter->process(nullptr), kStatusWrongPointer);
  TRVFilter* f = nullptr;
  EXPECT_EQ(createAudioProcessor(nullptr, 2, 2, 2, 2), kStatusWrongPointer);
  createAudioProcessor(&f, 2, 2, 2, 2);
  EXPECT_EQ(f->setProperty(nullptr), kStatusWrongPointer);
  f->release();
}

TEST(AudioProcessor, RoutesSwapSilenceAndMissingChannels) {
  Processor p(2, 2, 2, 4);
  p.route(0, 1);
  p.route(1, 0);
  p.route(2, 64);
  p.route(3, 5);   // the frame has no channel 5: silence
  p.route(9, 0);   // no output 9: ignored, still passed on
  EXPECT_EQ(p.sink->properties.size(), 5u);
  const Bytes& out = p.push(pcm16({1, 2, 3, 4, -5, 6}), 4);
  EXPECT_EQ(out, pcm16({2, 1, 0, 0, 4, 3, 0, 0, 6, -5, 0, 0}));
  EXPECT_EQ(p.sink->frames.at(0).sample->getFrameNumber(), 3);
}

// 8-bit sound is unsigned: its silence, routed or for a channel the frame
// lacks, is 128 (0 would be full scale).
TEST(AudioProcessor, SilenceOfEightBitOutputIsTheMidpoint) {
  Processor p(2, 1, 2, 3);
  p.route(0, 0);
  p.route(1, 64);
  p.route(2, 5);
  const Bytes& out = p.push(pcm16({0, 0, 0, 0}), 4);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out, Bytes(out.size(), 0x80));
}

TEST(AudioProcessor, WidthsConvert) {
  Processor down(3, 2, 1, 1);
  down.route(0, 0);
  EXPECT_EQ(down.push({0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03}, 3), (Bytes{0xBB, 0xCC, 0x02, 0x03}));
  Processor up(2, 3, 1, 1);
  up.route(0, 0);
  EXPECT_EQ(up.push({0xAA, 0xBB}, 2), (Bytes{0x00, 0xAA, 0xBB}));
}

TEST(AudioProcessor, ToneContinuesAcrossFramesAndAudiolessFramesGetTheNominalCount) {
  Processor p(2, 2, 2, 2);
  p.route(0, 1000);
  p.route(1, 64);
  const Bytes& first = p.push(pcm16({7, 7, 7, 7}), 4);
  ASSERT_EQ(first.size(), 8u);
  EXPECT_EQ(first, pcm16({0, 0, 427, 0}));
  const Bytes second = p.push(pcm16({7, 7, 7, 7}), 4);
  EXPECT_EQ(second, pcm16({848, 0, 1253, 0}));
  // No audio part: 2000 samples at the initial 24000/1000, later 25 fps.
  TRVSample* s = makeSample(Bytes(8, 1), 8);
  ASSERT_EQ(p.filter->process(s), kStatusOk);
  EXPECT_EQ(p.sink->frames.back().audio.size(), 2000u * 4);
  send(p.filter, prop::FrameRate{kPropFrameRate, 25, 1});
  ASSERT_EQ(p.filter->process(s), kStatusOk);
  EXPECT_EQ(p.sink->frames.back().audio.size(), 1920u * 4);
  s->release();
}

// An audio part whose buffer holds no bytes (allocated empty, or its used
// size set to 0 over older samples) is sized by the nominal count, but its
// routed input channels have nothing to give: they come out silent, and
// nothing past the used size is read.
TEST(AudioProcessor, EmptyAudioPartGivesSilenceForItsChannels) {
  struct Case {
    const char* name;
    Bytes bytes;  // the buffer as allocated; its used size is then set to 0
  } cases[] = {{"allocated empty", {}}, {"used size 0", pcm16(std::vector<int16_t>(64, 1234))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Processor p(2, 2, 2, 2);
    p.route(0, 1);
    p.route(1, 64);
    TRVDataSample* audio = dataSample(c.bytes, 4);
    const int32_t none = 0;
    audio->setSizes(&none, 1);
    TRVSample* s = nullptr;
    trv::createSample(&s, nullptr, audio, nullptr, nullptr, 0, 5, 1001, 3, 77);
    audio->release();
    ASSERT_EQ(p.filter->process(s), kStatusOk);
    s->release();
    EXPECT_EQ(p.sink->frames.back().audio, Bytes(2000u * 4, 0));  // 24000/1000: 2000 a frame
  }
}

TEST(AudioProcessor, FillBufferFillsUnroutedChannels) {
  Processor p(2, 2, 1, 2);
  p.route(1, 0);
  TRVDataSample* fill = dataSample(pcm16({10, 11, 20, 21}), 4);
  send(p.filter, prop::AudioObject{.value = fill});
  fill->release();
  EXPECT_EQ(p.push(pcm16({5, 6}), 2), pcm16({10, 5, 20, 6}));
}

struct Levels {
  TRVFilter* filter = nullptr;
  Sink* sink = new Sink;
  Levels(uint32_t bytes, uint32_t channels) {
    EXPECT_EQ(createAudioLevels(&filter, bytes, channels), kStatusOk);
    EXPECT_STREQ(filter->getName(), "Audio levels filter");
    filter->append(sink);
  }
  ~Levels() {
    EXPECT_EQ(filter->release(), 0);
    EXPECT_EQ(sink->release(), 0);
  }
  TRVDataSample* push(const Bytes& audio, int32_t stride, const trv::AudioFormat* format = nullptr) {
    TRVSample* s = makeSample({}, 0, audio, stride);
    if (format) s->getAudio()->setMetadata(kMetaAudioFormat, format, sizeof(*format));
    EXPECT_EQ(filter->process(s), kStatusOk);
    EXPECT_EQ(sink->frames.back().sample, s);
    s->release();
    return sink->frames.back().sample->getAudio();
  }
};

TEST(AudioLevels, SquareWaveSilenceAndUnmeasuredChannels) {
  Levels l(2, 2);
  std::vector<int16_t> v;
  for (int i = 0; i < 64; ++i) v.push_back(i % 4 < 2 ? 32767 : -32767), v.push_back(0);
  TRVDataSample* a = l.push(pcm16(v), 4);
  EXPECT_NEAR(a->getPeakLevel(0), 60.0f, 0.001f);
  EXPECT_NEAR(a->getRmsLevel(0), 60.0f, 0.001f);
  EXPECT_TRUE(std::isinf(a->getPeakLevel(1)) && a->getPeakLevel(1) < 0);
  EXPECT_EQ(a->getPeakLevel(2), 0.0f);
}

TEST(AudioLevels, FormatMetadataTakesOverAndStays) {
  Levels l(2, 2);
  std::vector<int16_t> v(8 * 10, 0);
  for (size_t i = 7; i < v.size(); i += 8) v[i] = 3277;  // channel 7: -20 dBFS
  const trv::AudioFormat eight{48000, 8, 2};
  TRVDataSample* a = l.push(pcm16(v), 16, &eight);
  EXPECT_NEAR(a->getPeakLevel(7), 40.0f, 0.01f);
  a = l.push(pcm16(v), 16);
  EXPECT_NEAR(a->getPeakLevel(7), 40.0f, 0.01f);
  EXPECT_NEAR(a->getRmsLevel(7), 40.0f, 0.01f);
}

// A layout from the metadata whose sample frame is larger than 32 bits can
// count (its product wraps to a few bytes) holds no whole sample frame of
// the buffer: nothing is measured and nothing is read outside it.
TEST(AudioLevels, LayoutLargerThanTheBufferIsNotMeasured) {
  const trv::AudioFormat layouts[] = {{48000, 4, int32_t(0x40000001)}, {48000, 65537, 65536}};
  for (const trv::AudioFormat& f : layouts) {
    SCOPED_TRACE(testing::Message() << f.channels << " channels of " << f.bytesPerSample << " bytes");
    Levels l(2, 2);
    TRVDataSample* a = l.push(pcm16(std::vector<int16_t>(65536, 1000)), 4, &f);
    EXPECT_EQ(a->getPeakLevel(0), 0.0f);
    EXPECT_EQ(a->getRmsLevel(1), 0.0f);
  }
}

}  // namespace
}  // namespace vorlan::filters::test
