// The AS-11 / UK DPP metadata editor: the setters change the AS-11 core,
// UK DPP and segmentation frameworks of an OP1a file's header metadata in
// memory, each only when its value really changes; commit writes the header
// metadata back over its old place and tells the completion sink the end.
// An edit that does not fit is refused before any byte changes: the sink
// then hears 14 (18 when a write fails, 5 when a value could not be set,
// such as a line-up or ident clock position before the start offset)
// instead of 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "trv/dpp.h"
#include "trv/filter.h"
#include "trv/glue/ref_counted.h"
#include "vorlan/mxf/in_place_header.h"

namespace vorlan::dppedit {

class DppEditor final : public trv::RefCounted<TRVDPPInfoEditor> {
 public:
  // Raises mxf::Error when the file cannot be opened for update; a file
  // without readable header metadata gives an editor whose setters do nothing.
  DppEditor(TRVFilter* sink, uint32_t startOffset, uint32_t duration, const std::filesystem::path& path);
  const char* getName() override { return "dpp editor"; }

  void setShimName(const wchar_t* text) override { as11Text("AS11ShimName", text); }
  void setShimVersionMajor(int32_t value) override { shimVersion(value, true); }
  void setShimVersionMinor(int32_t value) override { shimVersion(value, false); }
  void setSeriesTitle(const wchar_t* text) override { as11Text("AS11SeriesTitle", text); }
  void setProgrammeTitle(const wchar_t* text) override { as11Text("AS11ProgrammeTitle", text); }
  void setEpisodeTitleNumber(const wchar_t* text) override { as11Text("AS11EpisodeTitleNumber", text); }
  void setAudioTrackLayout(int32_t value) override { as11Number("AS11AudioTrackLayout", value); }
  void setPrimaryAudioLanguage(const wchar_t* text) override { as11Text("AS11PrimaryAudioLanguage", text); }
  void setClosedCaptionsPresent(int32_t value) override { as11Number("AS11ClosedCaptionsPresent", value); }
  void setClosedCaptionsType(int32_t value) override { as11Number("AS11ClosedCaptionsType", value); }
  void setClosedCaptionsLanguage(const wchar_t* text) override { as11Text("AS11ClosedCaptionsLanguage", text); }
  void setProductionNumber(const wchar_t* text) override { dppText("DPPProductionNumber", text); }
  void setSynopsis(const wchar_t* text) override { dppText("DPPSynopsis", text); }
  void setOriginator(const wchar_t* text) override { dppText("DPPOriginator", text); }
  void setCopyrightYear(int32_t value) override { dppNumber("DPPCopyrightYear", value); }
  void setOtherIdentifier(const wchar_t* text) override { dppText("DPPOtherIdentifier", text); }
  void setOtherIdentifierType(const wchar_t* text) override { dppText("DPPOtherIdentifierType", text); }
  void setTotalNumberOfParts(int32_t value) override;
  void setTotalProgrammeDuration(int64_t frames) override;
  void setGenre(const wchar_t* text) override { dppText("DPPGenre", text); }
  void setDistributor(const wchar_t* text) override { dppText("DPPDistributor", text); }
  void setPictureRatio(int32_t value) override;
  void set3D(int32_t value) override { dppNumber("DPP3D", value); }
  void set3DType(int32_t value) override { dppNumber("DPP3DType", value); }
  void setProductPlacement(int32_t value) override { dppNumber("DPPProductPlacement", value); }
  void setFPAPass(int32_t value) override { dppNumber("DPPFPAPass", value); }
  void setFPAManufacturer(const wchar_t* text) override { dppText("DPPFPAManufacturer", text); }
  void setFPAVersion(const wchar_t* text) override { dppText("DPPFPAVersion", text); }
  void setVideoComments(const wchar_t* text) override { dppText("DPPVideoComments", text); }
  void setSecondaryAudioLanguage(const wchar_t* text) override { dppText("DPPSecondaryAudioLanguage", text); }
  void setTertiaryAudioLanguage(const wchar_t* text) override { dppText("DPPTertiaryAudioLanguage", text); }
  void setAudioLoudnessStandard(int32_t value) override { dppNumber("DPPAudioLoudnessStandard", value); }
  void setAudioComments(const wchar_t* text) override { dppText("DPPAudioComments", text); }
  void setLineUpStart(uint32_t frames) override { position("DPPLineUpStart", frames); }
  void setIdentClockStart(uint32_t frames) override { position("DPPIdentClockStart", frames); }
  void setAudioDescriptionPresent(int32_t value) override { dppNumber("DPPAudioDescriptionPresent", value); }
  void setAudioDescriptionType(int32_t value) override { dppNumber("DPPAudioDescriptionType", value); }
  void setOpenCaptionsPresent(int32_t value) override { dppNumber("DPPOpenCaptionsPresent", value); }
  void setOpenCaptionsType(int32_t value) override { dppNumber("DPPOpenCaptionsType", value); }
  void setOpenCaptionsLanguage(const wchar_t* text) override { dppText("DPPOpenCaptionsLanguage", text); }
  void setSigningPresent(int32_t value) override { dppNumber("DPPSigningPresent", value); }
  void setSignLanguage(int32_t value) override;
  void setCompletionYear(int32_t value) override { completion(0, value); }
  void setCompletionMonth(int32_t value) override { completion(1, value); }
  void setCompletionDay(int32_t value) override { completion(2, value); }
  void setCompletionHour(int32_t value) override { completion(3, value); }
  void setCompletionMinute(int32_t value) override { completion(4, value); }
  void setCompletionSecond(int32_t value) override { completion(5, value); }
  void setCompletionQmsec(int32_t value) override { completion(6, value); }
  void setTextlessElementsExistPresent(int32_t value) override;
  void setTextlessElementsExist(int32_t value) override { dppNumber("DPPTextlessElementsExist", value); }
  void setProgrammeHasText(int32_t value) override { dppNumber("DPPProgrammeHasText", value); }
  void setProgrammeTextLanguage(const wchar_t* text) override { dppText("DPPProgrammeTextLanguage", text); }
  void setContactEmail(const wchar_t* text) override { dppText("DPPContactEmail", text); }
  void setContactTelephoneNumber(const wchar_t* text) override { dppText("DPPContactTelephoneNumber", text); }
  void setSegmentPartNumber(int32_t index, int32_t value) override { segment(index, 0, uint32_t(value)); }
  void setSegmentStart(int32_t index, int32_t frames) override { segment(index, 1, uint32_t(frames)); }
  void setSegmentDuration(int32_t index, int32_t frames) override { segment(index, 2, uint32_t(frames)); }
  void setAFD(int32_t value) override;
  void setPartTotal(int32_t value) override { partTotal_ = uint16_t(value); }
  void commit() override;

 protected:
  ~DppEditor() override;

 private:
  struct Segment {
    uint32_t start = 0, duration = 0;  // start with the start offset
    uint16_t partNumber = 0;
  };

  void findFrameworks();
  void addDppFramework();
  void as11Text(const char* item, const wchar_t* text) { text_(as11_, item, text); }
  void dppText(const char* item, const wchar_t* text) { text_(dpp_, item, text); }
  void as11Number(const char* item, int32_t value) { number(as11_, item, value); }
  void dppNumber(const char* item, int32_t value) { number(dpp_, item, value); }
  void text_(mxf::MetadataSet* fw, const char* item, const wchar_t* text);
  void number(mxf::MetadataSet* fw, const char* item, int64_t value);
  void shimVersion(int32_t value, bool major);
  void position(const char* item, uint32_t frames);
  void completion(int part, int32_t value);
  void segment(int32_t index, int field, uint32_t value);
  void removeDependentItems();
  bool segmentsFitInOrder() const;
  void rebuildSegmentation();
  TRVStatus save();
  // Runs a change; a value the frameworks cannot take fails the commit.
  void guard(const std::function<void()>& change);

  TRVFilter* sink_ = nullptr;
  uint32_t startOffset_ = 0, duration_ = 0;
  std::unique_ptr<mxf::InPlaceHeader> header_;
  mxf::MetadataSet* as11_ = nullptr;
  mxf::MetadataSet* dpp_ = nullptr;
  mxf::MetadataSet* materialPackage_ = nullptr;
  mxf::MetadataSet* segmentationTrack_ = nullptr;
  mxf::MetadataSet* picture_ = nullptr;
  std::vector<mxf::MetadataSet*> oldSegmentation_;
  std::map<uint32_t, Segment> fileSegments_, pendingSegments_;
  bool modified_ = false, segmentationChanged_ = false;
  uint16_t partTotal_ = 0xFFFF;
  TRVStatus failed_ = kStatusOk;
};

}  // namespace vorlan::dppedit
