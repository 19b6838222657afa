#pragma once
// SMPTE ST 436 ancillary data elements.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlan::mxf {

// A SMPTE 436M ANC element from the engine's packet list (DID, SDID, 16-bit
// line, data count and the data bytes, per packet); packets that run past
// the input are not taken, nor those past the 65 535th (the element's
// count is 16 bits). No input gives an element of no packets.
std::vector<uint8_t> ancElementFromPackets(const uint8_t* data, size_t size);

}  // namespace vorlan::mxf
