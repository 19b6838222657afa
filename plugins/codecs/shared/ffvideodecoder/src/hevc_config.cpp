#include "hevc_config.h"

namespace trv::codecs {
namespace {

constexpr size_t kArrayCountAt = 22;  // after the fixed fields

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
    out[head + 1] = uint8_t(kept >> 8);
    out[head + 2] = uint8_t(kept);
    ++arrays;
    if (kept < count) break;
  }
  out[kArrayCountAt] = arrays;
  return out;
}

}  // namespace trv::codecs
