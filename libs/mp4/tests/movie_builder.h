#pragma once
// A one-track movie built from its sample tables, for track tests.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "box_builder.h"

namespace vorlan::mp4::test {

struct TrackTables {
  std::string handler = "vide";
  std::string sampleEntry;                                  // one entry box; empty gives an "avc1"-less "apcn"
  std::vector<std::pair<uint32_t, uint32_t>> stts = {{1, 1}};
  std::vector<std::pair<uint32_t, uint32_t>> ctts;          // none when empty
  std::vector<uint32_t> stss;                               // none when empty
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> stsc = {{1, 1, 1}};
  uint32_t fixedSize = 0;
  uint32_t sampleCount = 0;                                 // with a fixed size
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> chunks;
  bool co64 = false;
  std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> elst;  // duration, media time, rate
  bool elst64 = false;  // version 1: 64-bit fields, an empty edit's media time -1 in 64 bits
  std::string sdtp;                                         // one byte per sample; none when empty
  uint32_t trackId = 1;
  uint32_t timeScale = 2500;
};

inline std::string tableBox(const char* type, const std::vector<std::pair<uint32_t, uint32_t>>& rows) {
  std::string p = u32(rows.size());
  for (auto [a, b] : rows) p += u32(a) + u32(b);
  return fullBox(type, 0, 0, p);
}

inline std::string trakBox(const TrackTables& t) {
  std::string stss;
  if (!t.stss.empty()) {
    std::string p = u32(t.stss.size());
    for (uint32_t n : t.stss) p += u32(n);
    stss = fullBox("stss", 0, 0, p);
  }
  std::string stsc = u32(t.stsc.size());
  for (auto [chunk, per, desc] : t.stsc) stsc += u32(chunk) + u32(per) + u32(desc);
  std::string stsz = u32(t.fixedSize) + u32(t.fixedSize ? t.sampleCount : t.sizes.size());
  if (!t.fixedSize)
    for (uint32_t s : t.sizes) stsz += u32(s);
  std::string stco = u32(t.chunks.size());
  for (uint64_t c : t.chunks) stco += t.co64 ? u64(c) : u32(c);
  const std::string entry = t.sampleEntry.empty() ? box("apcn", zeros(70)) : t.sampleEntry;
  const std::string stbl =
      box("stbl", fullBox("stsd", 0, 0, u32(1) + entry) + tableBox("stts", t.stts) +
                      (t.ctts.empty() ? "" : tableBox("ctts", t.ctts)) + stss + fullBox("stsc", 0, 0, stsc) +
                      fullBox("stsz", 0, 0, stsz) + fullBox(t.co64 ? "co64" : "stco", 0, 0, stco) +
                      (t.sdtp.empty() ? "" : fullBox("sdtp", 0, 0, t.sdtp)));
  std::string edts;
  if (!t.elst.empty()) {
    std::string p = u32(t.elst.size());
    for (auto [d, m, r] : t.elst)
      p += t.elst64 ? u64(d) + u64(m == 0xFFFFFFFFu ? UINT64_MAX : m) + u16(r) + u16(0) : u32(d) + u32(m) + u16(r) + u16(0);
    edts = box("edts", fullBox("elst", t.elst64 ? 1 : 0, 0, p));
  }
  const std::string hdlr = fullBox("hdlr", 0, 0, zeros(4) + t.handler + zeros(12) + std::string(1, '\0'));
  return box("trak", fullBox("tkhd", 0, 0, u32(0) + u32(0) + u32(t.trackId) + zeros(4) + u32(0) + zeros(60)) + edts +
                         box("mdia", fullBox("mdhd", 0, 0, u32(0) + u32(0) + u32(t.timeScale) + u32(1000) + u32(0)) +
                                         hdlr + box("minf", stbl)));
}

inline std::string mvhdBox() {
  return fullBox("mvhd", 0, 0, u32(0) + u32(0) + u32(600) + u32(60) + u32(0x10000) + u16(0x100) + zeros(70) + u32(2));
}

// Movie fragments: "mvex" with one "trex" per track id, and a "moof" of one
// "traf" whose "tfhd" and "trun" carry the given flags and fields as bytes.
struct TrackRun {
  uint32_t trackId = 1;
  uint32_t tfhdFlags = 0x20000;  // base data offset is the moof
  std::string tfhdFields;        // after the track id
  uint64_t decodeTime = 0;
  uint32_t trunFlags = 0x301;    // data offset, sizes and durations
  uint32_t sampleCount = 0;
  std::string trunFields;        // after the sample count
};

inline std::string mvexBox(const std::vector<uint32_t>& trackIds, uint32_t duration = 1, uint32_t size = 0,
                           uint32_t flags = 0) {
  std::string p;
  for (uint32_t id : trackIds) p += fullBox("trex", 0, 0, u32(id) + u32(1) + u32(duration) + u32(size) + u32(flags));
  return box("mvex", p);
}

inline std::string moofBox(uint32_t sequence, const std::vector<TrackRun>& runs) {
  std::string trafs;
  for (const TrackRun& r : runs)
    trafs += box("traf", fullBox("tfhd", 0, r.tfhdFlags, u32(r.trackId) + r.tfhdFields) +
                             fullBox("tfdt", 1, 0, u64(r.decodeTime)) +
                             fullBox("trun", 0, r.trunFlags, u32(r.sampleCount) + r.trunFields));
  return box("moof", fullBox("mfhd", 0, 0, u32(sequence)) + trafs);
}

// "mfra" with one "tfra" (version 1, one-byte numbers) naming the moofs at
// the given offsets, and the "mfro" that ends the file.
inline std::string mfraBox(uint32_t trackId, const std::vector<uint64_t>& moofOffsets) {
  std::string entries;
  for (size_t k = 0; k < moofOffsets.size(); ++k) entries += u64(k) + u64(moofOffsets[k]) + u8(1) + u8(1) + u8(1);
  const std::string tfra = fullBox("tfra", 1, 0, u32(trackId) + u32(0) + u32(moofOffsets.size()) + entries);
  return box("mfra", tfra + fullBox("mfro", 0, 0, u32(8 + tfra.size() + 16)));
}

// A byte source over bytes in memory whose positioned reads are not for
// several threads at once, so a file read from it walks its boxes one by one.
class OneThreadReader final : public CachedReaderBase {
 public:
  OneThreadReader(const uint8_t* data, uint64_t size) : bytes_(data, size) {}
  const uint8_t* peek(int32_t& length) override { return bytes_.peek(length); }
  const uint8_t* read(int32_t& length) override { return bytes_.read(length); }
  bool seek(uint64_t position) override { return bytes_.seek(position); }
  uint64_t position() const override { return bytes_.position(); }
  uint64_t size() const override { return bytes_.size(); }

 private:
  MemoryReader bytes_;
};

// What a file read from bytes makes of its tracks, as text: the error (if
// any), then per track its samples' offsets, sizes, times and sync flags.
inline std::string samplesRead(const std::string& bytes, bool oneThread, uint64_t fragmentsPerPart = 1) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  MemoryReader memory(data, bytes.size());
  OneThreadReader single(data, bytes.size());
  MP4File file;
  file.SetFragmentsPerPart(fragmentsPerPart);
  std::string text;
  try {
    file.Read(oneThread ? static_cast<CachedReaderBase*>(&single) : &memory);
  } catch (const MP4Error& e) {
    text = std::string("error: ") + (e.GetMessage() ? e.GetMessage() : "") + "\n";
  }
  for (uint32_t t = 0; t < file.GetTrackCount(); ++t) {
    MP4Track* track = file.GetTrackAt(t);
    text += "track " + std::to_string(track->GetId()) + ": " + std::to_string(track->GetNumberOfSamples()) + "\n";
    for (uint32_t id = 1; id <= track->GetNumberOfSamples(); ++id) {
      try {
        uint32_t size = 0, toEnd = 0;
        uint64_t start = 0, duration = 0;
        const uint64_t offset = track->GetSampleFileOffset(id, &size, &toEnd);
        track->GetSampleTimes(id, &start, &duration);
        text += std::to_string(offset) + " " + std::to_string(size) + " " + std::to_string(start) + " " +
                std::to_string(duration) + (track->IsSyncSample(id) ? " sync\n" : "\n");
      } catch (const MP4Error& e) {
        text += std::string("sample error: ") + (e.GetMessage() ? e.GetMessage() : "") + "\n";
      }
    }
  }
  return text;
}

// A movie whose "moov" comes first (with "mvex"), followed by the given boxes.
inline std::string fragmentedMovie(const std::vector<std::string>& traks, const std::string& mvex,
                                   const std::string& rest) {
  std::string moov = mvhdBox();
  for (const std::string& t : traks) moov += t;
  return box("moov", moov + mvex) + rest;
}

// An mdat holding `media` at offset 8, then the movie.
inline std::string movie(const std::vector<std::string>& traks, const std::string& media = "") {
  std::string moov = mvhdBox();
  for (const std::string& t : traks) moov += t;
  return box("mdat", media) + box("moov", moov);
}

}  // namespace vorlan::mp4::test
