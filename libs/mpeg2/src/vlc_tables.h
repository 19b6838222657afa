#pragma once
// The variable-length code tables of MPEG-2 video, built once from the rows
// in vlc_tables.cpp into lookups indexed by the next bits of the stream.
#include <cstdint>

#include "xdcam_decoder/xdcam_decoder.h"

namespace xdcam_decoder {

// One lookup entry: the decoded value and the code length (0: no code).
struct VlcEntry {
  int16_t value;
  uint8_t length;
};

struct VlcLookup {
  int32_t bits;  // index width: the longest code
  const VlcEntry* entries;
};

// Macroblock type flags.
enum : int16_t {
  kMbQuant = 1,
  kMbForward = 2,
  kMbBackward = 4,
  kMbPattern = 8,
  kMbIntra = 16,
};

// Marker values of the address increment lookup.
constexpr int16_t kAddressEscape = 34;
constexpr int16_t kAddressStuffing = 35;
// Marker runs of the coefficient lookups.
constexpr uint8_t kRunEndOfBlock = 64;
constexpr uint8_t kRunEscape = 65;
constexpr uint8_t kRunInvalid = 66;

// A coefficient table in two small parts that stay in the first-level
// cache: codes of up to 10 bits by the next 10 bits, and the longer codes
// (all of which begin with seven zeros) by the next 16 bits.
// Entries are four bytes (run, level, length, 0) so that one load fetches one.
struct alignas(4) LookupEntry {
  uint8_t run;
  uint8_t level;
  uint8_t length;
  uint8_t unused;
};

struct CoefficientLookup {
  LookupEntry shortCodes[1024];
  LookupEntry longCodes[512];
  LookupEntry find(uint32_t next16) const { return next16 >= 512 ? shortCodes[next16 >> 6] : longCodes[next16]; }
};

struct Mpeg2Tables {
  VlcLookup addressIncrement;
  VlcLookup macroblockType[3];  // I, P, B
  VlcLookup codedBlockPattern;
  VlcLookup motionCode;  // magnitude; the sign bit follows a non-zero code
  VlcLookup dmVector;
  VlcLookup dcSize[2];   // luma, chroma
  const CodeEntry* coefficients[2];  // 65,536 entries each: table zero, table one
  CoefficientLookup coefficientLookup[2];
  uint8_t nonLinearScale[32];
  uint8_t scan[2][64];  // zig-zag, alternate
};

const Mpeg2Tables& mpeg2Tables();

}  // namespace xdcam_decoder
