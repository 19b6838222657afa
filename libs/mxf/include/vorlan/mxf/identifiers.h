#pragma once
// Generators of the identifiers and times that new header metadata needs.
#include "vorlan/mxf/types.h"

namespace vorlan::mxf {

// A basic SMPTE 330M UMID whose material number is a random UUID.
Umid newBasicUmid();
// The UTC time now; quarter-milliseconds from the milliseconds.
Timestamp utcTimestamp();

}  // namespace vorlan::mxf
