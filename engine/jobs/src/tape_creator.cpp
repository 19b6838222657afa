// The tape creator: a file of blank frames (a blank picture, silent audio
// and optionally padding caption packets) with a running time code,
// through an encoder chain and a writer.
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/glue/timecode.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"
#include "vorlan/jobs/run_once_job.h"
#include "vorlan/jobs/running_timecode.h"

namespace vorlan::jobs {
namespace {

class TapeCreator final : public RunOnceJob<TRVTapeCreator> {
 public:
  TapeCreator(TRVFilter* chain, TRVThreadPool* pool) : RunOnceJob(pool) { trv::holdReference(chain_, chain); }
  ~TapeCreator() override {
    trv::safeRelease(&picture_);
    releaseSilence();
    trv::safeRelease(&chain_);
  }

  const char* getName() override { return "tape creator"; }

  TRVStatus start(uint32_t count) override {
    if (TRVStatus refused = startRefusal(); refused != kStatusAllBits) return refused;
    count_ = count;
    Record r(kPropFrameCount);
    sendTo(chain_, r.value64(static_cast<int64_t>(count)));
    return runLoop();
  }
  TRVStatus stop() override { return stopProtocol(); }
  TRVStatus setCodec(int32_t quality, int32_t codec, int32_t flag) override {
    if (!idle()) return kStatusFileIsBusy;
    if (codec == kCodecXdcam && quality == 503) width_ = 1440;
    Record r(kPropCodecQuality);
    return sendTo(chain_, r.at(4, quality).at(8, codec).at(12, flag));
  }
  TRVStatus setPixelFormat(int32_t format) override {
    if (!idle()) return kStatusFileIsBusy;
    pixelFormat_ = format;
    return kStatusOk;
  }
  TRVStatus setPixelAspectRatio(int32_t code) override {
    if (!idle()) return kStatusFileIsBusy;
    Record r(kPropPixelAspectRatio);
    return sendTo(chain_, r.value64(code));
  }
  TRVStatus setAudioTrack(int32_t, int32_t channels, const int32_t* map, int32_t byteOrder,
                          int32_t bitsPerSample) override {
    if (!idle()) return kStatusFileIsBusy;
    if (channels > 0) channels_ += channels;
    bitsPerSample_ = bitsPerSample;
    Record r = pcmAudioTrack(0, channels, map, byteOrder, bitsPerSample, -1);
    return sendTo(chain_, r);
  }
  TRVStatus setTimecode(int32_t rate, uint32_t startFrames, int32_t drop) override {
    if (!idle()) return kStatusFileIsBusy;
    rate_ = rate;
    startTimecode_ = startFrames;
    drop_ = drop != 0;
    Record r(kPropTimecode);
    return sendTo(chain_, r.at(4, rate).at(8, 0).at(12, startFrames).at(16, drop));
  }
  TRVStatus setFrameRate(uint32_t num, uint32_t den) override {
    if (!idle()) return kStatusFileIsBusy;
    rateNumerator_ = num;
    rateDenominator_ = den;
    cdpCode_ = trv::cdpFrameRateCode(den ? static_cast<float>(num) / static_cast<float>(den) : 0.0f);
    Record r(kPropFrameRate);
    return sendTo(chain_, r.at(4, num).at(8, den));
  }
  TRVStatus setGeometry(int32_t width, int32_t height, int32_t interlaced) override {
    if (!idle()) return kStatusFileIsBusy;
    if (width_ == 0) width_ = width;
    height_ = height;
    Record r(kPropFrameGeometry);
    return sendTo(chain_, r.at(4, width_).at(8, height).at(12, interlaced));
  }
  TRVStatus setTapeName(const char* name) override {
    if (!idle()) return kStatusFileIsBusy;
    Record r(kPropTapeName);
    return sendTo(chain_, r.at(4, name));
  }
  TRVStatus setDataTrack(int32_t flag) override {
    if (!idle()) return kStatusFileIsBusy;
    dataTrack_ = flag;
    Record r(kPropDataTrack);
    return sendTo(chain_, r.value64(flag));
  }

 private:
  int32_t bytesPerSample() const { return bitsPerSample_ > 0 ? bitsPerSample_ / 8 : 0; }

  TRVStatus prepareBuffers() {
    trv::safeRelease(&picture_);
    releaseSilence();
    return trv::createVideoDataSample(&picture_, nullptr, width_, height_, pixelFormat_);
  }

  void releaseSilence() {
    for (auto& [samples, part] : silence_) trv::safeRelease(&part);
    silence_.clear();
  }

  // The silent audio part of a frame of the given samples, made once per
  // length and never resized afterwards: a stage may keep a frame while the
  // next ones are made (a long-GOP encoder reorders its pictures), and a
  // part shared by every frame would give the kept frames the length of the
  // latest one. A cadence has at most two lengths (1602 and 1601 at 29.97),
  // and a frame of a rate below 23.976 fps (3200 samples at 15) gets all
  // its samples.
  TRVStatus silence(int32_t samples, TRVDataSample** part) {
    for (auto& [length, made] : silence_)
      if (length == samples) return *part = made, kStatusOk;
    const int64_t size = int64_t{samples} * bytesPerSample() * channels_;
    if (size < 0 || size > INT32_MAX) return kStatusWrongData;
    const uint32_t capacity = static_cast<uint32_t>(size);
    const uint32_t stride = 1;
    TRVDataSample* made = nullptr;
    if (TRVStatus status = trv::createWritableDataSample(&made, nullptr, &capacity, &stride, 1, nullptr, nullptr);
        status != kStatusOk)
      return status;
    if (capacity != 0) std::memset(made->getBuffer(0), 0, capacity);
    const int32_t used = static_cast<int32_t>(size);
    made->setSizes(&used, 1);
    silence_.emplace_back(samples, made);
    *part = made;
    return kStatusOk;
  }

  // Frames of a tape with sound need a frame rate: without one every
  // frame would carry no sample at all.
  bool soundWithoutRate() const {
    return channels_ > 0 && (rateNumerator_ == 0 || rateDenominator_ == 0 || rateNumerator_ > INT32_MAX ||
                             rateDenominator_ > INT32_MAX);
  }

  void loop() override {
    // A tape that cannot be made as set is refused before its first frame.
    TRVStatus status = soundWithoutRate() ? kStatusWrongData : prepareBuffers();
    RunningTimecode timecode(startTimecode_, rate_, drop_);
    for (uint32_t i = 0; status == kStatusOk && i < count_ && running(); ++i) {
      Held<TRVDataSample> data;
      if (dataTrack_) trv::createPaddingCDPSample(data.out(), nullptr, cdpCode_, static_cast<uint16_t>(i & 0xFFFF));
      TRVDataSample* audio = nullptr;
      if (channels_ > 0) {
        status = silence(trv::audioSamplesPerFrame(static_cast<int32_t>(i), static_cast<int32_t>(rateNumerator_),
                                                   static_cast<int32_t>(rateDenominator_)),
                         &audio);
        if (status != kStatusOk) break;
      }
      Held<TRVSample> sample;
      status = trv::createSample(sample.out(), picture_, audio, data.get(), nullptr, 0, 0,
                                 static_cast<int32_t>(rateDenominator_), static_cast<int32_t>(i),
                                 static_cast<int32_t>(timecode.next()));
      if (status != kStatusOk) break;
      status = chainStatus(chain_->process(sample.get()));
      if (status == kStatusNeedMoreData) status = kStatusOk;
    }
    // A stopped run is reported as stopped, not as a complete tape.
    if (status == kStatusOk && state_.load() == kJobStopRequested) status = kStatusOutOfRange;
    chain_->endOfStream(1, static_cast<int32_t>(status));
    finish();
  }
  void endWithoutRun(TRVStatus status) override { chain_->endOfStream(1, static_cast<int32_t>(status)); }

  TRVFilter* chain_ = nullptr;
  TRVDataSample* picture_ = nullptr;
  // The silent audio parts by their length in samples.
  std::vector<std::pair<int32_t, TRVDataSample*>> silence_;
  uint32_t count_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t startTimecode_ = 0;
  bool drop_ = false;
  int32_t rate_ = 0;
  int32_t channels_ = 0;
  int32_t bitsPerSample_ = 0;
  uint32_t rateNumerator_ = 0;
  uint32_t rateDenominator_ = 1;
  uint8_t cdpCode_ = 0;
  int32_t pixelFormat_ = 0;
  int32_t dataTrack_ = 0;
};

}  // namespace

TRVStatus createTapeCreator(TRVTapeCreator** out, TRVFilter* chain, TRVThreadPool* pool) {
  if (!out || !chain || !pool) return kStatusWrongPointer;
  *out = new (std::nothrow) TapeCreator(chain, pool);
  return *out ? kStatusOk : kStatusOutOfMemory;
}

}  // namespace vorlan::jobs
