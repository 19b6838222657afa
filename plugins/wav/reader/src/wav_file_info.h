#pragma once
// The file info of a WAV, RF64 or BW64 file: its PCM layout, length and
// bext time reference.
#include <cstdint>

#include "trv/file_info.h"
#include "trv/glue/ref_counted.h"
#include "trv/identifiers.h"

namespace vorlan::wavreader {

class WAVFileInfo final : public trv::RefCounted<TRVFileInfo> {
 public:
  const char* getName() override { return "trvwav: file info class"; }
  bool open(const wchar_t* path) override;
  int32_t getWidth() override { return 0; }
  int32_t getHeight() override { return 0; }
  int32_t getAspectRatioNumerator() override { return 1; }
  int32_t getAspectRatioDenominator() override { return 1; }
  int32_t getPixelAspectRatio() override { return -1; }
  int32_t getAfd() override { return 0; }
  int32_t getRateNumerator() override { return 1; }
  int32_t getRateDenominator() override { return static_cast<int32_t>(sampleRate_); }
  int32_t getColorSpace() override { return -1; }
  int32_t getCodec() override { return -1; }
  int32_t getQuality() override { return -1; }
  int32_t getFourCC() override { return 0; }
  int32_t getCaptions() override { return 0; }
  int32_t getDuration() override { return sampleFrames_; }
  int32_t getEssenceDuration() override { return sampleFrames_; }
  int32_t getStartOffset() override { return 0; }
  int32_t getWrapper() override { return kWrapperWav; }
  int32_t getBitrate() override { return 0; }
  int32_t getTimecode() override { return static_cast<int32_t>(timeReference_); }
  int32_t getTimebase() override { return static_cast<int32_t>(sampleRate_); }
  int32_t getDropFlag() override { return 0; }
  int32_t isInterlaced() override { return 0; }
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
  int32_t getAudioChannels() override { return channels_; }
  int32_t getAudioTracks() override { return 1; }
  const char* getTrackName(int32_t) override { return nullptr; }
  int32_t getAudioCodec() override { return -1; }
  int32_t getTrackCodec(int32_t) override { return 0; }
  int32_t getAudioBitsPerSample() override { return bitsPerSample_; }
  int32_t getAudioSampleRate() override { return static_cast<int32_t>(sampleRate_); }
  int32_t getEndianness() override { return 0; }
  int32_t getAudioType() override { return channels_ < 2 ? 42 : 0x10002; }
  int32_t getChannelType(int32_t) override { return -1; }
  const char* getTapeId() override { return ""; }
  int32_t getChannelsInTrack(int32_t) override { return channels_; }
  int32_t getTcTimebase() override { return static_cast<int32_t>(sampleRate_); }
  const char* getVendor() override { return ""; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus getDPPInfo(TRVDPPInfo** out) override {
    if (out != nullptr) *out = nullptr;
    return kStatusUnsupportedFile;
  }

 private:
  ~WAVFileInfo() override = default;

  int32_t sampleFrames_ = 0;
  int32_t channels_ = 0;
  int32_t bitsPerSample_ = 0;
  uint32_t timeReference_ = 0;
  uint32_t sampleRate_ = 0;
};

}  // namespace vorlan::wavreader
