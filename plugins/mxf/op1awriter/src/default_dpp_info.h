#pragma once
// The DPP record of wrapper kind 3 when the source has none: the UK DPP
// layout at 25 frames per second (line-up 09:59:30:00, programme from
// 10:00:00:00, one part to the end of the file).
#include <cstdint>

#include "trv/dpp.h"
#include "trv/glue/ref_counted.h"

namespace vorlan::op1a {

class DefaultDppInfo final : public trv::RefCounted<TRVDPPInfo> {
 public:
  // layout: the file runs at 25 frames per second, where the record's
  // positions are the layout's; at other rates they are no time of the
  // file, and the record has no part (the writer finds the programme at
  // close).
  DefaultDppInfo(int32_t frameCount, bool layout) : frameCount_(frameCount), layout_(layout) {}

  const char* getName() override { return "marloway default dpp info"; }
  const wchar_t* getShimName() override { return L"UK DPP HD"; }
  int32_t getShimVersionMajor() override { return 1; }
  int32_t getShimVersionMinor() override { return 1; }
  const wchar_t* getSeriesTitle() override { return L"fennotools default series title"; }
  const wchar_t* getProgrammeTitle() override { return L"fennotools default programme title"; }
  const wchar_t* getEpisodeTitleNumber() override { return L"fennotools default episode title"; }
  int32_t getAudioTrackLayout() override { return 3; }
  const wchar_t* getPrimaryAudioLanguage() override { return L"zxx"; }
  int32_t getClosedCaptionsPresent() override { return 0; }
  int32_t getClosedCaptionsType() override { return 0; }
  const wchar_t* getClosedCaptionsLanguage() override { return L"zxx"; }
  const wchar_t* getProductionNumber() override { return L"fennotools defaultproduction number"; }
  const wchar_t* getSynopsis() override { return L"fennotools default synopsis"; }
  const wchar_t* getOriginator() override { return L"fennotools default originator"; }
  int32_t getCopyrightYear() override { return 2017; }
  const wchar_t* getOtherIdentifier() override { return L"fennotools default other identifier"; }
  const wchar_t* getOtherIdentifierType() override { return L"fennotools default other identifier type"; }
  const wchar_t* getGenre() override { return L"fennotools default genre"; }
  const wchar_t* getDistributor() override { return L"fennotoolse"; }
  int32_t getPictureRatio() override { return 16 * 65536 + 9; }
  int32_t get3D() override { return 0; }
  int32_t get3DType() override { return 0; }
  int32_t getProductPlacement() override { return 0; }
  int32_t getFPAPass() override { return 0; }
  const wchar_t* getFPAManufacturer() override { return L"PSE Manufacturer"; }
  const wchar_t* getFPAVersion() override { return L"PSE Version"; }
  const wchar_t* getVideoComments() override { return L"fennotools default video comments"; }
  const wchar_t* getSecondaryAudioLanguage() override { return L"zxx"; }
  const wchar_t* getTertiaryAudioLanguage() override { return L"zxx"; }
  int32_t getAudioLoudnessStandard() override { return 1; }
  const wchar_t* getAudioComments() override { return L"fennotools default audio comments"; }
  int32_t getLineUpStart() override { return 899250; }
  int32_t getIdentClockStart() override { return 899750; }
  int32_t getTotalNumberOfParts() override { return layout_ ? 1 : 0; }
  int32_t getTotalProgrammeDuration() override { return frameCount_ - 750; }
  int32_t getAudioDescriptionPresent() override { return 0; }
  int32_t getAudioDescriptionType() override { return 0; }
  int32_t getOpenCaptionsPresent() override { return 0; }
  int32_t getOpenCaptionsType() override { return 0; }
  const wchar_t* getOpenCaptionsLanguage() override { return L"zxx"; }
  int32_t getSigningPresent() override { return 1; }
  int32_t getSignLanguage() override { return 0; }
  int32_t getCompletionYear() override { return 2000; }
  int32_t getCompletionMonth() override { return 1; }
  int32_t getCompletionDay() override { return 1; }
  int32_t getCompletionHour() override { return 0; }
  int32_t getCompletionMinute() override { return 0; }
  int32_t getCompletionSecond() override { return 0; }
  int32_t getCompletionQmsec() override { return 0; }
  int32_t getTextlessElementsExistPresent() override { return 1; }
  int32_t getTextlessElementsExist() override { return 0; }
  int32_t getProgrammeHasText() override { return 0; }
  const wchar_t* getProgrammeTextLanguage() override { return L""; }
  // The deployment's contact settings; none are configured here.
  const wchar_t* getContactEmail() override { return L""; }
  const wchar_t* getContactTelephoneNumber() override { return L""; }
  int32_t getSegmentCount() override { return layout_ ? 1 : 0; }
  int32_t getPartTotal() override { return 1; }
  int32_t getSegmentPartNumber(int32_t) override { return 1; }
  int32_t getSegmentStart(int32_t) override { return 900000; }
  int32_t getSegmentDuration(int32_t) override { return frameCount_ - 750; }
  int32_t getAFD() override { return 0; }

 private:
  int32_t frameCount_;
  bool layout_;
};

}  // namespace vorlan::op1a
