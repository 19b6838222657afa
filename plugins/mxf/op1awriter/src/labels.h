#pragma once
// The engine's colour and channel codes as SMPTE labels; the all-zero label
// for a value the tables do not list (nothing is written then).
#include <cstdint>

#include "vorlan/mxf/ul.h"

namespace vorlan::op1a {

mxf::UL colourPrimariesUL(int32_t value);
mxf::UL transferCharacteristicUL(int32_t value);
mxf::UL codingEquationsUL(int32_t value);
mxf::UL channelLabelUL(int32_t code);

bool isZero(const mxf::UL& label);

}  // namespace vorlan::op1a
