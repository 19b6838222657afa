// Metadata bytes built by the tests themselves, field by field, so that the
// model's parser and writer are checked against an independent packing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdd6test {

using Bytes = std::vector<uint8_t>;

class BitWriter {
 public:
  void put(unsigned bits, uint64_t value);
  Bytes bytes() const;  // zero-padded to a whole byte

 private:
  Bytes data_;
  size_t bit_ = 0;
};

// A Dolby E complete payload: program config, frame rate code 3, pitch 0, a
// valid time code 01:02:03:04 (hours not 0x3f), then per program its text
// character and per channel the reserved fields.
Bytes dolbyEComplete(uint8_t programConfig, const Bytes& characters);
// A Dolby Digital complete payload with both time codes present.
Bytes dolbyDigitalComplete(uint8_t programId);

struct Segment {
  uint8_t id;
  Bytes payload;
  int checksum = -1;  // -1: the right one
};
// Id, size byte (0 for 256), payload, checksum.
Bytes segmentBytes(const Segment& s);
uint8_t checksumOf(const Bytes& payload);
// Sync word, sync segment (revision 2, originator 1, address 0x1234, the
// count, reserved 0), the segments, the closing 0.
Bytes subFrame(bool first, uint16_t frameCount, const std::vector<Segment>& segments);
// A first and a second sub-frame with a Dolby E complete segment for config
// 0 (two programs) with the given characters, and the end sync word.
Bytes twoSubFrames(uint16_t frameCount, const Bytes& characters);
Bytes endSync();
Bytes operator+(Bytes a, const Bytes& b);

// One ancillary packet: DID, SDID, line (big-endian), length, payload.
Bytes ancPacket(uint8_t did, uint8_t sdid, uint16_t line, const Bytes& payload);

}  // namespace rdd6test
