#pragma once
// What the decoder fuzzers share: a small sequence header chosen by the
// first input byte, then the input itself as the coded frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stream_builder.h"

namespace mpeg2fuzz {

struct FuzzFrame {
  std::vector<uint8_t> header;  // sequence header with its extension
  std::vector<uint8_t> frame;   // header followed by the input
  uint8_t mode;
};

inline FuzzFrame fuzzFrame(const uint8_t* data, size_t size) {
  FuzzFrame f;
  f.mode = size > 0 ? data[0] : 0;
  mpeg2test::StreamBuilder s;
  const int32_t width = 16 + 16 * ((f.mode >> 4) & 3);
  const int32_t height = 32 + 16 * ((f.mode >> 6) & 3) + ((f.mode & 8) ? 2 : 0);
  s.sequence(width, height, (f.mode & 4) ? 1 : 2, (f.mode & 2) != 0);
  f.header = s.bytes();
  // With the top bit of the second byte, a GOP and picture header and a
  // slice start code come first, so the input is slice data.
  size_t from = 1;
  if (size > 2 && (data[1] & 0x80)) {
    s.gop(false);
    s.picture(1 + (data[1] & 3) % 3, 1 + ((data[1] >> 2) & 3) % 3, (data[1] & 0x40) != 0);
    s.startCode(uint8_t(1 + ((data[1] >> 4) & 3)));
    from = 2;
  }
  f.frame = s.bytes();
  if (size > from) f.frame.insert(f.frame.end(), data + from, data + size);
  return f;
}

}  // namespace mpeg2fuzz
