#include "mca_labels.h"

#include <algorithm>
#include <array>

#include "trv/file_info.h"
#include "vorlan/common/text_encoding.h"

namespace vorlan::op1aedit {
namespace {

using mxf::MetadataSet;
using mxf::UL;

// 06.0e.2b.34.04.01.01.0d.03.02 followed by the bytes given.
UL mcaLabel(uint8_t kind, uint8_t a, uint8_t b) {
  return UL{{0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0d, 0x03, 0x02, kind, a, b, 0x00, 0x00, 0x00}};
}

struct ChannelRow {
  int32_t code;
  uint8_t a, b;
  const char* tag;
};
constexpr std::array<ChannelRow, 17> kChannels = {{
    {1, 0x01, 0, "chL"},    {2, 0x02, 0, "chR"},    {3, 0x03, 0, "chC"},     {4, 0x04, 0, "chLFE"},
    {5, 0x05, 0, "chLs"},   {6, 0x06, 0, "chRs"},   {7, 0x0b, 0, "chLc"},    {8, 0x0c, 0, "chRc"},
    {9, 0x0d, 0, ""},       {10, 0x07, 0, "chLss"}, {11, 0x08, 0, "chRss"},  {33, 0x09, 0, "chLsr"},
    {34, 0x0a, 0, "chRsr"}, {38, 0x20, 3, ""},      {39, 0x20, 4, ""},       {43, 0x0e, 0, ""},
    {44, 0x0f, 0, ""},
}};

struct GroupRow {
  std::vector<int32_t> codes;
  uint8_t a, b;
  const char* tag;
};
// Stereo takes the registered ST 2067-8 standard stereo group, as the OP1a
// writer does.
const std::vector<GroupRow>& groups() {
  static const std::vector<GroupRow> rows = {
      {{3}, 0x05, 0, "sgM"},
      {{1, 2}, 0x20, 1, "sgST"},
      {{1, 3, 2, 5, 6, 4}, 0x01, 0, "sg51"},
      {{1, 2, 3, 10, 11, 9, 4}, 0x04, 0, "sg61"},
      {{1, 3, 2, 10, 11, 33, 34, 4}, 0x02, 0, "sg71"},
      {{1, 7, 3, 8, 2, 5, 6, 4}, 0x03, 0, "sgSDS"},
  };
  return rows;
}

// The requested list of track g, made of "no label" codes when none came.
std::vector<int32_t>& requestFor(LabelRequests& r, int32_t g, int32_t channels) {
  auto it = r.labels.find(g);
  if (it == r.labels.end()) it = r.labels.emplace(g, std::vector<int32_t>(size_t(std::max(channels, 0)), -2)).first;
  return it->second;
}

void removeMcaLabels(mxf::HeaderMetadata& header, MetadataSet& descriptor) {
  if (!descriptor.has("SubDescriptors")) return;
  const std::vector<MetadataSet*> subs = descriptor.getRefArray("SubDescriptors");
  descriptor.remove("SubDescriptors");
  for (MetadataSet* s : subs) {
    if (s == nullptr) continue;
    if (s->isA("MCALabelSubDescriptor"))
      header.remove(*s, true);
    else
      descriptor.appendRef("SubDescriptors", *s);
  }
}

void writeLabels(mxf::HeaderMetadata& header, MetadataSet& descriptor, const std::vector<int32_t>& codes,
                 const std::string& language) {
  removeMcaLabels(header, descriptor);
  const std::u16string spoken = toUtf16(std::string_view(language));
  UL groupLabel;
  std::u16string groupTag;
  mxf::Uuid groupLink{};
  const bool grouped = soundfieldGroup(codes, groupLabel, groupTag);
  if (grouped) {
    MetadataSet& g = header.create("SoundfieldGroupLabelSubDescriptor");
    groupLink = mxf::randomUuid();
    g.setUuid("MCALinkID", groupLink);
    g.setUL("MCALabelDictionaryID", groupLabel);
    g.setString("MCATagSymbol", groupTag);
    if (!language.empty()) g.setString("RFC5646SpokenLanguage", spoken);
    descriptor.appendRef("SubDescriptors", g);
  }
  const uint64_t channels = descriptor.has("ChannelCount") ? descriptor.getUInt("ChannelCount") : 0;
  for (size_t i = 0; i < codes.size() && i < channels; ++i) {
    UL label;
    std::u16string tag;
    // A channel whose code has no registered label stays unlabelled.
    if (!channelLabel(codes[i], label, tag)) continue;
    MetadataSet& c = header.create("AudioChannelLabelSubDescriptor");
    c.setUL("MCALabelDictionaryID", label);
    c.setString("MCATagSymbol", tag);
    c.setUuid("MCALinkID", mxf::randomUuid());
    c.setUInt("MCAChannelID", static_cast<uint32_t>(i + 1));
    if (!language.empty()) c.setString("RFC5646SpokenLanguage", spoken);
    if (grouped) c.setUuid("SoundfieldGroupLinkID", groupLink);
    descriptor.appendRef("SubDescriptors", c);
  }
}

}  // namespace

bool channelLabel(int32_t code, UL& label, std::u16string& tag) {
  for (const ChannelRow& row : kChannels)
    if (row.code == code) {
      label = mcaLabel(0x01, row.a, row.b);
      tag = toUtf16(std::string_view(row.tag));
      return true;
    }
  return false;
}

bool soundfieldGroup(const std::vector<int32_t>& codes, UL& label, std::u16string& tag) {
  for (const GroupRow& row : groups())
    if (row.codes == codes) {
      label = mcaLabel(0x02, row.a, row.b);
      tag = toUtf16(std::string_view(row.tag));
      return true;
    }
  return false;
}

void relabelAudioChannels(mxf::HeaderMetadata& header, const std::vector<MetadataSet*>& sound,
                          LabelRequests& requests, TRVFileInfo& info) {
  int32_t base = 0;
  for (int32_t g = 0; g < static_cast<int32_t>(sound.size()); ++g) {
    const int32_t channels = std::max(info.getChannelsInTrack(g), 0);
    std::vector<int32_t>& codes = requestFor(requests, g, channels);
    const auto lang = requests.languages.find(g);
    const std::string wanted = lang == requests.languages.end() ? std::string() : lang->second;
    const char* inFile = info.getStreamName(2, g);
    const std::string held = inFile == nullptr ? std::string() : std::string(inFile);
    bool changed = wanted != held;
    for (int32_t i = 0; i < channels && !changed; ++i)
      changed = size_t(i) >= codes.size() || info.getChannelType(base + i) != codes[size_t(i)];
    if (changed && sound[size_t(g)] != nullptr) writeLabels(header, *sound[size_t(g)], codes, wanted);
    base += channels;
  }
}

}  // namespace vorlan::op1aedit
