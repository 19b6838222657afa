#pragma once
// The file info of a TIFF sequence: the first file's size, the fixed rate.
#include <cstdint>

#include "trv/file_info.h"
#include "trv/glue/ref_counted.h"
#include "trv/identifiers.h"

namespace vorlan::tiffreader {

class TIFFFileInfo final : public trv::RefCounted<TRVFileInfo> {
 public:
  const char* getName() override { return "trvtiffreader: file info class"; }
  bool open(const wchar_t* path) override;
  int32_t getWidth() override { return width_; }
  int32_t getHeight() override { return height_; }
  int32_t getAspectRatioNumerator() override { return width_; }
  int32_t getAspectRatioDenominator() override { return height_; }
  int32_t getPixelAspectRatio() override { return -1; }
  int32_t getAfd() override { return 0; }
  int32_t getRateNumerator() override { return rateNumerator_; }
  int32_t getRateDenominator() override { return rateDenominator_; }
  int32_t getColorSpace() override { return colourSpace_; }
  int32_t getCodec() override { return codec_; }
  int32_t getQuality() override { return quality_; }
  int32_t getFourCC() override { return 0x74696666; }
  int32_t getCaptions() override { return 0; }
  int32_t getDuration() override { return duration_; }
  int32_t getEssenceDuration() override { return duration_; }
  int32_t getStartOffset() override { return 0; }
  int32_t getWrapper() override { return kWrapperTiffSequence; }
  int32_t getBitrate() override { return 0; }
  int32_t getTimecode() override { return timecode_; }
  int32_t getTimebase() override { return timebase_; }
  int32_t getDropFlag() override { return dropFlag_; }
  int32_t isInterlaced() override { return interlaced_; }
  int32_t getFieldDominance() override { return -1; }
  int32_t getStreamId(int32_t, int32_t) override { return -1; }
  int32_t getStreamValue(int32_t, int32_t) override { return 0; }
  const char* getStreamName(int32_t, int32_t) override { return nullptr; }
  int32_t getColorPrimaries() override { return 0; }
  int32_t getTransferCharacteristics() override { return 0; }
  int32_t getMatrixCoefficients() override { return 0; }
  float getGamma() override { return 0.0f; }
  int32_t getLeftPadding() override { return 0; }
  int32_t getRightPadding() override { return 0; }
  int32_t getTopPadding() override { return 0; }
  int32_t getBottomPadding() override { return 0; }
  int32_t getColorRange() override { return -1; }
  bool getVideoTrackFlag() override { return false; }
  int32_t getAudioChannels() override { return 0; }
  int32_t getAudioTracks() override { return 0; }
  const char* getTrackName(int32_t) override { return nullptr; }
  int32_t getAudioCodec() override { return -1; }
  int32_t getTrackCodec(int32_t) override { return 0; }
  int32_t getAudioBitsPerSample() override { return 0; }
  int32_t getAudioSampleRate() override { return 0; }
  int32_t getEndianness() override { return -1; }
  int32_t getAudioType() override { return -1; }
  int32_t getChannelType(int32_t) override { return -1; }
  const char* getTapeId() override { return ""; }
  int32_t getChannelsInTrack(int32_t) override { return 0; }
  int32_t getTcTimebase() override { return timebase_; }
  const char* getVendor() override { return ""; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getDPPInfo(TRVDPPInfo** out) override {
    if (out != nullptr) *out = nullptr;
    return kStatusUnsupportedFile;
  }

 private:
  ~TIFFFileInfo() override = default;

  int32_t width_ = 0, height_ = 0;
  int32_t rateNumerator_ = 24000, rateDenominator_ = 1001;
  int32_t colourSpace_ = -1, codec_ = -1, quality_ = -1;
  int32_t duration_ = 0, timecode_ = 0, timebase_ = 24;
  int32_t dropFlag_ = 0, interlaced_ = 0;
};

}  // namespace vorlan::tiffreader
