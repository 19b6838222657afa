#pragma once
// A DPP record handed to the engine's DPP editor, value by value.
#include <cstdint>

#include "trv/dpp.h"
#include "vorlan/dpp/dpp_metadata.h"

namespace vorlan::dpp {

// The values of the record that its sidecar gives, where the record's 0
// would stand for none as well: the line-up and ident clock positions, the
// total programme duration and the completion date.
struct GivenValues {
  bool lineUpStart = true, identClockStart = true, totalProgrammeDuration = true, completionDate = true;
};

// Every value of the record that its sidecar carries, in the editor's fixed
// order, then the record's segments. The completion time of day is left as
// the file has it (the sidecar holds only the date), so is a value the
// sidecar does not give, and so are a picture ratio the sidecar does not
// give in a form the reader knows and the part total when no part gives one
// (the editor then counts the parts it writes); the textless value is set
// only when the record says it is present.
void applyRecord(TRVDPPInfoEditor& editor, const DppMetadata& m, const GivenValues& given);

// A given line-up or ident clock position lies before the target's first
// frame: the file counts them from that frame and has no place for it.
bool positionBeforeStart(const DppMetadata& m, const GivenValues& given, int64_t firstFrame);

// The record's segments are numbered 1 to their count.
bool partsNumberedInOrder(const DppMetadata& m);

}  // namespace vorlan::dpp
