#include "writer_driver.h"

#include <algorithm>
#include <cstring>

#include "op1a_writer.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"

namespace vorlan::op1a::test {
namespace {

TRVDataSample* dataSample(const uint8_t* bytes, size_t size) {
  TRVDataSample* d = nullptr;
  const uint32_t sizes[1] = {static_cast<uint32_t>(std::max<size_t>(size, 1))};
  const uint32_t strides[1] = {0};
  trv::createDataSample(&d, nullptr, sizes, strides, 1, nullptr, nullptr);
  std::memcpy(d->getBuffer(0), bytes, size);
  const int32_t used[1] = {static_cast<int32_t>(size)};
  d->setSizes(used, 1);
  return d;
}

template <typename P>
TRVProperty record(const P& payload) {
  TRVProperty r;
  r.put(payload);
  return r;
}

}  // namespace

std::vector<CodedFrame> framesFromFolder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<CodedFrame> frames;
  for (const auto& f : files) {
    std::FILE* in = std::fopen(f.c_str(), "rb");
    CodedFrame frame;
    frame.bytes.resize(std::filesystem::file_size(f));
    if (in != nullptr) {
      frame.bytes.resize(std::fread(frame.bytes.data(), 1, frame.bytes.size(), in));
      std::fclose(in);
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::vector<uint8_t> testPcm(size_t samples, int32_t channels, int32_t bits) {
  const size_t bytes = static_cast<size_t>(bits / 8);
  std::vector<uint8_t> out(samples * static_cast<size_t>(channels) * bytes);
  for (size_t i = 0; i < samples; ++i)
    for (int32_t ch = 0; ch < channels; ++ch) {
      const uint32_t v = static_cast<uint32_t>((i * 977 + static_cast<size_t>(ch) * 40503 + 1) * 2654435761u);
      for (size_t b = 0; b < bytes; ++b) out[(i * static_cast<size_t>(channels) + static_cast<size_t>(ch)) * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
    }
  return out;
}

WriterResult runWriter(const WriterJob& job, const std::filesystem::path& target) {
  namespace p = trv::prop;
  TRVFilter* writer = nullptr;
  const std::wstring path = target.wstring();
  trv::createOpenedObject<Op1aWriter>(&writer, path.c_str(), [](Op1aWriter& w, const wchar_t* t) {
    w.setTarget(t);
    return true;
  });
  std::vector<TRVProperty> records;
  records.push_back(record(p::WriterKind{kPropWriterKind, job.writerKind}));
  records.push_back(record(p::VideoCodec{kPropVideoCodec, job.codec}));
  records.push_back(record(p::CodecQuality{kPropCodecQuality, job.quality, job.codec, 1}));
  records.push_back(record(p::FrameGeometry{kPropFrameGeometry, job.width, job.height, job.interlaced}));
  records.push_back(record(p::PixelFormat{kPropPixelFormat, job.pixelFormat}));
  records.push_back(record(p::FrameRate{kPropFrameRate, job.rateNumerator, job.rateDenominator}));
  const int32_t rate = (job.rateNumerator + job.rateDenominator / 2) / job.rateDenominator;
  records.push_back(record(p::Timecode{kPropTimecode, rate, rate, job.startTimecode, 0}));
  records.push_back(record(p::FrameCount{kPropFrameCount, job.frameCount}));
  if (!job.captions.empty()) records.push_back(record(p::DataTrack{kPropDataTrack, 1}));
  for (size_t i = 0; i < job.audio.size(); ++i) {
    p::AudioTrack a;
    a.index = static_cast<int32_t>(i);
    a.channels = job.audio[i].channels;
    a.bitsPerSample = job.audio[i].bits;
    a.sampleRate = 48000;
    a.trackKind = job.audio[i].wrapping;
    for (size_t c = 0; c < job.audio[i].labels.size() && c < 32; ++c) a.map[c] = job.audio[i].labels[c];
    records.push_back(record(a));
    if (!job.audio[i].language.empty())
      records.push_back(record(p::AudioLanguage{kPropAudioLanguage, static_cast<int32_t>(i), job.audio[i].language.c_str(), 0}));
  }
  records.insert(records.end(), job.extra.begin(), job.extra.end());
  for (TRVProperty& r : records) writer->setProperty(&r);

  WriterResult result;
  int32_t frameBytes = 0;
  for (const auto& a : job.audio) frameBytes += a.channels * a.bits / 8;
  size_t audioAt = 0;
  for (size_t n = 0; n < job.frames.size(); ++n) {
    TRVDataSample* video = dataSample(job.frames[n].bytes.data(), job.frames[n].bytes.size());
    if (job.frames[n].info) video->setMetadata(kMetaCodedFrame, &*job.frames[n].info, sizeof(trv::CodedFrameInfo));
    TRVDataSample* audio = nullptr;
    if (!job.audio.empty()) {
      const size_t samples = static_cast<size_t>(trv::audioSamplesPerFrame(static_cast<int32_t>(n), job.rateNumerator, job.rateDenominator));
      const size_t bytes = std::min(samples * static_cast<size_t>(frameBytes), job.pcm.size() - std::min(job.pcm.size(), audioAt));
      audio = dataSample(job.pcm.data() + audioAt, bytes);
      audioAt += bytes;
    }
    TRVDataSample* data = nullptr;
    if (n < job.captions.size()) data = dataSample(job.captions[n].data(), job.captions[n].size());
    TRVSample* sample = nullptr;
    trv::createSample(&sample, video, audio, data, nullptr, 0, 0, job.rateDenominator, static_cast<int32_t>(n),
                      job.startTimecode + static_cast<int32_t>(n));
    result.processStatus.push_back(writer->process(sample));
    sample->release();
    video->release();
    if (audio != nullptr) audio->release();
    if (data != nullptr) data->release();
  }
  result.endStatus = writer->endOfStream(0, 0);
  writer->release();
  return result;
}

}  // namespace vorlan::op1a::test
