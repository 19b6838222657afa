#pragma once
// The file info of QuickTime MOV and MP4 files: one analysis at open, then
// stored answers.
#include <cfloat>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "movie_description.h"
#include "probe_memo.h"
#include "trv/file_info.h"
#include "trv/lib.h"
#include "trv/glue/ref_counted.h"

namespace vorlan::mov {

class MOVFileInfo final : public trv::RefCounted<TRVFileInfo> {
 public:
  MOVFileInfo() = default;

  const char* getName() override { return "trvmovreader: file info class"; }
  bool open(const wchar_t* path) override;
  int32_t getWidth() override { return width_; }
  int32_t getHeight() override { return height_; }
  int32_t getAspectRatioNumerator() override { return width_; }
  int32_t getAspectRatioDenominator() override { return height_; }
  int32_t getPixelAspectRatio() override { return pixelAspect_; }
  int32_t getAfd() override { return 0; }
  int32_t getRateNumerator() override { return rateNumerator_; }
  int32_t getRateDenominator() override { return rateDenominator_; }
  int32_t getColorSpace() override { return colourSpace_; }
  int32_t getCodec() override { return codec_; }
  int32_t getQuality() override { return quality_; }
  int32_t getFourCC() override { return static_cast<int32_t>(fourCC_); }
  int32_t getCaptions() override { return captions_; }
  int32_t getDuration() override { return duration_; }
  int32_t getEssenceDuration() override { return essenceDuration_; }
  int32_t getStartOffset() override { return startOffset_; }
  int32_t getWrapper() override { return wrapper_; }
  int32_t getBitrate() override { return layoutClass_; }
  int32_t getTimecode() override { return timecode_; }
  int32_t getTimebase() override { return timebase_; }
  int32_t getDropFlag() override { return dropFlag_; }
  int32_t isInterlaced() override;
  int32_t getFieldDominance() override { return fieldDominance_; }
  int32_t getStreamId(int32_t type, int32_t index) override;
  int32_t getStreamValue(int32_t type, int32_t index) override;
  const char* getStreamName(int32_t type, int32_t index) override;
  int32_t getColorPrimaries() override { return primaries_; }
  int32_t getTransferCharacteristics() override { return transfer_; }
  int32_t getMatrixCoefficients() override { return matrix_; }
  float getGamma() override { return gamma_; }
  int32_t getLeftPadding() override { return padding_[0]; }
  int32_t getRightPadding() override { return padding_[1]; }
  int32_t getTopPadding() override { return padding_[2]; }
  int32_t getBottomPadding() override { return padding_[3]; }
  int32_t getColorRange() override { return colourRange_; }
  bool getVideoTrackFlag() override { return variableFrameDuration_ != 0; }
  int32_t getAudioChannels() override { return channelTotal_; }
  int32_t getAudioTracks() override { return static_cast<int32_t>(tracks_.size()); }
  const char* getTrackName(int32_t i) override;
  int32_t getAudioCodec() override { return audioCodec_; }
  int32_t getTrackCodec(int32_t i) override;
  int32_t getAudioBitsPerSample() override { return bitsPerSample_; }
  int32_t getAudioSampleRate() override { return sampleRate_; }
  int32_t getEndianness() override { return byteOrder_; }
  int32_t getAudioType() override { return audioType_; }
  int32_t getChannelType(int32_t i) override;
  const char* getTapeId() override { return tapeId_.c_str(); }
  int32_t getChannelsInTrack(int32_t i) override;
  int32_t getTcTimebase() override { return tcTimebase_; }
  const char* getVendor() override { return vendor_.c_str(); }
  TRVStatus getProperty(TRVProperty* record) override;
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getDPPInfo(TRVDPPInfo** out) override;

 private:
  ~MOVFileInfo() override;

  struct AudioTrackAnswers {
    int32_t languageValue = 0;
    std::string languageText;
    int32_t streamId = 0;
    int32_t channels = 0;
    int32_t samplesPerFrame = 1024;
    uint32_t sampleEntry = 0;
    std::string name;

    void setLanguage(int32_t packed);
  };

  bool analyse(MovieDescription& d, const wchar_t* path);
  void takeAudio(MovieDescription& d);
  void takeUnsupportedTracks(MovieDescription& d);
  void takeVideo(MovieDescription& d);
  void takeAudioOnlyRate(MovieDescription& d);
  bool takeCodec(MovieDescription& d);
  void takeTimecode(MovieDescription& d);
  void probeCodedVideo(MovieDescription& d, const VideoRecord& v);
  std::optional<ProbeAnswer> decodeFirstPicture(const ProbeInput& input);
  void probeAac(MovieDescription& d);
  void settleStartAndEssence(MovieDescription& d);
  void readMetadata(MovieDescription& d, int32_t streamId, int32_t trackId);
  // The first picture, or its first `most` bytes.
  std::vector<uint8_t> firstVideoSample(MovieDescription& d, const VideoRecord& v, uint32_t most = UINT32_MAX);
  void releaseLoader();
  const MetadataItems* itemsOf(int32_t type, int32_t index);

  int32_t width_ = 0, height_ = 0;
  int32_t rateNumerator_ = 0, rateDenominator_ = 1;
  int32_t pixelAspect_ = 0;
  int32_t colourSpace_ = -1;
  int32_t codec_ = -1;
  int32_t quality_ = -1;
  uint32_t fourCC_ = 0xFFFFFFFFu;
  int32_t captions_ = 0;
  int32_t duration_ = 0;
  int32_t wrapper_ = -1;
  int32_t layoutClass_ = 1;
  int32_t channelTotal_ = 0;
  int32_t audioCodec_ = -1;
  int32_t bitsPerSample_ = 0;
  int32_t sampleRate_ = 0;
  int32_t byteOrder_ = -1;
  int32_t timecode_ = 0;
  int32_t timebase_ = 0;
  int32_t dropFlag_ = 0;
  int32_t interlaceValue_ = 0;
  int32_t fieldDominance_ = 0;
  int32_t audioType_ = -1;
  int32_t essenceDuration_ = 0;
  int32_t startOffset_ = 0;
  int32_t videoStreamId_ = -1, timecodeStreamId_ = -1, captionStreamId_ = -1;
  int32_t captionLanguage_ = 0;
  int32_t primaries_ = 0, transfer_ = 0, matrix_ = 0;
  int32_t tcTimebase_ = 0;
  float gamma_ = FLT_MAX;
  int32_t padding_[4] = {kNoPadding, kNoPadding, kNoPadding, kNoPadding};
  int32_t colourRange_ = -1;
  int32_t masteringPreset_ = -1;
  int32_t maxLuminance_ = -1, minLuminance_ = -1;
  int32_t mastering_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  uint8_t contentLight_ = 0;
  int32_t maxCll_ = -1, maxFall_ = -1;
  uint8_t variableFrameDuration_ = 0;
  uint8_t hasAperture_ = 0;
  float aperture_[6] = {};
  int32_t layoutShift_ = 0;
  TRVLibLoader* loader_ = nullptr;

  std::vector<AudioTrackAnswers> tracks_;
  std::vector<int32_t> channelLabels_;
  std::string vendor_;
  std::string tapeId_;
  std::map<int32_t, MetadataItems> metadata_;
  std::map<int32_t, std::string> handlerTypes_;
};

}  // namespace vorlan::mov
