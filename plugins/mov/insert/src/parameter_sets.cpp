/*
 * Reads the avcC record of a track's first-path avc1 entry from the file and compares two such
 * records by the H.264 parameter sets they carry, not byte by byte.
 */
#include "parameter_sets.h"

#include "vorlan/bitstream/avc_config.h"
#include "vorlan/mp4/mp4_atom.h"

namespace vorlan::movinsert {

bool avcParameterSets(const std::vector<uint8_t>& record, std::vector<std::vector<uint8_t>>* sets) {
  sets->clear();
  const auto read = bitstream::readAvcParameterSets(record.data(), static_cast<uint32_t>(record.size()));
  if (!read) return false;
  // Sequence sets come before picture sets, each copied, so the result outlives the record.
  for (const std::vector<bitstream::NalSpan>* list : {&read->sps, &read->pps})
    for (const bitstream::NalSpan& set : *list) sets->emplace_back(set.data, set.data + set.length);
  return true;
}

bool sameAvcParameterSets(const std::vector<uint8_t>& given, const std::vector<uint8_t>& target) {
  std::vector<std::vector<uint8_t>> a, b;
  // Order counts, and two records without sets do not match.
  return avcParameterSets(given, &a) && avcParameterSets(target, &b) && !a.empty() && a == b;
}

std::vector<uint8_t> trackAvcConfig(const vorlan::mp4::MP4Track& track, trv::FileReader& reader) {
  std::vector<uint8_t> config;
  const vorlan::mp4::MP4Atom* box = track.GetTrakAtom()->FindAtom("trak.mdia.minf.stbl.stsd.avc1.avcC");
  // An empty result stands for a missing, empty or over-64 KiB box and for a failed read.
  if (box == nullptr || box->GetSize() == 0 || box->GetSize() > (1u << 16)) return config;
  config.resize(size_t(box->GetSize()));
  int32_t got = int32_t(config.size());
  // The 8 skips the box's size and type fields; a short read leaves got below the size.
  if (!reader.seek(int64_t(box->GetStart() + 8)) || !reader.read(config.data(), &got) || got != int32_t(config.size()))
    config.clear();
  return config;
}

}  // namespace vorlan::movinsert
