// The AAC encoder: the descriptor bytes, the samples' PCM and access units
// as they leave, and the units as FFmpeg decodes them against the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <trv/glue/ref_counted.h>
#include <trv/glue/sample.h>
#include <trv/identifiers.h>
#include <trv/property.h>
#include <trv/property_ids.h>

#include "aac_encoder.h"
#include "faac_like.h"
#include "vorlan/testsupport/capturing_logger.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace trv::aac::test {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

class Encoder final : public AacEncoderFilter {};

// Keeps the audio parts that leave and the track records that pass.
class AudioSink final : public RefCounted<TRVFilter> {
 public:
  struct Left {
    int32_t frameNumber;
    std::vector<Bytes> buffers;
    AacBufferMap map;
  };
  std::vector<Left> left;
  std::vector<TRVProperty> tracks;
  int ends = 0;
  const char* getName() override { return "audio sink"; }
  TRVStatus setProperty(TRVProperty* r) override {
    if (r->id() == kPropAudioTrack) tracks.push_back(*r);
    return 0;
  }
  TRVStatus getProperty(TRVProperty*) override { return 8; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample* s) override {
    TRVDataSample* a = s->getAudio();
    Left l{s->getFrameNumber(), {}, {}};
    for (int32_t i = 0; i < a->getBufferCount(); ++i) {
      const auto* p = static_cast<const uint8_t*>(a->getBuffer(i));
      l.buffers.emplace_back(p, p + a->getSize(i));
    }
    if (a->getMetadataSize(kMetaAacBufferMap) == int32_t(sizeof(AacBufferMap)))
      std::memcpy(&l.map, a->getMetadata(kMetaAacBufferMap), sizeof(l.map));
    left.push_back(std::move(l));
    return 0;
  }
  TRVStatus endOfStream(int32_t, int32_t) override {
    ++ends;
    return 0;
  }
};

TRVProperty trackRecord(int32_t index, int32_t channels, int32_t compressed, int32_t bitRate) {
  TRVProperty r = makeProperty(kPropAudioTrack);
  r.write<int32_t>(4, index);
  r.write<int32_t>(8, channels);
  r.write<int32_t>(20, 24);
  r.write<int32_t>(156, compressed);
  r.write<int32_t>(164, bitRate);
  return r;
}

// An ADTS stream decoded by FFmpeg, stopping at its first error, as 32-bit
// float samples (written to out on the way); failure gets FFmpeg's error
// text, or "failed" without one, when it does not decode.
std::vector<float> strictlyDecoded(const fs::path& adts, const fs::path& out, std::string* failure) {
  const auto r = vorlan::test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-xerror", "-err_detect", "explode",
                                                               "-f", "aac", "-i", adts.string(), "-f", "f32le",
                                                               out.string()});
  if (r.rawStatus != 0) *failure = r.err.empty() ? "failed" : r.err;
  std::ifstream in(out, std::ios::binary);
  const Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(raw.size() / 4);
  std::memcpy(samples.data(), raw.data(), samples.size() * 4);
  return samples;
}

// frames of 24-bit PCM, channels interleaved, channel c of frame k (from
// start) value(c, k) of full scale.
template <typename Value>
Bytes pcm24(int frames, int channels, int64_t start, Value value) {
  Bytes b(size_t(frames) * size_t(channels) * 3);
  for (int k = 0; k < frames; ++k)
    for (int c = 0; c < channels; ++c) {
      const int32_t v = int32_t(std::lround(value(c, start + k) * 8388607));
      const size_t at = (size_t(k) * size_t(channels) + size_t(c)) * 3;
      for (int i = 0; i < 3; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    }
  return b;
}

// A frame's sample whose audio part holds pcm.
TRVSample* pcmSample(const Bytes& pcm, int32_t frame) {
  const uint32_t sizes[1] = {uint32_t(pcm.size())};
  TRVDataSample* audio = nullptr;
  createDataSample(&audio, nullptr, sizes, sizes, 1, nullptr, nullptr);
  std::memcpy(audio->getBuffer(0), pcm.data(), pcm.size());
  TRVSample* sample = nullptr;
  createSample(&sample, nullptr, audio, nullptr, nullptr, kSampleFrame, 0, 1, frame, frame);
  audio->release();
  return sample;
}

// The units of every sample that left, in order, as an ADTS stream of the
// given channel configuration (FFmpeg reads AAC without a container so).
void writeAdts(const fs::path& path, const std::vector<AudioSink::Left>& left, uint32_t configuration) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& l : left)
    for (size_t b = 1; b < l.buffers.size(); ++b) {
      const uint32_t length = uint32_t(l.buffers[b].size()) + 7;
      const uint8_t header[7] = {0xFF, 0xF1, uint8_t(0x4C | configuration >> 2),
                                 uint8_t((configuration & 3) << 6 | length >> 11), uint8_t(length >> 3),
                                 uint8_t((length & 7) << 5 | 0x1F), 0xFC};
      out.write(reinterpret_cast<const char*>(header), 7);
      out.write(reinterpret_cast<const char*>(l.buffers[b].data()), std::streamsize(l.buffers[b].size()));
    }
}

TEST(AacDescriptor, BytesAsTheTrackRecordCarriesThem) {
  const Bytes stereo = {0x03, 0x19, 0x00, 0x00, 0x00, 0x04, 0x11, 0x40, 0x15, 0x00, 0x5D, 0xC0, 0x00, 0x02,
                        0xEE, 0x00, 0x00, 0x02, 0xEE, 0x00, 0x05, 0x02, 0x11, 0x90, 0x06, 0x01, 0x02};
  EXPECT_EQ(esDescriptor(192000, 2, 3), stereo);
  // Seven and eight channels both name channel configuration 7.
  for (int32_t channels : {7, 8}) EXPECT_EQ(esDescriptor(192000, channels, 3)[23], 0xB8) << channels;
  EXPECT_EQ(samplingFrequencyIndex(48000), 3);
  EXPECT_EQ(samplingFrequencyIndex(44100), 4);
  EXPECT_EQ(samplingFrequencyIndex(45000), -1);
}

// Two stereo tracks, the second AAC, 25 samples of 1920 frames of 24-bit
// PCM: each sample leaves once, in order, with its PCM and the second
// track's units; FFmpeg decodes the units to the second track's sound.
TEST(AacEncoder, SecondTrackCodedSamplesLeaveInOrderAndDecodeToTheSource) {
  constexpr int kSamples = 25, kFrames = 1920, kChannels = 4, kBytes = 3;
  auto* encoder = new Encoder;
  auto* sink = new AudioSink;
  encoder->append(sink);
  TRVProperty first = trackRecord(0, 2, 0, 0), second = trackRecord(1, 2, 1, 192000);
  encoder->setProperty(&first);
  encoder->setProperty(&second);
  ASSERT_EQ(sink->tracks.size(), 2u);
  EXPECT_EQ(sink->tracks[0].read<int32_t>(168), 0);
  EXPECT_EQ(sink->tracks[1].read<int32_t>(168), 2);
  ASSERT_EQ(sink->tracks[1].read<uint32_t>(176), 27u);
  EXPECT_EQ(Bytes(sink->tracks[1].bytes + 180, sink->tracks[1].bytes + 207), esDescriptor(192000, 2, 3));

  // Channel c carries a sine of its own; channels 2 and 3 are the AAC track.
  const auto value = [](int c, int64_t k) { return 0.5 * std::sin(2 * M_PI * (300.0 + 250 * c) * double(k) / 48000); };
  std::vector<Bytes> pcm;
  for (int s = 0; s < kSamples; ++s) pcm.push_back(pcm24(kFrames, kChannels, int64_t(s) * kFrames, value));
  for (int s = 0; s < kSamples; ++s) {
    TRVSample* sample = pcmSample(pcm[size_t(s)], s);
    const size_t before = sink->left.size();
    EXPECT_EQ(encoder->process(sample), kStatusOk);
    sample->release();
    // At most one sample leaves a call, and never the one just given.
    EXPECT_LE(sink->left.size(), before + 1);
    EXPECT_LT(int(sink->left.size()), s + 1);
  }
  EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
  encoder->release();
  EXPECT_EQ(sink->ends, 1);
  ASSERT_EQ(int(sink->left.size()), kSamples);

  // An ADTS stream of the units, as FFmpeg reads AAC without a container.
  vorlan::test::TempDir dir;
  const fs::path stream = dir.path() / "units.aac";
  for (int s = 0; s < kSamples; ++s) {
    const auto& l = sink->left[size_t(s)];
    EXPECT_EQ(l.frameNumber, s);
    ASSERT_GE(l.buffers.size(), 1u);
    EXPECT_EQ(l.buffers[0], pcm[size_t(s)]);
    EXPECT_EQ(l.map.count, int32_t(l.buffers.size()));
    EXPECT_EQ(l.map.tracks[0], -1);
    for (size_t b = 1; b < l.buffers.size(); ++b) EXPECT_EQ(l.map.tracks[b], 1);
  }
  writeAdts(stream, sink->left, 2);
  // The peer: FFmpeg's own encoder at the same rate on the same integers.
  const fs::path source = dir.path() / "source.s24", peer = dir.path() / "peer.aac";
  {
    std::ofstream out(source, std::ios::binary);
    for (const Bytes& b : pcm)
      for (size_t k = 0; k < b.size(); k += kChannels * kBytes)
        out.write(reinterpret_cast<const char*>(b.data() + k + 2 * kBytes), 2 * kBytes);
  }
  const auto encoded = vorlan::test::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-f", "s24le", "-ar", "48000", "-ac", "2", "-i", source.string(), "-c:a",
                          "aac", "-b:a", "192k", "-f", "adts", peer.string()});
  ASSERT_EQ(encoded.rawStatus, 0) << encoded.err;
  const auto decode = [&](const fs::path& adts) {
    std::string failure;
    std::vector<float> samples = strictlyDecoded(adts, dir.path() / "decoded.f32", &failure);
    EXPECT_EQ(failure, "");
    return samples;
  };
  // The encoder's 1024 priming samples come first, then every frame of the
  // source: the signal-to-noise ratio of each channel of the second track.
  constexpr int64_t kDelay = 1024;
  const int64_t total = int64_t(kSamples) * kFrames;
  const auto snr = [&](const std::vector<float>& samples, int c) {
    double signal = 0, noise = 0;
    if (int64_t(samples.size()) / 2 < total + kDelay) return 0.0;
    for (int64_t k = 0; k < total; ++k) {
      const double expected = value(2 + c, k), got = samples[size_t((k + kDelay) * 2 + c)];
      signal += expected * expected;
      noise += (got - expected) * (got - expected);
    }
    return 10 * std::log10(signal / noise);
  };
  const std::vector<float> ours = decode(stream), theirs = decode(peer);
  for (int c = 0; c < 2; ++c) {
    std::printf("AAC SNR channel %d: ours %.2f dB, FFmpeg's encoder %.2f dB\n", c, snr(ours, c), snr(theirs, c));
    EXPECT_GE(snr(ours, c), snr(theirs, c) - 0.5) << "channel " << c;
    EXPECT_GT(snr(ours, c), 15.0) << "channel " << c;
  }
  sink->release();
}

// One track of each channel count, channel c a low sine of its own (low
// enough for an LFE channel): every count that has an MPEG-4 channel
// configuration gives units FFmpeg decodes strictly, channel for channel;
// seven channels, which have none, are refused at the first sample.
TEST(AacEncoder, ChannelCountsDecodeChannelForChannelOrAreRefused) {
  constexpr int kSamples = 10, kFrames = 1920;
  constexpr int64_t kDelay = 1024;
  const auto value = [](int c, int64_t k) { return 0.5 * std::sin(2 * M_PI * (50.0 + 10 * c) * double(k) / 48000); };
  for (int32_t channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(channels);
    auto* encoder = new Encoder;
    auto* sink = new AudioSink;
    encoder->append(sink);
    TRVProperty track = trackRecord(0, channels, 1, 64000 * channels);
    encoder->setProperty(&track);
    TRVStatus status = kStatusOk;
    for (int s = 0; s < kSamples && status == kStatusOk; ++s) {
      TRVSample* sample = pcmSample(pcm24(kFrames, channels, int64_t(s) * kFrames, value), s);
      status = encoder->process(sample);
      sample->release();
    }
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    if (channels == 7) {
      EXPECT_EQ(status, kStatusNotInitialized);
      EXPECT_TRUE(sink->left.empty());
      sink->release();
      continue;
    }
    ASSERT_EQ(status, kStatusOk);
    ASSERT_EQ(int(sink->left.size()), kSamples);
    vorlan::test::TempDir dir;
    const fs::path stream = dir.path() / "units.aac", decoded = dir.path() / "decoded.f32";
    writeAdts(stream, sink->left, channels == 8 ? 7 : uint32_t(channels));
    sink->release();
    std::string failure;
    const std::vector<float> samples = strictlyDecoded(stream, decoded, &failure);
    ASSERT_EQ(failure, "");
    const int64_t total = int64_t(kSamples) * kFrames - kDelay;
    ASSERT_GE(int64_t(samples.size()) / channels, total + kDelay);
    for (int c = 0; c < channels; ++c) {
      double signal = 0, noise = 0;
      for (int64_t k = 0; k < total; ++k) {
        const double expected = value(c, k), got = samples[size_t((k + kDelay) * channels + c)];
        signal += expected * expected;
        noise += (got - expected) * (got - expected);
      }
      EXPECT_GT(10 * std::log10(signal / noise), 10.0) << "channel " << c;
    }
  }
}

// At 50 and 59.94 frames per second a frame brings less than one AAC
// frame of sound: the samples still leave as they come, a few behind, and
// every unit reaches FFmpeg in order, the sound whole.
TEST(AacEncoder, SamplesAtHighFrameRatesLeaveAsTheyComeWithEveryUnit) {
  constexpr int kSamples = 600, kChannels = 2;
  for (const int frames : {960, 801}) {
    SCOPED_TRACE(frames);
    auto* encoder = new Encoder;
    auto* sink = new AudioSink;
    encoder->append(sink);
    TRVProperty track = trackRecord(0, kChannels, 1, 192000);
    encoder->setProperty(&track);
    size_t mostHeld = 0;
    for (int s = 0; s < kSamples; ++s) {
      const auto tone = [](int, int64_t k) { return 0.5 * std::sin(2 * M_PI * 440.0 * double(k) / 48000); };
      TRVSample* sample = pcmSample(pcm24(frames, kChannels, int64_t(s) * frames, tone), s);
      ASSERT_EQ(encoder->process(sample), kStatusOk);
      sample->release();
      mostHeld = std::max(mostHeld, size_t(s + 1) - sink->left.size());
    }
    // A few behind at most, however long the run.
    EXPECT_LE(mostHeld, 10u);
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    ASSERT_EQ(int(sink->left.size()), kSamples);
    vorlan::test::TempDir dir;
    const fs::path stream = dir.path() / "units.aac";
    for (int s = 0; s < kSamples; ++s) EXPECT_EQ(sink->left[size_t(s)].frameNumber, s);
    writeAdts(stream, sink->left, kChannels);
    sink->release();
    std::string failure;
    const std::vector<float> decoded = strictlyDecoded(stream, dir.path() / "decoded.f32", &failure);
    EXPECT_EQ(failure, "");
    // The priming samples and then every frame of the source.
    EXPECT_GE(int64_t(decoded.size()) / kChannels, int64_t(kSamples) * frames + 1024);
  }
}

// Two stereo tracks of 24-bit PCM, the second AAC, its sound cut into
// buffers that end inside sample frames (and inside samples) as a chain may
// deliver it: each buffer leaves with its own PCM, and the units are those
// of the same sound given in whole frames, which FFmpeg decodes to the
// source. A sound that ends inside a sample frame loses only that part
// frame, with a warning.
TEST(AacEncoder, SoundCutInsideSampleFramesIsCodedAsTheWholeFrames) {
  constexpr int kChannels = 4, kBytes = 3, kFrameBytes = kChannels * kBytes;
  constexpr int64_t kFrames = 25 * 1920, kDelay = 1024;
  const struct {
    const char* name;
    std::vector<size_t> cuts;  // buffer sizes, repeated; the last buffer takes what is left
    size_t tail;               // bytes of a part frame after the whole frames
  } cases[] = {
      {"whole sample frames", {1920 * kFrameBytes}, 0},
      {"five bytes past each sample frame", {1920 * kFrameBytes + 5}, 0},
      {"inside samples and shorter than a sample frame", {1920 * kFrameBytes + 7, 3, 1920 * kFrameBytes - 13, 1}, 0},
      {"ending inside a sample frame", {1920 * kFrameBytes + 5}, 7},
  };
  const auto value = [](int c, int64_t k) { return 0.5 * std::sin(2 * M_PI * (300.0 + 250 * c) * double(k) / 48000); };
  const Bytes fed = pcm24(int(kFrames), kChannels, 0, value);
  std::vector<Bytes> wholeUnits;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes sound = fed;
    for (size_t i = 0; i < c.tail; ++i) sound.push_back(uint8_t(0x5A + i));
    std::vector<Bytes> buffers;
    for (size_t at = 0, i = 0; at < sound.size(); ++i) {
      const size_t n = std::min(c.cuts[i % c.cuts.size()], sound.size() - at);
      buffers.emplace_back(sound.begin() + long(at), sound.begin() + long(at + n));
      at += n;
    }
    auto* encoder = new Encoder;
    auto* sink = new AudioSink;
    auto* logger = new vorlan::test::CapturingLogger;
    encoder->append(sink);
    TRVProperty logged = makeProperty(kPropLogger);
    logged.write<TRVLogger*>(4, logger);
    encoder->setProperty(&logged);
    TRVProperty first = trackRecord(0, 2, 0, 0), second = trackRecord(1, 2, 1, 192000);
    encoder->setProperty(&first);
    encoder->setProperty(&second);
    for (size_t s = 0; s < buffers.size(); ++s) {
      TRVSample* sample = pcmSample(buffers[s], int32_t(s));
      EXPECT_EQ(encoder->process(sample), kStatusOk) << s;
      sample->release();
    }
    EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
    encoder->release();
    EXPECT_EQ(logger->has(kLogWarning, "AACEncoder::endOfStream", std::to_string(c.tail) + " bytes of a part"),
              c.tail > 0);
    logger->release();
    ASSERT_EQ(sink->left.size(), buffers.size());
    std::vector<Bytes> units;
    for (size_t s = 0; s < buffers.size(); ++s) {
      EXPECT_EQ(sink->left[s].buffers[0], buffers[s]) << s;
      units.insert(units.end(), sink->left[s].buffers.begin() + 1, sink->left[s].buffers.end());
    }
    if (wholeUnits.empty()) wholeUnits = units;
    EXPECT_TRUE(units == wholeUnits) << units.size() << " units, " << wholeUnits.size() << " from whole frames";
    vorlan::test::TempDir dir;
    const fs::path stream = dir.path() / "units.aac";
    writeAdts(stream, sink->left, 2);
    sink->release();
    std::string failure;
    const std::vector<float> decoded = strictlyDecoded(stream, dir.path() / "decoded.f32", &failure);
    EXPECT_EQ(failure, "");
    ASSERT_GE(int64_t(decoded.size()) / 2, kFrames + kDelay);
    // The second track's channels after the priming samples, a tenth of a
    // second at a time, so a shift anywhere in the stream shows.
    constexpr int64_t kStretch = 4800;
    for (int64_t from = 0; from < kFrames; from += kStretch)
      for (int ch = 0; ch < 2; ++ch) {
        double signal = 0, noise = 0;
        for (int64_t k = from; k < std::min(from + kStretch, kFrames); ++k) {
          const double expected = value(2 + ch, k), got = decoded[size_t((k + kDelay) * 2 + ch)];
          signal += expected * expected;
          noise += (got - expected) * (got - expected);
        }
        EXPECT_GT(10 * std::log10(signal / noise), 15.0) << "channel " << ch << " from frame " << from;
      }
  }
}

TEST(AacEncoder, SamplesWithoutSoundAreRefusedAndOthersPassWithoutAnAacTrack) {
  auto* encoder = new Encoder;
  auto* sink = new AudioSink;
  encoder->append(sink);
  // No AAC track: the sample goes on unchanged.
  TRVProperty pcm = trackRecord(0, 2, 0, 0);
  encoder->setProperty(&pcm);
  TRVDataSample* empty = nullptr;
  const uint32_t none[1] = {0};
  createDataSample(&empty, nullptr, none, none, 1, nullptr, nullptr);
  TRVSample* silent = nullptr;
  createSample(&silent, nullptr, empty, nullptr, nullptr, kSampleFrame, 0, 1, 7, 0);
  EXPECT_EQ(encoder->process(silent), kStatusOk);
  EXPECT_EQ(sink->left.size(), 1u);
  // With one, a sample whose sound holds no bytes is refused.
  TRVProperty aac = trackRecord(1, 2, 1, 128000);
  encoder->setProperty(&aac);
  EXPECT_EQ(encoder->process(silent), kStatusWrongData);
  EXPECT_EQ(encoder->endOfStream(0, 0), kStatusOk);
  EXPECT_EQ(sink->left.size(), 1u);
  silent->release();
  empty->release();
  encoder->release();
  sink->release();
}

// Samples the encoder still holds, waiting for units, when the stream ends
// or a drain is asked for, refused by the filter behind: they are lost, so
// the end the chain behind learns is a failure, never a success. A failed
// run keeps its own status.
TEST(AacEncoder, SamplesLostAtTheFlushEndTheStreamAsAFailure) {
  enum class Refused { kNever, kAtTheEnd, kAtADrain };
  const struct {
    const char* name;
    Refused refused;
    int32_t given, told;
  } cases[] = {
      {"taken", Refused::kNever, kStatusOk, kStatusOk},
      {"refused at the end", Refused::kAtTheEnd, kStatusOk, kStatusWriteError},
      {"refused at the end of a stopped run", Refused::kAtTheEnd, kStatusAbortedByUser, kStatusAbortedByUser},
      {"refused at a drain within the stream", Refused::kAtADrain, kStatusOk, kStatusWriteError},
  };
  constexpr int kSamples = 5, kFrames = 1920, kChannels = 2;
  const auto tone = [](int, int64_t k) { return 0.5 * std::sin(2 * M_PI * 440.0 * double(k) / 48000); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* encoder = new Encoder;
    auto* refuser = new vorlan::test::RefusingFilter;
    auto* behind = new vorlan::test::EndStatusFilter;
    encoder->append(refuser);
    encoder->append(behind);
    TRVProperty track = trackRecord(0, kChannels, 1, 192000);
    encoder->setProperty(&track);
    const auto encode = [&](int first) {
      for (int s = first; s < first + kSamples; ++s) {
        TRVSample* sample = pcmSample(pcm24(kFrames, kChannels, int64_t(s) * kFrames, tone), s);
        EXPECT_EQ(encoder->process(sample), kStatusOk) << s;
        sample->release();
      }
    };
    encode(0);
    // The encoder holds samples yet: the flush has some to pass on.
    EXPECT_LT(refuser->offered.load(), kSamples);
    if (c.refused == Refused::kAtADrain) {
      refuser->refusing = true;
      TRVProperty drain = makeProperty(kPropDrain);
      drain.write<int32_t>(8, 1);
      encoder->setProperty(&drain);
      refuser->refusing = false;
      encode(kSamples);
    }
    refuser->refusing = c.refused == Refused::kAtTheEnd;
    const int before = refuser->offered;
    encoder->endOfStream(1, c.given);
    EXPECT_GT(refuser->offered.load(), before);
    if (c.refused == Refused::kNever) {
      EXPECT_EQ(refuser->offered.load(), kSamples);
    }
    EXPECT_EQ(behind->told, c.told);
    encoder->release();
    refuser->release();
    behind->release();
  }
}

}  // namespace
}  // namespace trv::aac::test
