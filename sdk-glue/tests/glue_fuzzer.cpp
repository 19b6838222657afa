#include <cstddef>
#include <cstdint>
#include <vector>

#include "trv/glue/audio.h"
#include "trv/glue/captions.h"
#include "trv/glue/prores_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so reads past the input are caught.
  std::vector<uint8_t> bytes(data, data + size);
  int32_t offset = 0, payload = 0, line = 0;
  if (trv::findCaptionAncPacket(bytes.data(), static_cast<int32_t>(bytes.size()), &offset,
                                &payload, &line) == 1) {
    volatile uint8_t sum = 0;
    for (int32_t i = 0; i < payload; ++i) sum = static_cast<uint8_t>(sum + bytes[offset + i]);
    int32_t first = 0, count = 0;
    if (trv::findCdpCcData(bytes.data() + offset, payload, &first, &count)) {
      for (int32_t k = 0; k < count * trv::kCcTripletSize; ++k) sum = static_cast<uint8_t>(sum + bytes[offset + first + k]);
    }
  }
  trv::ProResFrameHeader header;
  trv::parseProResFrameHeader(bytes.data(), static_cast<uint32_t>(bytes.size()), &header);
  if (!bytes.empty()) {
    trv::swapAudioSampleBytes(bytes.data(), static_cast<uint32_t>(bytes.size()),
                              bytes[0] & 1 ? 2 : 3);
  }
  return 0;
}
