#pragma once
// Operational-pattern labels: the generalised patterns (OP1a … OP3c) and
// OP-Atom.
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

// 06.0e.2b.34.04.01.01.01.0d.01.02.01.01.01.09.00 (OP1a, internal essence,
// stream file, multi-track).
extern const UL kOp1aLabel;
// 06.0e.2b.34.04.01.01.02.0d.01.02.01.10.00.00.00 (OP-Atom).
extern const UL kOpAtomLabel;

// A generalised pattern with item and package complexity 1 (OP1a), whatever
// the register version and the qualifier byte.
bool isOp1a(const UL& label);

// OP-Atom, whatever the register version and the qualifier byte.
bool isOpAtom(const UL& label);

}  // namespace vorlan::mxf
