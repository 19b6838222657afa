#pragma once
// MPEG-2 long-GOP picture analysis for MXF index entries: fed the coded
// frames of a stream in coded order, it tells each frame's temporal offset
// (once known), key-frame offset and edit-unit flags, and when a frame
// completes the temporal offset of an earlier entry. Also the GOP and
// picture header readers it uses and the bit-rate value of a frame's
// sequence header.
#include <cstdint>

#include "vorlan/bitstream/bit_reader.h"
#include "vorlan/bitstream/mpeg2_sequence.h"

namespace vorlan::bitstream {

struct Mpeg2IndexState {
  uint8_t gopHeaderSeen = 0;
  int64_t position = 0;
  int8_t temporalOffset = 127;
  int8_t keyFrameOffset = 0;
  uint8_t flags = 0;
  uint8_t bPredictionFlags = 0;
  uint8_t fixupPending = 0;
  int8_t fixupValue = 127;
  uint8_t temporalOffsetKnown = 0;
  uint8_t closedGop = 0;
  int32_t pictureType = -1;
  int64_t lastIPosition = 0;
  int64_t previousIPosition = 0;
  int64_t lastITemporalReference = 0;
  int32_t temporalReference = 0;
  int64_t gopStartPosition = 0;
  uint8_t currentGopClosed = 1;
  int8_t displayToCoded[256];
};

struct Mpeg2GopHeader {
  int32_t hours = 0, minutes = 0, seconds = 0, pictures = 0;
  int32_t dropFrame = 0, closedGop = 0, brokenLink = 0, valid = 0;
};

struct Mpeg2PictureHeader {
  int32_t vbvDelay = 0, temporalReference = 0, pictureCodingType = 0;
  int32_t fullPelForwardVector = 0, forwardFCode = 0, fullPelBackwardVector = 0, backwardFCode = 0;
  int32_t extraInformationCount = 0;
};

void mpeg2InitIndexState(Mpeg2IndexState* state, int64_t startPosition);
// One coded frame (a frame-wrapped picture element); the first picture of
// the frame is analysed.
void mpeg2AnalyzePicture(Mpeg2IndexState* state, const uint8_t* data, uint32_t length);
uint8_t mpeg2IndexFlags(const Mpeg2IndexState* state);
// displayForm: the analysed picture's display position minus its coded one.
int32_t mpeg2TemporalOffset(const Mpeg2IndexState* state, bool displayForm);

// The reader stands after the header's start code.
void mpeg2ParseGopHeader(BitReader* reader, Mpeg2GopHeader* gop, Mpeg2SequenceHeader* sequence);
void mpeg2ParsePictureHeader(BitReader* reader, Mpeg2PictureHeader* picture, Mpeg2SequenceHeader* sequence);

// The 18-bit bit_rate_value of a frame's first sequence header (among its
// first 16 start codes), or 0; and the same field overwritten in place.
uint32_t mpeg2ReadBitRateValue(const uint8_t* data, uint32_t length);
void mpeg2WriteBitRateValue(uint8_t* data, uint32_t length, uint32_t value);

// Which field a frame's first picture shows first, from its picture coding
// extension: a frame picture's top_field_first, or the field a field
// picture holds. Unknown for progressive frames and for MPEG-1 pictures.
enum class Mpeg2FieldOrder { kUnknown = 0, kTopFirst = 1, kBottomFirst = 2 };
Mpeg2FieldOrder mpeg2FirstFieldOrder(const uint8_t* data, uint32_t length);

}  // namespace vorlan::bitstream
