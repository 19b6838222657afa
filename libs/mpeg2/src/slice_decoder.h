#pragma once
// Slice and macroblock decoding: the parameters of the picture being decoded
// (read-only, shared by every thread decoding its slices) and one slice.
#include <cstdint>

#include "slice_bits.h"
#include "vlc_tables.h"
#include "xdcam_decoder/xdcam_decoder.h"

namespace xdcam_decoder {

struct PictureParams {
  const Mpeg2Tables* tables;
  int32_t mbWidth, mbRows, mbCount;
  int32_t chroma420, blocks;
  int32_t lumaStride, chromaStride;  // between frame lines
  int32_t lumaLines, chromaLines;    // frame lines
  int32_t fieldPicture, bottomField, secondField;
  int32_t pictureType;
  int32_t fCode[2][2];
  int32_t dcShift;
  int32_t qScaleType, intraVlc, framePredFrameDct, concealment, topFieldFirst;
  int32_t sliceVerticalExtension;
  const uint8_t* scan;
  const int32_t* matrix[4];  // intra, non-intra, chroma intra, chroma non-intra
  uint16_t scannedMatrix[4][64];  // the same in scan order
  uint8_t* destination[3];   // first line of the picture (field) being decoded
  const uint8_t* forward[3];   // frame bases of the reference buffer sets
  const uint8_t* backward[3];
  const uint8_t* current[3];   // the frame of the picture being decoded
};

// Fills the parameters from the decoder's headers, geometry and planes.
void mpeg2PictureParams(const XDCAMDecoder* decoder, PictureParams* params);

enum class SliceResult {
  kNotSlice,            // not a slice start code, or its first address lies past the picture
  kBadFirstIncrement,   // the first macroblock_address_increment is invalid
  kFailed,              // a macroblock failed: the rest of the slice is abandoned
  kDone,                // the next start code (or the end of the data) was met
  kPictureEnd,          // the last macroblock of the picture was decoded
  kStopped,             // the slice went on to the limit: nothing from there on was written
};

// The reader stands on the slice's start code. lastRow (when given) receives
// the macroblock row of the last macroblock the slice wrote, -1 for none.
// No macroblock at or past the address limit is written.
SliceResult mpeg2DecodeSlice(const PictureParams& params, SliceBits& bits, int32_t* lastRow = nullptr,
                             int64_t limit = INT64_MAX);
// The address of the slice's first macroblock (the reader on its start
// code), or -1 when mpeg2DecodeSlice would decode none of it.
int64_t mpeg2SliceFirstAddress(const PictureParams& params, SliceBits& bits);

}  // namespace xdcam_decoder
