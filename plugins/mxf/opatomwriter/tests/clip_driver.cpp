#include "clip_driver.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "opatom_writer.h"
#include "trv/glue/lib_info.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "trv/property_payloads.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::opatom::test {
namespace {

TRVDataSample* dataSample(const uint8_t* bytes, size_t size) {
  TRVDataSample* d = nullptr;
  const uint32_t sizes[1] = {static_cast<uint32_t>(std::max<size_t>(size, 1))};
  const uint32_t strides[1] = {0};
  trv::createDataSample(&d, nullptr, sizes, strides, 1, nullptr, nullptr);
  if (size != 0) std::memcpy(d->getBuffer(0), bytes, size);
  const int32_t used[1] = {static_cast<int32_t>(size)};
  d->setSizes(used, 1);
  return d;
}

template <typename P>
void send(TRVFilter& writer, const P& payload) {
  TRVProperty r;
  r.put(payload);
  writer.setProperty(&r);
}

}  // namespace

int32_t totalChannels(const ClipJob& job) {
  return std::accumulate(job.audioRecords.begin(), job.audioRecords.end(), 0);
}

ClipResult runClip(const ClipJob& job, const std::filesystem::path& folder, TRVFilter* writer,
                   const std::function<void(TRVFilter&)>& afterFirst) {
  namespace p = trv::prop;
  const std::wstring path = vorlan::fromUtf8(folder.string());
  if (writer == nullptr)
    trv::createOpenedObject<OpAtomWriter>(&writer, path.c_str(), [](OpAtomWriter& w, const wchar_t* t) {
      w.setTarget(t);
      return true;
    });
  send(*writer, p::VideoCodec{kPropVideoCodec, job.codec});
  send(*writer, p::CodecQuality{kPropCodecQuality, job.quality, job.codec, 1});
  send(*writer, p::FrameGeometry{kPropFrameGeometry, job.width, job.height, job.interlaced});
  send(*writer, p::PixelFormat{kPropPixelFormat, job.pixelFormat});
  send(*writer, p::FrameRate{kPropFrameRate, job.rateNumerator, job.rateDenominator});
  send(*writer, p::Timecode{kPropTimecode, 0, 0, job.startTimecode, job.dropFrame});
  if (!job.tapeName.empty()) send(*writer, p::TapeName{kPropTapeName, job.tapeName.c_str()});
  for (size_t i = 0; i < job.audioRecords.size(); ++i) {
    p::AudioTrack a;
    a.index = static_cast<int32_t>(i);
    a.channels = job.audioRecords[i];
    a.bitsPerSample = job.bits;
    a.sampleRate = 48000;
    a.compressed = job.codedAudio ? 1 : 0;
    send(*writer, a);
  }
  ClipResult result;
  const size_t frameBytes = static_cast<size_t>(totalChannels(job) * job.bits / 8);
  size_t audioAt = 0;
  const size_t total = std::max(job.totalFrames, job.frames.size());
  for (size_t n = 0; n < total; ++n) {
    const CodedFrame& frame = job.frames[n % job.frames.size()];
    TRVDataSample* video = dataSample(frame.bytes.data(), frame.bytes.size());
    if (frame.info) video->setMetadata(kMetaCodedFrame, &*frame.info, sizeof(trv::CodedFrameInfo));
    TRVDataSample* audio = nullptr;
    if (frameBytes != 0) {
      const size_t samples = static_cast<size_t>(
          trv::audioSamplesPerFrame(static_cast<int32_t>(n), job.rateNumerator, job.rateDenominator));
      const size_t bytes = std::min(samples * frameBytes, job.pcm.size() - std::min(job.pcm.size(), audioAt));
      audio = dataSample(job.pcm.data() + audioAt, bytes);
      audioAt += bytes;
    }
    TRVSample* sample = nullptr;
    trv::createSample(&sample, video, audio, nullptr, nullptr, 0, 0, job.rateDenominator, static_cast<int32_t>(n),
                      job.startTimecode + static_cast<int32_t>(n));
    result.processStatus.push_back(writer->process(sample));
    if (n == 0 && afterFirst) afterFirst(*writer);
    sample->release();
    video->release();
    if (audio != nullptr) audio->release();
  }
  if (job.endOfStream) result.endStatus = writer->endOfStream(0, job.endStatus);
  writer->release();
  return result;
}

}  // namespace vorlan::opatom::test
