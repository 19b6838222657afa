#include "vorlan/mxf/anc_data.h"

namespace vorlan::mxf {

std::vector<uint8_t> ancElementFromPackets(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(2, 0);
  if (data == nullptr || size == 0) return {0, 0, 0, 0};
  uint16_t count = 0;
  size_t pos = 0;
  // The element counts its packets in 16 bits: packets past the 65 535th
  // are not taken, so the count never wraps below the packets it holds.
  while (count < 0xFFFF && size >= 5 && pos < size - 4 && pos + 5 <= size) {
    const uint8_t did = data[pos], sdid = data[pos + 1];
    const uint16_t line = static_cast<uint16_t>(data[pos + 2] << 8 | data[pos + 3]);
    const uint8_t n = data[pos + 4];
    if (pos + 5 + n > size) break;
    const uint32_t samples = n + 3u;
    const uint32_t padded = (samples + 3) / 4 * 4;
    const uint8_t header[14] = {static_cast<uint8_t>(line >> 8), static_cast<uint8_t>(line),
                                static_cast<uint8_t>(line <= 41 ? 2 : 3), 4,
                                static_cast<uint8_t>(samples >> 8), static_cast<uint8_t>(samples),
                                static_cast<uint8_t>(padded >> 24), static_cast<uint8_t>(padded >> 16),
                                static_cast<uint8_t>(padded >> 8), static_cast<uint8_t>(padded), 0, 0, 0, 1};
    out.insert(out.end(), header, header + 14);
    out.push_back(did);
    out.push_back(sdid);
    out.push_back(n);
    out.insert(out.end(), data + pos + 5, data + pos + 5 + n);
    out.resize(out.size() + (padded - samples), 0);
    ++count;
    pos += 5 + n;
  }
  out[0] = static_cast<uint8_t>(count >> 8);
  out[1] = static_cast<uint8_t>(count);
  if (count == 0) out.resize(4, 0);
  return out;
}

}  // namespace vorlan::mxf
