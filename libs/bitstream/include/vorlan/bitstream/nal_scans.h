#pragma once
// Scans of H.264 byte streams (Annex B: NAL units behind 00 00 01 start
// codes) that need no decoding: the IDR test, the count of slice units, and
// an AVC decoder configuration record turned into start-code form.
#include <cstdint>
#include <vector>

#include "vorlan/bitstream/bit_reader.h"

namespace vorlan::bitstream {

// Moves to the next start code: stays when the byte-aligned window holds
// 00 00 01 and a header byte, else searches the raw bytes from three before
// the position; none left puts the reader at its end.
void nalReaderNextStartCode(NalBitReader* reader);
// The whole window (start code and NAL header byte when aligned); the
// window is then refilled past it.
uint32_t nalReaderReadStartCode(NalBitReader* reader);

// Whether a NAL unit of type 5 (an IDR slice) is in the data.
bool containsIdrSlice(const uint8_t* data, uint32_t length);
// The NAL units of types 1 to 5 (coded slices and slice data partitions).
int32_t countSliceUnits(const uint8_t* data, uint32_t length);
// Appends each sequence and picture parameter set of an avcC record behind
// 00 00 00 01; true when more than 4 bytes were appended.
bool avccToAnnexB(const uint8_t* record, uint32_t length, std::vector<uint8_t>& out);

}  // namespace vorlan::bitstream
