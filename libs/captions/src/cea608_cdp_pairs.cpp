#include "vorlan/captions/cea608_cdp_pairs.h"

#include "trv/glue/captions.h"

namespace vorlan::captions::cea608 {

bool decodeCdpPairs(const uint8_t* cdp, int32_t size, CEA608PairDecoder* field1, CEA608PairDecoder* field2) {
  return decodeCaptionPacket(cdp, size, field1, field2, nullptr);
}

bool decodeCaptionPacket(const uint8_t* cdp, int32_t size, CEA608PairDecoder* field1, CEA608PairDecoder* field2,
                         cea708::DtvccPacketAssembler* dtvcc) {
  int32_t first = 0, count = 0;
  if (!trv::findCdpCcData(cdp, size, &first, &count)) return false;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* triplet = cdp + first + i * trv::kCcTripletSize;
    if (trv::ccValid(triplet) == 0) continue;
    const int32_t type = trv::ccType(triplet);
    uint8_t a = triplet[1];
    const uint8_t b = triplet[2];
    if (type == 0) {
      if (field1 != nullptr) field1->decode(a, b);
    } else if (type >= 2) {
      if (dtvcc != nullptr) dtvcc->addTriplet(triplet);
    } else if (field2 != nullptr) {
      const uint8_t c = a & 0x7F, d = b & 0x7F;
      // The decoder strips parity, so the 7-bit field-1 form is enough.
      if ((c == 0x15 || c == 0x1D) && d >= 0x20 && d <= 0x2F) a = static_cast<uint8_t>(c - 1);
      field2->decode(a, b);
    }
  }
  return true;
}

}  // namespace vorlan::captions::cea608
