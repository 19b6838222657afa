// The AAC decoder: per frame of video, PCM equal to FFmpeg's own decode of
// the same access units, converted to the track's width, at each rate's
// cadence; damaged units give a status and silence in their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/glue/timecode.h>
#include <trv/property.h>
#include <trv/property_ids.h>
#include <trv/property_payloads.h>

#include "ff_aac_decoder.h"
#include "pcm_conversion.h"
#include "vorlan/testsupport/fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace trv::codecs {
namespace {

using Bytes = std::vector<uint8_t>;

struct Stream {
  Bytes config;              // AudioSpecificConfig
  std::vector<Bytes> units;  // access units in order
  int channels = 0;
};

Stream readStream(const std::filesystem::path& file) {
  Stream s;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("open");
  avformat_find_stream_info(format, nullptr);
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  const AVCodecParameters* par = format->streams[index]->codecpar;
  s.config.assign(par->extradata, par->extradata + par->extradata_size);
  s.channels = par->ch_layout.nb_channels;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) s.units.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return s;
}

// libavcodec's own decode of the units from one on, per channel: bare
// packets, so the container's skip and trim stay out of it.
std::vector<std::vector<float>> ffmpegDecode(const Stream& s, size_t firstUnit) {
  std::vector<std::vector<float>> planes(static_cast<size_t>(s.channels));
  AVCodecContext* c = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_AAC));
  c->extradata = static_cast<uint8_t*>(av_mallocz(s.config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::memcpy(c->extradata, s.config.data(), s.config.size());
  c->extradata_size = static_cast<int>(s.config.size());
  avcodec_open2(c, c->codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (size_t u = firstUnit; u < s.units.size(); ++u) {
    av_new_packet(packet, static_cast<int>(s.units[u].size()));
    std::memcpy(packet->data, s.units[u].data(), s.units[u].size());
    avcodec_send_packet(c, packet);
    av_packet_unref(packet);
    while (avcodec_receive_frame(c, frame) == 0) {
      for (int ch = 0; ch < frame->ch_layout.nb_channels; ++ch) {
        const auto* plane = reinterpret_cast<const float*>(frame->extended_data[ch]);
        planes[static_cast<size_t>(ch)].insert(planes[static_cast<size_t>(ch)].end(), plane, plane + frame->nb_samples);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&c);
  return planes;
}

vorlan::test::FixtureRecipe aacFile(const std::string& name, const std::string& expressions,
                                    const std::string& layout, int rate = 48000) {
  return {name,
          {"-f", "lavfi", "-i",
           "aevalsrc=" + expressions + ":s=" + std::to_string(rate) + ":d=1.2:channel_layout=" + layout, "-c:a",
           "aac"}};
}

// The last filter: copies of each sample's PCM buffer.
class Sink final : public RefCounted<TRVFilter> {
 public:
  struct Frame {
    int32_t number;
    Bytes pcm;
  };
  std::vector<Frame> frames;
  TRVStatus answer = 0;  // what process answers: 12 for a filter that holds its samples
  const char* getName() override { return "sink"; }
  TRVStatus setProperty(TRVProperty*) override { return 0; }
  TRVStatus getProperty(TRVProperty*) override { return 8; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample* sample) override {
    TRVDataSample* audio = sample->getAudio();
    const auto* pcm = static_cast<const uint8_t*>(audio->getBuffer(0));
    frames.push_back({sample->getFrameNumber(), Bytes(pcm, pcm + audio->getSize(0))});
    return answer;
  }
  TRVStatus endOfStream(int32_t, int32_t status) override {
    endStatus = status;
    return 0;
  }
  int32_t endStatus = -1;  // what the end of the stream told
};

struct Rate {
  int32_t numerator, denominator;
};

// A sample whose audio part holds a cleared PCM buffer of pcmBytes, then the
// units, each with its track in the map.
TRVSample* buildSample(uint32_t pcmBytes, uint32_t rowBytes, const std::vector<std::pair<int32_t, const Bytes*>>& units,
                       int32_t frame) {
  std::vector<uint32_t> sizes = {pcmBytes};
  std::vector<uint32_t> strides = {rowBytes};
  AacBufferMap map;
  map.tracks[0] = -1;
  for (const auto& [track, unit] : units) {
    map.tracks[sizes.size()] = track;
    sizes.push_back(static_cast<uint32_t>(unit->size()));
    strides.push_back(1);
  }
  map.count = static_cast<int32_t>(sizes.size());
  TRVDataSample* audio = nullptr;
  EXPECT_EQ(createDataSample(&audio, nullptr, sizes.data(), strides.data(), map.count, nullptr, nullptr), 0);
  std::memset(audio->getBuffer(0), 0, sizes[0]);
  for (size_t u = 0; u < units.size(); ++u)
    if (!units[u].second->empty())
      std::memcpy(audio->getBuffer(static_cast<int32_t>(u + 1)), units[u].second->data(), units[u].second->size());
  audio->setMetadata(kMetaAacBufferMap, &map, sizeof map);
  TRVSample* sample = nullptr;
  EXPECT_EQ(createSample(&sample, nullptr, audio, nullptr, nullptr, 0, 0, 0, frame, 0), 0);
  audio->release();
  return sample;
}

// What the MOV reader hands on for frame f: a cleared PCM buffer for the
// frame's cadence, then, per track, the access units that start within it.
TRVSample* makeSample(const std::vector<const Stream*>& tracks, int32_t frame, Rate rate, int32_t bytes,
                      const std::vector<Bytes>* replaced = nullptr) {
  int32_t channels = 0;
  for (const Stream* t : tracks) channels += t->channels;
  const int64_t before = audioSamplesBeforeFrame(frame, rate.numerator, rate.denominator);
  const int64_t after = audioSamplesBeforeFrame(frame + 1, rate.numerator, rate.denominator);
  std::vector<std::pair<int32_t, const Bytes*>> units;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const auto& all = replaced != nullptr ? *replaced : tracks[t]->units;
    for (int64_t k = before / 1024; k < after / 1024 && k < static_cast<int64_t>(all.size()); ++k)
      units.emplace_back(static_cast<int32_t>(t), &all[static_cast<size_t>(k)]);
  }
  return buildSample(static_cast<uint32_t>((after - before) * bytes * channels), static_cast<uint32_t>(bytes * channels),
                     units, frame);
}

struct Decoder {
  FFAACDecoder* filter = new FFAACDecoder();
  Sink* sink = new Sink();
  Decoder(const std::vector<const Stream*>& tracks, Rate rate, int32_t bits) {
    filter->append(sink);
    TRVProperty frameRate = makeProperty(kPropFrameRate);
    frameRate.write<int32_t>(4, rate.numerator);
    frameRate.write<int32_t>(8, rate.denominator);
    filter->setProperty(&frameRate);
    for (size_t t = 0; t < tracks.size(); ++t) {
      prop::AudioTrack info;
      info.index = static_cast<int32_t>(t);
      info.channels = tracks[t]->channels;
      info.bitsPerSample = bits;
      info.sampleRate = 48000;
      info.compressed = 1;
      info.secondConfigLength = static_cast<uint32_t>(tracks[t]->config.size());
      std::memcpy(info.secondConfig, tracks[t]->config.data(), tracks[t]->config.size());
      TRVProperty record = makeProperty(info);
      filter->setProperty(&record);
    }
  }
  ~Decoder() {
    filter->release();
    sink->release();
  }
};

struct Case {
  std::string name;
  vorlan::test::FixtureRecipe recipe;
  Rate rate;
  int32_t bits;
  int32_t firstFrame;
  int32_t trackCount;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kStereo = "sin(440*2*PI*t)*0.5|sin(660*2*PI*t)*0.9";
const std::string kSix = "sin(300*2*PI*t)|sin(400*2*PI*t)|sin(500*2*PI*t)|0.1*sin(60*2*PI*t)|sin(700*2*PI*t)|sin(800*2*PI*t)";

class AacCadence : public testing::TestWithParam<Case> {};

TEST_P(AacCadence, EachFrameHoldsFfmpegsDecodeAtItsPlace) {
  const Case& c = GetParam();
  const Stream stream = readStream(vorlan::test::fixture(c.recipe));
  ASSERT_FALSE(stream.units.empty());
  const std::vector<const Stream*> tracks(static_cast<size_t>(c.trackCount), &stream);
  Decoder d(tracks, c.rate, c.bits);
  const int32_t bytes = c.bits / 8;
  const int32_t perTrack = stream.channels;
  const int32_t channels = perTrack * c.trackCount;
  const int64_t firstUnit = audioSamplesBeforeFrame(c.firstFrame, c.rate.numerator, c.rate.denominator) / 1024;
  const auto reference = ffmpegDecode(stream, static_cast<size_t>(firstUnit));
  const int64_t origin = firstUnit * 1024;
  const int64_t total = origin + static_cast<int64_t>(reference[0].size());
  int32_t last = c.firstFrame;
  while (audioSamplesBeforeFrame(last, c.rate.numerator, c.rate.denominator) < total) ++last;
  for (int32_t f = c.firstFrame; f < last; ++f) {
    TRVSample* s = makeSample(tracks, f, c.rate, bytes);
    const TRVStatus status = d.filter->process(s);
    EXPECT_TRUE(status == 0 || status == 12) << "frame " << f << ": " << status;
    s->release();
  }
  EXPECT_EQ(d.filter->endOfStream(1, 0), 0);
  ASSERT_EQ(static_cast<int32_t>(d.sink->frames.size()), last - c.firstFrame);
  std::vector<uint8_t> expected(4);
  for (const auto& frame : d.sink->frames) {
    const int64_t start = audioSamplesBeforeFrame(frame.number, c.rate.numerator, c.rate.denominator);
    const int64_t rows = audioSamplesPerFrame(frame.number, c.rate.numerator, c.rate.denominator);
    ASSERT_EQ(static_cast<int64_t>(frame.pcm.size()), rows * bytes * channels);
    for (int64_t r = 0; r < rows; ++r) {
      for (int32_t ch = 0; ch < channels; ++ch) {
        const int64_t g = start + r;
        const float f = g < total ? reference[static_cast<size_t>(ch % perTrack)][static_cast<size_t>(g - origin)] : 0.0f;
        storeFloatSamples(&f, 1, expected.data(), bytes, bytes);
        ASSERT_EQ(0, std::memcmp(expected.data(), frame.pcm.data() + (r * channels + ch) * bytes, static_cast<size_t>(bytes)))
            << "frame " << frame.number << " row " << r << " channel " << ch;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, AacCadence,
    testing::Values(Case{"Stereo25At24Bits", aacFile("aacdec_stereo.mp4", kStereo, "stereo"), {25000, 1000}, 24, 0, 1},
                    Case{"Mono2997At16Bits", aacFile("aacdec_mono.mp4", "sin(440*2*PI*t)", "mono"), {30000, 1001}, 16, 0, 1},
                    Case{"Six2997From7", aacFile("aacdec_51.mp4", kSix, "5.1"), {30000, 1001}, 24, 7, 1},
                    Case{"TwoStereoTracks25From10", aacFile("aacdec_stereo.mp4", kStereo, "stereo"), {25, 1}, 16, 10, 2}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A filter after the decoder that holds what it takes answers "need more
// data" for each sample (an encoder filling its queue): the end of the stream
// still hands on every frame waiting for its sound, none is dropped. Here the
// sound begins two frames after its pictures (those two go on silent at
// once) and its units come behind the frames that need them, so the last
// frame still waits for its sound when the stream ends.
// Frames 0, 1, ... of 25 fps whose sound begins two frames late: what each
// process answered.
std::vector<TRVStatus> feedLateSound(Decoder& d, const Stream& stream, int32_t frames) {
  constexpr int32_t kLate = 2;
  std::vector<TRVStatus> statuses;
  for (int32_t f = 0; f < frames; ++f) {
    std::vector<std::pair<int32_t, const Bytes*>> units;
    const int32_t from = std::max(f - kLate, 0);
    for (int64_t k = audioSamplesBeforeFrame(from, 25, 1) / 1024; k < audioSamplesBeforeFrame(f - kLate + 1, 25, 1) / 1024; ++k)
      units.emplace_back(0, &stream.units[static_cast<size_t>(k)]);
    TRVSample* s = buildSample(1920 * 4, 4, units, f);
    statuses.push_back(d.filter->process(s));
    s->release();
  }
  return statuses;
}

TEST(AacDecoder, AFilterHoldingItsSamplesStillGetsEveryFrameAtTheEnd) {
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_stereo.mp4", kStereo, "stereo")));
  const std::vector<const Stream*> tracks = {&stream};
  Decoder d(tracks, {25, 1}, 16);
  d.sink->answer = kStatusNeedMoreData;
  constexpr int32_t kFrames = 20;
  EXPECT_EQ(feedLateSound(d, stream, kFrames), std::vector<TRVStatus>(kFrames, kStatusNeedMoreData));
  ASSERT_LT(static_cast<int32_t>(d.sink->frames.size()), kFrames);
  d.filter->endOfStream(1, 0);
  ASSERT_EQ(static_cast<int32_t>(d.sink->frames.size()), kFrames);
  for (int32_t f = 0; f < kFrames; ++f) EXPECT_EQ(d.sink->frames[static_cast<size_t>(f)].number, f);
  EXPECT_EQ(d.sink->endStatus, 0);
}

// The filter behind refuses a frame that waited for the end (a writer whose
// file failed): the frames after it never reach it, and the stream ends
// failed, for it and for the caller.
TEST(AacDecoder, AFrameRefusedAtTheEndEndsTheStreamFailed) {
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_stereo.mp4", kStereo, "stereo")));
  const std::vector<const Stream*> tracks = {&stream};
  Decoder d(tracks, {25, 1}, 16);
  constexpr int32_t kFrames = 20;
  for (TRVStatus status : feedLateSound(d, stream, kFrames)) EXPECT_TRUE(status == 0 || status == kStatusNeedMoreData);
  const size_t before = d.sink->frames.size();
  ASSERT_LT(static_cast<int32_t>(before), kFrames);
  d.sink->answer = kStatusWriteError;
  EXPECT_EQ(d.filter->endOfStream(1, 0), kStatusWriteError);
  EXPECT_EQ(d.sink->frames.size(), before + 1);
  EXPECT_EQ(d.sink->endStatus, kStatusWriteError);
}

// Pictures that last longer than their sound track: once a frame brings no
// sound while the oldest waiting one still lacks some, the sound has ended;
// the frames go on as they come, the rest of their sound silent, and are not
// all held (pictures with them) until the end of the stream.
TEST(AacDecoder, FramesAfterTheEndOfTheSoundGoOnAsTheyCome) {
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_stereo.mp4", kStereo, "stereo")));
  const std::vector<const Stream*> tracks = {&stream};
  const auto reference = ffmpegDecode(stream, 0);
  const int64_t total = static_cast<int64_t>(reference[0].size());
  Decoder d(tracks, {25, 1}, 16);
  const int32_t frames = static_cast<int32_t>(total / 1920) + 25;
  for (int32_t f = 0; f < frames; ++f) {
    TRVSample* s = makeSample(tracks, f, {25, 1}, 2);
    const TRVStatus status = d.filter->process(s);
    EXPECT_TRUE(status == 0 || status == 12) << f;
    s->release();
    ASSERT_GE(static_cast<int32_t>(d.sink->frames.size()), f - 1) << "frames held at " << f;
  }
  d.filter->endOfStream(1, 0);
  ASSERT_EQ(static_cast<int32_t>(d.sink->frames.size()), frames);
  for (const auto& frame : d.sink->frames) {
    const int64_t start = audioSamplesBeforeFrame(frame.number, 25, 1);
    for (int64_t r = 0; r < static_cast<int64_t>(frame.pcm.size()) / 4; ++r) {
      const int64_t g = start + r;
      int16_t left;
      std::memcpy(&left, frame.pcm.data() + r * 4, 2);
      ASSERT_EQ(left, g < total ? floatToInteger(reference[0][static_cast<size_t>(g)], 2) : 0) << g;
    }
  }
}

// Every frame before the last one (whose units end with it: its sound past
// them is not there) holds in its left channel, as 16-bit stereo, FFmpeg's
// sample at(frame, row) of the track, silence where that is negative.
void expectLeftChannel(const std::vector<Sink::Frame>& frames, int32_t last, const std::vector<float>& reference,
                       const std::function<int64_t(int32_t, int64_t)>& at) {
  for (const auto& frame : frames) {
    if (frame.number == last) break;
    for (int64_t r = 0; r < static_cast<int64_t>(frame.pcm.size()) / 4; ++r) {
      int16_t left;
      std::memcpy(&left, frame.pcm.data() + r * 4, 2);
      const int64_t g = at(frame.number, r);
      const int16_t expected = g < 0 ? 0 : floatToInteger(reference[static_cast<size_t>(g)], 2);
      ASSERT_EQ(left, expected) << "frame " << frame.number << " row " << r;
    }
  }
}

// A sound track that starts later than its pictures (a leading empty
// edit): the frames before it bring no units and stay silent, and the sound
// starts with the first frame that brings its units, not with the first
// frame of the stream.
TEST(AacDecoder, FramesBeforeTheSoundBeginsStaySilent) {
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_stereo.mp4", kStereo, "stereo")));
  const auto reference = ffmpegDecode(stream, 0);
  const std::vector<const Stream*> tracks = {&stream};
  Decoder d(tracks, {25, 1}, 16);
  constexpr int32_t kLead = 5, kFrames = 20;
  for (int32_t f = 0; f < kFrames; ++f) {
    std::vector<std::pair<int32_t, const Bytes*>> units;
    if (f >= kLead) {
      for (int64_t k = audioSamplesBeforeFrame(f - kLead, 25, 1) / 1024;
           k < audioSamplesBeforeFrame(f - kLead + 1, 25, 1) / 1024; ++k)
        units.emplace_back(0, &stream.units[static_cast<size_t>(k)]);
    }
    TRVSample* s = buildSample(1920 * 4, 4, units, f);
    const TRVStatus status = d.filter->process(s);
    EXPECT_TRUE(status == 0 || status == 12) << f;
    s->release();
  }
  d.filter->endOfStream(1, 0);
  ASSERT_EQ(static_cast<int32_t>(d.sink->frames.size()), kFrames);
  expectLeftChannel(d.sink->frames, kFrames - 1, reference[0], [&](int32_t frame, int64_t row) {
    return frame < kLead ? -1 : audioSamplesBeforeFrame(frame - kLead, 25, 1) + row;
  });
}

// A sound track whose lead-in ends inside a frame, numbered as the MOV
// reader numbers it: the frames before it go on at once, silent (the
// configuration gives the layout), and the frame it begins in is silent up to
// the sound's start, which the silence table after the numbering gives, then
// FFmpeg's decode from the first unit on, past what the edit leaves out of
// the media (the encoder's priming, when the edit skips it).
struct LateCase {
  Rate rate;
  int32_t mediaStart;  // where the edit's media begins, in samples
};

class AacLateSound : public testing::TestWithParam<LateCase> {};

TEST_P(AacLateSound, SoundStartsAtItsSampleInsideItsFrame) {
  const Rate rate = GetParam().rate;
  const int64_t base = GetParam().mediaStart;
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_stereo.mp4", kStereo, "stereo")));
  const auto reference = ffmpegDecode(stream, 0);
  const std::vector<const Stream*> tracks = {&stream};
  Decoder d(tracks, rate, 16);
  constexpr int32_t kLead = 5, kFrames = 20;
  const int64_t start = audioSamplesBeforeFrame(kLead, rate.numerator, rate.denominator) + 437;
  const auto before = [&](int32_t f) { return audioSamplesBeforeFrame(f, rate.numerator, rate.denominator) - start; };
  for (int32_t f = 0; f < kFrames; ++f) {
    std::vector<std::pair<int32_t, const Bytes*>> units;
    std::vector<int32_t> numbers = {1, -1, 0}, silence = {0};
    if (before(f + 1) > 0) {
      const int64_t shown = std::max<int64_t>(before(f), 0), from = shown + base;
      const int64_t first = shown == 0 ? 0 : std::max<int64_t>(from / 1024 - 1, 0);
      const int64_t end =
          std::min<int64_t>(static_cast<int64_t>(stream.units.size()), (before(f + 1) + base + 1023) / 1024);
      for (int64_t k = first; k < end; ++k) {
        units.emplace_back(0, &stream.units[static_cast<size_t>(k)]);
        numbers.insert(numbers.end(), {static_cast<int32_t>(k), static_cast<int32_t>(from - first * 1024)});
        silence.push_back(k == first && before(f) < 0 ? static_cast<int32_t>(-before(f)) : 0);
      }
    }
    numbers[0] = static_cast<int32_t>(silence.size());
    if (before(f) < 0 && before(f + 1) > 0) numbers.insert(numbers.end(), silence.begin(), silence.end());
    const int32_t cadence = audioSamplesPerFrame(f, rate.numerator, rate.denominator);
    TRVSample* s = buildSample(static_cast<uint32_t>(cadence * 4), 4, units, f);
    s->getAudio()->setMetadata(kMetaAacUnits, numbers.data(), static_cast<int32_t>(numbers.size() * 4));
    const TRVStatus status = d.filter->process(s);
    EXPECT_TRUE(status == 0 || status == 12) << f;
    s->release();
    if (f < kLead) ASSERT_EQ(static_cast<int32_t>(d.sink->frames.size()), f + 1) << "frames held before the sound";
  }
  d.filter->endOfStream(1, 0);
  ASSERT_EQ(static_cast<int32_t>(d.sink->frames.size()), kFrames);
  expectLeftChannel(d.sink->frames, kFrames - 1, reference[0], [&](int32_t frame, int64_t row) {
    const int64_t g = before(frame) + row;
    return g < 0 ? -1 : g + base;
  });
}

INSTANTIATE_TEST_SUITE_P(Rates, AacLateSound,
                         testing::Values(LateCase{{25, 1}, 0}, LateCase{{30000, 1001}, 0}, LateCase{{60000, 1001}, 0},
                                         LateCase{{25, 1}, 1024}, LateCase{{60000, 1001}, 1024}),
                         [](const testing::TestParamInfo<LateCase>& info) {
                           return std::to_string(info.param.rate.numerator) + "_" +
                                  std::to_string(info.param.rate.denominator) +
                                  (info.param.mediaStart > 0 ? "_past_priming" : "");
                         });

TEST(AacDecoder, DamagedUnitGivesStatusAndSilenceInItsPlace) {
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_stereo.mp4", kStereo, "stereo")));
  std::vector<Bytes> units = stream.units;
  const size_t damaged = 10;
  units[damaged] = Bytes(units[damaged].size() / 3, 0xA5);  // garbage, cut short
  const std::vector<const Stream*> tracks = {&stream};
  const Rate rate{25, 1};
  const auto reference = ffmpegDecode(stream, 0);
  Decoder d(tracks, rate, 16);
  int failures = 0;
  int32_t frames = 0;
  for (; audioSamplesBeforeFrame(frames, 25, 1) < static_cast<int64_t>(reference[0].size()); ++frames) {
    TRVSample* s = makeSample(tracks, frames, rate, 2, &units);
    const TRVStatus status = d.filter->process(s);
    if (status == kStatusDecodeFailed) {
      ++failures;
    } else {
      EXPECT_TRUE(status == 0 || status == 12) << status;
    }
    s->release();
  }
  d.filter->endOfStream(1, 0);
  EXPECT_EQ(failures, 1);
  ASSERT_EQ(static_cast<int32_t>(d.sink->frames.size()), frames);  // every frame goes on, in step
  // The damaged unit's span is silent, and the unit before it is FFmpeg's.
  for (const auto& frame : d.sink->frames) {
    const int64_t start = audioSamplesBeforeFrame(frame.number, 25, 1);
    for (int64_t r = 0; r < static_cast<int64_t>(frame.pcm.size()) / 4; ++r) {
      const int64_t g = start + r;
      int16_t left;
      std::memcpy(&left, frame.pcm.data() + r * 4, 2);
      if (g >= int64_t{damaged} * 1024 && g < int64_t{damaged + 1} * 1024) {
        ASSERT_EQ(left, 0) << g;
      }
      if (g >= int64_t{damaged - 1} * 1024 && g < int64_t{damaged} * 1024) {
        ASSERT_EQ(left, floatToInteger(reference[0][static_cast<size_t>(g)], 2)) << g;
      }
    }
  }
}

TEST(AacDecoder, AudioBeyondTheRingsIsReportedNotWrittenOverWaitingAudio) {
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_stereo.mp4", kStereo, "stereo")));
  const auto reference = ffmpegDecode(stream, 0);
  const std::vector<const Stream*> tracks = {&stream};
  Decoder d(tracks, {25, 1}, 16);
  // Twelve units (12288 samples) for a frame whose buffer asks for 9000.
  std::vector<std::pair<int32_t, const Bytes*>> units;
  for (size_t k = 0; k < 12; ++k) units.emplace_back(0, &stream.units[k]);
  TRVSample* s = buildSample(9000 * 4, 4, units, 0);
  EXPECT_EQ(d.filter->process(s), kStatusDecodeFailed);
  s->release();
  ASSERT_EQ(d.sink->frames.size(), 1u);
  const Bytes& pcm = d.sink->frames[0].pcm;
  for (size_t r = 0; r < 9000; ++r) {
    int16_t left;
    std::memcpy(&left, pcm.data() + r * 4, 2);
    ASSERT_EQ(left, r < FFAACDecoder::kRingSamples ? floatToInteger(reference[0][r], 2) : 0) << r;
  }
}

TEST(AacDecoder, ConversionHoldsTheSymmetricRange) {
  struct Row {
    float f;
    int32_t bytes, expected;
  };
  for (const Row& r : {Row{1.0f, 2, 32767}, Row{-1.0f, 2, -32766}, Row{2.0f, 2, 32767}, Row{-3.0f, 2, -32766},
                       Row{0.5f, 2, 16383}, Row{-0.5f, 2, -16383}, Row{1.0f, 3, 8388607}, Row{-1.0f, 3, -8388606},
                       Row{0.25f, 3, 2097151}, Row{NAN, 3, 0}})
    EXPECT_EQ(floatToInteger(r.f, r.bytes), r.expected) << r.f << " at " << r.bytes;
  const float samples[2] = {1.0f, -1.0f};
  uint8_t out[6] = {};
  storeFloatSamples(samples, 2, out, 3, 3);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{0xFF, 0xFF, 0x7F, 0x02, 0x00, 0x80}));
}

TEST(AacDecoder, TrackPropertiesAndFirstSkip) {
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_stereo.mp4", kStereo, "stereo")));
  const std::vector<const Stream*> tracks = {&stream};
  Decoder d(tracks, {30000, 1001}, 16);
  TRVProperty unknown = makeProperty(kPropAudioTrack);
  unknown.write<int32_t>(4, 5);
  EXPECT_EQ(d.filter->getProperty(&unknown), kStatusNoData);
  TRVProperty other = makeProperty(kPropFrameRate);
  const TRVProperty before = other;
  EXPECT_EQ(d.filter->getProperty(&other), 0);
  EXPECT_EQ(0, std::memcmp(before.bytes, other.bytes, sizeof other.bytes));
  // Frame 1 at 29.97: 1602 samples lie before it, so 578 of the first unit are dropped.
  TRVSample* s = makeSample(tracks, 1, {30000, 1001}, 2);
  EXPECT_EQ(d.filter->process(s), kStatusNeedMoreData);  // 446 samples, the frame needs 1601
  s->release();
  TRVProperty track = makeProperty(kPropAudioTrack);
  EXPECT_EQ(d.filter->getProperty(&track), 0);
  EXPECT_EQ(track.read<int32_t>(156), 1);
  EXPECT_EQ(track.read<int32_t>(8), 2);
  EXPECT_EQ(track.read<int32_t>(172), 1024);
  EXPECT_EQ(track.read<int32_t>(24), 48000);
}

TEST(AacDecoder, OtherRatesAreRefusedNotDropped) {
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_44k.mp4", kStereo, "stereo", 44100)));
  const std::vector<const Stream*> tracks = {&stream};
  Decoder d(tracks, {25, 1}, 16);
  TRVSample* s = makeSample(tracks, 0, {25, 1}, 2);
  EXPECT_EQ(d.filter->process(s), kStatusUnsupportedFile);
  s->release();
  d.filter->endOfStream(1, 0);
  EXPECT_TRUE(d.sink->frames.empty());
}

// A track whose samples are no whole byte or wider than 32 bits has no
// integer PCM the conversion gives: its sound is refused, never passed on
// unconverted nor written with shifts past the sample's width.
TEST(AacDecoder, WidthsBeyondTheConversionAreRefused) {
  const Stream stream = readStream(vorlan::test::fixture(aacFile("aacdec_stereo.mp4", kStereo, "stereo")));
  const std::vector<const Stream*> tracks = {&stream};
  for (const int32_t bits : {0, 4, 40, 64}) {
    SCOPED_TRACE(bits);
    Decoder d(tracks, {25, 1}, bits);
    TRVSample* s = makeSample(tracks, 0, {25, 1}, std::max(bits / 8, 1));
    EXPECT_EQ(d.filter->process(s), kStatusUnsupportedFile);
    s->release();
    d.filter->endOfStream(1, 0);
    EXPECT_TRUE(d.sink->frames.empty());
  }
}

}  // namespace
}  // namespace trv::codecs
