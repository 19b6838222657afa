#include <new>

#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"

namespace trv {

namespace {

class Sample final : public RefCounted<TRVSample> {
 public:
  Sample(TRVDataSample* video, TRVDataSample* audio, TRVDataSample* data, TRVBase* extra,
         int32_t type, int32_t value, int32_t rateDenominator, int32_t frameNumber,
         int32_t timecode)
      : type_(type),
        value_(value),
        rateDenominator_(rateDenominator),
        frameNumber_(frameNumber),
        timecode_(timecode) {
    holdReference(video_, video);
    holdReference(audio_, audio);
    holdReference(data_, data);
    holdReference(extra_, extra);
  }

  const char* getName() override { return "sample"; }
  int32_t getType() override { return type_; }
  void setType(int32_t type) override { type_ = type; }
  TRVDataSample* getVideo() override { return video_; }
  TRVDataSample* getAudio() override { return audio_; }
  TRVDataSample* getData() override { return data_; }
  TRVBase* getExtra() override { return extra_; }
  int32_t getValue() override { return value_; }
  int32_t getRateDenominator() override { return rateDenominator_; }
  int32_t getFrameNumber() override { return frameNumber_; }
  int32_t getTimecode() override { return timecode_; }

 private:
  ~Sample() override {
    safeRelease(&extra_);
    safeRelease(&data_);
    safeRelease(&audio_);
    safeRelease(&video_);
  }

  TRVDataSample* video_ = nullptr;
  TRVDataSample* audio_ = nullptr;
  TRVDataSample* data_ = nullptr;
  TRVBase* extra_ = nullptr;
  int32_t type_;
  int32_t value_;
  int32_t rateDenominator_;
  int32_t frameNumber_;
  int32_t timecode_;
};

}  // namespace

TRVStatus createSample(TRVSample** out, TRVDataSample* video, TRVDataSample* audio,
                       TRVDataSample* data, TRVBase* extra, int32_t type, int32_t value,
                       int32_t rateDenominator, int32_t frameNumber, int32_t timecode) {
  if (out == nullptr) return kStatusWrongPointer;
  *out = new (std::nothrow)
      Sample(video, audio, data, extra, type, value, rateDenominator, frameNumber, timecode);
  return *out == nullptr ? kStatusOutOfMemory : kStatusOk;
}

}  // namespace trv
