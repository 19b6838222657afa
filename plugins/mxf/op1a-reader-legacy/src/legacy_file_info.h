#pragma once
// The legacy file info of MXF OP1a files: opens only JPEG 2000 files in the
// frame-wrapped JPEG 2000 container, with answers taken from the legacy
// frame reader at open.
#include <cfloat>
#include <climits>
#include <cstdint>
#include <vector>

#include "trv/file_info.h"
#include "trv/glue/ref_counted.h"

namespace vorlan::op1a::legacy {

struct MXFReader;

class LegacyFileInfo final : public trv::RefCounted<TRVFileInfo> {
 public:
  LegacyFileInfo() = default;

  const char* getName() override { return "trvop1areader: file info class"; }
  bool open(const wchar_t* path) override;
  int32_t getWidth() override { return width_; }
  int32_t getHeight() override { return height_; }
  int32_t getAspectRatioNumerator() override { return aspectNumerator_; }
  int32_t getAspectRatioDenominator() override { return aspectDenominator_; }
  int32_t getPixelAspectRatio() override { return -1; }
  int32_t getAfd() override { return -1; }
  int32_t getRateNumerator() override { return rateNumerator_; }
  int32_t getRateDenominator() override { return rateDenominator_; }
  int32_t getColorSpace() override { return colorSpace_; }
  int32_t getCodec() override { return codec_; }
  int32_t getQuality() override { return quality_; }
  int32_t getFourCC() override { return -1; }
  int32_t getCaptions() override { return captions_; }
  int32_t getDuration() override { return duration_; }
  int32_t getEssenceDuration() override { return duration_; }
  int32_t getStartOffset() override { return 0; }
  int32_t getWrapper() override;
  int32_t getBitrate() override { return bitrate_; }
  int32_t getTimecode() override { return timecode_; }
  int32_t getTimebase() override { return timebase_; }
  int32_t getDropFlag() override { return dropFlag_; }
  int32_t isInterlaced() override { return interlaced_; }
  int32_t getFieldDominance() override { return fieldDominance_; }
  int32_t getStreamId(int32_t, int32_t) override { return -1; }
  int32_t getStreamValue(int32_t, int32_t) override { return -1; }
  const char* getStreamName(int32_t type, int32_t index) override { return type == 2 && index >= 0 ? "" : nullptr; }
  int32_t getColorPrimaries() override { return -1; }
  int32_t getTransferCharacteristics() override { return -1; }
  int32_t getMatrixCoefficients() override { return -1; }
  float getGamma() override { return FLT_MAX; }
  int32_t getLeftPadding() override { return INT32_MAX; }
  int32_t getRightPadding() override { return INT32_MAX; }
  int32_t getTopPadding() override { return INT32_MAX; }
  int32_t getBottomPadding() override { return INT32_MAX; }
  int32_t getColorRange() override { return -1; }
  bool getVideoTrackFlag() override { return false; }
  int32_t getAudioChannels() override { return audioChannels_; }
  int32_t getAudioTracks() override { return static_cast<int32_t>(channelsPerTrack_.size()); }
  const char* getTrackName(int32_t) override { return ""; }
  int32_t getAudioCodec() override { return audioCodec_; }
  int32_t getTrackCodec(int32_t) override { return 0; }
  int32_t getAudioBitsPerSample() override { return bitsPerSample_; }
  int32_t getAudioSampleRate() override { return sampleRate_; }
  int32_t getEndianness() override { return endianness_; }
  int32_t getAudioType() override { return audioType_; }
  int32_t getChannelType(int32_t) override { return -1; }
  const char* getTapeId() override { return ""; }
  int32_t getChannelsInTrack(int32_t i) override {
    return i >= 0 && static_cast<size_t>(i) < channelsPerTrack_.size() ? channelsPerTrack_[static_cast<size_t>(i)] : 0;
  }
  int32_t getTcTimebase() override { return timebase_; }
  const char* getVendor() override { return ""; }
  TRVStatus getProperty(TRVProperty*) override;
  TRVStatus setProperty(TRVProperty*) override { return 0; }
  TRVStatus getDPPInfo(TRVDPPInfo**) override;

 private:
  ~LegacyFileInfo() override = default;
  bool analyse(MXFReader* reader);

  int32_t width_ = 0, height_ = 0;
  int32_t aspectNumerator_ = 0, aspectDenominator_ = 0;
  int32_t rateNumerator_ = 0, rateDenominator_ = 1;
  int32_t colorSpace_ = -1, codec_ = -1, quality_ = -1;
  int32_t captions_ = 0, duration_ = 0, bitrate_ = 0;
  int32_t audioChannels_ = 0, audioCodec_ = -1, bitsPerSample_ = 0, sampleRate_ = 0;
  int32_t endianness_ = -1;
  int32_t timecode_ = 0, timebase_ = 0, dropFlag_ = 0;
  int32_t interlaced_ = 0, fieldDominance_ = -1;
  int32_t audioType_ = -1;
  std::vector<int32_t> channelsPerTrack_;
};

}  // namespace vorlan::op1a::legacy
