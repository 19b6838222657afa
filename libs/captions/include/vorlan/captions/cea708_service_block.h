// Decoding of one CEA-708 service block (its data, without the block
// header) into calls of a CEA708Processor.
#pragma once

#include <cstdint>

#include "vorlan/captions/cea708_processor.h"

namespace vorlan::captions::cea708 {

// Decodes every code of the block in order. A code whose parameter bytes
// would run past the data is dropped and ends the walk; nothing is read
// outside [data, data + length).
void parseCEA708ServiceBlock(const uint8_t* data, int32_t length, CEA708Processor* processor);

// Decodes the one code at cursor (below end), makes at most one call and
// moves cursor past the code and its parameters, or to end when they would
// not fit. extended reads the byte at cursor as a code after EXT1.
void parseCEA708Command(const uint8_t*& cursor, const uint8_t* end, CEA708Processor* processor, bool extended);

}  // namespace vorlan::captions::cea708
