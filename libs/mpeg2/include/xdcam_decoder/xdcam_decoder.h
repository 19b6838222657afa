#pragma once
// MPEG-2 video decoding, one coded frame per call, into planar 8-bit Y, Cb
// and Cr buffers the decoder owns, and packing of the decoded pictures into
// 8-bit 4:2:2 "2vuy" (UYVY) rows. Long-GOP streams go through
// mpeg2DecodeFrame (display order, optional slice-parallel decoding through
// a callback); intra-only streams through the intra variant.
#include <atomic>
#include <cstdint>

#include "vorlan/bitstream/bit_reader.h"
#include "vorlan/bitstream/mpeg2_picture_analysis.h"
#include "vorlan/bitstream/mpeg2_sequence.h"

namespace xdcam_decoder {

using vorlan::bitstream::BitReader;
using vorlan::bitstream::Mpeg2GopHeader;
using vorlan::bitstream::Mpeg2PictureHeader;
using vorlan::bitstream::Mpeg2SequenceHeader;

constexpr int32_t kMaxSlices = 175;

struct CodeEntry {
  uint8_t run;
  uint8_t level;
  uint8_t length;
};

struct SliceEntry {
  uint32_t offset;  // of the slice's 00 00 01 prefix in the coded frame
  uint32_t length;
  // The first macroblock address of the next slice (past the last one, the
  // picture's count): the ranges write none from there on, so that no two
  // of them write the same macroblock.
  int64_t end;
};

// The caller's buffer for the output pictures and, while the slice ranges
// of a picture pack the output into it row by row, what they need for it.
struct RowPacking {
  uint8_t* destination = nullptr;  // as for mpeg2OutputUYVY; null: no target
  int32_t rowBytes = 0;
  uint8_t* planes[3] = {};  // the picture the ranges pack; null while they do not
  std::atomic<int32_t> slicesPacked{0};
  std::atomic<bool> strayed{false};  // a slice wrote outside its own macroblock row
  bool done = false;                 // the output planes of the last frame call are in the target
};

struct XDCAMDecoder;
using SliceCallback = void (*)(void* owner, XDCAMDecoder* decoder);

struct XDCAMDecoder {
  // Bit reader, sequence header (with the picture coding extension fields),
  // geometry and the three buffer sets.
  vorlan::bitstream::Mpeg2DecodeContext context;
  Mpeg2GopHeader gop;
  Mpeg2PictureHeader picture;
  int32_t outputState = 0;  // 1 nothing held, 2 first I held, 0 running
  int32_t lastOutputType = 0;
  int32_t streamStarted = 0;
  int32_t secondFieldPending = 0;
  // Set by mpeg2InitDecoder: the geometry later sequence headers must keep.
  int32_t horizontalSize = 0;
  int32_t verticalSize = 0;
  int32_t chromaFormat = 0;
  int32_t progressiveSequence = 0;
  int32_t bufferSets = 0;
  // Buffer set n (1 to 3) is sets[n - 1]; the pointers are swapped, never the planes.
  uint8_t* sets[3][3] = {};
  uint8_t* destination[3] = {};
  uint8_t* output[3] = {};
  const CodeEntry* codeTable = nullptr;
  SliceEntry slices[kMaxSlices] = {};
  int32_t sliceCount = 0;
  // A slice of the picture the ranges decode ran on into the next one's
  // macroblocks: the picture is decoded again serially.
  std::atomic<bool> sliceStopped{false};
  void* owner = nullptr;
  SliceCallback callback = nullptr;
  RowPacking packing;
};

// Clears the whole decoder, then stores owner and callback. Before mpeg2InitDecoder.
void mpeg2SetSliceCallback(XDCAMDecoder* decoder, void* owner, SliceCallback callback);
// True when the frame holds a sequence header of a supported stream (4:2:0 or
// 4:2:2 MPEG-2, sizes 1 to 4095): geometry, three zero-filled buffer sets,
// output state 1.
bool mpeg2InitDecoder(XDCAMDecoder* decoder, const uint8_t* data, uint32_t length);
// data null = flush. 0 a picture is in the output planes (or nothing was to
// be done), 1 need more data, -1 failure.
int32_t mpeg2DecodeFrame(XDCAMDecoder* decoder, const uint8_t* data, uint32_t length, bool skipB);
// Slices [first, end) of the slice table; called by the slice callback on any thread.
void mpeg2DecodeSliceRange(XDCAMDecoder* decoder, int32_t first, int32_t end);
// Range `index` of `ranges` over `count` slice table entries:
// q = count / ranges entries each, the last range also taking the remainder.
void mpeg2RangeBounds(int32_t count, int32_t ranges, int32_t index, int32_t* first, int32_t* end);

constexpr int32_t kMaxSharedRanges = 16;

// The slice ranges of one picture for workers that help each other: each
// range is decoded from its front by its own worker, and a worker through
// with its range takes the slices still waiting in the others from their
// backs, so ranges of unequal cost end together. Every slice is decoded once,
// by whichever worker claims it; the picture is the same as serially.
struct SharedSliceRanges {
  // Each span on a cache line of its own: a worker claims from its own span
  // without taking the line from the others.
  struct alignas(64) Span {
    std::atomic<uint64_t> at{0};  // next slice << 32 | end
  };
  Span spans[kMaxSharedRanges];
  int32_t count = 0;
};
// Sets `count` (1 to 16) ranges over the current picture's slice table, as
// mpeg2RangeBounds cuts it; from the slice callback, before the workers start.
void mpeg2ShareSlices(const XDCAMDecoder* decoder, SharedSliceRanges* ranges, int32_t count);
// Range `index`, then what is left of the others; on any thread, alongside the other ranges.
void mpeg2DecodeSharedRange(XDCAMDecoder* decoder, SharedSliceRanges* ranges, int32_t index);

// Packs the output planes: vertical_size rows, rowBytes apart. Nothing is
// left to do when the slice ranges already packed them into this target.
void mpeg2OutputUYVY(const XDCAMDecoder* decoder, uint8_t* destination, int32_t rowBytes);
// The buffer (as for mpeg2OutputUYVY; null: none) that the output picture of
// the following mpeg2DecodeFrame calls is to go to. With a slice callback and
// a frame picture of one slice per macroblock row, the workers pack the
// output's rows of each slice as they decode it: a B picture's row while it
// is still in their cache, a released reference's row beside the slice
// that predicts from it. No serial packing is then left.
void mpeg2SetOutputTarget(XDCAMDecoder* decoder, uint8_t* destination, int32_t rowBytes);
// True when the last mpeg2DecodeFrame left its output picture packed in the target.
inline bool mpeg2OutputInTarget(const XDCAMDecoder* decoder) { return decoder->packing.done; }
void mpeg2ResetDecoder(XDCAMDecoder* decoder);

// Intra variant: two buffer sets, no callback.
bool mpeg2OpenIntraDecoder(XDCAMDecoder* decoder, const uint8_t* data, uint32_t length);
// 0 an I picture was decoded, -1 failure or another picture type.
int32_t mpeg2DecodeIntraFrame(XDCAMDecoder* decoder, const uint8_t* data, uint32_t length);
// Packs the picture just decoded (4:2:2 only): with rows below vertical_size
// the top lines are skipped; with fieldOrder false every pair of lines is swapped.
void mpeg2OutputFieldsUYVY(const XDCAMDecoder* decoder, uint8_t* destination, int32_t rows, int32_t rowBytes,
                           bool fieldOrder);

// True once a picture has been placed in the output planes.
inline bool mpeg2HasOutput(const XDCAMDecoder* decoder) { return decoder->output[0] != nullptr; }

}  // namespace xdcam_decoder
