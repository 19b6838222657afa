#include "vorlan/bitstream/mpeg2_picture_analysis.h"

#include <cstring>

namespace vorlan::bitstream {

namespace {

constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kGopCode = 0x000001B8;
constexpr uint32_t kPictureCode = 0x00000100;
constexpr int kMaxStartCodes = 128;
constexpr int kMaxBitRateStartCodes = 16;

int8_t low8(int64_t v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }

// The byte at which the first sequence header start code of the frame
// begins (among its first 16 start codes), or -1.
int64_t firstSequenceHeader(const uint8_t* data, uint32_t length, BitReader& reader) {
  bitReaderInit(&reader, data, length);
  for (int i = 0; i < kMaxBitRateStartCodes; ++i) {
    bitReaderNextStartCode(&reader);
    if (bitReaderAtEnd(&reader)) return -1;
    // After the start code is read the position lies 8 bytes past its first byte.
    const uint32_t code = bitReaderReadStartCode(&reader);
    if (code == kSequenceHeaderCode) return int64_t(reader.position) - 8;
  }
  return -1;
}

}  // namespace

void mpeg2InitIndexState(Mpeg2IndexState* s, int64_t startPosition) {
  *s = Mpeg2IndexState{};
  s->position = startPosition;
  std::memset(s->displayToCoded, 127, sizeof s->displayToCoded);
}

void mpeg2ParseGopHeader(BitReader* r, Mpeg2GopHeader* gop, Mpeg2SequenceHeader* sequence) {
  gop->dropFrame = int32_t(bitReaderGetBits(r, 1));
  gop->hours = int32_t(bitReaderGetBits(r, 5));
  gop->minutes = int32_t(bitReaderGetBits(r, 6));
  bitReaderSkipBits(r, 1);
  gop->seconds = int32_t(bitReaderGetBits(r, 6));
  gop->pictures = int32_t(bitReaderGetBits(r, 6));
  gop->closedGop = int32_t(bitReaderGetBits(r, 1));
  gop->brokenLink = int32_t(bitReaderGetBits(r, 1));
  gop->valid = 1;
  mpeg2ParseExtensions(r, sequence);
}

void mpeg2ParsePictureHeader(BitReader* r, Mpeg2PictureHeader* p, Mpeg2SequenceHeader* sequence) {
  p->temporalReference = int32_t(bitReaderGetBits(r, 10));
  p->pictureCodingType = int32_t(bitReaderGetBits(r, 3));
  p->vbvDelay = int32_t(bitReaderGetBits(r, 16));
  if (p->pictureCodingType == 2 || p->pictureCodingType == 3) {
    p->fullPelForwardVector = int32_t(bitReaderGetBits(r, 1));
    p->forwardFCode = int32_t(bitReaderGetBits(r, 3));
  }
  if (p->pictureCodingType == 3) {
    p->fullPelBackwardVector = int32_t(bitReaderGetBits(r, 1));
    p->backwardFCode = int32_t(bitReaderGetBits(r, 3));
  }
  // Extra information bytes; a damaged header cannot run past the frame.
  while (bitReaderGetBits(r, 1) == 1 && !bitReaderAtEnd(r)) {
    bitReaderSkipBits(r, 8);
    ++p->extraInformationCount;
  }
  mpeg2ParseExtensions(r, sequence);
}

void mpeg2AnalyzePicture(Mpeg2IndexState* s, const uint8_t* data, uint32_t length) {
  BitReader reader;
  bitReaderInit(&reader, data, length);
  Mpeg2SequenceHeader sequence;
  Mpeg2GopHeader gop;
  Mpeg2PictureHeader picture;
  s->gopHeaderSeen = 0;
  bool sequenceHeaderMet = false;
  bool pictureMet = false;
  for (int i = 0; i < kMaxStartCodes && !bitReaderAtEnd(&reader) && !pictureMet; ++i) {
    bitReaderNextStartCode(&reader);
    if (bitReaderAtEnd(&reader)) break;
    const uint32_t code = bitReaderReadStartCode(&reader);
    if (code == kSequenceHeaderCode) {
      mpeg2ParseSequenceHeader(&reader, &sequence);
      sequenceHeaderMet = true;
    } else if (code == kGopCode) {
      s->gopHeaderSeen = 1;
      mpeg2ParseGopHeader(&reader, &gop, &sequence);
      std::memset(s->displayToCoded, 127, sizeof s->displayToCoded);
    } else if (code == kPictureCode) {
      mpeg2ParsePictureHeader(&reader, &picture, &sequence);
      pictureMet = true;
    }
  }
  if (!pictureMet) return;

  s->pictureType = picture.pictureCodingType;
  if (s->gopHeaderSeen) {
    s->closedGop = gop.closedGop != 0;
    s->currentGopClosed = uint8_t(gop.closedGop);
  }
  if (s->pictureType == 1)
    s->keyFrameOffset = 0;
  else if (s->currentGopClosed || s->lastIPosition + s->lastITemporalReference < s->position)
    s->keyFrameOffset = low8(s->lastIPosition - s->position);
  else
    s->keyFrameOffset = low8(s->previousIPosition - s->position);
  if (s->gopHeaderSeen) s->gopStartPosition = s->position;

  // Temporal references of 256 or more fold into the table (a GOP that long
  // wraps its coded index as well).
  const int d = int((s->position - s->gopStartPosition) & 0xFF);
  const int tr = picture.temporalReference & 0xFF;
  s->temporalReference = picture.temporalReference;
  s->displayToCoded[tr] = low8(d - tr);
  if (s->displayToCoded[d] != 127) {
    s->temporalOffset = s->displayToCoded[d];
    s->temporalOffsetKnown = 1;
  } else {
    s->temporalOffset = 0;
    s->temporalOffsetKnown = 0;
  }
  s->fixupPending = tr < d ? 1 : 0;
  if (s->fixupPending) s->fixupValue = s->displayToCoded[tr];

  uint8_t flags = sequenceHeaderMet ? 0x40 : 0x00;
  if (s->pictureType == 1) {
    if (sequenceHeaderMet && s->gopHeaderSeen && s->currentGopClosed) flags |= 0x80;
  } else if (s->pictureType == 2) {
    flags |= 0x22;
  } else {
    flags = uint8_t((flags | 0x13) + s->bPredictionFlags);
  }
  s->flags = flags;
  if (flags == 0xC0)
    s->bPredictionFlags = 0;
  else if (flags == 0x40 || flags == 0x22)
    s->bPredictionFlags = 0x20;

  if (s->pictureType == 1) {
    s->previousIPosition = s->lastIPosition;
    s->lastIPosition = s->position;
    s->lastITemporalReference = picture.temporalReference;
  }
  s->position += 1;
}

uint8_t mpeg2IndexFlags(const Mpeg2IndexState* s) { return s->flags; }

int32_t mpeg2TemporalOffset(const Mpeg2IndexState* s, bool displayForm) {
  if (!displayForm) return s->temporalOffset;
  return int32_t(s->lastIPosition + s->temporalReference - s->position + 1);
}

uint32_t mpeg2ReadBitRateValue(const uint8_t* data, uint32_t length) {
  BitReader reader;
  if (firstSequenceHeader(data, length, reader) < 0) return 0;
  Mpeg2SequenceHeader sequence;
  // firstSequenceHeader left the reader after the start code.
  mpeg2ParseSequenceHeader(&reader, &sequence);
  return uint32_t(sequence.bit_rate_value);
}

void mpeg2WriteBitRateValue(uint8_t* data, uint32_t length, uint32_t value) {
  BitReader reader;
  const int64_t s = firstSequenceHeader(data, length, reader);
  if (s < 0 || uint64_t(s) + 11 > length) return;
  data[s + 8] = uint8_t(value >> 10);
  data[s + 9] = uint8_t((value >> 2) & 0xFF);
  data[s + 10] = uint8_t(((value & 3) << 6) | (data[s + 10] & 0x3F));
}

Mpeg2FieldOrder mpeg2FirstFieldOrder(const uint8_t* data, uint32_t length) {
  if (data == nullptr) return Mpeg2FieldOrder::kUnknown;
  BitReader reader;
  bitReaderInit(&reader, data, length);
  for (int i = 0; i < kMaxStartCodes && !bitReaderAtEnd(&reader); ++i) {
    bitReaderNextStartCode(&reader);
    if (bitReaderAtEnd(&reader)) break;
    if (bitReaderReadStartCode(&reader) != kPictureCode) continue;
    Mpeg2SequenceHeader headers;
    Mpeg2PictureHeader picture;
    mpeg2ParsePictureHeader(&reader, &picture, &headers);
    if (!headers.pictureCodingExtensionPresent) return Mpeg2FieldOrder::kUnknown;
    if (headers.picture_structure == 1) return Mpeg2FieldOrder::kTopFirst;
    if (headers.picture_structure == 2) return Mpeg2FieldOrder::kBottomFirst;
    if (headers.progressive_frame) return Mpeg2FieldOrder::kUnknown;
    return headers.top_field_first ? Mpeg2FieldOrder::kTopFirst : Mpeg2FieldOrder::kBottomFirst;
  }
  return Mpeg2FieldOrder::kUnknown;
}

}  // namespace vorlan::bitstream
