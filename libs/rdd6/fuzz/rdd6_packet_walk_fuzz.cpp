// The ancillary packet walk and the parse of what it finds, as the decoder
// runs them over a sample's data buffer.
#include <cstddef>
#include <cstdint>

#include "vorlan/rdd6/anc_packets.h"
#include "vorlan/rdd6/rdd6_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<vorlan::rdd6::PacketRef> packets;
  vorlan::rdd6::findMetadataPackets(data, static_cast<int32_t>(size), packets);
  for (const auto& p : packets) {
    if (p.offset < 0 || p.length < 0 || static_cast<size_t>(p.offset) + static_cast<size_t>(p.length) > size) __builtin_trap();
  }
  if (packets.size() >= 2) {
    vorlan::rdd6::Frame frame;
    vorlan::rdd6::parseFrame(frame, data + packets[0].offset, static_cast<size_t>(packets[0].length),
                             data + packets[1].offset, static_cast<size_t>(packets[1].length), nullptr);
  }
  return 0;
}
