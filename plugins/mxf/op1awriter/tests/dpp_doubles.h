#pragma once
// A source file info that has a DPP record and nothing else, and a DPP
// record with a value in every slot, for the DPP metadata tests.
#include "trv/dpp.h"
#include "trv/file_info.h"
#include "trv/glue/ref_counted.h"

namespace vorlan::op1a::test {

class FullDppInfo final : public trv::RefCounted<TRVDPPInfo> {
 public:
  explicit FullDppInfo(int32_t parts = 2) : parts_(parts) {}
  const char* getName() override { return "test dpp info"; }
  const wchar_t* getShimName() override { return L"UK DPP HD"; }
  int32_t getShimVersionMajor() override { return 1; }
  int32_t getShimVersionMinor() override { return 1; }
  const wchar_t* getSeriesTitle() override { return L"Series \u00e9"; }
  const wchar_t* getProgrammeTitle() override { return L"Programme"; }
  const wchar_t* getEpisodeTitleNumber() override { return L"Episode 7"; }
  int32_t getAudioTrackLayout() override { return 1; }
  const wchar_t* getPrimaryAudioLanguage() override { return L"eng"; }
  int32_t getClosedCaptionsPresent() override { return 0; }
  int32_t getClosedCaptionsType() override { return 0; }
  const wchar_t* getClosedCaptionsLanguage() override { return L"eng"; }
  const wchar_t* getProductionNumber() override { return L"PN-42"; }
  const wchar_t* getSynopsis() override { return L"A synopsis"; }
  const wchar_t* getOriginator() override { return L"Originator"; }
  int32_t getCopyrightYear() override { return 2024; }
  const wchar_t* getOtherIdentifier() override { return L""; }
  const wchar_t* getOtherIdentifierType() override { return L""; }
  const wchar_t* getGenre() override { return L"Drama"; }
  const wchar_t* getDistributor() override { return L""; }
  int32_t getPictureRatio() override { return 4 * 65536 + 3; }
  int32_t get3D() override { return 1; }
  int32_t get3DType() override { return 2; }
  int32_t getProductPlacement() override { return productPlacement; }
  int32_t getFPAPass() override { return 2; }
  const wchar_t* getFPAManufacturer() override { return L"unused"; }
  const wchar_t* getFPAVersion() override { return L"unused"; }
  const wchar_t* getVideoComments() override { return L"Video notes"; }
  const wchar_t* getSecondaryAudioLanguage() override { return L"fra"; }
  const wchar_t* getTertiaryAudioLanguage() override { return L"deu"; }
  int32_t getAudioLoudnessStandard() override { return 1; }
  const wchar_t* getAudioComments() override { return L"Audio notes"; }
  int32_t getLineUpStart() override { return 0; }
  int32_t getIdentClockStart() override { return 899750; }
  int32_t getTotalNumberOfParts() override { return parts_; }
  int32_t getTotalProgrammeDuration() override { return 10; }
  int32_t getAudioDescriptionPresent() override { return 1; }
  int32_t getAudioDescriptionType() override { return 0; }
  int32_t getOpenCaptionsPresent() override { return 0; }
  int32_t getOpenCaptionsType() override { return 0; }
  const wchar_t* getOpenCaptionsLanguage() override { return L"eng"; }
  int32_t getSigningPresent() override { return 1; }
  int32_t getSignLanguage() override { return 0; }
  int32_t getCompletionYear() override { return 2024; }
  int32_t getCompletionMonth() override { return 5; }
  int32_t getCompletionDay() override { return 17; }
  int32_t getCompletionHour() override { return 0; }
  int32_t getCompletionMinute() override { return 0; }
  int32_t getCompletionSecond() override { return 0; }
  int32_t getCompletionQmsec() override { return 0; }
  int32_t getTextlessElementsExistPresent() override { return 1; }
  int32_t getTextlessElementsExist() override { return 1; }
  int32_t getProgrammeHasText() override { return 1; }
  const wchar_t* getProgrammeTextLanguage() override { return L"eng"; }
  const wchar_t* getContactEmail() override { return L"qc@example.org"; }
  const wchar_t* getContactTelephoneNumber() override { return L"+44 20 0000 0000"; }
  int32_t getSegmentCount() override { return 2; }
  int32_t getPartTotal() override { return 2; }
  int32_t getSegmentPartNumber(int32_t i) override { return 1 + i; }
  int32_t getSegmentStart(int32_t i) override { return segmentStarts[i & 1]; }
  int32_t getSegmentDuration(int32_t i) override { return segmentDurations[i & 1]; }
  int32_t getAFD() override { return 0; }

  int32_t productPlacement = 1;  // -1: the record holds no such item
  // Two parts of the file (which starts at 09:59:30:00): 10:00:00:00 for 4
  // frames, 10:00:00:06 for 2 frames.
  int32_t segmentStarts[2] = {900000, 900006};
  int32_t segmentDurations[2] = {4, 2};

 private:
  int32_t parts_;
};

class DppFileInfo final : public trv::RefCounted<TRVFileInfo> {
 public:
  explicit DppFileInfo(TRVDPPInfo* dpp) : dpp_(dpp) {}
  const char* getName() override { return "test file info"; }
  bool open(const wchar_t* path) override { return {}; }
  int32_t getWidth() override { return {}; }
  int32_t getHeight() override { return {}; }
  int32_t getAspectRatioNumerator() override { return {}; }
  int32_t getAspectRatioDenominator() override { return {}; }
  int32_t getPixelAspectRatio() override { return {}; }
  int32_t getAfd() override { return {}; }
  int32_t getRateNumerator() override { return {}; }
  int32_t getRateDenominator() override { return {}; }
  int32_t getColorSpace() override { return {}; }
  int32_t getCodec() override { return {}; }
  int32_t getQuality() override { return {}; }
  int32_t getFourCC() override { return {}; }
  int32_t getCaptions() override { return {}; }
  int32_t getDuration() override { return {}; }
  int32_t getEssenceDuration() override { return {}; }
  int32_t getStartOffset() override { return {}; }
  int32_t getWrapper() override { return {}; }
  int32_t getBitrate() override { return {}; }
  int32_t getTimecode() override { return {}; }
  int32_t getTimebase() override { return {}; }
  int32_t getDropFlag() override { return {}; }
  int32_t isInterlaced() override { return {}; }
  int32_t getFieldDominance() override { return {}; }
  int32_t getStreamId(int32_t type, int32_t index) override { return {}; }
  int32_t getStreamValue(int32_t type, int32_t index) override { return {}; }
  const char* getStreamName(int32_t type, int32_t index) override { return {}; }
  int32_t getColorPrimaries() override { return {}; }
  int32_t getTransferCharacteristics() override { return {}; }
  int32_t getMatrixCoefficients() override { return {}; }
  float getGamma() override { return {}; }
  int32_t getLeftPadding() override { return {}; }
  int32_t getRightPadding() override { return {}; }
  int32_t getTopPadding() override { return {}; }
  int32_t getBottomPadding() override { return {}; }
  int32_t getColorRange() override { return {}; }
  bool getVideoTrackFlag() override { return {}; }
  int32_t getAudioChannels() override { return {}; }
  int32_t getAudioTracks() override { return {}; }
  const char* getTrackName(int32_t i) override { return {}; }
  int32_t getAudioCodec() override { return {}; }
  int32_t getTrackCodec(int32_t i) override { return {}; }
  int32_t getAudioBitsPerSample() override { return {}; }
  int32_t getAudioSampleRate() override { return {}; }
  int32_t getEndianness() override { return {}; }
  int32_t getAudioType() override { return {}; }
  int32_t getChannelType(int32_t i) override { return {}; }
  const char* getTapeId() override { return {}; }
  int32_t getChannelsInTrack(int32_t i) override { return {}; }
  int32_t getTcTimebase() override { return {}; }
  const char* getVendor() override { return {}; }
  TRVStatus getProperty(TRVProperty* record) override { return {}; }
  TRVStatus setProperty(TRVProperty* record) override { return {}; }
  TRVStatus getDPPInfo(TRVDPPInfo** out) override {
    dpp_->addRef();
    *out = dpp_;
    return 0;
  }

 private:
  ~DppFileInfo() override { dpp_->release(); }
  TRVDPPInfo* dpp_;
};

}  // namespace vorlan::op1a::test
