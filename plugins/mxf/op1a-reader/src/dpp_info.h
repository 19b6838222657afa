#pragma once
// The AS-11 and UK DPP record of an OP1a file: the AS-11 core and UK DPP
// frameworks on the material package's static track and the programme
// segments of its timeline tracks, read once.
#include <cstdint>
#include <string>
#include <vector>

#include "trv/dpp.h"
#include "trv/glue/ref_counted.h"
#include "vorlan/mxf/header_metadata.h"

namespace vorlan::op1a {

class DPPInfo final : public trv::RefCounted<TRVDPPInfo> {
 public:
  // Reads the frameworks of header metadata that was read with the AS-11 and
  // DPP extensions registered. Never fails: what cannot be read keeps its
  // initial value.
  DPPInfo(const mxf::HeaderMetadata& header, int32_t startOffset, int32_t afd);

  // The AS-11 core and UK DPP frameworks and at least one segment were found.
  bool isComplete() const { return as11Found_ && dppFound_ && segmentFound_; }

  const char* getName() override { return "dpp info"; }
  const wchar_t* getShimName() override { return text_[kShimName].c_str(); }
  int32_t getShimVersionMajor() override { return shimVersion_ >> 8; }
  int32_t getShimVersionMinor() override { return shimVersion_ & 0xff; }
  const wchar_t* getSeriesTitle() override { return text_[kSeriesTitle].c_str(); }
  const wchar_t* getProgrammeTitle() override { return text_[kProgrammeTitle].c_str(); }
  const wchar_t* getEpisodeTitleNumber() override { return text_[kEpisodeTitleNumber].c_str(); }
  int32_t getAudioTrackLayout() override { return number_[kAudioTrackLayout]; }
  const wchar_t* getPrimaryAudioLanguage() override { return text_[kPrimaryAudioLanguage].c_str(); }
  int32_t getClosedCaptionsPresent() override { return number_[kClosedCaptionsPresent]; }
  int32_t getClosedCaptionsType() override { return number_[kClosedCaptionsType]; }
  const wchar_t* getClosedCaptionsLanguage() override { return text_[kClosedCaptionsLanguage].c_str(); }
  const wchar_t* getProductionNumber() override { return text_[kProductionNumber].c_str(); }
  const wchar_t* getSynopsis() override { return text_[kSynopsis].c_str(); }
  const wchar_t* getOriginator() override { return text_[kOriginator].c_str(); }
  int32_t getCopyrightYear() override { return number_[kCopyrightYear]; }
  const wchar_t* getOtherIdentifier() override { return text_[kOtherIdentifier].c_str(); }
  const wchar_t* getOtherIdentifierType() override { return text_[kOtherIdentifierType].c_str(); }
  const wchar_t* getGenre() override { return text_[kGenre].c_str(); }
  const wchar_t* getDistributor() override { return text_[kDistributor].c_str(); }
  int32_t getPictureRatio() override { return pictureRatio_; }
  int32_t get3D() override { return number_[k3D]; }
  int32_t get3DType() override { return number_[k3DType]; }
  int32_t getProductPlacement() override { return number_[kProductPlacement]; }
  int32_t getFPAPass() override { return number_[kFPAPass]; }
  const wchar_t* getFPAManufacturer() override { return text_[kFPAManufacturer].c_str(); }
  const wchar_t* getFPAVersion() override { return text_[kFPAVersion].c_str(); }
  const wchar_t* getVideoComments() override { return text_[kVideoComments].c_str(); }
  const wchar_t* getSecondaryAudioLanguage() override { return text_[kSecondaryAudioLanguage].c_str(); }
  const wchar_t* getTertiaryAudioLanguage() override { return text_[kTertiaryAudioLanguage].c_str(); }
  int32_t getAudioLoudnessStandard() override { return number_[kAudioLoudnessStandard]; }
  const wchar_t* getAudioComments() override { return text_[kAudioComments].c_str(); }
  int32_t getLineUpStart() override { return offsetBy(number_[kLineUpStart]); }
  int32_t getIdentClockStart() override { return offsetBy(number_[kIdentClockStart]); }
  int32_t getTotalNumberOfParts() override { return number_[kTotalNumberOfParts]; }
  int32_t getTotalProgrammeDuration() override { return number_[kTotalProgrammeDuration]; }
  int32_t getAudioDescriptionPresent() override { return number_[kAudioDescriptionPresent]; }
  int32_t getAudioDescriptionType() override { return number_[kAudioDescriptionType]; }
  int32_t getOpenCaptionsPresent() override { return number_[kOpenCaptionsPresent]; }
  int32_t getOpenCaptionsType() override { return number_[kOpenCaptionsType]; }
  const wchar_t* getOpenCaptionsLanguage() override { return text_[kOpenCaptionsLanguage].c_str(); }
  int32_t getSigningPresent() override { return number_[kSigningPresent]; }
  int32_t getSignLanguage() override { return number_[kSignLanguage]; }
  int32_t getCompletionYear() override { return completion_.year; }
  int32_t getCompletionMonth() override { return completion_.month; }
  int32_t getCompletionDay() override { return completion_.day; }
  int32_t getCompletionHour() override { return completion_.hour; }
  int32_t getCompletionMinute() override { return completion_.minute; }
  int32_t getCompletionSecond() override { return completion_.second; }
  int32_t getCompletionQmsec() override { return completion_.quarterMilliseconds; }
  int32_t getTextlessElementsExistPresent() override { return textlessPresent_; }
  int32_t getTextlessElementsExist() override { return number_[kTextlessElementsExist]; }
  int32_t getProgrammeHasText() override { return number_[kProgrammeHasText]; }
  const wchar_t* getProgrammeTextLanguage() override { return text_[kProgrammeTextLanguage].c_str(); }
  const wchar_t* getContactEmail() override { return text_[kContactEmail].c_str(); }
  const wchar_t* getContactTelephoneNumber() override { return text_[kContactTelephoneNumber].c_str(); }
  int32_t getSegmentCount() override { return static_cast<int32_t>(segments_.size()); }
  int32_t getPartTotal() override { return partTotal_; }
  int32_t getSegmentPartNumber(int32_t i) override { return inRange(i) ? segments_[i].partNumber : 0; }
  int32_t getSegmentStart(int32_t i) override { return inRange(i) ? offsetBy(segments_[i].start) : 0; }
  int32_t getSegmentDuration(int32_t i) override { return inRange(i) ? segments_[i].duration : 0; }
  int32_t getAFD() override { return afd_; }

  // Slots of the text and number tables, one per framework item.
  enum Text {
    kShimName, kSeriesTitle, kProgrammeTitle, kEpisodeTitleNumber, kPrimaryAudioLanguage, kClosedCaptionsLanguage,
    kProductionNumber, kSynopsis, kOriginator, kOtherIdentifier, kOtherIdentifierType, kGenre, kDistributor,
    kFPAManufacturer, kFPAVersion, kVideoComments, kSecondaryAudioLanguage, kTertiaryAudioLanguage, kAudioComments,
    kOpenCaptionsLanguage, kProgrammeTextLanguage, kContactEmail, kContactTelephoneNumber, kTextCount
  };
  enum Number {
    kAudioTrackLayout, kClosedCaptionsPresent, kClosedCaptionsType, kCopyrightYear, k3D, k3DType, kProductPlacement,
    kFPAPass, kAudioLoudnessStandard, kLineUpStart, kIdentClockStart, kTotalNumberOfParts, kTotalProgrammeDuration,
    kAudioDescriptionPresent, kAudioDescriptionType, kOpenCaptionsPresent, kOpenCaptionsType, kSigningPresent,
    kSignLanguage, kTextlessElementsExist, kProgrammeHasText, kNumberCount
  };

 private:
  struct Segment {
    int32_t partNumber, start, duration;
  };
  ~DPPInfo() override = default;
  void readAs11(const mxf::MetadataSet& framework);
  void readDpp(const mxf::MetadataSet& framework);
  void readSegments(const mxf::MetadataSet& sequence);
  bool inRange(int32_t i) const { return i >= 0 && static_cast<size_t>(i) < segments_.size(); }
  int32_t offsetBy(int32_t v) const {
    return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(startOffset_));
  }

  std::wstring text_[kTextCount];
  int32_t number_[kNumberCount] = {};
  int32_t shimVersion_ = 0;
  int32_t pictureRatio_ = 0;
  mxf::Timestamp completion_{};
  int32_t textlessPresent_ = 0;
  int32_t partTotal_ = 0;
  std::vector<Segment> segments_;
  int32_t startOffset_, afd_;
  bool as11Found_ = false, dppFound_ = false, segmentFound_ = false;
};

}  // namespace vorlan::op1a
