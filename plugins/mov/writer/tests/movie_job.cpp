#include "movie_job.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "vorlan/common/file_name_limit.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/end_status_filter.h"
#include "vorlan/testsupport/run_program.h"

namespace movwritertest {

namespace prop = trv::prop;

namespace {

class ErrorLines final : public trv::RefCounted<TRVLogger> {
 public:
  const char* getName() override { return "test logger"; }
  void log(int32_t level, const char* text, const void*, const char* function, int32_t) override {
    std::lock_guard lock(mutex_);
    if (level >= kLogError) lines.push_back(std::string(function) + ": " + text);
  }
  void setLevel(int32_t) override {}
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

vorlan::core::DynamicLibrary& plugin(const char* name) {
  static std::map<std::string, vorlan::core::DynamicLibrary> libraries;
  auto it = libraries.find(name);
  if (it == libraries.end()) {
    const auto path = vorlan::test::buildDir() / "dist" / "plugins" / "plugin" / (std::string(name) + ".so");
    it = libraries.emplace(name, vorlan::core::DynamicLibrary(path.string())).first;
  }
  return it->second;
}

template <typename P>
void send(TRVFilter* writer, const P& payload) {
  TRVProperty record = trv::makeProperty(payload);
  writer->setProperty(&record);
}

TRVDataSample* dataSample(const std::vector<const Bytes*>& buffers) {
  std::vector<uint32_t> sizes, strides;
  for (const Bytes* b : buffers) {
    sizes.push_back(uint32_t(b->size()));
    strides.push_back(0);
  }
  TRVDataSample* sample = nullptr;
  trv::createDataSample(&sample, nullptr, sizes.data(), strides.data(), int32_t(buffers.size()), nullptr, nullptr);
  for (size_t i = 0; i < buffers.size(); ++i) {
    if (!buffers[i]->empty()) std::memcpy(sample->getBuffer(int32_t(i)), buffers[i]->data(), buffers[i]->size());
  }
  return sample;
}

}  // namespace

std::filesystem::path partialPathOf(const std::filesystem::path& target) {
  return vorlan::partialBeside(target.string());
}

int audioFramesIn(int f, int num, int den) {
  return int(trv::audioSamplesBeforeFrame(f + 1, num, den) - trv::audioSamplesBeforeFrame(f, num, den));
}

MovieJob encodedVideoJob(int32_t codec, int32_t quality, int32_t pixelFormat, const VideoSpec& spec,
                         const EncodedVideo& encoded, bool padToLargest) {
  MovieJob job;
  job.codec = codec;
  job.quality = quality;
  job.pixelFormat = pixelFormat;
  job.width = spec.width;
  job.height = spec.height;
  job.interlace = spec.interlaced ? 1 : 0;
  job.video = encoded.packets;
  if (padToLargest) {
    size_t largest = 0;
    for (const Packet& p : job.video) largest = std::max(largest, p.data.size());
    for (Packet& p : job.video) p.data.resize(largest, 0);
  }
  uint64_t bytes = 0;
  for (const Packet& p : job.video) bytes += p.data.size();
  job.bitRate = int32_t(std::min<uint64_t>(bytes * 8 * 25 / job.video.size(), 2000000000));
  if (codec == kCodecH264) {
    job.privateData = encoded.extradata;
    job.bitRate /= 1000;  // the H.264 track takes kbit/s
  }
  return job;
}

JobResult writeMovie(const std::filesystem::path& path, const MovieJob& job) {
  JobResult result;
  auto create = plugin("trvmovwriter").function<TRVCreateWithPathFunction>("CreateWriter");
  if (create == nullptr) throw std::runtime_error("trvmovwriter.so has no CreateWriter");
  TRVFilter* writer = nullptr;
  if (create(&writer, vorlan::fromUtf8(path.string()).c_str()) != kStatusOk) throw std::runtime_error("CreateWriter failed");
  auto* behind = new vorlan::test::EndStatusFilter();
  writer->append(behind);
  if (job.aacEncoderBitRate != 0) {
    auto createEncoder = plugin("trvaacencoder").function<TRVCreateFilterFunction>("CreateEncoder");
    TRVFilter* encoder = nullptr;
    if (createEncoder == nullptr || createEncoder(&encoder) != kStatusOk || encoder == nullptr)
      throw std::runtime_error("trvaacencoder.so gives no encoder");
    // The records and samples reach the writer through the encoder.
    encoder->append(writer);
    writer->release();
    writer = encoder;
  }
  auto* logger = new ErrorLines();
  send(writer, prop::Logger{.value = logger});
  send(writer, prop::WriterKind{.value = job.mp4 ? 1 : 0});
  send(writer, prop::VideoCodec{.value = job.codec});
  send(writer, prop::CodecQuality{.quality = job.quality, .codec = job.codec, .constantBitRate = job.constantBitRate});
  send(writer, prop::PixelFormat{.value = job.pixelFormat});
  send(writer, prop::FrameGeometry{.width = job.width, .height = job.height, .interlaced = job.interlace});
  send(writer, prop::FrameRate{.numerator = job.rateNumerator, .denominator = job.rateDenominator});
  send(writer, prop::Timecode{.timecodeRate = job.timecodeRate, .dropFlag = job.dropFrame});
  if (job.frameCount != 0) send(writer, prop::FrameCount{.value = job.frameCount});
  if (job.bitRate != 0) send(writer, prop::BitRate{.value = job.bitRate});
  if (job.gopLength != 0) send(writer, prop::GopLength{.value = job.gopLength});
  if (job.pixelAspect != -1) send(writer, prop::PixelAspectRatio{.value = job.pixelAspect});
  if (job.colour) {
    send(writer, prop::ColorDescription{.present = 1, .primaries = job.primaries, .transfer = job.transfer,
                                        .matrix = job.matrix});
  }
  if (job.masteringPreset != 0) {
    send(writer, prop::MasteringDisplay{.preset = job.masteringPreset, .maxLuminance = 10000000, .minLuminance = 50});
  }
  if (job.maxCll != 0) send(writer, prop::ContentLightLevel{.present = 1, .maxCll = job.maxCll, .maxFall = job.maxFall});
  if (!job.tapeName.empty()) send(writer, prop::TapeName{.value = job.tapeName.c_str()});
  if (!job.compressorName.empty()) send(writer, prop::CompressorName{.value = job.compressorName.c_str()});
  if (job.captions) send(writer, prop::DataTrack{.value = 1});
  if (job.writtenBySelf) send(writer, prop::Value<kPropWrittenBySelf, uint8_t>{.value = 1});
  if (!job.privateData.empty()) {
    prop::CodecPrivateData p;
    p.length = uint32_t(job.privateData.size());
    std::memcpy(p.bytes, job.privateData.data(), job.privateData.size());
    send(writer, p);
  }
  int index = 0;
  for (const PcmTrack& t : job.pcm) {
    prop::AudioTrack a;
    a.index = index;
    a.channels = t.channels;
    a.byteOrder = t.bigEndian ? 1 : 0;
    a.bitsPerSample = t.bits;
    a.sampleRate = 48000;
    for (int c = 0; c < 32; ++c) a.map[c] = c < int(t.labels.size()) ? int32_t(t.labels[size_t(c)]) : -1;
    a.compressed = job.aacEncoderBitRate != 0 ? 1 : 0;
    a.bitRate = job.aacEncoderBitRate;
    send(writer, a);
    if (!t.name.empty()) send(writer, prop::AudioTrackName{.track = index, .name = t.name.c_str()});
    ++index;
  }
  for (const AacTrack& t : job.aac) {
    prop::AudioTrack a;
    a.index = index++;
    a.channels = t.channels;
    a.bitsPerSample = 16;
    a.sampleRate = 48000;
    for (int c = 0; c < 32; ++c) a.map[c] = -1;
    a.compressed = 1;
    a.samplesPerFrame = 1024;
    a.configLength = uint32_t(t.audio.esDescriptor.size());
    std::memcpy(a.config, t.audio.esDescriptor.data(), t.audio.esDescriptor.size());
    send(writer, a);
  }

  std::vector<size_t> aacNext(job.aac.size(), 0);
  const int frames = job.videoSource ? job.sourceFrames : job.repeatTo > 0 ? job.repeatTo : int(job.video.size());
  // The tracks' sample frames side by side, and where each frame's ends.
  Bytes stream;
  std::vector<size_t> soundEnds;
  if (!job.audioSource && !job.pcm.empty()) {
    size_t pcmOffset = 0;
    for (int f = 0; f < frames; ++f) {
      const int n = audioFramesIn(f, job.rateNumerator, job.rateDenominator);
      for (int s = 0; s < n; ++s) {
        for (const PcmTrack& t : job.pcm) {
          const size_t frameBytes = size_t(t.channels) * (t.bits / 8);
          const auto* from = t.pcm.data() + (pcmOffset + size_t(s)) * frameBytes;
          stream.insert(stream.end(), from, from + frameBytes);
        }
      }
      pcmOffset += size_t(n);
      const int cut = job.pcmCuts.empty() ? job.pcmCut : job.pcmCuts[size_t(f) % job.pcmCuts.size()];
      soundEnds.push_back(stream.size() + size_t(cut));
    }
    stream.insert(stream.end(), job.pcmTail.begin(), job.pcmTail.end());
    if (!soundEnds.empty()) soundEnds.back() = stream.size();
  }
  for (int f = 0; f < frames; ++f) {
    TRVDataSample* video = nullptr;
    if (job.videoSource) {
      video = job.videoSource(f);
    } else {
      const Packet& p = job.video[size_t(f) % job.video.size()];
      video = dataSample({&p.data});
      trv::CodedFrameInfo info;
      info.keyFrame = p.key ? 1 : 0;
      info.pictureKind = p.pictureKind;
      info.temporalOffset = p.temporalOffset;
      if (p.pictureKind != 0) video->setMetadata(kMetaCodedFrame, &info, sizeof(info));
    }
    TRVDataSample* audio = nullptr;
    Bytes interleaved;
    std::vector<Bytes> units;
    if (job.audioSource) {
      audio = job.audioSource(f);
    } else if (!job.pcm.empty()) {
      const size_t begin = f == 0 ? 0 : std::min(soundEnds[size_t(f) - 1], stream.size());
      const size_t end = std::max(begin, std::min(soundEnds[size_t(f)], stream.size()));
      interleaved.assign(stream.begin() + ptrdiff_t(begin), stream.begin() + ptrdiff_t(end));
      audio = dataSample({&interleaved});
    } else if (!job.aac.empty()) {
      trv::AacBufferMap map;
      const int64_t end = trv::audioSamplesBeforeFrame(f + 1, job.rateNumerator, job.rateDenominator);
      for (size_t t = 0; t < job.aac.size(); ++t) {
        while (aacNext[t] < job.aac[t].audio.units.size() && int64_t(aacNext[t]) * 1024 < end) {
          map.tracks[units.size()] = int32_t(job.pcm.size() + t);
          units.push_back(job.aac[t].audio.units[aacNext[t]++]);
        }
      }
      map.count = int32_t(units.size());
      if (units.empty()) units.emplace_back();
      std::vector<const Bytes*> list;
      for (const Bytes& u : units) list.push_back(&u);
      audio = dataSample(list);
      if (map.count == 0) map.tracks[0] = -1;
      audio->setMetadata(kMetaAacBufferMap, &map, sizeof(map));
    }
    TRVDataSample* data = nullptr;
    if (job.captions && f >= job.captionsFrom) {
      trv::createCaptionCDPSample(&data, nullptr, reinterpret_cast<const uint8_t*>("\x94\x20\x94\xae"),
                                  trv::cdpFrameRateCode(float(job.rateNumerator) / float(job.rateDenominator)),
                                  uint16_t(f));
      if (f % 3 == 2) trv::safeRelease(&data);  // some frames carry no caption packet
      if (data == nullptr) {
        const Bytes empty(4, 0);
        data = dataSample({&empty});
      }
    }
    TRVSample* sample = nullptr;
    trv::createSample(&sample, video, audio, data, nullptr, 0, 0, job.rateDenominator, f, job.startTimecode + f);
    trv::safeRelease(&video);
    trv::safeRelease(&audio);
    trv::safeRelease(&data);
    const auto started = std::chrono::steady_clock::now();
    const TRVStatus status = writer->process(sample);
    result.writerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    trv::safeRelease(&sample);
    if (status != kStatusOk && result.firstFailure == kStatusOk) {
      result.firstFailure = status;
      result.failedFrame = f;
    }
    if (job.afterFrame) job.afterFrame(f);
  }
  const auto ending = std::chrono::steady_clock::now();
  result.endOfStream = writer->endOfStream(1, job.endStatus);
  result.writerSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - ending).count();
  writer->release();
  result.passedOn = behind->told;
  behind->release();
  result.errors = logger->lines;
  logger->release();
  return result;
}

TRVReader* openWithOurReader(const std::filesystem::path& path) {
  auto create = plugin("trvmovreader").function<TRVCreateReaderFunction>("CreateReader");
  TRVReader* reader = nullptr;
  if (create == nullptr || create(&reader, path.wstring().c_str()) != kStatusOk) return nullptr;
  return reader;
}

}  // namespace movwritertest
