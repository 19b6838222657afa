#pragma once
// A DPP record handed to the engine's DPP editor, value by value.
#include "trv/dpp.h"
#include "vorlan/dpp/dpp_metadata.h"

namespace vorlan::dpp {

// Every value of the record that its sidecar carries, in the editor's fixed
// order, then the record's segments. The completion time of day is left as
// the file has it (the sidecar holds only the date), and the textless value
// is set only when the record says it is present.
void applyRecord(TRVDPPInfoEditor& editor, const DppMetadata& m);

// The record's segments are numbered 1 to their count.
bool partsNumberedInOrder(const DppMetadata& m);

}  // namespace vorlan::dpp
