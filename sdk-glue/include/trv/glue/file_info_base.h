// The stored answers every file info gives: a plug-in's file info fills
// these values in its open and inherits the getters, overriding only the
// slots whose answers it computes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trv/file_info.h"
#include "trv/glue/ref_counted.h"

namespace trv {

// One field per answer of the file-info slots, with the value most file
// infos report before open; a file info changes the defaults it differs in
// from its constructor.
struct FileInfoValues {
  int32_t width = 0, height = 0;
  int32_t aspectNumerator = 0, aspectDenominator = 0;
  int32_t pixelAspectRatio = -1, afd = 0;
  int32_t rateNumerator = 0, rateDenominator = 1;
  int32_t colorSpace = -1, codec = -1, quality = -1, fourCC = -1;
  int32_t captions = 0;
  int32_t duration = 0, essenceDuration = 0, startOffset = 0;
  int32_t wrapper = -1, bitrate = 0;
  int32_t timecode = 0, timebase = 0, dropFlag = 0;
  int32_t interlaced = 0, fieldDominance = -1;
  int32_t streamValue = 0;
  int32_t colorPrimaries = 0, transfer = 0, matrix = 0;
  float gamma = 0.0f;
  int32_t leftPadding = 0, rightPadding = 0, topPadding = 0, bottomPadding = 0;
  int32_t colorRange = -1;
  bool videoTrackFlag = false;
  int32_t audioChannels = 0, audioTracks = 0;
  int32_t audioCodec = -1, trackCodec = 0;
  int32_t bitsPerSample = 0, sampleRate = 0, endianness = -1;
  int32_t audioType = -1;
  // Stream ids of getStreamId types 1, 3 and 4 (type 2 is per track).
  int32_t videoStreamId = -1, streamId3 = -1, streamId4 = -1;
  // What getTrackName answers for a track without a name of its own.
  const char* missingTrackName = nullptr;
  std::string tapeId, vendor;
  // Per sound track: its stream id, its channels and its name.
  std::vector<int32_t> audioStreamIds, channelsPerTrack;
  std::vector<std::string> trackNames;
  // Per channel of all tracks together.
  std::vector<int32_t> channelTypes;
};

class FileInfoBase : public RefCounted<TRVFileInfo> {
 public:
  int32_t getWidth() override { return v_.width; }
  int32_t getHeight() override { return v_.height; }
  int32_t getAspectRatioNumerator() override { return v_.aspectNumerator; }
  int32_t getAspectRatioDenominator() override { return v_.aspectDenominator; }
  int32_t getPixelAspectRatio() override { return v_.pixelAspectRatio; }
  int32_t getAfd() override { return v_.afd; }
  int32_t getRateNumerator() override { return v_.rateNumerator; }
  int32_t getRateDenominator() override { return v_.rateDenominator; }
  int32_t getColorSpace() override { return v_.colorSpace; }
  int32_t getCodec() override { return v_.codec; }
  int32_t getQuality() override { return v_.quality; }
  int32_t getFourCC() override { return v_.fourCC; }
  int32_t getCaptions() override { return v_.captions; }
  int32_t getDuration() override { return v_.duration; }
  int32_t getEssenceDuration() override { return v_.essenceDuration; }
  int32_t getStartOffset() override { return v_.startOffset; }
  int32_t getWrapper() override { return v_.wrapper; }
  int32_t getBitrate() override { return v_.bitrate; }
  int32_t getTimecode() override { return v_.timecode; }
  int32_t getTimebase() override { return v_.timebase; }
  int32_t getDropFlag() override { return v_.dropFlag; }
  int32_t isInterlaced() override { return v_.interlaced; }
  int32_t getFieldDominance() override { return v_.fieldDominance; }
  int32_t getStreamId(int32_t type, int32_t index) override;
  int32_t getStreamValue(int32_t, int32_t) override { return v_.streamValue; }
  const char* getStreamName(int32_t, int32_t) override { return nullptr; }
  int32_t getColorPrimaries() override { return v_.colorPrimaries; }
  int32_t getTransferCharacteristics() override { return v_.transfer; }
  int32_t getMatrixCoefficients() override { return v_.matrix; }
  float getGamma() override { return v_.gamma; }
  int32_t getLeftPadding() override { return v_.leftPadding; }
  int32_t getRightPadding() override { return v_.rightPadding; }
  int32_t getTopPadding() override { return v_.topPadding; }
  int32_t getBottomPadding() override { return v_.bottomPadding; }
  int32_t getColorRange() override { return v_.colorRange; }
  bool getVideoTrackFlag() override { return v_.videoTrackFlag; }
  int32_t getAudioChannels() override { return v_.audioChannels; }
  int32_t getAudioTracks() override { return v_.audioTracks; }
  const char* getTrackName(int32_t i) override;
  int32_t getAudioCodec() override { return v_.audioCodec; }
  int32_t getTrackCodec(int32_t) override { return v_.trackCodec; }
  int32_t getAudioBitsPerSample() override { return v_.bitsPerSample; }
  int32_t getAudioSampleRate() override { return v_.sampleRate; }
  int32_t getEndianness() override { return v_.endianness; }
  int32_t getAudioType() override { return v_.audioType; }
  int32_t getChannelType(int32_t i) override;
  const char* getTapeId() override { return v_.tapeId.c_str(); }
  int32_t getChannelsInTrack(int32_t i) override;
  int32_t getTcTimebase() override { return getTimebase(); }
  const char* getVendor() override { return v_.vendor.c_str(); }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  // No AS-11/DPP record: out (when given) becomes null, 3.
  TRVStatus getDPPInfo(TRVDPPInfo** out) override;

 protected:
  FileInfoBase() = default;
  ~FileInfoBase() override = default;

  // The audio layout code of the sound tracks' channel counts: 65538 for
  // one track of more than two channels, 65537 when every track is stereo
  // (also for none), 42 when every track is mono, else 65539.
  static int32_t audioLayoutOf(const std::vector<int32_t>& channelsPerTrack);

  FileInfoValues v_;
};

}  // namespace trv
