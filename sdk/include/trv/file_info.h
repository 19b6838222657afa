// The description of a media file: TRVFileInfo (57 operations).
#pragma once

#include "trv/base.h"

class TRVDPPInfo;

class TRVFileInfo : public TRVBase {
 public:
  virtual bool open(const wchar_t* path) = 0;  // slot 3
  virtual int32_t getWidth() = 0;  // slot 4
  virtual int32_t getHeight() = 0;  // slot 5
  virtual int32_t getAspectRatioNumerator() = 0;  // slot 6
  virtual int32_t getAspectRatioDenominator() = 0;  // slot 7
  virtual int32_t getPixelAspectRatio() = 0;  // slot 8
  virtual int32_t getAfd() = 0;  // slot 9
  virtual int32_t getRateNumerator() = 0;  // slot 10
  virtual int32_t getRateDenominator() = 0;  // slot 11
  virtual int32_t getColorSpace() = 0;  // slot 12
  virtual int32_t getCodec() = 0;  // slot 13
  virtual int32_t getQuality() = 0;  // slot 14
  virtual int32_t getFourCC() = 0;  // slot 15
  virtual int32_t getCaptions() = 0;  // slot 16
  virtual int32_t getDuration() = 0;  // slot 17
  virtual int32_t getEssenceDuration() = 0;  // slot 18
  virtual int32_t getStartOffset() = 0;  // slot 19
  virtual int32_t getWrapper() = 0;  // slot 20
  virtual int32_t getBitrate() = 0;  // slot 21
  virtual int32_t getTimecode() = 0;  // slot 22
  virtual int32_t getTimebase() = 0;  // slot 23
  virtual int32_t getDropFlag() = 0;  // slot 24
  virtual int32_t isInterlaced() = 0;  // slot 25
  virtual int32_t getFieldDominance() = 0;  // slot 26
  virtual int32_t getStreamId(int32_t type, int32_t index) = 0;  // slot 27
  virtual int32_t getStreamValue(int32_t type, int32_t index) = 0;  // slot 28
  virtual const char* getStreamName(int32_t type, int32_t index) = 0;  // slot 29
  virtual int32_t getColorPrimaries() = 0;  // slot 30
  virtual int32_t getTransferCharacteristics() = 0;  // slot 31
  virtual int32_t getMatrixCoefficients() = 0;  // slot 32
  virtual float getGamma() = 0;  // slot 33
  virtual int32_t getLeftPadding() = 0;  // slot 34
  virtual int32_t getRightPadding() = 0;  // slot 35
  virtual int32_t getTopPadding() = 0;  // slot 36
  virtual int32_t getBottomPadding() = 0;  // slot 37
  virtual int32_t getColorRange() = 0;  // slot 38
  virtual bool getVideoTrackFlag() = 0;  // slot 39
  virtual int32_t getAudioChannels() = 0;  // slot 40
  virtual int32_t getAudioTracks() = 0;  // slot 41
  virtual const char* getTrackName(int32_t i) = 0;  // slot 42
  virtual int32_t getAudioCodec() = 0;  // slot 43
  virtual int32_t getTrackCodec(int32_t i) = 0;  // slot 44
  virtual int32_t getAudioBitsPerSample() = 0;  // slot 45
  virtual int32_t getAudioSampleRate() = 0;  // slot 46
  virtual int32_t getEndianness() = 0;  // slot 47
  virtual int32_t getAudioType() = 0;  // slot 48
  virtual int32_t getChannelType(int32_t i) = 0;  // slot 49
  virtual const char* getTapeId() = 0;  // slot 50
  virtual int32_t getChannelsInTrack(int32_t i) = 0;  // slot 51
  virtual int32_t getTcTimebase() = 0;  // slot 52
  virtual const char* getVendor() = 0;  // slot 53
  virtual TRVStatus getProperty(TRVProperty* record) = 0;  // slot 54
  virtual TRVStatus setProperty(TRVProperty* record) = 0;  // slot 55
  virtual TRVStatus getDPPInfo(TRVDPPInfo** out) = 0;  // slot 56

 protected:
  ~TRVFileInfo() = default;
};
