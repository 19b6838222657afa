// The transcode job: reads every frame of a range from the source chain,
// wraps it in a new sample with the running time code and pushes it into
// the conversion, scaling and encoding chain.
#include <cstdint>
#include <new>

#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"
#include "vorlan/jobs/run_once_job.h"
#include "vorlan/jobs/running_timecode.h"

namespace vorlan::jobs {
namespace {

// Frame numbers 0 … 2^32 − 1: the end of a range is at most this.
constexpr uint64_t kFrameNumbers = uint64_t{1} << 32;

class TranscoderImpl final : public RunOnceJob<TRVTranscoder> {
 public:
  TranscoderImpl(TRVFileInfo* fileInfo, TRVReader* source, TRVFilter* head, TRVFilter* scaleStage,
                 TRVThreadPool* pool)
      : RunOnceJob(pool) {
    trv::holdReference(fileInfo_, fileInfo);
    trv::holdReference(source_, source);
    trv::holdReference(head_, head);
    trv::holdReference(scale_, scaleStage);
  }
  ~TranscoderImpl() override {
    trv::safeRelease(&scale_);
    trv::safeRelease(&head_);
    trv::safeRelease(&source_);
    trv::safeRelease(&fileInfo_);
  }

  const char* getName() override { return "transcoder"; }

  TRVStatus start(uint32_t firstFrame, uint32_t frameCount) override {
    if (TRVStatus refused = startRefusal(); refused != kStatusAllBits) return refused;
    first_ = firstFrame;
    count_ = frameCount;
    Record r(kPropFrameCount);
    sendTo(scale_, r.value64(static_cast<int64_t>(frameCount)));
    return runLoop();
  }
  TRVStatus stop() override { return stopProtocol(); }

  TRVStatus setAfd(int32_t code) override { return toScale(Record(kPropAfd).value64(code)); }
  TRVStatus setPixelAspectRatio(int32_t code) override { return toScale(Record(kPropPixelAspectRatio).value64(code)); }
  TRVStatus setAspectRatio(int32_t num, int32_t den) override {
    return toScale(Record(kPropAspectRatio).at(4, num).at(8, den));
  }
  TRVStatus setGopLength(int32_t length) override { return toScale(Record(kPropGopLength).value64(length)); }
  TRVStatus setCodec(int32_t quality, int32_t codec, int32_t flag) override {
    if (!idle()) return kStatusFileIsBusy;
    toScale(Record(kPropCodecQuality).at(4, quality).at(8, codec).at(12, flag));
    return toScale(Record(kPropVideoCodec).value64(codec));
  }
  TRVStatus setLongGopH264(int32_t profile, int32_t level, int32_t bitRate) override {
    if (!idle()) return kStatusFileIsBusy;
    toScale(Record(kPropCodecQuality).at(4, 900).at(8, int32_t{kCodecH264}).at(12, 1));
    toScale(Record(kPropVideoCodec).value64(kCodecH264));
    toScale(Record(kPropBitRate).value64(bitRate));
    toScale(Record(kPropWrittenBySelf).at<uint8_t>(4, 1));
    return toScale(Record(kPropProfileLevel).at(4, profile).at(8, level));
  }
  TRVStatus setColorDescription(int32_t primaries, int32_t transfer, int32_t matrix) override {
    return toScale(
        Record(kPropColorDescription).at<uint8_t>(4, 1).at(5, primaries).at(9, transfer).at(13, matrix));
  }
  TRVStatus setMasteringDisplay(int32_t preset, int32_t minLuminance, int32_t maxLuminance, uint16_t v0, uint16_t v1,
                                uint16_t v2, uint16_t v3, uint16_t v4, uint16_t v5, uint16_t v6,
                                uint16_t v7) override {
    const uint16_t values[8] = {v0, v1, v2, v3, v4, v5, v6, v7};
    Record r(kPropMasteringDisplay);
    r.at(4, preset).bytes(8, values, sizeof(values)).at(24, maxLuminance).at(28, minLuminance);
    return toScale(r);
  }
  TRVStatus setContentLightLevel(uint8_t present, uint16_t maxCll, uint16_t maxFall) override {
    return toScale(Record(kPropContentLightLevel).at(4, present).at(5, maxCll).at(7, maxFall));
  }
  TRVStatus setAudioTrack(int32_t index, int32_t channels, const int32_t* map, int32_t byteOrder,
                          int32_t bitsPerSample, int32_t compressed, int32_t kbps) override {
    Record r(kPropAudioTrack);
    r.at(4, index).at(8, channels).at(12, byteOrder).at(20, bitsPerSample).at(156, compressed).at(160, -1);
    putChannelMap(r, map, channels);
    if (compressed == 1) r.at(164, kbps * 1000);
    return toScale(r);
  }
  TRVStatus setAudioLanguage(int32_t track, const char* language, uint8_t packed) override {
    if (!idle()) return kStatusFileIsBusy;
    if (!language) return kStatusWrongPointer;
    Record r(kPropAudioLanguage);
    r.at(4, track).at(8, language).at(16, packed);
    return toScale(r);
  }
  TRVStatus setAudioTrackName(int32_t track, const char* name) override {
    if (!idle()) return kStatusFileIsBusy;
    if (!name) return kStatusWrongPointer;
    return toScale(Record(kPropAudioTrackName).at(4, track).at(8, name));
  }
  TRVStatus setAudioRoute(int32_t output, int32_t source) override {
    return toScale(Record(kPropAudioRoute).at(4, output).at(8, source).at(12, 0));
  }
  TRVStatus setTimecode(int32_t rate, uint32_t startFrames, int32_t drop) override {
    if (!idle()) return kStatusFileIsBusy;
    timecodeRate_ = rate;
    startTimecode_ = startFrames;
    drop_ = drop != 0;
    return toScale(Record(kPropTimecode).at(4, rate).at(8, 0).at(12, startFrames).at(16, drop));
  }
  TRVStatus setFrameRate(int32_t num, int32_t den) override {
    if (!idle()) return kStatusFileIsBusy;
    rateDenominator_ = den;
    return toScale(Record(kPropFrameRate).at(4, num).at(8, den));
  }
  TRVStatus setOutputSize(int32_t width, int32_t height, int32_t interlaced) override {
    return toScale(Record(kPropOutputSize).at(4, width).at(8, height).at(12, interlaced));
  }
  TRVStatus setTapeName(const char* name) override { return toScale(Record(kPropTapeName).at(4, name)); }
  TRVStatus setDataTrack(int32_t flag) override { return toScale(Record(kPropDataTrack).value64(flag)); }
  TRVStatus setRdd6Info(TRVRDD6Info* info) override {
    if (!idle()) return kStatusFileIsBusy;
    if (!info) return kStatusWrongPointer;
    toScale(Record(kPropDataTrack).value64(1));
    toScale(Record(kPropRdd6Enable).at<uint8_t>(4, 1));
    return toScale(Record(kPropRdd6Info).at(4, info));
  }
  TRVStatus setLutPath(const wchar_t* path) override { return toHead(Record(kPropLutPath).at(4, path)); }
  TRVStatus addBurnInText(const char* text, int32_t position, int32_t safeArea, int32_t fontSize,
                          uint32_t textColor, uint32_t backgroundColor, const char* fontName) override {
    Record r(kPropBurnInText);
    r.at(4, text).at(12, position).at(16, safeArea).at(20, fontSize).at(24, textColor).at(28, backgroundColor);
    return toHead(r.at(32, fontName));
  }
  TRVStatus addBurnInItem(TRVBurnInTextCallback callback, void* context, int32_t position, int32_t safeArea,
                          int32_t fontSize, uint32_t textColor, uint32_t backgroundColor,
                          const char* fontName) override {
    Record r(kPropBurnInItem);
    r.at(4, callback).at(12, context).at(20, position).at(24, safeArea).at(28, fontSize).at(32, textColor);
    return toHead(r.at(36, backgroundColor).at(40, fontName));
  }
  TRVStatus addBurnInImage(const void* pixels, int32_t width, int32_t height, float scale, int32_t position,
                           int32_t safeArea, uint8_t opacity, uint32_t backgroundColor) override {
    Record r(kPropBurnInImage);
    r.at(4, pixels).at(12, width).at(16, height).at(20, scale).at(24, position).at(28, safeArea);
    return toHead(r.at(32, opacity).at(33, backgroundColor));
  }
  TRVStatus setCacheLimit(uint32_t frames) override {
    if (!idle()) return kStatusFileIsBusy;
    Record r(kPropCacheLimit);
    r.at(4, frames);
    return source_ ? source_->setProperty(r) : kStatusOk;
  }

 private:
  TRVStatus toScale(Record& r) { return idle() ? sendTo(scale_, r) : kStatusFileIsBusy; }
  TRVStatus toHead(Record& r) { return idle() ? sendTo(head_, r) : kStatusFileIsBusy; }

  void loop() override {
    RunningTimecode timecode(startTimecode_, timecodeRate_, drop_);
    // The range's end in 64 bits: one that lies past the last frame number
    // is refused instead of wrapping round into an empty run that ends 0.
    const uint64_t end = uint64_t{first_} + count_;
    TRVStatus status = end > kFrameNumbers ? kStatusWrongData : kStatusOk;
    for (uint64_t i = first_; status == kStatusOk && i < end && running(); ++i) {
      // Readers number frames in int32: a frame past the last number is
      // refused, never read as a negative one.
      if (i > static_cast<uint64_t>(INT32_MAX)) {
        status = kStatusWrongData;
        break;
      }
      Held<TRVSample> read;
      status = source_ ? readStatus(source_->read(static_cast<int32_t>(i), read.out(), 7)) : kStatusNotInitialized;
      // A frame of the range that the source answers without giving ends
      // the run with a read error: the target would lack it.
      if (status == kStatusOk && !read) status = kStatusReadError;
      if (status != kStatusOk) break;
      Held<TRVSample> sample;
      TRVSample* from = read.get();
      status = trv::createSample(sample.out(), from->getVideo(), from->getAudio(), from->getData(), nullptr, 0, 0,
                                 rateDenominator_, static_cast<int32_t>(i), static_cast<int32_t>(timecode.next()));
      if (status != kStatusOk) break;
      status = chainStatus(head_->process(sample.get()));
      if (status == kStatusNeedMoreData) status = kStatusOk;
      if (status != kStatusOk) break;
    }
    if (state_.load() == kJobStopRequested) status = kStatusOutOfRange;
    head_->endOfStream(1, static_cast<int32_t>(status));
    finish();
  }
  void endWithoutRun(TRVStatus status) override { head_->endOfStream(1, static_cast<int32_t>(status)); }

  TRVFileInfo* fileInfo_ = nullptr;
  TRVReader* source_ = nullptr;
  TRVFilter* head_ = nullptr;
  TRVFilter* scale_ = nullptr;
  uint32_t first_ = 0;
  uint32_t count_ = 0;
  uint32_t startTimecode_ = 0;
  int32_t timecodeRate_ = 0;
  bool drop_ = false;
  int32_t rateDenominator_ = 0;
};

}  // namespace

TRVStatus createTranscoder(TRVTranscoder** out, TRVFileInfo* fileInfo, TRVReader* source, TRVFilter* head,
                           TRVFilter* scaleStage, TRVThreadPool* pool) {
  if (!out || !head || !pool) return kStatusWrongPointer;
  *out = new (std::nothrow) TranscoderImpl(fileInfo, source, head, scaleStage, pool);
  return *out ? kStatusOk : kStatusOutOfMemory;
}

}  // namespace vorlan::jobs
