// Frame-level decoding: the walk over a coded frame's headers, the reference
// buffer sets and display order, serial and ranged slice decoding, and the
// intra variant.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "row_packing.h"
#include "slice_decoder.h"
#include "xdcam_decoder/xdcam_decoder.h"

namespace xdcam_decoder {

namespace {

namespace bs = vorlan::bitstream;

constexpr uint32_t kPictureStartCode = 0x00000100;
constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr uint32_t kGopStartCode = 0x000001B8;
constexpr int32_t kMaxStartCodesWalked = 128;
constexpr int32_t kMaxSize = 4095;

bool isSliceCode(uint32_t code) { return code >= 0x101 && code <= 0x1AF; }

// The offset of the next 00 00 01 prefix at or after `from` (or length),
// with the byte after it inside the data. Sixteen positions are tested at a
// time while all of them have that byte; the tail goes one at a time. A
// group with no two zero bytes in a row, and none at its end, holds no
// prefix and is passed over on its zero bytes alone.
uint32_t nextStartCode(const uint8_t* data, uint32_t length, uint32_t from) {
  uint32_t i = from;
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
  for (; uint64_t(i) + 18 < length; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(a, zero)));
    if ((zeros & (zeros >> 1)) == 0 && (zeros & 0x8000) == 0) continue;
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 2));
    const int hits = _mm_movemask_epi8(
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, zero), _mm_cmpeq_epi8(b, zero)), _mm_cmpeq_epi8(c, one)));
    if (hits != 0) return i + uint32_t(__builtin_ctz(uint32_t(hits)));
  }
  for (; i + 3 < length; ++i) {
    if (data[i + 2] > 1) {
      i += 2;
      continue;
    }
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return length;
}

uint32_t startCodeAt(const uint8_t* data, uint32_t length, uint32_t at) {
  if (at + 4 > length) return 0;
  return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
}

// The byte offset of the reader's next unread byte-aligned bit.
uint32_t readerByte(const BitReader& r) { return r.position - uint32_t(r.bitCount / 8); }

void moveReader(BitReader* r, uint32_t at) {
  r->position = at < r->length ? at : r->length;
  bs::bitReaderReload(r);
}

// The stream as set up at initialisation: what a later sequence header may not change.
bool sameGeometry(const XDCAMDecoder* d, const Mpeg2SequenceHeader& h) {
  return h.horizontal_size == d->horizontalSize && h.vertical_size == d->verticalSize &&
         h.chroma_format == d->chromaFormat && h.progressive_sequence == d->progressiveSequence;
}

bool supported(const Mpeg2SequenceHeader& h) {
  return h.horizontal_size > 0 && h.vertical_size > 0 && h.horizontal_size <= kMaxSize &&
         h.vertical_size <= kMaxSize && (h.chroma_format == 1 || h.chroma_format == 2) &&
         h.horizontal_size_extension == 0 && h.vertical_size_extension == 0;
}

enum class Walk { kPicture, kExhausted, kRefused };

// Steps over at most 128 start codes up to the first picture header,
// parsing the sequence and GOP headers met on the way.
Walk walkHeaders(XDCAMDecoder* d) {
  BitReader* r = &d->context.reader;
  for (int32_t walked = 0; walked < kMaxStartCodesWalked; ++walked) {
    bs::bitReaderNextStartCode(r);
    if (bs::bitReaderAtEnd(r)) return Walk::kExhausted;
    const uint32_t code = bs::bitReaderReadStartCode(r);
    if (code == kPictureStartCode) {
      d->context.header.picture_structure = 0;
      d->picture = Mpeg2PictureHeader{};
      bs::mpeg2ParsePictureHeader(r, &d->picture, &d->context.header);
      return Walk::kPicture;
    }
    if (code == kSequenceHeaderCode) {
      const Mpeg2SequenceHeader before = d->context.header;
      bs::mpeg2ParseSequenceHeader(r, &d->context.header);
      if (!sameGeometry(d, d->context.header)) {
        d->context.header = before;
        return Walk::kRefused;
      }
    } else if (code == kGopStartCode) {
      bs::mpeg2ParseGopHeader(r, &d->gop, &d->context.header);
    }
  }
  return Walk::kExhausted;
}

// Picture types, structures and f_codes the slice layer can decode.
bool decodablePicture(const XDCAMDecoder* d) {
  const Mpeg2SequenceHeader& h = d->context.header;
  const int32_t type = d->picture.pictureCodingType;
  if (type < 1 || type > 3) return false;
  if (h.picture_structure < 1 || h.picture_structure > 3) return false;
  if (h.picture_structure != 3 && d->progressiveSequence) return false;
  for (int32_t dir = 0; dir < type - 1; ++dir)
    for (int32_t t = 0; t < 2; ++t)
      if (h.f_code[dir][t] < 1 || h.f_code[dir][t] > 9) return false;
  // An intra picture's concealment vectors are read with its forward
  // f_codes: 0, which gives no range for them, is refused.
  if (type == 1 && h.concealment_motion_vectors)
    for (int32_t t = 0; t < 2; ++t)
      if (h.f_code[0][t] < 1) return false;
  return true;
}

void pointPlanes(uint8_t* const* from, uint8_t** to) {
  for (int i = 0; i < 3; ++i) to[i] = from[i];
}

// Chooses the destination set (swapping the references for an I or P
// picture that does not complete a field pair) and moves it to the field.
void chooseDestination(XDCAMDecoder* d) {
  const Mpeg2SequenceHeader& h = d->context.header;
  if (h.picture_structure == 3) d->secondFieldPending = 0;
  if (d->picture.pictureCodingType == 3) {
    pointPlanes(d->sets[2], d->destination);
  } else {
    if (!d->secondFieldPending) {
      for (int i = 0; i < 3; ++i) std::swap(d->sets[0][i], d->sets[1][i]);
    }
    pointPlanes(d->sets[1], d->destination);
  }
  if (h.picture_structure == 2) {
    d->destination[0] += d->context.codedWidth;
    d->destination[1] += d->context.chromaWidth;
    d->destination[2] += d->context.chromaWidth;
  }
}

void finishPicture(XDCAMDecoder* d) {
  d->secondFieldPending = d->context.header.picture_structure == 1;
}

// Slices in stream order from the reader's start code up to a start code
// that is not a slice's or the picture's last macroblock.
void decodeSerially(XDCAMDecoder* d) {
  BitReader* r = &d->context.reader;
  PictureParams params;
  mpeg2PictureParams(d, &params);
  uint32_t at = readerByte(*r);
  while (at < r->length && isSliceCode(startCodeAt(r->data, r->length, at))) {
    // Each slice reads up to the next start code and no further, as in the
    // slice table: a damaged slice whose last code runs on into the next
    // slice's start code does not take that slice with it.
    const uint32_t next = nextStartCode(r->data, r->length, at + 4);
    SliceBits bits(r->data + at, next - at);
    const SliceResult result = mpeg2DecodeSlice(params, bits);
    at = next;
    if (result == SliceResult::kPictureEnd || result == SliceResult::kBadFirstIncrement) break;
  }
  moveReader(r, at);
}

// The slice table from the reader's start code; false when the picture has
// more slices than the table holds.
bool listSlices(XDCAMDecoder* d) {
  BitReader* r = &d->context.reader;
  d->sliceCount = 0;
  uint32_t at = readerByte(*r);
  while (at < r->length && isSliceCode(startCodeAt(r->data, r->length, at))) {
    if (d->sliceCount == kMaxSlices) return false;
    const uint32_t next = nextStartCode(r->data, r->length, at + 4);
    d->slices[d->sliceCount++] = SliceEntry{at, next - at, 0};
    at = next;
  }
  moveReader(r, at);
  return true;
}

// Gives each slice of the table the next one's first macroblock as its
// end. False when a slice has no first macroblock or does not start past
// the one before: such a picture is decoded serially, where each slice
// overwrites what the ones before it wrote.
bool boundSlices(XDCAMDecoder* d) {
  if (d->sliceCount == 0) return true;
  PictureParams params;
  mpeg2PictureParams(d, &params);
  int64_t previous = -1;
  for (int32_t i = 0; i < d->sliceCount; ++i) {
    SliceEntry& e = d->slices[i];
    SliceBits bits(d->context.reader.data + e.offset, e.length);
    const int64_t first = mpeg2SliceFirstAddress(params, bits);
    if (first <= previous) return false;
    if (i > 0) d->slices[i - 1].end = first;
    previous = first;
  }
  d->slices[d->sliceCount - 1].end = params.mbCount;
  return true;
}

// The planes the frame call of the picture just set up hands to output,
// null when it hands none (the first I picture is held).
uint8_t* const* releasedPlanes(const XDCAMDecoder* d) {
  if (d->outputState == 1) return nullptr;
  return d->picture.pictureCodingType == 3 ? d->sets[2] : d->sets[0];
}

// The picture's slices on the callback's ranges, or serially where the
// ranges would write the same macroblocks: slices out of order, or one
// that ran on into the next one's macroblocks (its ranged decode stopped
// there; the serial decode writes it whole, and the next slice after it).
bool decodeRanged(XDCAMDecoder* d) {
  BitReader* r = &d->context.reader;
  const uint32_t first = readerByte(*r);
  if (!listSlices(d)) return false;
  const auto serially = [&] {
    moveReader(r, first);
    decodeSerially(d);
  };
  if (!boundSlices(d)) {
    serially();
    return true;
  }
  d->sliceStopped.store(false, std::memory_order_relaxed);
  mpeg2PlanRowPacking(d, releasedPlanes(d));
  d->callback(d->owner, d);
  mpeg2FinishRowPacking(d);
  if (d->sliceStopped.load(std::memory_order_relaxed)) {
    mpeg2ForgetPackedOutput(d);
    serially();
  }
  return true;
}

// One picture into its destination; false refuses it.
bool decodePicture(XDCAMDecoder* d) {
  chooseDestination(d);
  if (d->callback != nullptr) {
    if (!decodeRanged(d)) return false;
  } else {
    decodeSerially(d);
  }
  finishPicture(d);
  return true;
}

// After a top field: the bottom field of the same frame when it follows in
// the coded frame (the walk stops at it).
bool nextIsSecondField(XDCAMDecoder* d) {
  if (!d->secondFieldPending) return false;
  BitReader* r = &d->context.reader;
  const int32_t firstType = d->picture.pictureCodingType;
  bs::bitReaderNextStartCode(r);
  if (bs::bitReaderAtEnd(r) || r->window != kPictureStartCode) return false;
  bs::bitReaderReadStartCode(r);
  bs::mpeg2ParsePictureHeader(r, &d->picture, &d->context.header);
  const int32_t type = d->picture.pictureCodingType;
  // An I field may be followed by a P field of the same frame.
  return d->context.header.picture_structure == 2 && decodablePicture(d) &&
         (type == firstType || (firstType == 1 && type == 2));
}

void setUp(XDCAMDecoder* d, int32_t bufferSets) {
  const Mpeg2SequenceHeader& h = d->context.header;
  d->horizontalSize = h.horizontal_size;
  d->verticalSize = h.vertical_size;
  d->chromaFormat = h.chroma_format;
  d->progressiveSequence = h.progressive_sequence;
  d->bufferSets = bufferSets;
  if (bufferSets < 3) d->context.frames[2] = bs::Mpeg2FrameBuffer{};
  for (int s = 0; s < 3; ++s) pointPlanes(d->context.frames[s].planes, d->sets[s]);
  d->codeTable = mpeg2Tables().coefficients[0];
  d->outputState = 1;
  std::memset(d->output, 0, sizeof d->output);
}

bool initialise(XDCAMDecoder* d, const uint8_t* data, uint32_t length, int32_t bufferSets) {
  if (data == nullptr) return false;
  // Parse first: the buffers are allocated only for a stream we decode.
  BitReader probe;
  bs::bitReaderInit(&probe, data, length);
  Mpeg2SequenceHeader header;
  for (;;) {
    bs::bitReaderNextStartCode(&probe);
    if (bs::bitReaderAtEnd(&probe)) return false;
    if (bs::bitReaderReadStartCode(&probe) == kSequenceHeaderCode) break;
  }
  bs::mpeg2ParseSequenceHeader(&probe, &header);
  if (!supported(header)) return false;
  if (!bs::mpeg2InitDecoder(&d->context, data, length)) return false;
  setUp(d, bufferSets);
  return true;
}

void clear(XDCAMDecoder* d) {
  d->context = bs::Mpeg2DecodeContext{};
  d->gop = Mpeg2GopHeader{};
  d->picture = Mpeg2PictureHeader{};
  d->outputState = d->lastOutputType = d->streamStarted = d->secondFieldPending = 0;
  d->horizontalSize = d->verticalSize = d->chromaFormat = d->progressiveSequence = d->bufferSets = 0;
  std::memset(d->sets, 0, sizeof d->sets);
  std::memset(d->destination, 0, sizeof d->destination);
  std::memset(d->output, 0, sizeof d->output);
  d->codeTable = nullptr;
  std::memset(d->slices, 0, sizeof d->slices);
  d->sliceCount = 0;
  d->owner = nullptr;
  d->callback = nullptr;
  mpeg2SetOutputTarget(d, nullptr, 0);
}

// The first frame of a stream, or after a reset, must begin with a sequence
// or GOP header. -1: nothing at all; 0: not a beginning; 1: started.
int32_t checkStart(XDCAMDecoder* d) {
  if (d->streamStarted) return 1;
  const uint32_t first = bs::bitReaderPeekBits(&d->context.reader, 32);
  if (first == 0) return -1;
  if (first != kSequenceHeaderCode && first != kGopStartCode) return 0;
  d->streamStarted = 1;
  return 1;
}

// Zeroes a buffer allocation with streaming stores: nothing reads the zeros
// before a picture overwrites them, and ordinary stores would first fetch
// every line, from memory or from the caches of the slice workers that
// wrote it last.
void zeroFill(uint8_t* at, size_t bytes) {
  const size_t head = std::min(bytes, size_t(-reinterpret_cast<uintptr_t>(at) & 15));
  std::memset(at, 0, head);
  at += head;
  bytes -= head;
  const __m128i zero = _mm_setzero_si128();
  for (; bytes >= 64; at += 64, bytes -= 64) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(at), zero);
    _mm_stream_si128(reinterpret_cast<__m128i*>(at + 16), zero);
    _mm_stream_si128(reinterpret_cast<__m128i*>(at + 32), zero);
    _mm_stream_si128(reinterpret_cast<__m128i*>(at + 48), zero);
  }
  std::memset(at, 0, bytes);
  _mm_sfence();
}

}  // namespace

void mpeg2SetSliceCallback(XDCAMDecoder* d, void* owner, SliceCallback callback) {
  clear(d);
  d->owner = owner;
  d->callback = callback;
}

bool mpeg2InitDecoder(XDCAMDecoder* d, const uint8_t* data, uint32_t length) {
  return d != nullptr && initialise(d, data, length, 3);
}

int32_t mpeg2DecodeFrame(XDCAMDecoder* d, const uint8_t* data, uint32_t length, bool skipB) {
  if (d == nullptr || d->bufferSets != 3) return -1;
  mpeg2ForgetPackedOutput(d);
  if (data != nullptr) {
    if (length >= 1 && length <= 15) return -1;
    bs::bitReaderInit(&d->context.reader, data, length);
    const int32_t start = checkStart(d);
    if (start <= 0) return start;
    const Walk walk = walkHeaders(d);
    if (walk == Walk::kRefused) return -1;
    if (walk == Walk::kExhausted || bs::bitReaderAtEnd(&d->context.reader)) return 1;
    if (!decodablePicture(d)) return -1;
    const int32_t type = d->picture.pictureCodingType;
    if (skipB && type == 3) return 0;
    if (!decodePicture(d)) return -1;
    if (nextIsSecondField(d) && !decodePicture(d)) return -1;
    if (d->outputState == 1) {
      if (type == 1) {
        d->outputState = 2;
        d->lastOutputType = 1;
      }
      return 1;
    }
    if (d->outputState == 2 && type != 3) d->outputState = 0;
    if (type == 3) {
      pointPlanes(d->sets[2], d->output);
      return 0;
    }
    d->lastOutputType = type;
    pointPlanes(d->sets[0], d->output);
    return 0;
  }
  if (d->outputState == 1) return -1;
  d->lastOutputType = d->picture.pictureCodingType;
  pointPlanes(d->sets[1], d->output);
  d->outputState = 1;
  return 0;
}

void mpeg2ResetDecoder(XDCAMDecoder* d) {
  auto& c = d->context;
  const size_t bytes = 3 * size_t(c.codedWidth) * size_t(c.codedHeight);
  for (int s = 0; s < d->bufferSets; ++s) zeroFill(c.frames[s].planes[0], bytes);
  d->outputState = 1;
  d->picture.pictureCodingType = 0;
  d->gop.valid = 0;
  d->streamStarted = 0;
  d->secondFieldPending = 0;
  mpeg2ForgetPackedOutput(d);
}

bool mpeg2OpenIntraDecoder(XDCAMDecoder* d, const uint8_t* data, uint32_t length) {
  if (d == nullptr) return false;
  clear(d);
  return initialise(d, data, length, 2);
}

int32_t mpeg2DecodeIntraFrame(XDCAMDecoder* d, const uint8_t* data, uint32_t length) {
  if (d == nullptr || data == nullptr || d->bufferSets == 0) return -1;
  bs::bitReaderInit(&d->context.reader, data, length);
  if (checkStart(d) <= 0) return 0;
  const Walk walk = walkHeaders(d);
  if (walk != Walk::kPicture || bs::bitReaderAtEnd(&d->context.reader)) return -1;
  if (d->picture.pictureCodingType != 1 || !decodablePicture(d)) return -1;
  decodePicture(d);
  if (nextIsSecondField(d) && d->picture.pictureCodingType == 1) decodePicture(d);
  pointPlanes(d->sets[1], d->output);
  return 0;
}

}  // namespace xdcam_decoder
