// AS-11 / UK DPP descriptive metadata of an MXF file: the read-only record
// (TRVDPPInfo) and the in-place editor (TRVDPPInfoEditor), 64 operations each.
// Texts are zero-terminated wide strings owned by the object.
#pragma once

#include "trv/base.h"

class TRVDPPInfo : public TRVBase {
 public:
  virtual const wchar_t* getShimName() = 0;  // slot 3
  virtual int32_t getShimVersionMajor() = 0;  // slot 4
  virtual int32_t getShimVersionMinor() = 0;  // slot 5
  virtual const wchar_t* getSeriesTitle() = 0;  // slot 6
  virtual const wchar_t* getProgrammeTitle() = 0;  // slot 7
  virtual const wchar_t* getEpisodeTitleNumber() = 0;  // slot 8
  virtual int32_t getAudioTrackLayout() = 0;  // slot 9
  virtual const wchar_t* getPrimaryAudioLanguage() = 0;  // slot 10
  virtual int32_t getClosedCaptionsPresent() = 0;  // slot 11
  virtual int32_t getClosedCaptionsType() = 0;  // slot 12
  virtual const wchar_t* getClosedCaptionsLanguage() = 0;  // slot 13
  virtual const wchar_t* getProductionNumber() = 0;  // slot 14
  virtual const wchar_t* getSynopsis() = 0;  // slot 15
  virtual const wchar_t* getOriginator() = 0;  // slot 16
  virtual int32_t getCopyrightYear() = 0;  // slot 17
  virtual const wchar_t* getOtherIdentifier() = 0;  // slot 18
  virtual const wchar_t* getOtherIdentifierType() = 0;  // slot 19
  virtual const wchar_t* getGenre() = 0;  // slot 20
  virtual const wchar_t* getDistributor() = 0;  // slot 21
  virtual int32_t getPictureRatio() = 0;  // slot 22
  virtual int32_t get3D() = 0;  // slot 23
  virtual int32_t get3DType() = 0;  // slot 24
  virtual int32_t getProductPlacement() = 0;  // slot 25
  virtual int32_t getFPAPass() = 0;  // slot 26
  virtual const wchar_t* getFPAManufacturer() = 0;  // slot 27
  virtual const wchar_t* getFPAVersion() = 0;  // slot 28
  virtual const wchar_t* getVideoComments() = 0;  // slot 29
  virtual const wchar_t* getSecondaryAudioLanguage() = 0;  // slot 30
  virtual const wchar_t* getTertiaryAudioLanguage() = 0;  // slot 31
  virtual int32_t getAudioLoudnessStandard() = 0;  // slot 32
  virtual const wchar_t* getAudioComments() = 0;  // slot 33
  virtual int32_t getLineUpStart() = 0;  // slot 34
  virtual int32_t getIdentClockStart() = 0;  // slot 35
  virtual int32_t getTotalNumberOfParts() = 0;  // slot 36
  virtual int32_t getTotalProgrammeDuration() = 0;  // slot 37
  virtual int32_t getAudioDescriptionPresent() = 0;  // slot 38
  virtual int32_t getAudioDescriptionType() = 0;  // slot 39
  virtual int32_t getOpenCaptionsPresent() = 0;  // slot 40
  virtual int32_t getOpenCaptionsType() = 0;  // slot 41
  virtual const wchar_t* getOpenCaptionsLanguage() = 0;  // slot 42
  virtual int32_t getSigningPresent() = 0;  // slot 43
  virtual int32_t getSignLanguage() = 0;  // slot 44
  virtual int32_t getCompletionYear() = 0;  // slot 45
  virtual int32_t getCompletionMonth() = 0;  // slot 46
  virtual int32_t getCompletionDay() = 0;  // slot 47
  virtual int32_t getCompletionHour() = 0;  // slot 48
  virtual int32_t getCompletionMinute() = 0;  // slot 49
  virtual int32_t getCompletionSecond() = 0;  // slot 50
  virtual int32_t getCompletionQmsec() = 0;  // slot 51
  virtual int32_t getTextlessElementsExistPresent() = 0;  // slot 52
  virtual int32_t getTextlessElementsExist() = 0;  // slot 53
  virtual int32_t getProgrammeHasText() = 0;  // slot 54
  virtual const wchar_t* getProgrammeTextLanguage() = 0;  // slot 55
  virtual const wchar_t* getContactEmail() = 0;  // slot 56
  virtual const wchar_t* getContactTelephoneNumber() = 0;  // slot 57
  virtual int32_t getSegmentCount() = 0;  // slot 58
  virtual int32_t getPartTotal() = 0;  // slot 59
  virtual int32_t getSegmentPartNumber(int32_t i) = 0;  // slot 60
  virtual int32_t getSegmentStart(int32_t i) = 0;  // slot 61
  virtual int32_t getSegmentDuration(int32_t i) = 0;  // slot 62
  virtual int32_t getAFD() = 0;  // slot 63

 protected:
  ~TRVDPPInfo() = default;
};

// The setters and commit return nothing.
class TRVDPPInfoEditor : public TRVBase {
 public:
  virtual void setShimName(const wchar_t* text) = 0;  // slot 3
  virtual void setShimVersionMajor(int32_t value) = 0;  // slot 4
  virtual void setShimVersionMinor(int32_t value) = 0;  // slot 5
  virtual void setSeriesTitle(const wchar_t* text) = 0;  // slot 6
  virtual void setProgrammeTitle(const wchar_t* text) = 0;  // slot 7
  virtual void setEpisodeTitleNumber(const wchar_t* text) = 0;  // slot 8
  virtual void setAudioTrackLayout(int32_t value) = 0;  // slot 9
  virtual void setPrimaryAudioLanguage(const wchar_t* text) = 0;  // slot 10
  virtual void setClosedCaptionsPresent(int32_t value) = 0;  // slot 11
  virtual void setClosedCaptionsType(int32_t value) = 0;  // slot 12
  virtual void setClosedCaptionsLanguage(const wchar_t* text) = 0;  // slot 13
  virtual void setProductionNumber(const wchar_t* text) = 0;  // slot 14
  virtual void setSynopsis(const wchar_t* text) = 0;  // slot 15
  virtual void setOriginator(const wchar_t* text) = 0;  // slot 16
  virtual void setCopyrightYear(int32_t value) = 0;  // slot 17
  virtual void setOtherIdentifier(const wchar_t* text) = 0;  // slot 18
  virtual void setOtherIdentifierType(const wchar_t* text) = 0;  // slot 19
  virtual void setTotalNumberOfParts(int32_t value) = 0;  // slot 20
  virtual void setTotalProgrammeDuration(int64_t frames) = 0;  // slot 21
  virtual void setGenre(const wchar_t* text) = 0;  // slot 22
  virtual void setDistributor(const wchar_t* text) = 0;  // slot 23
  virtual void setPictureRatio(int32_t value) = 0;  // slot 24
  virtual void set3D(int32_t value) = 0;  // slot 25
  virtual void set3DType(int32_t value) = 0;  // slot 26
  virtual void setProductPlacement(int32_t value) = 0;  // slot 27
  virtual void setFPAPass(int32_t value) = 0;  // slot 28
  virtual void setFPAManufacturer(const wchar_t* text) = 0;  // slot 29
  virtual void setFPAVersion(const wchar_t* text) = 0;  // slot 30
  virtual void setVideoComments(const wchar_t* text) = 0;  // slot 31
  virtual void setSecondaryAudioLanguage(const wchar_t* text) = 0;  // slot 32
  virtual void setTertiaryAudioLanguage(const wchar_t* text) = 0;  // slot 33
  virtual void setAudioLoudnessStandard(int32_t value) = 0;  // slot 34
  virtual void setAudioComments(const wchar_t* text) = 0;  // slot 35
  virtual void setLineUpStart(uint32_t frames) = 0;  // slot 36
  virtual void setIdentClockStart(uint32_t frames) = 0;  // slot 37
  virtual void setAudioDescriptionPresent(int32_t value) = 0;  // slot 38
  virtual void setAudioDescriptionType(int32_t value) = 0;  // slot 39
  virtual void setOpenCaptionsPresent(int32_t value) = 0;  // slot 40
  virtual void setOpenCaptionsType(int32_t value) = 0;  // slot 41
  virtual void setOpenCaptionsLanguage(const wchar_t* text) = 0;  // slot 42
  virtual void setSigningPresent(int32_t value) = 0;  // slot 43
  virtual void setSignLanguage(int32_t value) = 0;  // slot 44
  virtual void setCompletionYear(int32_t value) = 0;  // slot 45
  virtual void setCompletionMonth(int32_t value) = 0;  // slot 46
  virtual void setCompletionDay(int32_t value) = 0;  // slot 47
  virtual void setCompletionHour(int32_t value) = 0;  // slot 48
  virtual void setCompletionMinute(int32_t value) = 0;  // slot 49
  virtual void setCompletionSecond(int32_t value) = 0;  // slot 50
  virtual void setCompletionQmsec(int32_t value) = 0;  // slot 51
  virtual void setTextlessElementsExistPresent(int32_t value) = 0;  // slot 52
  virtual void setTextlessElementsExist(int32_t value) = 0;  // slot 53
  virtual void setProgrammeHasText(int32_t value) = 0;  // slot 54
  virtual void setProgrammeTextLanguage(const wchar_t* text) = 0;  // slot 55
  virtual void setContactEmail(const wchar_t* text) = 0;  // slot 56
  virtual void setContactTelephoneNumber(const wchar_t* text) = 0;  // slot 57
  virtual void setSegmentPartNumber(int32_t index, int32_t value) = 0;  // slot 58
  virtual void setSegmentStart(int32_t index, int32_t frames) = 0;  // slot 59
  virtual void setSegmentDuration(int32_t index, int32_t frames) = 0;  // slot 60
  virtual void setAFD(int32_t value) = 0;  // slot 61
  virtual void setPartTotal(int32_t value) = 0;  // slot 62
  virtual void commit() = 0;  // slot 63

 protected:
  ~TRVDPPInfoEditor() = default;
};
