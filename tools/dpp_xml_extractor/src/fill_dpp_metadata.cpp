/*
 * Copies the DPP record that the engine holds for a media file into the plain DppMetadata struct,
 * and works out the technical values that go into the sidecar with it. Most fields are moved by
 * tables that pair a struct member with the record's getter, so a new field usually needs just one
 * more row. fillDppMetadata has to run first, because technicalInfoOf adds up the parts it stored.
 * Neither function reports an error: out-of-range counts, sums and codec numbers are limited or
 * replaced by a neutral value.
 */
#include "fill_dpp_metadata.h"

#include <cstdio>

#include "vorlan/dpp/dpp_wide_text.h"
#include "vorlan/tools/timecode.h"

namespace vorlan::dpp {
namespace {

// Templated on the field's capacity because DppText<128> and DppText<5> are different types, and
// so are pointers to such members. That is why the text fields need one table per size.
template <std::size_t N>
struct TextItem {
  DppText<N> DppMetadata::*field;
  const wchar_t* (TRVDPPInfo::*get)();
};

struct NumberItem {
  int32_t DppMetadata::*field;
  int32_t (TRVDPPInfo::*get)();
};

// The members and getters here all have the same types, so the compiler cannot notice a row that
// pairs the wrong two. partTotal is not listed because it is masked as it is copied.
const NumberItem kNumbers[] = {
    {&DppMetadata::shimVersionMajor, &TRVDPPInfo::getShimVersionMajor},
    {&DppMetadata::shimVersionMinor, &TRVDPPInfo::getShimVersionMinor},
    {&DppMetadata::audioTrackLayout, &TRVDPPInfo::getAudioTrackLayout},
    {&DppMetadata::copyrightYear, &TRVDPPInfo::getCopyrightYear},
    {&DppMetadata::pictureRatio, &TRVDPPInfo::getPictureRatio},
    {&DppMetadata::threeD, &TRVDPPInfo::get3D},
    {&DppMetadata::threeDType, &TRVDPPInfo::get3DType},
    {&DppMetadata::productPlacement, &TRVDPPInfo::getProductPlacement},
    {&DppMetadata::fpaPass, &TRVDPPInfo::getFPAPass},
    {&DppMetadata::audioLoudnessStandard, &TRVDPPInfo::getAudioLoudnessStandard},
    {&DppMetadata::lineUpStart, &TRVDPPInfo::getLineUpStart},
    {&DppMetadata::identClockStart, &TRVDPPInfo::getIdentClockStart},
    {&DppMetadata::totalProgrammeDuration, &TRVDPPInfo::getTotalProgrammeDuration},
    {&DppMetadata::audioDescriptionPresent, &TRVDPPInfo::getAudioDescriptionPresent},
    {&DppMetadata::audioDescriptionType, &TRVDPPInfo::getAudioDescriptionType},
    {&DppMetadata::openCaptionsPresent, &TRVDPPInfo::getOpenCaptionsPresent},
    {&DppMetadata::openCaptionsType, &TRVDPPInfo::getOpenCaptionsType},
    {&DppMetadata::signingPresent, &TRVDPPInfo::getSigningPresent},
    {&DppMetadata::signLanguage, &TRVDPPInfo::getSignLanguage},
    {&DppMetadata::completionYear, &TRVDPPInfo::getCompletionYear},
    {&DppMetadata::completionMonth, &TRVDPPInfo::getCompletionMonth},
    {&DppMetadata::completionDay, &TRVDPPInfo::getCompletionDay},
    {&DppMetadata::completionHour, &TRVDPPInfo::getCompletionHour},
    {&DppMetadata::completionMinute, &TRVDPPInfo::getCompletionMinute},
    {&DppMetadata::completionSecond, &TRVDPPInfo::getCompletionSecond},
    {&DppMetadata::completionQmsec, &TRVDPPInfo::getCompletionQmsec},
    {&DppMetadata::afd, &TRVDPPInfo::getAFD},
    {&DppMetadata::textlessElementsExistPresent, &TRVDPPInfo::getTextlessElementsExistPresent},
    {&DppMetadata::textlessElementsExist, &TRVDPPInfo::getTextlessElementsExist},
    {&DppMetadata::programmeHasText, &TRVDPPInfo::getProgrammeHasText},
};

// N is deduced from the item, so assignWide gets the destination with its true capacity.
template <std::size_t N>
void copyText(TRVDPPInfo& info, DppMetadata& metadata, const TextItem<N>& item) {
  assignWide(metadata.*item.field, (info.*item.get)());
}

// The codec number is an index into the names: 0 gives "Uncompressed PCM" and 3 gives "MP3", while
// -1 or 4 gives an empty string instead of a read outside the array. The bound 4 must change along
// with the list.
std::string audioCodecName(int32_t codec) {
  static const char* const kNames[] = {"Uncompressed PCM", "AAC", "AIFF", "MP3"};
  return codec >= 0 && codec < 4 ? kNames[codec] : "";
}

}  // namespace

void fillDppMetadata(TRVDPPInfo& info, DppMetadata& metadata) {
  // Holds a reference of its own while the getters run; the release at the end balances it and
  // leaves the caller's reference alone.
  info.addRef();
  const TextItem<128> titles[] = {
      {&DppMetadata::seriesTitle, &TRVDPPInfo::getSeriesTitle},
      {&DppMetadata::programmeTitle, &TRVDPPInfo::getProgrammeTitle},
      {&DppMetadata::episodeTitleNumber, &TRVDPPInfo::getEpisodeTitleNumber},
      {&DppMetadata::productionNumber, &TRVDPPInfo::getProductionNumber},
      {&DppMetadata::originator, &TRVDPPInfo::getOriginator},
      {&DppMetadata::otherIdentifier, &TRVDPPInfo::getOtherIdentifier},
      {&DppMetadata::otherIdentifierType, &TRVDPPInfo::getOtherIdentifierType},
      {&DppMetadata::genre, &TRVDPPInfo::getGenre},
      {&DppMetadata::distributor, &TRVDPPInfo::getDistributor},
      {&DppMetadata::fpaManufacturer, &TRVDPPInfo::getFPAManufacturer},
      {&DppMetadata::fpaVersion, &TRVDPPInfo::getFPAVersion},
      {&DppMetadata::videoComments, &TRVDPPInfo::getVideoComments},
      {&DppMetadata::audioComments, &TRVDPPInfo::getAudioComments},
  };
  for (const auto& item : titles) copyText(info, metadata, item);
  const TextItem<5> languages[] = {
      {&DppMetadata::primaryAudioLanguage, &TRVDPPInfo::getPrimaryAudioLanguage},
      {&DppMetadata::secondaryAudioLanguage, &TRVDPPInfo::getSecondaryAudioLanguage},
      {&DppMetadata::tertiaryAudioLanguage, &TRVDPPInfo::getTertiaryAudioLanguage},
      {&DppMetadata::openCaptionsLanguage, &TRVDPPInfo::getOpenCaptionsLanguage},
      {&DppMetadata::programmeTextLanguage, &TRVDPPInfo::getProgrammeTextLanguage},
  };
  for (const auto& item : languages) copyText(info, metadata, item);
  copyText(info, metadata, TextItem<33>{&DppMetadata::shimName, &TRVDPPInfo::getShimName});
  copyText(info, metadata, TextItem<251>{&DppMetadata::synopsis, &TRVDPPInfo::getSynopsis});
  copyText(info, metadata, TextItem<65>{&DppMetadata::contactEmail, &TRVDPPInfo::getContactEmail});
  copyText(info, metadata,
           TextItem<33>{&DppMetadata::contactTelephoneNumber, &TRVDPPInfo::getContactTelephoneNumber});
  for (const NumberItem& item : kNumbers) metadata.*item.field = (info.*item.get)();
  // Keeps the low 16 bits, so 0x10003 would become 3.
  metadata.partTotal = info.getPartTotal() & 0xFFFF;

  int32_t held = 0;
  // Stops at the capacity of the parts array, so further segments are dropped; a count of zero or
  // less stores nothing.
  for (int32_t i = 0; i < info.getSegmentCount() && i < kDppPartCapacity; ++i, ++held) {
    DppPart& part = metadata.parts[i];
    part.partNumber = info.getSegmentPartNumber(i);
    part.start = info.getSegmentStart(i);
    part.duration = info.getSegmentDuration(i);
  }
  // The number of parts stored, which may differ from partTotal, the file's own statement: a file
  // can declare 3 parts and hold 1.
  metadata.partCount = held;
  info.release();
}

DppTechnicalInfo technicalInfoOf(TRVFileInfo& file, const DppMetadata& metadata, const std::string& mediaPath) {
  DppTechnicalInfo t;
  // A zero denominator counts as 1, so the division below stays defined.
  const int32_t denominator = file.getRateDenominator() == 0 ? 1 : file.getRateDenominator();
  const bool interlaced = file.isInterlaced() != 0;
  // Interlaced material is given by its field rate: 25 frames per second become 50, and a height
  // of 1080 then reads "1080i/50.000000".
  const double rate = double(file.getRateNumerator()) / denominator * (interlaced ? 2 : 1);
  char rateText[64];
  std::snprintf(rateText, sizeof rateText, "%f", rate);
  t.videoCodec = "AVCIntra";
  t.pictureFormat = std::to_string(static_cast<uint32_t>(file.getHeight())) + (interlaced ? "i/" : "p/") + rateText;
  // Whole-number division: 48000 gives "48Khz".
  t.audioSamplingFrequency = std::to_string(file.getAudioSampleRate() / 1000) + "Khz";
  t.audioCodecParameters = audioCodecName(file.getAudioCodec());
  // Takes what follows the last slash, or the whole path when there is none.
  const size_t slash = mediaPath.rfind('/');
  t.mediaFileName = slash == std::string::npos ? mediaPath : mediaPath.substr(slash + 1);
  t.mediaFilePath = mediaPath;
  // Added up in 64 bits so that large 32-bit durations cannot overflow, then limited to
  // 0..INT32_MAX, because the timecode conversion is given an int32_t.
  int64_t sum = 0;
  for (int32_t i = 0; i < metadata.partCount; ++i) sum += metadata.parts[i].duration;
  if (sum < 0) sum = 0;
  if (sum > INT32_MAX) sum = INT32_MAX;
  t.timebase = file.getTimebase();
  // Uses the sum of the parts and not the record's own totalProgrammeDuration. One part of 50
  // frames at timebase 25 gives 00:00:02:00, whatever total the file states.
  t.totalProgrammeDuration = tools::timecodeToString(
      tools::framesToTimecode(static_cast<int32_t>(sum), file.getDropFlag() != 0, t.timebase));
  t.audioBitDepth = file.getAudioBitsPerSample();
  return t;
}

}  // namespace vorlan::dpp
