#include "dpp_record_setters.h"

#include "vorlan/dpp/dpp_wide_text.h"

namespace vorlan::dpp {

void applyRecord(TRVDPPInfoEditor& e, const DppMetadata& m, const GivenValues& given) {
  e.setShimName(wideText(m.shimName).c_str());
  e.setShimVersionMajor(m.shimVersionMajor);
  e.setShimVersionMinor(m.shimVersionMinor);
  e.setSeriesTitle(wideText(m.seriesTitle).c_str());
  e.setProgrammeTitle(wideText(m.programmeTitle).c_str());
  e.setEpisodeTitleNumber(wideText(m.episodeTitleNumber).c_str());
  e.setAudioTrackLayout(m.audioTrackLayout);
  e.setPrimaryAudioLanguage(wideText(m.primaryAudioLanguage).c_str());
  e.setProductionNumber(wideText(m.productionNumber).c_str());
  e.setSynopsis(wideText(m.synopsis).c_str());
  e.setOriginator(wideText(m.originator).c_str());
  e.setCopyrightYear(m.copyrightYear);
  e.setOtherIdentifier(wideText(m.otherIdentifier).c_str());
  e.setOtherIdentifierType(wideText(m.otherIdentifierType).c_str());
  e.setGenre(wideText(m.genre).c_str());
  e.setDistributor(wideText(m.distributor).c_str());
  // 0 is no ratio: the sidecar gave none the reader knows (our writer leaves
  // one outside its table empty), and 0/0 would replace the file's.
  if (m.pictureRatio != 0) e.setPictureRatio(m.pictureRatio);
  e.set3D(m.threeD);
  e.set3DType(m.threeDType);
  e.setProductPlacement(m.productPlacement);
  e.setFPAPass(m.fpaPass);
  e.setFPAManufacturer(wideText(m.fpaManufacturer).c_str());
  e.setFPAVersion(wideText(m.fpaVersion).c_str());
  e.setVideoComments(wideText(m.videoComments).c_str());
  e.setSecondaryAudioLanguage(wideText(m.secondaryAudioLanguage).c_str());
  e.setTertiaryAudioLanguage(wideText(m.tertiaryAudioLanguage).c_str());
  e.setAudioLoudnessStandard(m.audioLoudnessStandard);
  e.setAudioComments(wideText(m.audioComments).c_str());
  if (given.lineUpStart) e.setLineUpStart(static_cast<uint32_t>(m.lineUpStart));
  if (given.identClockStart) e.setIdentClockStart(static_cast<uint32_t>(m.identClockStart));
  e.setAudioDescriptionPresent(m.audioDescriptionPresent);
  e.setAudioDescriptionType(m.audioDescriptionType);
  e.setOpenCaptionsPresent(m.openCaptionsPresent);
  e.setOpenCaptionsType(m.openCaptionsType);
  e.setOpenCaptionsLanguage(wideText(m.openCaptionsLanguage).c_str());
  e.setSigningPresent(m.signingPresent);
  e.setSignLanguage(m.signLanguage);
  e.setTotalNumberOfParts(static_cast<uint16_t>(m.partCount));
  // Sent as zeros, these would write a part total of 0 into every segment,
  // a duration of none and a completion date of no day over the file's.
  if (m.partTotal != 0) e.setPartTotal(static_cast<uint16_t>(m.partTotal));
  if (given.totalProgrammeDuration) e.setTotalProgrammeDuration(m.totalProgrammeDuration);
  if (given.completionDate) {
    e.setCompletionYear(m.completionYear);
    e.setCompletionMonth(m.completionMonth);
    e.setCompletionDay(m.completionDay);
  }
  e.setTextlessElementsExistPresent(m.textlessElementsExistPresent);
  if (m.textlessElementsExistPresent != 0) e.setTextlessElementsExist(m.textlessElementsExist);
  e.setProgrammeHasText(m.programmeHasText);
  e.setProgrammeTextLanguage(wideText(m.programmeTextLanguage).c_str());
  e.setContactEmail(wideText(m.contactEmail).c_str());
  e.setContactTelephoneNumber(wideText(m.contactTelephoneNumber).c_str());
  e.setAFD(m.afd);
  for (int32_t i = 0; i < m.partCount && i < kDppPartCapacity; ++i) {
    e.setSegmentPartNumber(i, m.parts[i].partNumber);
    e.setSegmentStart(i, m.parts[i].start);
    e.setSegmentDuration(i, m.parts[i].duration);
  }
}

bool positionBeforeStart(const DppMetadata& m, const GivenValues& given, int64_t firstFrame) {
  return (given.lineUpStart && m.lineUpStart < firstFrame) || (given.identClockStart && m.identClockStart < firstFrame);
}

bool partsNumberedInOrder(const DppMetadata& m) {
  for (int32_t i = 0; i < m.partCount && i < kDppPartCapacity; ++i)
    if (m.parts[i].partNumber != i + 1) return false;
  return true;
}

}  // namespace vorlan::dpp
