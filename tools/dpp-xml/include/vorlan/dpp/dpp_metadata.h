#pragma once
// The AS-11 UK DPP descriptive metadata of one media file as one flat,
// fixed-size record: what the extractor reads from the engine, the sidecar
// writer turns into XML, the reader turns back and the loader hands on.
// Times are frame counts at the file's integer timebase; positions include
// the file's start time code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "vorlan/common/text_encoding.h"

namespace vorlan::dpp {

// A UTF-16 text of at most N units, always zero-terminated; a longer text
// is cut to the whole characters that fit.
template <std::size_t N>
struct DppText {
  static constexpr std::size_t capacity = N;
  char16_t units[N + 1] = {};

  void assign(std::u16string_view text);
  std::u16string_view view() const { return std::u16string_view(units); }
  bool empty() const { return units[0] == 0; }
};

template <std::size_t N>
void DppText<N>::assign(std::u16string_view text) {
  // A lone half of a surrogate pair is no character in the file or in the
  // sidecar: a cut between the halves drops both.
  const std::size_t kept = utf16CutLength(text, N);
  for (std::size_t i = 0; i < kept; ++i) units[i] = text[i];
  for (std::size_t i = kept; i <= N; ++i) units[i] = 0;
}

struct DppPart {
  int32_t partNumber = 0;
  int32_t start = 0;
  int32_t duration = 0;
};

inline constexpr int kDppPartCapacity = 256;

struct DppMetadata {
  int32_t shimVersionMajor = 0;
  int32_t shimVersionMinor = 0;
  int32_t audioLoudnessStandard = 0;  // 0 none, 1 EBU R 128
  int32_t audioTrackLayout = 0;       // AS-11 AudioTrackLayout code
  int32_t copyrightYear = 0;
  int32_t pictureRatio = 0;           // numerator << 16 | denominator
  int32_t threeD = 0;
  int32_t threeDType = 0;             // 0..3, -1 none
  int32_t productPlacement = 0;
  int32_t fpaPass = 0;                // 0 yes, 1 no, 2 not tested
  int32_t partCount = 0;              // entries in use, 0..256
  int32_t audioDescriptionPresent = 0;
  int32_t audioDescriptionType = 0;   // 0 control data narration, 1 AD mix
  int32_t openCaptionsPresent = 0;
  int32_t openCaptionsType = 0;       // 0 hard of hearing, 1 translation
  int32_t signingPresent = 0;         // 0 yes, 1 no, 2 signer only
  int32_t signLanguage = 0;           // 0 BSL, 1 Makaton, -1 none
  int32_t textlessElementsExistPresent = 0;
  int32_t textlessElementsExist = 0;
  int32_t programmeHasText = 0;
  int32_t completionYear = 0;
  int32_t completionMonth = 0;
  int32_t completionDay = 0;
  int32_t completionHour = 0;
  int32_t completionMinute = 0;
  int32_t completionSecond = 0;
  int32_t completionQmsec = 0;
  int32_t partTotal = 0;
  int32_t lineUpStart = 0;
  int32_t identClockStart = 0;
  int32_t totalProgrammeDuration = 0;
  int32_t afd = 0;

  DppText<128> seriesTitle;
  DppText<128> programmeTitle;
  DppText<128> episodeTitleNumber;
  DppText<5> primaryAudioLanguage;
  DppText<33> shimName;
  DppText<128> productionNumber;
  DppText<251> synopsis;
  DppText<128> originator;
  DppText<128> otherIdentifier;
  DppText<128> otherIdentifierType;
  DppText<128> genre;
  DppText<128> distributor;
  DppText<128> fpaManufacturer;
  DppText<128> fpaVersion;
  DppText<128> videoComments;
  DppText<5> secondaryAudioLanguage;
  DppText<5> tertiaryAudioLanguage;
  DppText<128> audioComments;
  DppText<5> openCaptionsLanguage;
  DppText<5> programmeTextLanguage;
  DppText<65> contactEmail;
  DppText<33> contactTelephoneNumber;
  char16_t alignment = 0;  // keeps the part table free of padding

  DppPart parts[kDppPartCapacity] = {};
};

// No padding: records compare equal exactly when their bytes do.
static_assert(std::has_unique_object_representations_v<DppMetadata>);

// What the sidecar carries besides the DPP record; texts are UTF-8.
struct DppTechnicalInfo {
  std::string videoCodec;
  std::string pictureFormat;
  std::string audioSamplingFrequency;  // e.g. "48Khz"
  std::string audioCodecParameters;
  std::string mediaFileName;
  std::string mediaFilePath;
  std::string totalProgrammeDuration;  // a formatted time code
  int32_t timebase = 25;
  int32_t audioBitDepth = 0;
};

}  // namespace vorlan::dpp
