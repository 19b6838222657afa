#pragma once
// The file info of QuickTime MOV and MP4 files: one analysis at open, then
// stored answers.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "movie_description.h"
#include "probe_memo.h"
#include "trv/file_info.h"
#include "trv/lib.h"
#include "trv/glue/file_info_base.h"

namespace vorlan::mov {

class MOVFileInfo final : public trv::FileInfoBase {
 public:
  MOVFileInfo();

  const char* getName() override { return "trvmovreader: file info class"; }
  bool open(const wchar_t* path) override;
  int32_t getAspectRatioNumerator() override { return v_.width; }
  int32_t getAspectRatioDenominator() override { return v_.height; }
  int32_t getBitrate() override { return layoutClass_; }
  int32_t isInterlaced() override;
  int32_t getStreamId(int32_t type, int32_t index) override;
  int32_t getStreamValue(int32_t type, int32_t index) override;
  const char* getStreamName(int32_t type, int32_t index) override;
  bool getVideoTrackFlag() override { return variableFrameDuration_ != 0; }
  int32_t getAudioTracks() override { return static_cast<int32_t>(tracks_.size()); }
  const char* getTrackName(int32_t i) override;
  int32_t getTrackCodec(int32_t i) override;
  int32_t getChannelType(int32_t i) override;
  int32_t getChannelsInTrack(int32_t i) override;
  int32_t getTcTimebase() override { return tcTimebase_; }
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

  int32_t layoutClass_ = 1;
  int32_t interlaceValue_ = 0;
  int32_t videoStreamId_ = -1, timecodeStreamId_ = -1, captionStreamId_ = -1;
  int32_t captionLanguage_ = 0;
  int32_t tcTimebase_ = 0;
  int32_t masteringPreset_ = -1;
  int32_t maxLuminance_ = -1, minLuminance_ = -1;
  int32_t mastering_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  uint8_t contentLight_ = 0;
  int32_t maxCll_ = -1, maxFall_ = -1;
  uint8_t variableFrameDuration_ = 0;
  uint8_t hasAperture_ = 0;
  float aperture_[6] = {};
  uint32_t timecodeMultiple_ = 1;
  uint32_t timecodeDivisor_ = 1;
  TRVLibLoader* loader_ = nullptr;

  std::vector<AudioTrackAnswers> tracks_;
  std::vector<int32_t> channelLabels_;
  std::map<int32_t, MetadataItems> metadata_;
  std::map<int32_t, std::string> handlerTypes_;
};

}  // namespace vorlan::mov
