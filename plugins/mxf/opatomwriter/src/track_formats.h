#pragma once
// What the track kinds differ in: essence element key, essence container
// label, the descriptor's values and the form of the index.
#include <cstdint>

#include "track_params.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::opatom {

enum class IndexForm { ConstantSize, OneEntryPerFrame, EachEntryTwice };

struct TrackFormat {
  mxf::UL elementKey;
  mxf::UL containerLabel;  // partition packs and the Preface
  IndexForm index = IndexForm::ConstantSize;
  bool picture = true;
};

TrackFormat trackFormat(const TrackParams& params);

// The descriptor set of the track's file package with the values known at
// open (CDCIDescriptor for pictures, WAVEPCMDescriptor for sound).
mxf::MetadataSet& createDescriptor(mxf::HeaderMetadata& header, const TrackParams& params);
// The values known once the essence is written.
void completeDescriptor(mxf::MetadataSet& descriptor, const TrackParams& params, const TrackProgress& progress);

// The index entry a picture track keeps for a frame (index forms with
// entries), from the picture's offsets and flags.
struct FrameIndexEntry {
  int8_t temporalOffset = 0, keyFrameOffset = 0;
  uint8_t flags = 0x80;
};
FrameIndexEntry indexEntryFor(const TrackParams& params, int32_t temporalOffset, int32_t keyFrameOffset, uint8_t flags);

}  // namespace vorlan::opatom
