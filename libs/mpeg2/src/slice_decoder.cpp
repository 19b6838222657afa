/*
 * Decodes one MPEG-2 slice from its start code into the planes of the picture. The picture's
 * parameters are filled once and only read afterwards, while a SliceState on the stack of the
 * decoding call carries the quantiser, DC and vector predictors from one macroblock to the next.
 * For a macroblock the modes and vectors are parsed first, then the prediction is written to the
 * destination, and then the inverse DCT of the coded blocks goes on top of it. That order matters,
 * because both write the same samples. Invalid codes end the slice with a result that tells why it
 * stopped.
 */
#include "slice_decoder.h"

#include <emmintrin.h>

#include <cstring>

#include "idct.h"
#include "motion.h"

namespace xdcam_decoder {

namespace {

// The values are the two-bit codes of the bitstream. Code 2 means frame prediction in a frame
// picture but two 16x8 halves in a field picture; code 0 is rejected in decodeMacroblock.
enum MotionType { kMotionField = 1, kMotionFrameOr16x8 = 2, kMotionDualPrime = 3 };

// One instance serves one slice and one thread. The matrices and blocks start uninitialised:
// decodeSlice clears the blocks and sets the quantiser before the first macroblock.
struct SliceState {
  int32_t quantiserScale = -1;  // none yet: the first code scales the matrices
  // The four matrices in scan order times quantiser_scale (at most 255 x 112).
  alignas(16) uint16_t scaledMatrix[4][64];
  int32_t dc[3] = {};
  // In frame pictures the vertical predictors are kept in frame lines even when the vectors are
  // field vectors; motionVector converts both ways.
  int32_t pmv[2][2][2] = {};          // [vector][direction][component]
  int32_t fieldSelect[2][2] = {};     // [vector][direction]
  // The vectors the prediction uses, vertical in lines of the frame or field they point into, so
  // unlike pmv they are not doubled.
  int32_t vectors[2][2][2] = {};      // [vector][direction][component]
  int32_t dmv[2] = {};
  uint32_t rowMask = 0;  // rows of the last decoded block with coefficients
  int32_t flags = 0;
  int32_t motionType = 0;
  int32_t dctType = 0;
  int32_t mbx = 0, mby = 0;
  alignas(64) int16_t blocks[8][64];
};

// Peeks without consuming. An entry of length 0 marks an invalid code, so callers test the length
// before they skip.
inline VlcEntry look(const VlcLookup& table, const SliceBits& bits) { return table.entries[bits.peek(table.bits)]; }

// macroblock_address_increment with escapes and stuffing; -1 for no code.
int32_t readIncrement(const Mpeg2Tables& t, SliceBits& bits) {
  int32_t increment = 0;
  for (;;) {
    const VlcEntry e = look(t.addressIncrement, bits);
    if (e.length == 0) return -1;
    bits.skip(e.length);
    // An escape adds 33 and reading goes on: one escape followed by the code for 3 gives 36.
    if (e.value == kAddressEscape) {
      increment += 33;
    } else if (e.value != kAddressStuffing) {
      return increment + e.value;
    }
    // Ends a run of escapes or stuffing that reaches the end of the data.
    if (bits.exhausted()) return -1;
  }
}

int32_t quantiserScale(const PictureParams& p, int32_t code) {
  return p.qScaleType ? p.tables->nonLinearScale[code] : 2 * code;
}

// quantiser_scale from its code, with the matrices scaled by it.
void setQuantiser(const PictureParams& p, SliceState& s, int32_t code) {
  const int32_t scale = quantiserScale(p, code);
  // The scaling is skipped when the scale stays the same. The initial -1 equals no scale, so the
  // first call of a slice fills the matrices.
  if (scale == s.quantiserScale) return;
  s.quantiserScale = scale;
  const __m128i q = _mm_set1_epi16(int16_t(scale));
  for (int m = 0; m < 4; ++m)
    for (int i = 0; i < 64; i += 8) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&p.scannedMatrix[m][i]));
      // Keeping the low 16 bits loses nothing: 255 x 112 is 28560.
      _mm_store_si128(reinterpret_cast<__m128i*>(&s.scaledMatrix[m][i]), _mm_mullo_epi16(w, q));
    }
}

// Decodes one vector component as a difference from its predictor. With fCode 2 (rSize 1),
// magnitude 3 and residual 1 the difference is (2 << 1) + 1 + 1 = 6.
bool motionComponent(SliceBits& bits, const Mpeg2Tables& t, int32_t fCode, int32_t prediction, int32_t* value) {
  const VlcEntry e = look(t.motionCode, bits);
  if (e.length == 0) return false;
  bits.skip(e.length);
  const int32_t magnitude = e.value;
  const int32_t rSize = fCode - 1;
  int32_t delta = 0;
  if (magnitude != 0) {
    // Sign and residual are present only for a nonzero magnitude; reading them for zero would lose
    // the bit position.
    const bool negative = bits.get(1) != 0;
    const int32_t residual = rSize > 0 ? int32_t(bits.get(rSize)) : 0;
    delta = ((magnitude - 1) << rSize) + residual + 1;
    if (negative) delta = -delta;
  }
  int32_t v = prediction + delta;
  const int32_t low = -(16 << rSize), high = (16 << rSize) - 1, range = 32 << rSize;
  // Vectors wrap within their range. With rSize 1 that is -32 to 31, so prediction 30 plus 6 gives
  // 36, which becomes -28.
  if (v < low) v += range;
  if (v > high) v -= range;
  *value = v;
  return true;
}

int32_t dmVector(SliceBits& bits, const Mpeg2Tables& t) {
  const VlcEntry e = look(t.dmVector, bits);
  bits.skip(e.length);
  return e.value;
}

// The bitstream interleaves the parts: horizontal component, its dual-prime differential, vertical
// component, its differential. The reads must keep this order.
bool motionVector(const PictureParams& p, SliceState& s, SliceBits& bits, int32_t r, int32_t dir, bool fieldFormat,
                  bool dualPrime) {
  const Mpeg2Tables& t = *p.tables;
  int32_t vx = 0, vy = 0;
  if (!motionComponent(bits, t, p.fCode[dir][0], s.pmv[r][dir][0], &vx)) return false;
  s.pmv[r][dir][0] = vx;
  if (dualPrime) s.dmv[0] = dmVector(bits, t);
  const bool halved = fieldFormat && !p.fieldPicture;
  // A field vector in a frame picture is predicted from half the stored value: predictor 10 gives
  // 5, a difference of 1 makes the vector 6, and 12 is stored back.
  if (!motionComponent(bits, t, p.fCode[dir][1], halved ? s.pmv[r][dir][1] >> 1 : s.pmv[r][dir][1], &vy))
    return false;
  s.pmv[r][dir][1] = halved ? vy * 2 : vy;
  if (dualPrime) s.dmv[1] = dmVector(bits, t);
  s.vectors[r][dir][0] = vx;
  s.vectors[r][dir][1] = vy;
  return true;
}

bool motionVectors(const PictureParams& p, SliceState& s, SliceBits& bits, int32_t dir) {
  const bool dualPrime = s.motionType == kMotionDualPrime;
  const bool fieldFormat = p.fieldPicture || s.motionType != kMotionFrameOr16x8;
  // Two vectors per direction occur with 16x8 motion in field pictures and with field motion in
  // frame pictures.
  const bool two = p.fieldPicture ? s.motionType == kMotionFrameOr16x8 : s.motionType == kMotionField;
  if (!two) {
    // Frame and dual-prime prediction carry no field select bit: the frame needs none, and dual
    // prime uses both parities.
    if (fieldFormat && !dualPrime) s.fieldSelect[0][dir] = int32_t(bits.get(1));
    if (!motionVector(p, s, bits, 0, dir, fieldFormat, dualPrime)) return false;
    // A single vector updates both predictors, so that a later macroblock with two vectors starts
    // from it in each.
    s.pmv[1][dir][0] = s.pmv[0][dir][0];
    s.pmv[1][dir][1] = s.pmv[0][dir][1];
    return true;
  }
  for (int32_t r = 0; r < 2; ++r) {
    s.fieldSelect[r][dir] = int32_t(bits.get(1));
    if (!motionVector(p, s, bits, r, dir, true, false)) return false;
  }
  return true;
}

// The reference field `select` (0 top, 1 bottom) of a direction, as a plane.
ReferencePlane fieldPlane(const PictureParams& p, int32_t dir, int32_t select, int32_t plane) {
  // The second field of a P frame may refer to the first field of the same frame, which lies in
  // the frame being decoded and not in the forward reference.
  const bool ownFrame = dir == 0 && p.fieldPicture && p.secondField && p.pictureType == 2 && select != p.bottomField;
  const uint8_t* frame = ownFrame ? p.current[plane] : (dir == 0 ? p.forward[plane] : p.backward[plane]);
  const int32_t stride = plane == 0 ? p.lumaStride : p.chromaStride;
  const int32_t lines = plane == 0 ? p.lumaLines : p.chromaLines;
  // A field is every other line of its frame: the base moves down by the parity, the line step
  // doubles and the line count halves.
  return ReferencePlane{frame + select * stride, 2 * stride, stride, lines / 2};
}

ReferencePlane framePlane(const PictureParams& p, int32_t dir, int32_t plane) {
  const uint8_t* frame = dir == 0 ? p.forward[plane] : p.backward[plane];
  const int32_t stride = plane == 0 ? p.lumaStride : p.chromaStride;
  return ReferencePlane{frame, stride, stride, plane == 0 ? p.lumaLines : p.chromaLines};
}

struct MacroblockTarget {
  uint8_t* planes[3];  // top-left sample of the area to predict
  int32_t strides[3];
};

// One prediction of a luma area 16 x lumaHeight at (x, y) of the reference
// (luma coordinates), with its chroma.
void predictArea(const PictureParams& p, const ReferencePlane* refs, int32_t x, int32_t y, int32_t vx, int32_t vy,
                 int32_t lumaHeight, const MacroblockTarget& target, bool average) {
  predictBlock(refs[0], x, y, vx, vy, 16, lumaHeight, target.planes[0], target.strides[0], average);
  // Division truncates toward zero, where a shift would round down: -3 becomes -1, not -2. 4:2:2
  // chroma has full vertical resolution, so its vertical vector stays as it is.
  const int32_t cvx = vx / 2;
  const int32_t cvy = p.chroma420 ? vy / 2 : vy;
  const int32_t cy = p.chroma420 ? y / 2 : y;
  const int32_t ch = p.chroma420 ? lumaHeight / 2 : lumaHeight;
  // The second chroma plane is passed as an offset from the first, for source and target alike, so
  // one call predicts both with the same vector and strides.
  predictChromaBlocks(refs[1], refs[2].base - refs[1].base, x / 2, cy, cvx, cvy, ch, target.planes[1],
                      target.planes[2] - target.planes[1], target.strides[1], average);
}

void fieldRefs(const PictureParams& p, int32_t dir, int32_t select, ReferencePlane* refs) {
  for (int32_t c = 0; c < 3; ++c) refs[c] = fieldPlane(p, dir, select, c);
}

// The dual-prime vector of the opposite-parity field: (v * m) // 2 with
// halves rounded away from zero, plus the parity correction e (vertical) and
// the differential.
void dualPrimeVector(const int32_t* v, const int32_t* dmv, int32_t m, int32_t e, int32_t* out) {
  // Adding 1 for positive values before the arithmetic shift rounds halves away from zero: with m
  // = 1, 3 gives 2 and -3 gives -2.
  out[0] = ((v[0] * m + (v[0] > 0)) >> 1) + dmv[0];
  out[1] = ((v[1] * m + (v[1] > 0)) >> 1) + e + dmv[1];
}

void predictFramePicture(const PictureParams& p, const SliceState& s, int32_t dir, const MacroblockTarget& mb,
                         bool average) {
  const int32_t x = s.mbx * 16;
  ReferencePlane refs[3];
  if (s.motionType == kMotionFrameOr16x8) {
    for (int32_t c = 0; c < 3; ++c) refs[c] = framePlane(p, dir, c);
    predictArea(p, refs, x, s.mby * 16, s.vectors[0][dir][0], s.vectors[0][dir][1], 16, mb, average);
    return;
  }
  // Field lines of the macroblock: parity 0 on even lines, 1 on odd.
  for (int32_t parity = 0; parity < 2; ++parity) {
    MacroblockTarget lines{};
    for (int32_t c = 0; c < 3; ++c) {
      // Parity 1 starts one line down and the strides double, so each pass writes just the lines
      // of its own field.
      lines.planes[c] = mb.planes[c] + parity * mb.strides[c];
      lines.strides[c] = 2 * mb.strides[c];
    }
    // Positions in a field count field lines, and a macroblock row of the frame covers 8 of them.
    const int32_t y = s.mby * 8;
    if (s.motionType == kMotionField) {
      fieldRefs(p, dir, s.fieldSelect[parity][dir], refs);
      predictArea(p, refs, x, y, s.vectors[parity][dir][0], s.vectors[parity][dir][1], 8, lines, average);
    } else {
      const int32_t* v = s.vectors[0][dir];
      fieldRefs(p, dir, parity, refs);
      // Dual prime stores the same-parity prediction first and then averages the opposite-parity
      // one into it, whatever the caller's average flag.
      predictArea(p, refs, x, y, v[0], v[1], 8, lines, false);
      // The multiplier follows the distance in time between the fields, where same parity counts
      // 2. With the top field first, the top field is 1 from the previous bottom field, and the
      // bottom field is 3 from the previous top field.
      const int32_t firstM = p.topFieldFirst ? 1 : 3;
      int32_t opposite[2];
      dualPrimeVector(v, s.dmv, parity == 0 ? firstM : 4 - firstM, parity == 0 ? -1 : 1, opposite);
      fieldRefs(p, dir, 1 - parity, refs);
      predictArea(p, refs, x, y, opposite[0], opposite[1], 8, lines, true);
    }
  }
}

void predictFieldPicture(const PictureParams& p, const SliceState& s, int32_t dir, const MacroblockTarget& mb,
                         bool average) {
  const int32_t x = s.mbx * 16;
  const int32_t y = s.mby * 16;
  ReferencePlane refs[3];
  if (s.motionType == kMotionField) {
    fieldRefs(p, dir, s.fieldSelect[0][dir], refs);
    predictArea(p, refs, x, y, s.vectors[0][dir][0], s.vectors[0][dir][1], 16, mb, average);
  } else if (s.motionType == kMotionFrameOr16x8) {
    for (int32_t half = 0; half < 2; ++half) {
      MacroblockTarget lower = mb;
      // The second half starts 8 luma lines down, which is 4 chroma lines in 4:2:0 and 8 in 4:2:2.
      lower.planes[0] += half * 8 * mb.strides[0];
      const int32_t chromaLines = p.chroma420 ? 4 : 8;
      for (int32_t c = 1; c < 3; ++c) lower.planes[c] += half * chromaLines * mb.strides[c];
      fieldRefs(p, dir, s.fieldSelect[half][dir], refs);
      predictArea(p, refs, x, y + 8 * half, s.vectors[half][dir][0], s.vectors[half][dir][1], 8, lower, average);
    }
  } else {
    const int32_t* v = s.vectors[0][dir];
    // Here the opposite parity is one field period away, so the multiplier is 1. The correction of
    // -1 or 1 allows for the vertical offset between the two fields' lines.
    fieldRefs(p, dir, p.bottomField, refs);
    predictArea(p, refs, x, y, v[0], v[1], 16, mb, false);
    int32_t opposite[2];
    dualPrimeVector(v, s.dmv, 1, p.bottomField ? 1 : -1, opposite);
    fieldRefs(p, dir, 1 - p.bottomField, refs);
    predictArea(p, refs, x, y, opposite[0], opposite[1], 16, mb, true);
  }
}

void predictMacroblock(const PictureParams& p, const SliceState& s, const MacroblockTarget& mb) {
  // The first direction used stores its samples and the second is averaged with them. With
  // backward alone, the backward prediction is the one that stores.
  bool average = false;
  for (int32_t dir = 0; dir < 2; ++dir) {
    if (!(s.flags & (dir == 0 ? kMbForward : kMbBackward))) continue;
    if (p.fieldPicture) {
      predictFieldPicture(p, s, dir, mb, average);
    } else {
      predictFramePicture(p, s, dir, mb, average);
    }
    average = true;
  }
}

// Coefficients of one block into s.blocks[b]: the scan index of the last
// one (0 when only the first is coded), or -1 to fail the macroblock. With
// trackRows the rows holding coefficients go to s.rowMask, for the inverse
// DCT forms that skip empty rows.
template <bool intra, bool trackRows>
int32_t decodeCoefficients(const PictureParams& p, SliceState& s, SliceBits& bits, int32_t b) {
  int16_t* block = s.blocks[b];  // cleared by the stores of its last use
  const Mpeg2Tables& t = *p.tables;
  const bool chroma = b >= 4;
  const bool chromaMatrix = chroma && !p.chroma420;
  // Non-intra matrices come one after the intra ones, and the chroma pair two further on; 4:2:0
  // chroma uses the luma matrices.
  const uint16_t* w = s.scaledMatrix[(intra ? 0 : 1) + (chromaMatrix ? 2 : 0)];
  const CoefficientLookup* codes = &t.coefficientLookup[0];
  int32_t i = -1;
  uint32_t rows = 0;  // rows of the block with coefficients, kept in s.rowMask on the way out
  if (intra) {
    // Blocks 4 and 6 belong to the first chroma component, 5 and 7 to the second, each with its
    // own DC predictor.
    const int32_t component = chroma ? 1 + ((b - 4) & 1) : 0;
    const VlcEntry e = look(t.dcSize[chroma ? 1 : 0], bits);
    if (e.length == 0) return -1;
    bits.skip(e.length);
    const int32_t size = e.value;
    int32_t differential = 0;
    if (size > 0) {
      differential = int32_t(bits.get(size));
      // Values with a leading 0 bit are negative: size 3 with bits 010 reads 2, and 2 - 7 gives
      // -5.
      if (differential < (1 << (size - 1))) differential -= (1 << size) - 1;
    }
    s.dc[component] += differential;
    // The intra DC is scaled by its precision alone and takes neither matrix nor quantiser.
    block[0] = int16_t(s.dc[component] * (1 << p.dcShift));
    rows = 1;
    i = 0;
    if (p.intraVlc) codes = &t.coefficientLookup[1];
  } else if (bits.peek(1) == 1) {
    // The first coefficient's short code "1s": run 0, level 1.
    bits.skip(1);
    const int32_t level = bits.get(1) ? -1 : 1;
    i = 0;
    // The general non-intra formula below with level 1: 2 * 1 + 1 = 3.
    const int32_t magnitude = (3 * w[0]) >> 5;
    block[p.scan[0]] = int16_t(level < 0 ? -magnitude : magnitude);
    rows = 1;
  }
  for (;;) {
    // The code (up to 16 bits) and the sign bit after it, in one look.
    const uint32_t next = bits.peek(17);
    // The lookup takes the upper 16 of the 17 bits. The sign follows the code, so for a code of
    // length 2 it is bit 14 of next.
    const LookupEntry e = codes->find(next >> 1);
    int32_t run, absolute;
    bool negative;
    if (__builtin_expect(e.run < kRunEndOfBlock, 1)) {
      negative = (next >> (16 - e.length)) & 1;
      bits.skip(e.length + 1);
      run = e.run;
      absolute = e.level;
    } else if (e.run == kRunEndOfBlock) {
      bits.skip(e.length);
      s.rowMask = rows;
      return i;
    } else if (e.run == kRunEscape) {
      bits.skip(e.length);
      run = int32_t(bits.get(6));
      const int32_t level = bits.getSigned(12);
      // Both values are forbidden as escape levels.
      if (level == 0 || level == -2048) return -1;
      negative = level < 0;
      absolute = negative ? -level : level;
    } else {
      // Past the end of the data every bit reads 0: the block ends there.
      s.rowMask = rows;
      return bits.exhausted() ? i : -1;
    }
    i += run + 1;
    // A run past the last coefficient must fail before the scan table is read.
    if (i > 63) return -1;
    const int32_t position = p.scan[i];
    // The weight already holds matrix times quantiser. With weight 64 and level 3, intra gives 192
    // >> 4 = 12 and non-intra 7 * 64 >> 5 = 14. Working on the magnitude makes both signs round
    // toward zero.
    const int32_t magnitude = intra ? (w[i] * absolute) >> 4 : ((2 * absolute + 1) * w[i]) >> 5;
    block[position] = int16_t(negative ? -magnitude : magnitude);
    if (trackRows) rows |= 1u << (position >> 3);
  }
}


int32_t decodeBlock(const PictureParams& p, SliceState& s, SliceBits& reader, int32_t b, bool intra) {
  // A copy the compiler keeps in registers, written back at the end.
  SliceBits bits = reader;
  // The AVX2 inverse DCT transforms every row: no row mask to keep.
  static const bool trackRows = !idctHasAvx2();
  int32_t last;
  // The flags are template arguments, so the coefficient loop does not test them for every
  // coefficient.
  if (trackRows) {
    last = intra ? decodeCoefficients<true, true>(p, s, bits, b) : decodeCoefficients<false, true>(p, s, bits, b);
  } else {
    last = intra ? decodeCoefficients<true, false>(p, s, bits, b) : decodeCoefficients<false, false>(p, s, bits, b);
  }
  reader = bits;
  return last;
}

// Where block b of the macroblock goes, and its row stride.
void blockPlace(const PictureParams& p, const SliceState& s, const MacroblockTarget& mb, int32_t b, uint8_t** at,
                int32_t* stride) {
  // With field DCT the upper blocks hold the even lines and the lower ones the odd lines: block 2
  // then starts one line down with a doubled stride, instead of 8 lines down.
  const bool fieldDct = s.dctType != 0;
  if (b < 4) {
    const int32_t ls = mb.strides[0];
    *at = mb.planes[0] + (b & 1) * 8 + (fieldDct ? (b >> 1) * ls : (b >> 1) * 8 * ls);
    *stride = fieldDct ? 2 * ls : ls;
    return;
  }
  const int32_t c = 1 + ((b - 4) & 1);
  const int32_t cs = mb.strides[c];
  const int32_t lower = (b - 4) >> 1;  // 4:2:2 blocks 6 and 7
  // Field DCT splits 4:2:2 chroma too, but 4:2:0 chroma has one block per component and stays in
  // frame order.
  if (p.chroma420 || !fieldDct) {
    *at = mb.planes[c] + lower * 8 * cs;
    *stride = cs;
  } else {
    *at = mb.planes[c] + lower * cs;
    *stride = 2 * cs;
  }
}

MacroblockTarget targetOf(const PictureParams& p, int32_t mbx, int32_t mby) {
  // The planes already start at the field's first line, so in a field picture doubled strides keep
  // to that field.
  const int32_t ls = p.fieldPicture ? 2 * p.lumaStride : p.lumaStride;
  const int32_t cs = p.fieldPicture ? 2 * p.chromaStride : p.chromaStride;
  const int32_t chromaHeight = p.chroma420 ? 8 : 16;
  MacroblockTarget t{};
  t.planes[0] = p.destination[0] + mby * 16 * ls + mbx * 16;
  t.planes[1] = p.destination[1] + mby * chromaHeight * cs + mbx * 8;
  t.planes[2] = p.destination[2] + mby * chromaHeight * cs + mbx * 8;
  t.strides[0] = ls;
  t.strides[1] = cs;
  t.strides[2] = cs;
  return t;
}

void resetPredictors(SliceState& s) { std::memset(s.pmv, 0, sizeof s.pmv); }
void resetDc(SliceState& s) { s.dc[0] = s.dc[1] = s.dc[2] = 0; }

// Same-parity field prediction (field pictures) or frame prediction with
// zero vectors: the P macroblocks without coded motion.
void zeroMotion(const PictureParams& p, SliceState& s) {
  // predictMacroblock goes by the flags; without this one nothing would be predicted.
  s.flags |= kMbForward;
  s.motionType = p.fieldPicture ? kMotionField : kMotionFrameOr16x8;
  std::memset(s.vectors, 0, sizeof s.vectors);
  s.fieldSelect[0][0] = p.bottomField;
  resetPredictors(s);
}

void skippedMacroblock(const PictureParams& p, SliceState& s) {
  // A skipped macroblock breaks the chain of intra DC predictions, as a non-intra one does.
  resetDc(s);
  if (p.pictureType == 2) {
    s.flags = 0;
    zeroMotion(p, s);
  } else {
    // B: the previous macroblock's directions, with its predictors as vectors.
    s.flags &= kMbForward | kMbBackward;
    s.motionType = p.fieldPicture ? kMotionField : kMotionFrameOr16x8;
    for (int32_t dir = 0; dir < 2; ++dir) {
      // The predictors are read but left unchanged, unlike in P pictures, where zeroMotion clears
      // them.
      s.vectors[0][dir][0] = s.pmv[0][dir][0];
      s.vectors[0][dir][1] = s.pmv[0][dir][1];
      s.fieldSelect[0][dir] = p.bottomField;
    }
  }
  predictMacroblock(p, s, targetOf(p, s.mbx, s.mby));
}

bool decodeMacroblock(const PictureParams& p, SliceState& s, SliceBits& bits) {
  const Mpeg2Tables& t = *p.tables;
  const VlcEntry type = look(t.macroblockType[p.pictureType - 1], bits);
  if (type.length == 0) return false;
  bits.skip(type.length);
  s.flags = type.value;
  const bool intra = (s.flags & kMbIntra) != 0;
  if (s.flags & (kMbForward | kMbBackward)) {
    // When the picture allows frame prediction alone, the motion type is implied and no bits are
    // coded for it.
    s.motionType = (!p.fieldPicture && p.framePredFrameDct) ? int32_t(kMotionFrameOr16x8) : int32_t(bits.get(2));
    if (s.motionType == 0) return false;
  } else {
    // Intra macroblocks need a type as well, since motionVectors reads it for concealment vectors:
    // it selects one vector.
    s.motionType = p.fieldPicture ? kMotionField : kMotionFrameOr16x8;
  }
  s.dctType = 0;
  // The DCT type is coded only where it can vary and where the macroblock has coefficients.
  if (!p.fieldPicture && !p.framePredFrameDct && (s.flags & (kMbIntra | kMbPattern))) s.dctType = int32_t(bits.get(1));
  if (s.flags & kMbQuant) setQuantiser(p, s, int32_t(bits.get(5)));
  const bool concealment = intra && p.concealment;
  // Concealment vectors are parsed and update the predictors, but the intra macroblock is not
  // predicted from them. A marker bit follows them.
  if ((s.flags & kMbForward) || concealment) {
    if (!motionVectors(p, s, bits, 0)) return false;
  }
  if ((s.flags & kMbBackward) && !motionVectors(p, s, bits, 1)) return false;
  if (concealment) bits.skip(1);

  // The highest bit stands for block 0, so 4:2:0 has 6 bits with block 0 at bit 5. Intra
  // macroblocks code all blocks.
  int32_t pattern = (1 << p.blocks) - 1;
  if (!intra) {
    pattern = 0;
    if (s.flags & kMbPattern) {
      const VlcEntry e = look(t.codedBlockPattern, bits);
      if (e.length == 0) return false;
      bits.skip(e.length);
      pattern = e.value;
      // 4:2:2 appends two bits for blocks 6 and 7.
      if (!p.chroma420) pattern = (pattern << 2) | int32_t(bits.get(2));
    }
    // Non-intra macroblocks reset the DC predictors, and intra ones without concealment vectors
    // reset the vector predictors.
    resetDc(s);
    if (p.pictureType == 2 && !(s.flags & kMbForward)) zeroMotion(p, s);
  } else if (!concealment) {
    resetPredictors(s);
  }

  const MacroblockTarget mb = targetOf(p, s.mbx, s.mby);
  // The prediction must be in place before the first block is added. If a later block fails, the
  // macroblock keeps the prediction and the blocks done so far.
  if (!intra) predictMacroblock(p, s, mb);
  for (int32_t b = 0; b < p.blocks; ++b) {
    if (!(pattern & (1 << (p.blocks - 1 - b)))) continue;
    const int32_t last = decodeBlock(p, s, bits, b, intra);
    if (last < 0) return false;
    uint8_t* at;
    int32_t stride;
    blockPlace(p, s, mb, b, &at, &stride);
    // With the first coefficient alone the block is flat, so the short transform will do.
    if (last == 0) {
      idct8x8DcOnlyToSamples(s.blocks[b], at, stride, intra);
    } else {
      idct8x8RowsToSamples(s.blocks[b], s.rowMask, at, stride, intra);
    }
  }
  return true;
}

}  // namespace

// The plane pointers are borrowed from the decoder, so its buffer sets must stay in place while
// slices are decoded with these parameters.
void mpeg2PictureParams(const XDCAMDecoder* d, PictureParams* p) {
  const auto& c = d->context;
  const Mpeg2SequenceHeader& h = c.header;
  const Mpeg2Tables& t = mpeg2Tables();
  p->tables = &t;
  p->fieldPicture = h.picture_structure != 3;
  p->bottomField = h.picture_structure == 2;
  p->secondField = p->fieldPicture && d->secondFieldPending;
  p->mbWidth = c.mbWidth;
  // A field has half the macroblock rows of its frame: 68 become 34.
  p->mbRows = p->fieldPicture ? c.mbHeight / 2 : c.mbHeight;
  p->mbCount = p->mbWidth * p->mbRows;
  p->chroma420 = d->chromaFormat == 1;
  p->blocks = p->chroma420 ? 6 : 8;
  p->lumaStride = c.codedWidth;
  p->chromaStride = c.chromaWidth;
  p->lumaLines = c.codedHeight;
  p->chromaLines = c.chromaHeight;
  p->pictureType = d->picture.pictureCodingType;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) p->fCode[i][j] = h.f_code[i][j];
  // Precision codes 0 to 3 stand for 8 to 11 bits, so 8-bit DC values are multiplied by 8 and
  // 11-bit ones by 1.
  p->dcShift = 3 - h.intra_dc_precision;
  p->qScaleType = h.q_scale_type;
  p->intraVlc = h.intra_vlc_format;
  p->framePredFrameDct = h.frame_pred_frame_dct;
  p->concealment = h.concealment_motion_vectors;
  p->topFieldFirst = h.top_field_first;
  p->sliceVerticalExtension = h.vertical_size > 2800;
  p->scan = t.scan[h.alternate_scan ? 1 : 0];
  p->matrix[0] = h.intraMatrix;
  p->matrix[1] = h.nonIntraMatrix;
  p->matrix[2] = h.chromaIntraMatrix;
  p->matrix[3] = h.chromaNonIntraMatrix;
  // Reordered once per picture, so that the weight of coefficient i is found at index i. The scan
  // must be chosen before this.
  for (int m = 0; m < 4; ++m)
    for (int i = 0; i < 64; ++i) p->scannedMatrix[m][i] = uint16_t(p->matrix[m][p->scan[i]]);
  // Leading B pictures of an open GOP after a start or a reset have only
  // the I picture: it stands in for the missing forward reference.
  const bool onlyOneReference = d->outputState == 2 && p->pictureType == 3;
  for (int i = 0; i < 3; ++i) {
    p->destination[i] = d->destination[i];
    p->forward[i] = onlyOneReference ? d->sets[1][i] : d->sets[0][i];
    p->backward[i] = d->sets[1][i];
    // Set 1 also serves as the current frame, which fieldPlane reads only for the second field of
    // a P picture.
    p->current[i] = d->sets[1][i];
  }
}

namespace {

// The slice header up to the first macroblock: kDone with the slice's first
// macroblock address and quantiser_scale_code, or why there is no slice.
struct SliceStart {
  SliceResult result;
  int64_t address;
  int32_t quantiserCode;
};

SliceStart readSliceStart(const PictureParams& p, SliceBits& bits) {
  const uint32_t code = bits.get(32);
  if (code < 0x101 || code > 0x1AF) return {SliceResult::kNotSlice, -1, 0};
  int32_t row = int32_t(code & 0xFF) - 1;
  // The extension supplies the bits above the low seven: code 0x101 with extension 1 is row 128.
  if (p.sliceVerticalExtension) row += int32_t(bits.get(3)) << 7;
  const auto quantiserCode = int32_t(bits.get(5));
  if (bits.get(1)) {
    bits.skip(8);  // intra_slice, slice_picture_id_enable, slice_picture_id
    while (bits.get(1) && !bits.exhausted()) bits.skip(8);
  }
  const int32_t first = readIncrement(*p.tables, bits);
  if (first < 0) return {SliceResult::kBadFirstIncrement, -1, 0};
  // Increments count from 1: row 2 of a picture 120 macroblocks wide with increment 1 starts at
  // address 240.
  const int64_t address = int64_t(row) * p.mbWidth + first - 1;
  if (row >= p.mbRows || address >= p.mbCount) return {SliceResult::kNotSlice, -1, 0};
  return {SliceResult::kDone, address, quantiserCode};
}

SliceResult decodeSlice(const PictureParams& p, SliceBits& bits, SliceState& s, int64_t limit) {
  const SliceStart start = readSliceStart(p, bits);
  if (start.result != SliceResult::kDone) return start.result;
  // Coefficient decoding writes just the coded positions and relies on zeros in the rest.
  for (auto& block : s.blocks) idctClear(block);
  setQuantiser(p, s, start.quantiserCode);
  int64_t address = start.address;
  for (;;) {
    // Tested before anything is written, so the macroblock at the limit stays untouched.
    if (address >= limit) return SliceResult::kStopped;
    s.mbx = int32_t(address % p.mbWidth);
    s.mby = int32_t(address / p.mbWidth);
    if (!decodeMacroblock(p, s, bits)) return SliceResult::kFailed;
    if (++address >= p.mbCount) return SliceResult::kPictureEnd;
    // 23 zero bits begin the next start code and match no address increment. The zeros delivered
    // past the end of the data look the same.
    if (bits.peek(23) == 0) return SliceResult::kDone;
    const int32_t increment = readIncrement(*p.tables, bits);
    if (increment < 1) return SliceResult::kFailed;
    if (increment > 1) {
      if (p.pictureType == 1 || address + increment - 1 >= p.mbCount) return SliceResult::kFailed;
      // The address has already moved on by one. After macroblock 10, increment 3 skips 11 and 12
      // and the loop goes on to decode 13.
      for (int32_t skipped = 1; skipped < increment; ++skipped, ++address) {
        if (address >= limit) return SliceResult::kStopped;
        s.mbx = int32_t(address % p.mbWidth);
        s.mby = int32_t(address / p.mbWidth);
        skippedMacroblock(p, s);
      }
    }
  }
}

}  // namespace

int64_t mpeg2SliceFirstAddress(const PictureParams& p, SliceBits& bits) {
  // This moves the reader past the slice header, so decoding the slice afterwards needs a reader
  // on the start code again.
  const SliceStart start = readSliceStart(p, bits);
  return start.result == SliceResult::kDone ? start.address : -1;
}

SliceResult mpeg2DecodeSlice(const PictureParams& p, SliceBits& bits, int32_t* lastRow, int64_t limit) {
  SliceState s;
  // Stays -1 when the slice ends before its first macroblock. The row is set before decoding, so a
  // macroblock that fails counts too, as it may have written samples.
  s.mby = -1;
  const SliceResult result = decodeSlice(p, bits, s, limit);
  if (lastRow != nullptr) *lastRow = s.mby;
  return result;
}

}  // namespace xdcam_decoder
