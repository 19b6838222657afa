#pragma once
// The records the OP1a writer filter hands its writer context: a track
// request, the start time, the descriptive values of a DPP record; the
// product text and time-code conversions the writer shares.
#include <cstdint>
#include <string>
#include <vector>

#include "vorlan/mxf/ul.h"

class TRVDPPInfo;

namespace vorlan::op1a {

using mxf::UL;

// Completion date, then the time code and its drop-frame flag.
struct StartTimeRecord {
  int32_t year = 0, month = 0, day = 0;
  int32_t hours = 0, minutes = 0, seconds = 0, frames = 0;
  int32_t dropFlag = 0;
};

struct TrackRequest {
  int32_t format = -1;
  int32_t variableBitRate = 0;  // 1 when the stream is not constant bit rate
  int32_t width = 0, height = 0, interlaced = 0;
  // Of interlaced pictures: 1 top field first, 2 bottom field first.
  int32_t fieldDominance = 1;
  int32_t bitDepth = 0;
  UL transfer, primaries, coding;
  int32_t aspectNumerator = 0, aspectDenominator = 0;
  int32_t bitsPerSample = 0;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  std::vector<UL> channelLabels;
  std::string language;
};

struct Segment {
  StartTimeRecord start;
  StartTimeRecord duration;
};

// The values read once from a DPP record.
struct DppValues {
  std::u16string seriesTitle, programmeTitle, episodeTitleNumber;
  std::u16string productionNumber, synopsis, originator;
  std::u16string otherIdentifier, otherIdentifierType, genre, distributor;
  std::u16string videoComments, audioComments;
  std::u16string contactEmail, contactTelephone;
  std::u16string programmeTextLanguage;
  std::u16string fpaManufacturer, fpaVersion;
  std::u16string primaryAudioLanguage, secondaryAudioLanguage, tertiaryAudioLanguage;
  std::u16string openCaptionsLanguage;
  bool textlessElementsExist = false;
  bool programmeHasText = false;
  int32_t audioTrackLayout = 0;
  int32_t copyrightYear = 0;
  int32_t fpaPass = 0;
  int32_t threeD = 0;            // 0, or the 3D type + 1
  int32_t audioDescription = 0;  // 0, or the audio description type + 1
  int32_t signingPresent = 0, signLanguage = 0;
  int32_t partNumber = 0;
  int32_t audioLoudnessStandard = 0;
  int32_t productPlacement = 0;
  int32_t pictureRatio = 0;  // numerator in the high 16 bits
  bool openCaptionsPresent = false;
  int32_t openCaptionsType = 0;
  int32_t identClockStart = 0;
  std::vector<Segment> segments;
};

// Reads the values from a record; segment times are converted at the rate.
DppValues readDppValues(TRVDPPInfo& info, int32_t rateNumerator, int32_t rateDenominator);

// "fennotools 1.801" and its version numbers.
inline constexpr int32_t kProductMajor = 1;
inline constexpr int32_t kProductMinor = 801;
const std::string& productText();

// The nominal integer rate: numerator / denominator + 0.5 in single
// precision, truncated (0 for a denominator of 0).
int32_t nominalRate(int32_t numerator, int32_t denominator);

// The frame count of a time code (the date part is not read).
int32_t timecodeToFrames(const StartTimeRecord& time, int32_t rateNumerator, int32_t rateDenominator);
// The time code of a frame count, hours modulo 24, into a record whose date
// and drop-frame flag stay as they are.
void framesToTimecode(int64_t frames, StartTimeRecord& time, int32_t rateNumerator, int32_t rateDenominator);

}  // namespace vorlan::op1a
