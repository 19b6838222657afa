#include "channel_labels.h"

#include <algorithm>

namespace vorlan::op1a {
namespace {

using mxf::MetadataSet;
using mxf::UL;

// 06.0e.2b.34.04.01.01.vv.03.02.kind: kind 2 soundfield groups, 1 channels.
bool isMcaDictionaryLabel(const UL& ul, uint8_t kind) {
  static constexpr uint8_t prefix[11] = {0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x00, 0x03, 0x02, 0x00};
  for (int i = 0; i < 10; ++i)
    if (i != 7 && ul[i] != prefix[i]) return false;
  return ul[10] == kind;
}

// Soundfield group (byte 11) -> channel types from channel 0 on.
struct GroupRow {
  uint8_t code;
  std::vector<int32_t> types;
};
const std::vector<GroupRow>& groupRows() {
  static const std::vector<GroupRow> rows = {
      {1, {1, 3, 2, 5, 6, 4}}, {2, {1, 3, 2, 10, 11, 33, 34, 4}}, {3, {1, 7, 3, 8, 2, 5, 6, 4}},
      {4, {1, 2, 3, 10, 11, 9, 4}}, {5, {3}}, {32, {1, 2}},
  };
  return rows;
}

int32_t channelType(const UL& label) {
  static constexpr std::array<std::pair<uint8_t, int32_t>, 15> table = {{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5},
                                                                          {6, 6}, {7, 10}, {8, 11}, {9, 33}, {10, 34},
                                                                          {11, 7}, {12, 8}, {13, 9}, {14, 43}, {15, 44}}};
  if (label[11] == 32) return label[12] == 3 ? 38 : label[12] == 4 ? 39 : 43;
  for (const auto& [code, type] : table)
    if (code == label[11]) return type;
  return 255;
}

// The language tag as ISO 7 text or, as some writers store it, UTF-16.
std::string languageOf(const MetadataSet& label) {
  if (!label.has("RFC5646SpokenLanguage")) return {};
  const auto& raw = label.getRaw("RFC5646SpokenLanguage");
  bool utf16 = raw.size() >= 2 && raw.size() % 2 == 0;
  for (size_t i = 0; utf16 && i < raw.size(); i += 2) utf16 = raw[i] == 0 && raw[i + 1] < 0x80;
  std::string out;
  for (size_t i = utf16 ? 1 : 0; i < raw.size(); i += utf16 ? 2 : 1) {
    if (raw[i] == 0) break;
    out += static_cast<char>(raw[i]);
  }
  return out;
}

}  // namespace

TrackLabels readTrackLabels(const MetadataSet& descriptor, int32_t channels, std::set<mxf::Uuid>& soundfieldGroups) {
  TrackLabels out;
  out.channelTypes.assign(static_cast<size_t>(std::max(channels, 0)), -2);
  if (!descriptor.has("SubDescriptors")) return out;
  const auto subs = descriptor.getRefArray("SubDescriptors");
  // Types outside the track's channels are left out.
  auto put = [&](size_t at, int32_t type) {
    if (at < out.channelTypes.size()) out.channelTypes[at] = type;
  };
  for (MetadataSet* s : subs) {
    if (s == nullptr || !s->isA("SoundfieldGroupLabelSubDescriptor") || !s->has("MCALabelDictionaryID")) continue;
    const UL id = s->getUL("MCALabelDictionaryID");
    if (!isMcaDictionaryLabel(id, 0x02)) continue;
    if (s->has("MCALinkID")) soundfieldGroups.insert(s->getUuid("MCALinkID"));
    for (const auto& row : groupRows())
      if (row.code == id[11])
        for (size_t c = 0; c < row.types.size(); ++c) put(c, row.types[c]);
    const std::string language = languageOf(*s);
    if (!language.empty()) out.language = language;
    break;
  }
  size_t accepted = 0;
  for (MetadataSet* s : subs) {
    if (s == nullptr || !s->isA("AudioChannelLabelSubDescriptor") || !s->has("MCALabelDictionaryID")) continue;
    const UL id = s->getUL("MCALabelDictionaryID");
    if (!isMcaDictionaryLabel(id, 0x01)) continue;
    // A label that names a soundfield group must name an accepted one.
    const bool grouped = !s->has("SoundfieldGroupLinkID") || soundfieldGroups.count(s->getUuid("SoundfieldGroupLinkID"));
    const size_t at = s->has("MCAChannelID") ? static_cast<size_t>(s->getUInt("MCAChannelID")) - 1 : accepted;
    put(at, channelType(id));
    if (!grouped) continue;
    ++accepted;
    const std::string language = languageOf(*s);
    if (!language.empty()) out.language = language;
  }
  return out;
}

}  // namespace vorlan::op1a
