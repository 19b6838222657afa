// The rewrap job: copies the coded frames of a source into another
// container, each in a new sample with the running time code and a data
// part chosen by the job's mode.
#include <new>

#include "trv/glue/captions.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"
#include "vorlan/jobs/run_once_job.h"
#include "vorlan/jobs/running_timecode.h"

namespace vorlan::jobs {
namespace {

class Rewrapper final : public RunOnceJob<TRVRewrapper> {
 public:
  Rewrapper(TRVReader* source, int32_t mode, int32_t audioCodec, uint32_t rateNumerator, uint32_t rateDenominator,
            TRVReader* dataReader, TRVFilter* chain, TRVThreadPool* pool)
      : RunOnceJob(pool),
        mode_(mode),
        audioCodec_(audioCodec),
        cdpCode_(trv::cdpFrameRateCode(rateDenominator ? static_cast<float>(rateNumerator) /
                                                             static_cast<float>(rateDenominator)
                                                       : 0.0f)) {
    trv::holdReference(source_, source);
    trv::holdReference(dataReader_, dataReader);
    trv::holdReference(chain_, chain);
  }
  ~Rewrapper() override {
    trv::safeRelease(&dataReader_);
    trv::safeRelease(&source_);
    trv::safeRelease(&chain_);
  }

  const char* getName() override { return "marloway rewrapper"; }

  TRVStatus setFrameCount(uint32_t count) override {
    if (!idle()) return kStatusFileIsBusy;
    frameCount_ = count;
    return kStatusOk;
  }
  TRVStatus start() override {
    if (TRVStatus refused = startRefusal(); refused != kStatusAllBits) return refused;
    Record r(kPropFrameCount);
    sendTo(chain_, r.value64(static_cast<int64_t>(frameCount_)));
    return runLoop();
  }
  TRVStatus stop() override {
    stopProtocol();
    return kStatusOk;
  }
  TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map, int32_t byteOrder,
                          int32_t bitsPerSample, int32_t trackKind) override {
    if (!idle()) return kStatusFileIsBusy;
    if (audioCodec_ != 0 && audioCodec_ != 2) {
      Record r(kPropAudioTrack);
      r.at(4, index);
      if (source_) source_->getProperty(r);
      return sendTo(chain_, r);
    }
    Record r = pcmAudioTrack(index, channels, map, byteOrder, bitsPerSample, trackKind);
    return sendTo(chain_, r);
  }
  TRVStatus setAudioRoute(int32_t output, int32_t source) override {
    if (!idle()) return kStatusFileIsBusy;
    Record r(kPropAudioRoute);
    return sendTo(chain_, r.at(4, output).at(8, source));
  }
  TRVStatus setTimecode(int32_t rate, uint32_t startFrames, int32_t drop, int32_t tcTimebase) override {
    if (!idle()) return kStatusFileIsBusy;
    timecodeRate_ = rate;
    startTimecode_ = startFrames;
    drop_ = drop != 0;
    Record r(kPropTimecode);
    return sendTo(chain_, r.at(4, rate).at(8, tcTimebase).at(12, startFrames).at(16, drop));
  }
  TRVStatus addWavFile(const wchar_t* path, int32_t wavChannel, int32_t targetChannel, int32_t startFrame) override {
    Record r(kPropWavInsertEntry);
    return sendTo(chain_, r.at(4, wavChannel).at(8, targetChannel).at(12, 0).at(16, startFrame).at(20, path));
  }
  TRVStatus setRdd6Info(TRVRDD6Info* info) override {
    if (!info) return kStatusWrongPointer;
    if (mode_ != 4) return kStatusWrongData;
    Record enable(kPropRdd6Enable);
    sendTo(chain_, enable.at<uint8_t>(4, 1));
    Record r(kPropRdd6Info);
    return sendTo(chain_, r.at(4, info));
  }
  TRVStatus setOp1aTrackOption(uint8_t value) override {
    if (!idle()) return kStatusFileIsBusy;
    if (!chain_) return kStatusNotInitialized;
    Record r(kPropOp1aTrackOption);
    return chain_->setProperty(r.at(4, value));
  }

 private:
  int32_t readMask() const { return mode_ == 1 ? -1 : (-1 & ~4); }

  // The data part of output frame i by the mode; null for none.
  void dataPart(Held<TRVDataSample>& part, TRVSample* read, int32_t i) {
    switch (mode_) {
      case 1:
        if (read->getData()) {
          read->getData()->addRef();
          *part.out() = read->getData();
        }
        break;
      case 2:
        trv::createPaddingCDPSample(part.out(), nullptr, cdpCode_,
                                    static_cast<uint16_t>(read->getFrameNumber() & 0xFFFF));
        break;
      case 3:
        if (dataReader_) {
          Held<TRVSample> data;
          if (dataReader_->read(i, data.out(), 4) == kStatusOk && data && data->getData()) {
            data->getData()->addRef();
            *part.out() = data->getData();
          }
        }
        break;
      default:
        break;
    }
  }

  void loop() override {
    RunningTimecode timecode(startTimecode_, timecodeRate_, drop_);
    TRVStatus status = kStatusOk;
    for (uint32_t i = 0; i < frameCount_ && running(); ++i) {
      Held<TRVSample> read;
      // A source that fails to give a frame it announced ends the rewrap
      // with a read error, not as a complete copy.
      status = source_ ? readStatus(source_->read(static_cast<int32_t>(i), read.out(), readMask()))
                       : kStatusNotInitialized;
      if (status == kStatusOk && !read) status = kStatusReadError;
      if (status != kStatusOk) break;
      Held<TRVDataSample> data;
      dataPart(data, read.get(), static_cast<int32_t>(i));
      Held<TRVSample> sample;
      status = trv::createSample(sample.out(), read->getVideo(), read->getAudio(), data.get(), read->getExtra(),
                                 read->getType(), read->getValue(), read->getRateDenominator(),
                                 read->getFrameNumber(), static_cast<int32_t>(timecode.next()));
      if (status == kStatusOk) status = chainStatus(chain_->process(sample.get()));
      if (status != kStatusOk) break;
    }
    // A stopped rewrap is not a success either.
    if (state_.load() == kJobStopRequested) status = kStatusOutOfRange;
    chain_->endOfStream(1, static_cast<int32_t>(status));
    finish();
  }
  void endWithoutRun(TRVStatus status) override { chain_->endOfStream(1, static_cast<int32_t>(status)); }

  TRVReader* source_ = nullptr;
  TRVReader* dataReader_ = nullptr;
  TRVFilter* chain_ = nullptr;
  int32_t mode_;
  int32_t audioCodec_;
  uint8_t cdpCode_;
  uint32_t frameCount_ = 0;
  uint32_t startTimecode_ = 0;
  int32_t timecodeRate_ = 0;
  bool drop_ = false;
};

}  // namespace

TRVStatus createRewrapper(TRVRewrapper** out, TRVReader* source, int32_t mode, int32_t audioCodec,
                          uint32_t rateNumerator, uint32_t rateDenominator, TRVReader* dataReader, TRVFilter* chain,
                          TRVThreadPool* pool) {
  if (!out || !chain || !pool) return kStatusWrongPointer;
  *out = new (std::nothrow)
      Rewrapper(source, mode, audioCodec, rateNumerator, rateDenominator, dataReader, chain, pool);
  return *out ? kStatusOk : kStatusOutOfMemory;
}

}  // namespace vorlan::jobs
