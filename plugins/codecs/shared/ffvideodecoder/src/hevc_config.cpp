/*
 * Cuts an hvcC record back to the NAL units that arrived whole, and finds the first picture NAL
 * unit of a coded picture. The width hevcLengthSize reads from a configuration is what
 * firstHevcPictureNalType takes to walk size fields, with 0 choosing its start-code scan. The
 * functions share no state and only read the caller's bytes.
 */
#include "hevc_config.h"

namespace trv::codecs {
namespace {

constexpr size_t kArrayCountAt = 22;  // after the fixed fields
constexpr size_t kLengthSizeAt = 21;
constexpr int kFirstNonPictureNal = 32;

int pictureNalType(const uint8_t* nal, size_t size) {
  if (size < 2) return -1;
  // The type is the six bits below the top one: a first byte of 0x26 gives 19, a picture, while
  // 0x40 gives 32 and so -1.
  const int type = (nal[0] >> 1) & 0x3F;
  return type < kFirstNonPictureNal ? type : -1;
}

}  // namespace

std::vector<uint8_t> wholeHevcConfig(const uint8_t* data, size_t size) {
  if (size <= kArrayCountAt) return {};
  std::vector<uint8_t> out(data, data + kArrayCountAt + 1);
  size_t at = kArrayCountAt + 1;
  uint8_t arrays = 0;
  for (unsigned a = 0; a < data[kArrayCountAt] && at + 3 <= size; ++a) {
    const size_t head = out.size();
    out.insert(out.end(), data + at, data + at + 3);
    const unsigned count = (data[at + 1] << 8) | data[at + 2];
    at += 3;
    unsigned kept = 0;
    for (; kept < count && at + 2 <= size; ++kept) {
      const size_t length = (size_t(data[at]) << 8) | data[at + 1];
      if (at + 2 + length > size) break;
      out.insert(out.end(), data + at, data + at + 2 + length);
      at += 2 + length;
    }
    if (kept == 0) {
      out.resize(head);
      break;
    }
    // The count is written back big-endian over the copied head: 3 units declared but 2 whole
    // leaves the bytes 0, 2.
    out[head + 1] = uint8_t(kept >> 8);
    out[head + 2] = uint8_t(kept);
    ++arrays;
    if (kept < count) break;
  }
  out[kArrayCountAt] = arrays;
  return out;
}

int hevcLengthSize(const uint8_t* config, size_t size) {
  // FFmpeg takes a configuration for an hvcC unless it opens with a start code.
  if (size <= 3 || (config[0] == 0 && config[1] == 0 && config[2] <= 1)) return 0;
  return size > kLengthSizeAt ? (config[kLengthSizeAt] & 3) + 1 : 4;
}

int firstHevcPictureNalType(const uint8_t* data, size_t size, int lengthSize) {
  if (lengthSize > 0) {
    for (size_t at = 0; at + size_t(lengthSize) <= size;) {
      size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = length << 8 | data[at + size_t(i)];
      at += size_t(lengthSize);
      // Subtracting keeps the test from overflowing, as the loop condition has already put at
      // within size.
      if (length > size - at) return -1;
      if (const int type = pictureNalType(data + at, length); type >= 0) return type;
      at += length;
    }
    return -1;
  }
  for (size_t at = 0; at + 3 <= size; ++at) {
    if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1) continue;
    if (const int type = pictureNalType(data + at + 3, size - at - 3); type >= 0) return type;
    // With the loop's own step this passes the whole three-byte start code.
    at += 2;
  }
  return -1;
}

}  // namespace trv::codecs
