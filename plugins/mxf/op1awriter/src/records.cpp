/*
 * Turns the DPP record into plain values: UTF-16 strings, flags, and segment times as hours,
 * minutes, seconds and frames. Both directions of time code conversion go through the shared trv
 * helpers at a whole-number rate, so a value survives the round trip only with the same edit rate
 * and drop flag. readDppValues uses the frame-to-time direction twice per segment, and an unusable
 * count or rate becomes a zero time code, not an error.
 */
#include "records.h"

#include "trv/dpp.h"
#include "trv/glue/timecode.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::op1a {
namespace {

// A null string from the record becomes an empty one, so absent fields need no test in
// readDppValues.
std::u16string text(const wchar_t* value) { return value != nullptr ? toUtf16(std::wstring_view(value)) : std::u16string(); }

}  // namespace

// Built once on the first call; the returned reference stays valid until the program ends.
const std::string& productText() {
  static const std::string text = "fennotools " + std::to_string(kProductMajor) + "." + std::to_string(kProductMinor);
  return text;
}

// Rounds to the nearest whole rate: 30000/1001 gives 30. A zero denominator gives 0, which
// framesToTimecode treats as no rate.
int32_t nominalRate(int32_t numerator, int32_t denominator) {
  if (denominator == 0) return 0;
  return static_cast<int32_t>(static_cast<float>(numerator) / static_cast<float>(denominator) + 0.5f);
}

int32_t timecodeToFrames(const StartTimeRecord& t, int32_t rateNumerator, int32_t rateDenominator) {
  trv::TimeFields fields;
  fields.hours = t.hours;
  fields.minutes = t.minutes;
  fields.seconds = t.seconds;
  fields.frames = t.frames;
  fields.dropFlag = t.dropFlag;
  return static_cast<int32_t>(trv::timecodeToFrames(fields, nominalRate(rateNumerator, rateDenominator)));
}

// The drop flag in t is an input: the caller sets it beforehand, and it is left unchanged.
void framesToTimecode(int64_t frames, StartTimeRecord& t, int32_t rateNumerator, int32_t rateDenominator) {
  const int32_t rate = nominalRate(rateNumerator, rateDenominator);
  // A negative count (a DPP record's placeholder duration) is no time code.
  if (rate <= 0 || frames < 0) {
    t.hours = t.minutes = t.seconds = t.frames = 0;
    return;
  }
  const trv::TimeFields fields = trv::framesToTimecode(frames, rate, t.dropFlag != 0);
  // Wraps at midnight: at 25 frames a second, 2250000 frames are 25 hours and come out as
  // 01:00:00:00.
  t.hours = fields.hours % 24;
  t.minutes = fields.minutes;
  t.seconds = fields.seconds;
  t.frames = fields.frames;
}

DppValues readDppValues(TRVDPPInfo& info, int32_t rateNumerator, int32_t rateDenominator) {
  DppValues v;
  v.seriesTitle = text(info.getSeriesTitle());
  v.programmeTitle = text(info.getProgrammeTitle());
  v.episodeTitleNumber = text(info.getEpisodeTitleNumber());
  v.productionNumber = text(info.getProductionNumber());
  v.synopsis = text(info.getSynopsis());
  v.originator = text(info.getOriginator());
  v.otherIdentifier = text(info.getOtherIdentifier());
  v.otherIdentifierType = text(info.getOtherIdentifierType());
  v.genre = text(info.getGenre());
  v.distributor = text(info.getDistributor());
  v.videoComments = text(info.getVideoComments());
  v.audioComments = text(info.getAudioComments());
  v.contactEmail = text(info.getContactEmail());
  v.contactTelephone = text(info.getContactTelephoneNumber());
  v.programmeTextLanguage = text(info.getProgrammeTextLanguage());
  v.fpaManufacturer = text(info.getFPAManufacturer());
  v.fpaVersion = text(info.getFPAVersion());
  v.primaryAudioLanguage = text(info.getPrimaryAudioLanguage());
  v.secondaryAudioLanguage = text(info.getSecondaryAudioLanguage());
  v.tertiaryAudioLanguage = text(info.getTertiaryAudioLanguage());
  v.openCaptionsLanguage = text(info.getOpenCaptionsLanguage());
  v.textlessElementsExist = info.getTextlessElementsExist() != 0;
  v.programmeHasText = info.getProgrammeHasText() != 0;
  v.audioTrackLayout = info.getAudioTrackLayout();
  v.copyrightYear = info.getCopyrightYear();
  v.fpaPass = info.getFPAPass();
  // 0 is kept for absent, so types move up by one: type 0 of a present feature is stored as 1. The
  // audio description below works the same way.
  v.threeD = info.get3D() == 0 ? 0 : info.get3DType() + 1;
  v.audioDescription = info.getAudioDescriptionPresent() == 0 ? 0 : info.getAudioDescriptionType() + 1;
  v.signingPresent = info.getSigningPresent();
  v.signLanguage = info.getSignLanguage();
  // Segment 0 is read only when the record has parts.
  v.partNumber = info.getTotalNumberOfParts() != 0 ? info.getSegmentPartNumber(0) : 0;
  v.audioLoudnessStandard = info.getAudioLoudnessStandard();
  v.productPlacement = info.getProductPlacement();
  v.pictureRatio = info.getPictureRatio();
  v.openCaptionsPresent = info.getOpenCaptionsPresent() != 0;
  v.openCaptionsType = info.getOpenCaptionsType();
  v.identClockStart = info.getIdentClockStart();
  // A record may declare any number of parts; more than a day of frames'
  // worth of segments is not a programme.
  constexpr int32_t kMaxSegments = 10000;
  // A count that is zero or negative yields no segments.
  for (int32_t n = 0; n < info.getTotalNumberOfParts() && n < kMaxSegments; ++n) {
    Segment s;
    framesToTimecode(info.getSegmentStart(n), s.start, rateNumerator, rateDenominator);
    framesToTimecode(info.getSegmentDuration(n), s.duration, rateNumerator, rateDenominator);
    v.segments.push_back(s);
  }
  return v;
}

}  // namespace vorlan::op1a
