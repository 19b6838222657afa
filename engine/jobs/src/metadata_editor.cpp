// The metadata-editor job: every setter becomes one property record for the
// head of the file's edit chain (editor, coded editor, restriper, encoders,
// insert writer), and the start runs one frame loop over the whole file,
// reading frames only when some element rewrites their content.
#include <new>

#include "trv/file_info.h"
#include "trv/glue/cdp_sample_pool.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"
#include "trv/identifiers.h"
#include "vorlan/jobs/job_parts.h"
#include "vorlan/jobs/jobs.h"
#include "vorlan/jobs/run_once_job.h"
#include "vorlan/jobs/running_timecode.h"

namespace vorlan::jobs {
namespace {

constexpr int32_t kReadVideo = 1;
constexpr int32_t kReadData = 4;
constexpr int32_t kEditTimecode = 8;
// The id, track and count take 12 bytes of a record, each label 4.
constexpr int32_t kMaxLabels = int32_t((kPropertyRecordSize - 12) / 4);

class MetadataEditorImpl final : public RunOnceJob<TRVMetadataEditor> {
 public:
  MetadataEditorImpl(TRVFilter* chain, TRVReader* reader, TRVFileInfo* info, TRVThreadPool* pool)
      : RunOnceJob(pool) {
    trv::holdReference(head_, chain);
    trv::holdReference(reader_, reader);
    trv::holdReference(info_, info);
    drop_ = info->getDropFlag() != 0;
    startTimecode_ = static_cast<uint32_t>(info->getTimecode());
    timebase_ = info->getTimebase();
  }
  ~MetadataEditorImpl() override {
    trv::safeRelease(&info_);
    trv::safeRelease(&reader_);
    trv::safeRelease(&head_);
  }

  const char* getName() override { return "metadata editor run loop"; }

  TRVStatus setAudioLabels(int32_t track, int32_t count, const int32_t* labels) override {
    // More labels than a record holds are refused rather than cut short.
    if (count < 0 || count > kMaxLabels || (count > 0 && !labels)) return kStatusWrongData;
    Record r(kPropAudioLabels);
    r.at(4, track).at(8, count).bytes(12, labels, sizeof(int32_t) * static_cast<size_t>(count));
    return send(r);
  }
  TRVStatus setTrackName(int32_t track, const char* name) override {
    if (!name) return kStatusWrongPointer;
    Record r(kPropAudioTrackName);
    return send(r.at(4, track).at(8, name));
  }
  TRVStatus setColorDescription(uint8_t flag, int32_t primaries, int32_t transfer, int32_t matrix) override {
    Record r(kPropColorDescription);
    return send(r.at(4, flag).at(5, primaries).at(9, transfer).at(13, matrix));
  }
  TRVStatus setFieldLayout(int32_t code) override {
    Record r(kPropFieldLayout);
    return send(r.value64(code));
  }
  TRVStatus setFrameRate(int32_t numerator, int32_t denominator) override {
    if (!idle()) return kStatusFileIsBusy;
    Record r(kPropFrameRate);
    const TRVStatus status = send(r.at(4, numerator).at(8, denominator));
    if (denominator != 0)
      timebase_ = static_cast<int32_t>(static_cast<float>(numerator) / static_cast<float>(denominator) + 0.5f);
    return status;
  }
  TRVStatus setPixelAspectRatio(int32_t code) override {
    Record r(kPropPixelAspectRatio);
    return send(r.value64(code));
  }
  TRVStatus setGamma(uint8_t flag, float gamma) override {
    Record r(kPropGamma);
    return send(r.at(4, flag).at(5, gamma));
  }
  TRVStatus setScreenPadding(uint8_t flag, int32_t left, int32_t right, int32_t top, int32_t bottom) override {
    Record r(kPropScreenPadding);
    return send(r.at(4, flag).at(5, left).at(9, right).at(13, top).at(17, bottom));
  }
  TRVStatus setApertureDimensions(uint8_t flag, float cleanWidth, float cleanHeight, float productionWidth,
                                  float productionHeight, float encodedWidth, float encodedHeight) override {
    Record r(kPropApertureDimensions);
    r.at(4, flag).at(5, cleanWidth).at(9, cleanHeight).at(13, productionWidth).at(17, productionHeight);
    return send(r.at(21, encodedWidth).at(25, encodedHeight));
  }
  TRVStatus setTrackOrder(int32_t track, int32_t value) override {
    Record r(kPropTrackOrder);
    return send(r.at(4, track).at(8, value));
  }
  void setContentAdvisory(int32_t system, int32_t rating, int32_t flags, TRVBase* source) override {
    if (!idle() || !hasDataTrack()) return;
    readMask_ |= kReadData;
    editFlags_ |= kInsertData;
    Record settings(kPropCaptionEncoderSettings);
    settings.at<uint8_t>(8, 0).at(9, 0).at(13, static_cast<int32_t>(info_->getDuration() - 1));
    send(settings.at(17, system).at(21, rating).at(25, flags));
    Record from(kPropCaptionEncoderSource);
    send(from.at(4, source));
  }
  void setStartTimecode(int32_t frames, int32_t dropFlag, int32_t timecodeRate) override {
    if (!idle()) return;
    startTimecode_ = static_cast<uint32_t>(frames);
    drop_ = dropFlag != 0;
    if (frames == info_->getTimecode() && dropFlag == info_->getDropFlag()) return;
    editFlags_ |= kEditTimecode;
    Record r(kPropTimecode);
    send(r.at(4, timecodeRate).at(12, frames).at(16, dropFlag));
  }
  TRVStatus setCropRange(int32_t start, int32_t end) override {
    Record r(kPropCropRange);
    return send(r.at(4, start).at(8, end));
  }
  void setRestripeEntry(const char* text, int32_t value) override {
    if (!idle()) return;
    editFlags_ |= kEditTimecode;
    Record r(kPropRestripeEntry);
    send(r.at(4, text).at(12, value));
  }
  void setTapeName(const char* name) override {
    Record r(kPropTapeName);
    send(r.at(4, name));
  }
  TRVStatus setAfd(int32_t code) override {
    Record r(kPropAfd);
    return send(r.value64(code));
  }
  TRVStatus setAspectRatio(int32_t numerator, int32_t denominator) override {
    if (!idle()) return kStatusFileIsBusy;
    // IMX carries the aspect in every picture header.
    if (info_->getCodec() == kCodecImx) {
      readMask_ |= kReadVideo;
      editFlags_ |= kInsertVideo;
    }
    Record r(kPropAspectRatio);
    return send(r.at(4, numerator).at(8, denominator));
  }
  void setColorRange(int32_t range) override {
    Record r(kPropColorRange);
    send(r.value64(range));
  }
  void setMasteringDisplay(int32_t preset, int32_t minLuminance, int32_t maxLuminance, uint16_t v0, uint16_t v1,
                           uint16_t v2, uint16_t v3, uint16_t v4, uint16_t v5, uint16_t v6, uint16_t v7) override {
    Record r(kPropMasteringDisplay);
    r.at(4, preset).at(8, v0).at(10, v1).at(12, v2).at(14, v3).at(16, v4).at(18, v5).at(20, v6).at(22, v7);
    send(r.at(24, maxLuminance).at(28, minLuminance));
  }
  void setContentLightLevel(uint8_t flag, uint16_t maxCll, uint16_t maxFall) override {
    Record r(kPropContentLightLevel);
    send(r.at(4, flag).at(5, maxCll).at(7, maxFall));
  }
  void setAudioLanguage(int32_t track, const char* language, uint8_t packed) override {
    if (!language) return;
    Record r(kPropAudioLanguage);
    send(r.at(4, track).at(8, language).at(16, packed));
  }
  TRVStatus setRdd6Info(TRVRDD6Info* info) override {
    if (!info) return kStatusWrongPointer;
    if (!idle()) return kStatusFileIsBusy;
    if (!hasDataTrack()) return kStatusOk;
    readMask_ |= kReadData;
    editFlags_ |= kInsertData;
    Record r(kPropRdd6Info);
    return send(r.at(4, info));
  }
  TRVStatus setTimecodeTrack(int32_t flag) override {
    Record r(kPropMetadataFlag);
    return send(r.at<uint8_t>(4, flag != 0 ? 1 : 0));
  }
  TRVStatus setMetadataItem(int32_t streamType, int32_t index, const char* key, int32_t dataType,
                            const void* value, int32_t valueLength) override {
    Record r(kPropMetadataItem);
    r.at(4, streamType).at(8, index).at(20, key).at(28, dataType).at(32, value).at(40, valueLength);
    return send(r);
  }
  TRVStatus setMetadataKey(int32_t streamType, int32_t index, const char* key) override {
    return setMetadataItem(streamType, index, key, 0, nullptr, 0);
  }
  TRVStatus setCaptionLine(int32_t line) override {
    if (!idle()) return kStatusFileIsBusy;
    if (!hasDataTrack()) return kStatusNotInitialized;
    readMask_ |= kReadData;
    editFlags_ |= kInsertData;
    Record r(kPropCaptionChannel);
    return send(r.value64(static_cast<int64_t>(static_cast<uint32_t>(line))));
  }

  TRVStatus start() override {
    // A job stopped before its start still tells its sink that it ended,
    // once. A job that has run (or runs) has told its sink already: a
    // second start is refused and the sink hears nothing more.
    if (!started_ && state_.load() == kJobFinished) {
      started_ = true;
      head_->endOfStream(1, kStatusOk);
      return kStatusOk;
    }
    if (const TRVStatus refused = startRefusal(); refused != kStatusAllBits) return refused;
    started_ = true;
    Record r(kPropInsertType);
    send(r.value64(editFlags_));
    return runLoop();
  }
  TRVStatus applyNow() override { return head_->process(nullptr); }
  TRVStatus stop() override {
    stopProtocol();
    return kStatusOk;
  }

 private:
  // Settings reach the chain only before the start: once the loop runs it
  // alone enters the chain, and a stopped or finished job takes none.
  TRVStatus send(Record& record) { return idle() ? head_->setProperty(record) : kStatusFileIsBusy; }
  bool hasDataTrack() const { return info_->getCaptions() != 0; }

  // The frame loop of an edit that reads nothing: one empty sample, the
  // chain's again as soon as it lets go of it, restamped frame after frame.
  TRVStatus passEmptyFrames(int64_t frames, RunningTimecode& timecode) {
    Held<TRVSample> empty;
    TRVStatus status = kStatusOk;
    for (int64_t i = 0; i < frames && running() && status == kStatusOk; ++i) {
      status = empty_.renewPacketSample(empty.kept(), nullptr, 0,
                                        {1000, static_cast<int32_t>(i), static_cast<int32_t>(timecode.next())});
      if (status == kStatusOk) status = head_->process(empty.get());
    }
    return status;
  }
  TRVStatus passReadFrames(int64_t frames, RunningTimecode& timecode) {
    TRVStatus status = kStatusOk;
    for (int64_t i = 0; i < frames && running() && status == kStatusOk; ++i) {
      Held<TRVSample> sample;
      status = readFrame(static_cast<int32_t>(i), timecode.next(), sample);
      if (status == kStatusOk) status = head_->process(sample.get());
    }
    return status;
  }

  // Frame i read as the chain gets it, carrying the running time code.
  TRVStatus readFrame(int32_t i, uint32_t timecode, Held<TRVSample>& out) {
    Held<TRVSample> read;
    if (const TRVStatus status = readStatus(reader_->read(i, read.out(), readMask_)); status != kStatusOk)
      return status;
    if (!read) return kStatusReadError;
    if (static_cast<uint32_t>(read->getTimecode()) == timecode) {
      *out.out() = read.get();
      read->addRef();
      return kStatusOk;
    }
    return trv::createSample(out.out(), read->getVideo(), read->getAudio(), read->getData(), read->getExtra(), 0,
                             read->getValue(), read->getRateDenominator(), i, static_cast<int32_t>(timecode));
  }

  void loop() override {
    RunningTimecode timecode(startTimecode_, timebase_, drop_);
    const int64_t frames = info_->getDuration();
    TRVStatus status = readMask_ == 0 ? passEmptyFrames(frames, timecode) : passReadFrames(frames, timecode);
    // The editor at the head makes its edit when the first frame reaches
    // it: a file that presents no frame has nothing edited, no success.
    if (status == kStatusOk && frames <= 0) status = kStatusNoData;
    // A stopped edit is reported as such, not as a success.
    if (status == kStatusOk && state_.load() == kJobStopRequested) status = kStatusOutOfRange;
    head_->endOfStream(1, static_cast<int32_t>(status));
    finish();
  }
  void endWithoutRun(TRVStatus status) override { head_->endOfStream(1, static_cast<int32_t>(status)); }

  // The empty frames of a run that reads nothing come back to this pool
  // once the chain lets go of them, so a long file costs no heap work per frame.
  trv::CdpSamplePool empty_;
  TRVFilter* head_ = nullptr;
  TRVReader* reader_ = nullptr;
  TRVFileInfo* info_ = nullptr;
  int32_t readMask_ = 0;
  int32_t editFlags_ = 0;
  bool started_ = false;
  bool drop_ = false;
  uint32_t startTimecode_ = 0;
  int32_t timebase_ = 0;
};

}  // namespace

TRVStatus createMetadataEditor(TRVMetadataEditor** out, TRVFilter* chain, TRVReader* reader, TRVFileInfo* info,
                               TRVThreadPool* pool) {
  if (!out) return kStatusWrongPointer;
  *out = nullptr;
  if (!chain || !reader || !info || !pool) return kStatusWrongPointer;
  *out = new (std::nothrow) MetadataEditorImpl(chain, reader, info, pool);
  return *out ? kStatusOk : kStatusOutOfMemory;
}

}  // namespace vorlan::jobs
