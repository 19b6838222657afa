/*
 * Packs metadata bytes for the tests bit by bit. BitWriter lays out the fixed fields, the two
 * payload builders use it for segment contents, and subFrame puts the segments, with their sizes
 * and checksums, behind a sync header. ancPacket then wraps a payload for the packet tests. A
 * segment can be given a wrong checksum on purpose.
 */
#include "rdd6_test_frames.h"

namespace rdd6test {

// Most significant bit first, at most 64 bits. New bytes start as 0, so only the ones are set: 6
// bits of 1, then 4 bits of 3, give 0x04 0xC0.
void BitWriter::put(unsigned bits, uint64_t value) {
  for (unsigned i = bits; i-- > 0; ++bit_) {
    if (bit_ / 8 >= data_.size()) data_.push_back(0);
    if ((value >> i) & 1) data_[bit_ / 8] |= static_cast<uint8_t>(0x80 >> (bit_ % 8));
  }
}

Bytes BitWriter::bytes() const { return data_; }

namespace {
// Both tables are indexed by program config; from 24 on dolbyEComplete falls back to 1 program and
// 8 channels.
const uint8_t kPrograms[24] = {2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 8, 1, 2, 3, 3, 4, 5, 6, 1, 2, 3, 4, 1, 1};
const uint8_t kChannels[24] = {8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 6, 6, 6, 6, 6, 6, 6, 4, 4, 4, 4, 8, 8};
}  // namespace

Bytes dolbyEComplete(uint8_t programConfig, const Bytes& characters) {
  BitWriter w;
  w.put(6, programConfig);
  w.put(4, 3);
  w.put(12, 0);
  // Time code: hours, minutes, seconds, frames as BCD-ish bytes, then flags.
  w.put(64, 0x0001020304000000ull);
  w.put(8, 0);
  const uint8_t programs = programConfig < 24 ? kPrograms[programConfig] : 1;
  const uint8_t channels = programConfig < 24 ? kChannels[programConfig] : 8;
  for (uint8_t p = 0; p < programs; ++p) {
    // Programs without a given character get 0, and surplus characters are ignored.
    w.put(8, p < characters.size() ? characters[p] : 0);
    w.put(2, 0);
  }
  for (uint8_t c = 0; c < channels; ++c) w.put(5, 0);
  for (uint8_t c = 0; c < channels; ++c) {
    w.put(10, 0x3c0);
    w.put(10, 0x3c0);
  }
  return w.bytes();
}

// The tests read fields by position: dialnorm at bit 23, the time codes from bit 47. A changed
// width moves them.
Bytes dolbyDigitalComplete(uint8_t programId) {
  BitWriter w;
  w.put(5, programId);
  w.put(5, 0);
  w.put(3, 0);
  w.put(3, 2);   // acmod
  w.put(2 + 2 + 2 + 1, 0);
  w.put(5, 27);  // dialnorm
  w.put(1 + 8 + 1 + 5 + 2 + 1 + 1, 0);
  w.put(1, 1);
  w.put(14, 0x1234);
  w.put(1, 1);
  w.put(14, 0x0567);
  w.put(6 + 1 + 8 + 1 + 32 + 1, 0);
  return w.bytes();
}

// Size byte, payload and checksum add up to 0 modulo 256: {9} gives 1 + 9 = 10, so 0xF6.
uint8_t checksumOf(const Bytes& payload) {
  unsigned sum = payload.size() & 0xff;
  for (uint8_t b : payload) sum += b;
  return static_cast<uint8_t>(0x100 - (sum & 0xff));
}

Bytes segmentBytes(const Segment& s) {
  Bytes out{s.id, static_cast<uint8_t>(s.payload.size() & 0xff)};
  out.insert(out.end(), s.payload.begin(), s.payload.end());
  out.push_back(s.checksum < 0 ? checksumOf(s.payload) : static_cast<uint8_t>(s.checksum));
  return out;
}

Bytes subFrame(bool first, uint16_t frameCount, const std::vector<Segment>& segments) {
  BitWriter w;
  w.put(16, first ? 0xCFFC : 0x3FF3);
  w.put(4, 2);
  w.put(8, 1);
  w.put(16, 0x1234);
  w.put(16, frameCount);
  w.put(12, 0);
  Bytes out = w.bytes();
  for (const Segment& s : segments) out = out + segmentBytes(s);
  // A 0 where the next segment id would stand ends the list.
  out.push_back(0);
  return out;
}

Bytes twoSubFrames(uint16_t frameCount, const Bytes& characters) {
  return subFrame(true, frameCount, {{1, dolbyEComplete(0, characters)}}) +
         subFrame(false, frameCount, {{1, dolbyEComplete(0, characters)}}) + endSync();
}

Bytes endSync() { return {0x0A, 0x0A}; }

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The length byte holds 8 bits, so payload must be at most 255 bytes.
Bytes ancPacket(uint8_t did, uint8_t sdid, uint16_t line, const Bytes& payload) {
  Bytes out{did, sdid, static_cast<uint8_t>(line >> 8), static_cast<uint8_t>(line),
            static_cast<uint8_t>(payload.size())};
  return out + payload;
}

}  // namespace rdd6test
