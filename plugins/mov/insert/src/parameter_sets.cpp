#include "parameter_sets.h"

#include "vorlan/mp4/mp4_atom.h"

namespace vorlan::movinsert {

bool avcParameterSets(const std::vector<uint8_t>& record, std::vector<std::vector<uint8_t>>* sets) {
  sets->clear();
  size_t at = 5;
  // Five bytes of profile, level and length size, then the SPS count (low
  // five bits) and the SPS, then the PPS count and the PPS.
  for (int list = 0; list < 2; ++list) {
    if (at >= record.size()) return false;
    const unsigned count = list == 0 ? record[at] & 0x1Fu : record[at];
    ++at;
    for (unsigned k = 0; k < count; ++k) {
      if (at + 2 > record.size()) return false;
      const size_t length = size_t(record[at]) << 8 | record[at + 1];
      at += 2;
      if (length > record.size() - at) return false;
      sets->emplace_back(record.begin() + long(at), record.begin() + long(at + length));
      at += length;
    }
  }
  return true;
}

bool sameAvcParameterSets(const std::vector<uint8_t>& given, const std::vector<uint8_t>& target) {
  std::vector<std::vector<uint8_t>> a, b;
  return avcParameterSets(given, &a) && avcParameterSets(target, &b) && !a.empty() && a == b;
}

std::vector<uint8_t> trackAvcConfig(const vorlan::mp4::MP4Track& track, trv::FileReader& reader) {
  std::vector<uint8_t> config;
  const vorlan::mp4::MP4Atom* box = track.GetTrakAtom()->FindAtom("trak.mdia.minf.stbl.stsd.avc1.avcC");
  if (box == nullptr || box->GetSize() == 0 || box->GetSize() > (1u << 16)) return config;
  config.resize(size_t(box->GetSize()));
  int32_t got = int32_t(config.size());
  if (!reader.seek(int64_t(box->GetStart() + 8)) || !reader.read(config.data(), &got) || got != int32_t(config.size()))
    config.clear();
  return config;
}

}  // namespace vorlan::movinsert
