#include "dpp_info.h"

#include "vorlan/mxf/dm_frameworks.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_navigation.h"

namespace vorlan::op1a {
namespace {

using mxf::MetadataSet;

std::wstring wide(const std::u16string& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    out += static_cast<wchar_t>(c);
  }
  return out;
}

struct TextRow {
  DPPInfo::Text slot;
  const char* item;
};
struct NumberRow {
  DPPInfo::Number slot;
  const char* item;
};

const TextRow kAs11Text[] = {
    {DPPInfo::kShimName, "AS11ShimName"}, {DPPInfo::kSeriesTitle, "AS11SeriesTitle"},
    {DPPInfo::kProgrammeTitle, "AS11ProgrammeTitle"}, {DPPInfo::kEpisodeTitleNumber, "AS11EpisodeTitleNumber"},
    {DPPInfo::kPrimaryAudioLanguage, "AS11PrimaryAudioLanguage"},
    {DPPInfo::kClosedCaptionsLanguage, "AS11ClosedCaptionsLanguage"},
};
const NumberRow kAs11Numbers[] = {
    {DPPInfo::kAudioTrackLayout, "AS11AudioTrackLayout"},
    {DPPInfo::kClosedCaptionsPresent, "AS11ClosedCaptionsPresent"},
    {DPPInfo::kClosedCaptionsType, "AS11ClosedCaptionsType"},
};
const TextRow kDppText[] = {
    {DPPInfo::kProductionNumber, "DPPProductionNumber"}, {DPPInfo::kSynopsis, "DPPSynopsis"},
    {DPPInfo::kOriginator, "DPPOriginator"}, {DPPInfo::kOtherIdentifier, "DPPOtherIdentifier"},
    {DPPInfo::kOtherIdentifierType, "DPPOtherIdentifierType"}, {DPPInfo::kGenre, "DPPGenre"},
    {DPPInfo::kDistributor, "DPPDistributor"}, {DPPInfo::kFPAManufacturer, "DPPFPAManufacturer"},
    {DPPInfo::kFPAVersion, "DPPFPAVersion"}, {DPPInfo::kVideoComments, "DPPVideoComments"},
    {DPPInfo::kSecondaryAudioLanguage, "DPPSecondaryAudioLanguage"},
    {DPPInfo::kTertiaryAudioLanguage, "DPPTertiaryAudioLanguage"}, {DPPInfo::kAudioComments, "DPPAudioComments"},
    {DPPInfo::kOpenCaptionsLanguage, "DPPOpenCaptionsLanguage"},
    {DPPInfo::kProgrammeTextLanguage, "DPPProgrammeTextLanguage"}, {DPPInfo::kContactEmail, "DPPContactEmail"},
    {DPPInfo::kContactTelephoneNumber, "DPPContactTelephoneNumber"},
};
const NumberRow kDppNumbers[] = {
    {DPPInfo::kCopyrightYear, "DPPCopyrightYear"}, {DPPInfo::k3D, "DPP3D"}, {DPPInfo::k3DType, "DPP3DType"},
    {DPPInfo::kProductPlacement, "DPPProductPlacement"}, {DPPInfo::kFPAPass, "DPPFPAPass"},
    {DPPInfo::kAudioLoudnessStandard, "DPPAudioLoudnessStandard"}, {DPPInfo::kLineUpStart, "DPPLineUpStart"},
    {DPPInfo::kIdentClockStart, "DPPIdentClockStart"}, {DPPInfo::kTotalNumberOfParts, "DPPTotalNumberOfParts"},
    {DPPInfo::kTotalProgrammeDuration, "DPPTotalProgrammeDuration"},
    {DPPInfo::kAudioDescriptionPresent, "DPPAudioDescriptionPresent"},
    {DPPInfo::kAudioDescriptionType, "DPPAudioDescriptionType"},
    {DPPInfo::kOpenCaptionsPresent, "DPPOpenCaptionsPresent"}, {DPPInfo::kOpenCaptionsType, "DPPOpenCaptionsType"},
    {DPPInfo::kSigningPresent, "DPPSigningPresent"}, {DPPInfo::kSignLanguage, "DPPSignLanguage"},
    {DPPInfo::kTextlessElementsExist, "DPPTextlessElementsExist"},
    {DPPInfo::kProgrammeHasText, "DPPProgrammeHasText"},
};

const char kDescriptiveDataDef[16] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x01,
                                      0x01, 0x03, 0x02, 0x01, 0x10, 0x00, 0x00, 0x00};

bool isDescriptiveDataDef(const mxf::UL& ul) {
  mxf::UL d;
  for (int i = 0; i < 16; ++i) d.bytes[i] = static_cast<uint8_t>(kDescriptiveDataDef[i]);
  return mxf::equalIgnoringVersion(ul, d);
}

}  // namespace

DPPInfo::DPPInfo(const mxf::HeaderMetadata& header, int32_t startOffset, int32_t afd)
    : startOffset_(startOffset), afd_(afd) {
  try {
    // The material package the Preface reaches, as the reader and the
    // metadata editor take it: not the first of its kind in the file.
    MetadataSet* material = nullptr;
    for (MetadataSet* s : mxf::contentPackages(const_cast<mxf::HeaderMetadata&>(header))) {
      if (!s->isA("MaterialPackage")) continue;
      material = s;
      break;
    }
    if (material == nullptr) return;
    for (MetadataSet* track : material->getRefArray("PackageTracks")) {
      if (track == nullptr || !track->has("TrackSegment")) continue;
      MetadataSet* sequence = track->getRef("TrackSegment");
      if (sequence == nullptr || !sequence->isA("Sequence")) continue;
      if (track->isA("StaticTrack")) {
        for (MetadataSet* c : sequence->getRefArray("ComponentObjects")) {
          if (c == nullptr || !c->isA("DescriptiveMarker") || !c->has("DescriptiveFrameworkObject")) continue;
          MetadataSet* framework = c->getRef("DescriptiveFrameworkObject");
          if (framework == nullptr) continue;
          if (framework->isA(mxf::kAs11CoreFramework)) readAs11(*framework);
          else if (framework->isA(mxf::kDppFramework)) readDpp(*framework);
        }
      } else if (track->isA("TimelineTrack")) {
        readSegments(*sequence);
      }
    }
  } catch (const std::exception&) {
    // What was read before the damage stays.
  }
}

void DPPInfo::readAs11(const MetadataSet& f) {
  as11Found_ = true;
  for (const auto& r : kAs11Text) text_[r.slot] = wide(mxf::frameworkText(f, r.item));
  for (const auto& r : kAs11Numbers) number_[r.slot] = static_cast<int32_t>(mxf::frameworkNumber(f, r.item));
  shimVersion_ = static_cast<int32_t>(mxf::frameworkNumber(f, "AS11ShimVersion") & 0xffff);
}

void DPPInfo::readDpp(const MetadataSet& f) {
  dppFound_ = true;
  for (const auto& r : kDppText) text_[r.slot] = wide(mxf::frameworkText(f, r.item));
  for (const auto& r : kDppNumbers) number_[r.slot] = static_cast<int32_t>(mxf::frameworkNumber(f, r.item));
  const mxf::Rational ratio = mxf::frameworkRational(f, "DPPPictureRatio");
  pictureRatio_ = static_cast<int32_t>(static_cast<uint32_t>(ratio.numerator) * 65536u + static_cast<uint32_t>(ratio.denominator));
  completion_ = mxf::frameworkTimestamp(f, "DPPCompletionDate");
  textlessPresent_ = f.has("DPPTextlessElementsExist") ? 1 : 0;
}

void DPPInfo::readSegments(const MetadataSet& sequence) {
  int64_t gap = 0;
  int32_t cursor = 0;
  for (MetadataSet* c : sequence.getRefArray("ComponentObjects")) {
    if (c == nullptr) continue;
    if (!c->isA("DescriptiveMarker")) {
      if (c->has("ComponentDataDefinition") && isDescriptiveDataDef(c->getUL("ComponentDataDefinition")) &&
          c->has("ComponentLength"))
        gap = c->getInt("ComponentLength");
      continue;
    }
    segmentFound_ = true;
    MetadataSet* framework = c->getRef("DescriptiveFrameworkObject");
    if (framework == nullptr) throw mxf::Error("segment without its framework");
    partTotal_ = static_cast<int32_t>(framework->getUInt("AS11PartTotal"));
    const int64_t duration = c->getInt("ComponentLength");
    const int32_t start = static_cast<int32_t>(gap + cursor);
    segments_.push_back({static_cast<int32_t>(framework->getUInt("AS11PartNumber")), start, static_cast<int32_t>(duration)});
    cursor = static_cast<int32_t>(static_cast<int64_t>(start) + duration);
    gap = 0;
  }
}

}  // namespace vorlan::op1a
