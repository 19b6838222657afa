#pragma once
// A DPP record handed to the engine's DPP editor, value by value.
#include <cstdint>

#include "trv/dpp.h"
#include "vorlan/dpp/dpp_metadata.h"

namespace vorlan::dpp {

// The line-up and ident clock positions a sidecar gives.
struct GivenPositions {
  bool lineUpStart = true, identClockStart = true;
};

// Every value of the record that its sidecar carries, in the editor's fixed
// order, then the record's segments. The completion time of day is left as
// the file has it (the sidecar holds only the date), so is a position the
// sidecar does not give, and the textless value is set only when the record
// says it is present.
void applyRecord(TRVDPPInfoEditor& editor, const DppMetadata& m, const GivenPositions& given);

// A given line-up or ident clock position lies before the target's first
// frame: the file counts them from that frame and has no place for it.
bool positionBeforeStart(const DppMetadata& m, const GivenPositions& given, int64_t firstFrame);

// The record's segments are numbered 1 to their count.
bool partsNumberedInOrder(const DppMetadata& m);

}  // namespace vorlan::dpp
