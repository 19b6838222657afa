// The CEA-608 pairs of one frame's caption packet, handed to the pair
// decoders of their fields.
#pragma once

#include <cstdint>

#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/captions/dtvcc_packets.h"

namespace vorlan::captions::cea608 {

// Walks a CDP (bounded by size) to its cc_data and passes every triplet with
// cc_valid set and cc_type 0 or 1 to the decoder of field 1 or 2 (either may
// be null), in triplet order. A field-2 miscellaneous control code (first
// byte 0x15 or 0x1D, second 0x20-0x2F) reaches its decoder in the field-1
// form 0x14 or 0x1C. False for a packet without a cc_data section.
bool decodeCdpPairs(const uint8_t* cdp, int32_t size, CEA608PairDecoder* field1, CEA608PairDecoder* field2);
// The same walk, which also hands the DTVCC triplets to dtvcc (may be
// null): a frame's whole caption packet decoded in one pass.
bool decodeCaptionPacket(const uint8_t* cdp, int32_t size, CEA608PairDecoder* field1, CEA608PairDecoder* field2,
                         cea708::DtvccPacketAssembler* dtvcc);

}  // namespace vorlan::captions::cea608
