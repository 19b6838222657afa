#pragma once
// Fuzz input turned into a fragmented movie: a video track with no samples
// of its own, an edit list and "trex" defaults from the input, then up to 12
// fragments whose "tfhd", "tfdt" and "trun" fields, flags, counts and
// entries are the input's bytes, then media, and at times an "mfra" that
// names some of the fragments (at their places or a little off them).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "movie_builder.h"

namespace vorlan::mp4::test {

// Takes big-endian fields off the front of the input; zeros once it ends.
struct Input {
  const uint8_t* data;
  size_t size;
  uint32_t take32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | take8();
    return v;
  }
  uint8_t take8() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::string takeBytes(size_t n) {
    n = std::min(n, size);
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
  }
};

inline std::string fragmentedFromInput(Input in) {
  TrackTables t;
  t.stts.clear();
  t.stsc.clear();
  t.sampleEntry = box("apcn", zeros(70));
  // Up to two edits, the first one empty when its media time is 0xFFFFFFFF.
  for (uint8_t edits = in.take8() % 3; edits > 0; --edits)
    t.elst.emplace_back(in.take32(), in.take8() & 1 ? 0xFFFFFFFFu : in.take32(), 1);
  const uint32_t duration = in.take32(), size = in.take32(), flags = in.take32();
  const uint8_t shape = in.take8();
  const std::string head = fragmentedMovie({trakBox(t)}, mvexBox({1}, duration, size, flags), "");
  std::string rest;
  std::vector<uint64_t> listed;
  for (uint32_t sequence = 1; in.size > 0 && sequence <= 12; ++sequence) {
    TrackRun run;
    run.trackId = in.take8() & 1 ? 2 : 1;  // sometimes a track that does not exist
    run.tfhdFlags = in.take32() & 0x3003B;
    for (uint32_t bit : {0x1u, 0x2u, 0x8u, 0x10u, 0x20u})
      if (run.tfhdFlags & bit) run.tfhdFields += bit == 0x1 ? u64(in.take32()) : u32(in.take32());
    run.decodeTime = in.take32();
    run.trunFlags = in.take32() & 0xF05;
    run.sampleCount = in.take32();
    run.trunFields = in.takeBytes(in.take8() * 4u);
    // Named by the index at its place, or at times a little off it.
    if (shape & (1u << (sequence % 7))) listed.push_back(head.size() + rest.size() + (shape & 0x80 ? in.take8() : 0));
    rest += moofBox(sequence, {run}) + box("mdat", in.takeBytes(in.take8() * 16u));
  }
  return head + rest + (shape & 1 ? mfraBox(1, listed) : "");
}

}  // namespace vorlan::mp4::test
