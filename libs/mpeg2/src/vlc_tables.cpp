/*
 * Expands the MPEG-2 code rows into direct lookups, so that one index with the next bits of the
 * stream gives a value and its code length. Small tables pass through rowsOf or rowsOfCodes into
 * one row form, then through build and fill. The coefficient tables take their own path:
 * buildCoefficients makes full 16-bit tables, and store then copies the two compact parts of
 * CoefficientLookup out of them. It all lives in one TableStore, made on the first call of
 * mpeg2Tables and neither changed nor freed afterwards, so its pointers stay valid and threads
 * read it without a lock.
 */
#include "vlc_tables.h"

#include <mutex>
#include <vector>

namespace xdcam_decoder {

namespace {

// The code is right-aligned and its length counts the leading zeros: {0x1, 3} is the bits 001, not
// 1. Within a table no code may begin another, or fill would overwrite the entries of the one
// placed first.
struct VlcRow {
  uint16_t code;
  uint8_t length;
  int16_t value;
};

// macroblock_address_increment: 1 to 33, escape, stuffing.
const VlcRow kAddressIncrementRows[] = {
    {0x1, 1, 1},    {0x3, 3, 2},    {0x2, 3, 3},    {0x3, 4, 4},    {0x2, 4, 5},    {0x3, 5, 6},
    {0x2, 5, 7},    {0x7, 7, 8},    {0x6, 7, 9},    {0xb, 8, 10},   {0xa, 8, 11},   {0x9, 8, 12},
    {0x8, 8, 13},   {0x7, 8, 14},   {0x6, 8, 15},   {0x17, 10, 16}, {0x16, 10, 17}, {0x15, 10, 18},
    {0x14, 10, 19}, {0x13, 10, 20}, {0x12, 10, 21}, {0x23, 11, 22}, {0x22, 11, 23}, {0x21, 11, 24},
    {0x20, 11, 25}, {0x1f, 11, 26}, {0x1e, 11, 27}, {0x1d, 11, 28}, {0x1c, 11, 29}, {0x1b, 11, 30},
    {0x1a, 11, 31}, {0x19, 11, 32}, {0x18, 11, 33}, {0x8, 11, kAddressEscape}, {0xf, 11, kAddressStuffing}};

// The longest code has 2 bits, so the lookup has four entries: 1 fills entries 2 and 3, 01 fills
// entry 1, and entry 0 keeps length 0 as no code.
const VlcRow kIntraTypeRows[] = {{0x1, 1, kMbIntra}, {0x1, 2, kMbIntra | kMbQuant}};

// The same code value recurs at several lengths, so only code and length together identify a row:
// 0x1 is 1, 01, 001, 00001 and 000001 here.
const VlcRow kPredictedTypeRows[] = {
    {0x1, 1, kMbForward | kMbPattern},
    {0x1, 2, kMbPattern},
    {0x1, 3, kMbForward},
    {0x3, 5, kMbIntra},
    {0x2, 5, kMbForward | kMbPattern | kMbQuant},
    {0x1, 5, kMbPattern | kMbQuant},
    {0x1, 6, kMbIntra | kMbQuant}};

// In the first six rows the last bit of the code tells whether a pattern follows: 10 is both
// directions without one, 11 both directions with one.
const VlcRow kBidirectionalTypeRows[] = {
    {0x2, 2, kMbForward | kMbBackward},
    {0x3, 2, kMbForward | kMbBackward | kMbPattern},
    {0x2, 3, kMbBackward},
    {0x3, 3, kMbBackward | kMbPattern},
    {0x2, 4, kMbForward},
    {0x3, 4, kMbForward | kMbPattern},
    {0x3, 5, kMbIntra},
    {0x2, 5, kMbForward | kMbBackward | kMbPattern | kMbQuant},
    {0x3, 6, kMbForward | kMbPattern | kMbQuant},
    {0x2, 6, kMbBackward | kMbPattern | kMbQuant},
    {0x1, 6, kMbIntra | kMbQuant}};

// coded_block_pattern_420, by pattern value 0 to 63.
const uint8_t kPatternCodes[64][2] = {
    {0x1, 9},  {0xb, 5},  {0x9, 5},  {0xd, 6},  {0xd, 4},  {0x17, 7}, {0x13, 7}, {0x1f, 8}, {0xc, 4},  {0x16, 7},
    {0x12, 7}, {0x1e, 8}, {0x13, 5}, {0x1b, 8}, {0x17, 8}, {0x13, 8}, {0xb, 4},  {0x15, 7}, {0x11, 7}, {0x1d, 8},
    {0x11, 5}, {0x19, 8}, {0x15, 8}, {0x11, 8}, {0xf, 6},  {0xf, 8},  {0xd, 8},  {0x3, 9},  {0xf, 5},  {0xb, 8},
    {0x7, 8},  {0x7, 9},  {0xa, 4},  {0x14, 7}, {0x10, 7}, {0x1c, 8}, {0xe, 6},  {0xe, 8},  {0xc, 8},  {0x2, 9},
    {0x10, 5}, {0x18, 8}, {0x14, 8}, {0x10, 8}, {0xe, 5},  {0xa, 8},  {0x6, 8},  {0x6, 9},  {0x12, 5}, {0x1a, 8},
    {0x16, 8}, {0x12, 8}, {0xd, 5},  {0x9, 8},  {0x5, 8},  {0x5, 9},  {0xc, 5},  {0x8, 8},  {0x4, 8},  {0x4, 9},
    {0x7, 3},  {0xa, 5},  {0x8, 5},  {0xc, 6}};

// motion_code magnitudes 0 to 16.
const uint8_t kMotionCodes[17][2] = {{0x1, 1}, {0x1, 2},  {0x1, 3},  {0x1, 4},  {0x3, 6},  {0x5, 7},
                                     {0x4, 7}, {0x3, 7},  {0xb, 9},  {0xa, 9},  {0x9, 9},  {0x11, 10},
                                     {0x10, 10}, {0xf, 10}, {0xe, 10}, {0xd, 10}, {0xc, 10}};

// These codes leave no gap: 0 fills entries 0 and 1 of four, 10 fills entry 2 with 1, and 11 fills
// entry 3 with -1.
const VlcRow kDmVectorRows[] = {{0x0, 1, 0}, {0x2, 2, 1}, {0x3, 2, -1}};

// dct_dc_size by size 0 to 11.
const uint16_t kLumaDcSizeCodes[12][2] = {{0x4, 3},  {0x0, 2},  {0x1, 2},  {0x5, 3},   {0x6, 3},   {0xe, 4},
                                         {0x1e, 5}, {0x3e, 6}, {0x7e, 7}, {0xfe, 8},  {0x1fe, 9}, {0x1ff, 9}};
// Sizes 10 and 11 need 10 bits here against 9 for luma, so this lookup has 1,024 entries and the
// luma one 512.
const uint16_t kChromaDcSizeCodes[12][2] = {{0x0, 2},  {0x1, 2},  {0x2, 2},  {0x6, 3},   {0xe, 4},   {0x1e, 5},
                                           {0x3e, 6}, {0x7e, 7}, {0xfe, 8}, {0x1fe, 9}, {0x3fe, 10}, {0x3ff, 10}};

// The (run, level) pairs of the DCT coefficient tables, in the order of
// the code rows below: run 0 levels 1-40, run 1 levels 1-18, run 2 1-5,
// run 3 1-4, runs 4-6 1-3, runs 7-16 1-2, runs 17-31 level 1.
constexpr int kCoefficientPairs = 111;
// Table zero, then the escape and end-of-block codes.
const uint16_t kTableZeroCodes[kCoefficientPairs + 2][2] = {
    {0x3, 2},   {0x4, 4},   {0x5, 5},   {0x6, 7},   {0x26, 8},  {0x21, 8},  {0xa, 10},  {0x1d, 12},
    {0x18, 12}, {0x13, 12}, {0x10, 12}, {0x1a, 13}, {0x19, 13}, {0x18, 13}, {0x17, 13}, {0x1f, 14},
    {0x1e, 14}, {0x1d, 14}, {0x1c, 14}, {0x1b, 14}, {0x1a, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14},
    {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14}, {0x12, 14}, {0x11, 14}, {0x10, 14}, {0x18, 15},
    {0x17, 15}, {0x16, 15}, {0x15, 15}, {0x14, 15}, {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15},
    {0x3, 3},   {0x6, 6},   {0x25, 8},  {0xc, 10},  {0x1b, 12}, {0x16, 13}, {0x15, 13}, {0x1f, 15},
    {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15}, {0x1a, 15}, {0x19, 15}, {0x13, 16}, {0x12, 16},
    {0x11, 16}, {0x10, 16}, {0x5, 4},   {0x4, 7},   {0xb, 10},  {0x14, 12}, {0x14, 13}, {0x7, 5},
    {0x24, 8},  {0x1c, 12}, {0x13, 13}, {0x6, 5},   {0xf, 10},  {0x12, 12}, {0x7, 6},   {0x9, 10},
    {0x12, 13}, {0x5, 6},   {0x1e, 12}, {0x14, 16}, {0x4, 6},   {0x15, 12}, {0x7, 7},   {0x11, 12},
    {0x5, 7},   {0x11, 13}, {0x27, 8},  {0x10, 13}, {0x23, 8},  {0x1a, 16}, {0x22, 8},  {0x19, 16},
    {0x20, 8},  {0x18, 16}, {0xe, 10},  {0x17, 16}, {0xd, 10},  {0x16, 16}, {0x8, 10},  {0x15, 16},
    {0x1f, 12}, {0x1a, 12}, {0x19, 12}, {0x17, 12}, {0x16, 12}, {0x1f, 13}, {0x1e, 13}, {0x1d, 13},
    {0x1c, 13}, {0x1b, 13}, {0x1f, 16}, {0x1e, 16}, {0x1d, 16}, {0x1c, 16}, {0x1b, 16},
    {0x1, 6},   {0x2, 2}};
// Table one (intra blocks with intra_vlc_format 1).
const uint16_t kTableOneCodes[kCoefficientPairs + 2][2] = {
    {0x02, 2},  {0x06, 3},  {0x07, 4},  {0x1c, 5},  {0x1d, 5},  {0x05, 6},  {0x04, 6},  {0x7b, 7},
    {0x7c, 7},  {0x23, 8},  {0x22, 8},  {0xfa, 8},  {0xfb, 8},  {0xfe, 8},  {0xff, 8},  {0x1f, 14},
    {0x1e, 14}, {0x1d, 14}, {0x1c, 14}, {0x1b, 14}, {0x1a, 14}, {0x19, 14}, {0x18, 14}, {0x17, 14},
    {0x16, 14}, {0x15, 14}, {0x14, 14}, {0x13, 14}, {0x12, 14}, {0x11, 14}, {0x10, 14}, {0x18, 15},
    {0x17, 15}, {0x16, 15}, {0x15, 15}, {0x14, 15}, {0x13, 15}, {0x12, 15}, {0x11, 15}, {0x10, 15},
    {0x02, 3},  {0x06, 5},  {0x79, 7},  {0x27, 8},  {0x20, 8},  {0x16, 13}, {0x15, 13}, {0x1f, 15},
    {0x1e, 15}, {0x1d, 15}, {0x1c, 15}, {0x1b, 15}, {0x1a, 15}, {0x19, 15}, {0x13, 16}, {0x12, 16},
    {0x11, 16}, {0x10, 16}, {0x05, 5},  {0x07, 7},  {0xfc, 8},  {0x0c, 10}, {0x14, 13}, {0x07, 5},
    {0x26, 8},  {0x1c, 12}, {0x13, 13}, {0x06, 6},  {0xfd, 8},  {0x12, 12}, {0x07, 6},  {0x04, 9},
    {0x12, 13}, {0x06, 7},  {0x1e, 12}, {0x14, 16}, {0x04, 7},  {0x15, 12}, {0x05, 7},  {0x11, 12},
    {0x78, 7},  {0x11, 13}, {0x7a, 7},  {0x10, 13}, {0x21, 8},  {0x1a, 16}, {0x25, 8},  {0x19, 16},
    {0x24, 8},  {0x18, 16}, {0x05, 9},  {0x17, 16}, {0x07, 9},  {0x16, 16}, {0x0d, 10}, {0x15, 16},
    {0x1f, 12}, {0x1a, 12}, {0x19, 12}, {0x17, 12}, {0x16, 12}, {0x1f, 13}, {0x1e, 13}, {0x1d, 13},
    {0x1c, 13}, {0x1b, 13}, {0x1f, 16}, {0x1e, 16}, {0x1d, 16}, {0x1c, 16}, {0x1b, 16},
    {0x01, 6},  {0x06, 4}};

// Levels per run 0 to 31.
const uint8_t kMaxLevelOfRun[32] = {40, 18, 5, 4, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                    2,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Indexed by the quantiser scale code. The steps double along the table: 1 up to 8, 2 up to 24, 4
// up to 56, then 8 up to 112, so code 9 gives 10 and code 17 gives 28.
const uint8_t kNonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                     24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// The coefficient's place in the stream gives its position in the block, row times 8 plus column.
// The scan starts down the first column: 0, 8, 16, 24.
const uint8_t kAlternateScan[64] = {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
                                    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
                                    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
                                    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

// Owns the memory that the pointers in tables refer to. A copy's tables would still point into the
// vectors of the original, so only the one instance in store is used, by reference.
struct TableStore {
  std::vector<VlcEntry> storage[9];
  std::vector<CodeEntry> coefficients[2];
  Mpeg2Tables tables;
};

// Writes the entry at each index that begins with the code, whatever the bits after it are. In the
// 11-bit address increment lookup, code 0x3 of length 3 leaves 8 spare bits and fills entries 768
// to 1023 with value 2. The length must not exceed bits, or the shift count turns negative.
void fill(std::vector<VlcEntry>& entries, int32_t bits, uint32_t code, int32_t length, int16_t value) {
  const int32_t spare = bits - length;
  for (uint32_t low = 0; low < (1u << spare); ++low) entries[(code << spare) | low] = VlcEntry{value, uint8_t(length)};
}

// The entries must not be resized after this returns, because the lookup holds a bare pointer to
// them.
VlcLookup build(std::vector<VlcEntry>& entries, const std::vector<VlcRow>& rows) {
  int32_t bits = 0;
  for (const VlcRow& row : rows) bits = row.length > bits ? row.length : bits;
  // Length 0 marks every index as no code first; the indexes that no row covers keep it.
  entries.assign(size_t(1) << bits, VlcEntry{0, 0});
  for (const VlcRow& row : rows) fill(entries, bits, row.code, row.length, row.value);
  return VlcLookup{bits, entries.data()};
}

template <size_t N>
std::vector<VlcRow> rowsOf(const VlcRow (&rows)[N]) {
  return std::vector<VlcRow>(rows, rows + N);
}

// The index in the array becomes the value, so the order of the codes matters. T varies because
// the DC size codes reach 0x3ff and need 16 bits, while the pattern and motion codes fit in 8.
template <typename T, size_t N>
std::vector<VlcRow> rowsOfCodes(const T (&codes)[N][2]) {
  std::vector<VlcRow> rows;
  for (size_t value = 0; value < N; ++value) rows.push_back(VlcRow{uint16_t(codes[value][0]), uint8_t(codes[value][1]), int16_t(value)});
  return rows;
}

// Fills a table indexed by the next 16 bits. The code rows carry no run or level; these come from
// counting through kMaxLevelOfRun, so both must keep the same order and the level counts must add
// up to kCoefficientPairs.
void buildCoefficients(std::vector<CodeEntry>& entries, const uint16_t (&codes)[kCoefficientPairs + 2][2]) {
  // Here the run marks a missing code, not length 0 as in VlcEntry. Indexes 0 to 15 stay invalid
  // in both tables, since the smallest 16-bit code is 0x10.
  entries.assign(65536, CodeEntry{kRunInvalid, 0, 16});
  auto place = [&](uint32_t code, int32_t length, uint8_t run, uint8_t level) {
    // Table zero's first row, 0x3 of length 2, leaves 14 spare bits and fills 0xC000 to 0xFFFF
    // with run 0, level 1.
    const int32_t spare = 16 - length;
    for (uint32_t low = 0; low < (1u << spare); ++low)
      entries[(code << spare) | low] = CodeEntry{run, level, uint8_t(length)};
  };
  // Runs on across the runs: run 0 takes rows 0 to 39, run 1 rows 40 to 57, and run 31 ends at row
  // 110.
  int32_t index = 0;
  for (uint8_t run = 0; run < 32; ++run) {
    for (uint8_t level = 1; level <= kMaxLevelOfRun[run]; ++level, ++index)
      place(codes[index][0], codes[index][1], run, level);
  }
  // The last two rows are not pairs. Their marker runs lie above 31, so they can't be mistaken for
  // a real run.
  place(codes[kCoefficientPairs][0], codes[kCoefficientPairs][1], kRunEscape, 0);
  place(codes[kCoefficientPairs + 1][0], codes[kCoefficientPairs + 1][1], kRunEndOfBlock, 0);
}

const TableStore& store() {
  // Initialisation of a function's static runs once even when several threads arrive together; the
  // others wait until the tables are complete.
  static TableStore* built = [] {
    auto* s = new TableStore;
    Mpeg2Tables& t = s->tables;
    t.addressIncrement = build(s->storage[0], rowsOf(kAddressIncrementRows));
    t.macroblockType[0] = build(s->storage[1], rowsOf(kIntraTypeRows));
    t.macroblockType[1] = build(s->storage[2], rowsOf(kPredictedTypeRows));
    t.macroblockType[2] = build(s->storage[3], rowsOf(kBidirectionalTypeRows));
    t.codedBlockPattern = build(s->storage[4], rowsOfCodes(kPatternCodes));
    t.motionCode = build(s->storage[5], rowsOfCodes(kMotionCodes));
    t.dmVector = build(s->storage[6], rowsOf(kDmVectorRows));
    t.dcSize[0] = build(s->storage[7], rowsOfCodes(kLumaDcSizeCodes));
    t.dcSize[1] = build(s->storage[8], rowsOfCodes(kChromaDcSizeCodes));
    buildCoefficients(s->coefficients[0], kTableZeroCodes);
    buildCoefficients(s->coefficients[1], kTableOneCodes);
    for (int k = 0; k < 2; ++k) {
      t.coefficients[k] = s->coefficients[k].data();
      auto entry = [](const CodeEntry& e) { return LookupEntry{e.run, e.level, e.length, 0}; };
      // A code of up to 10 bits fills all 64 entries that share its 10-bit prefix, so the first of
      // them stands for the rest: shortCodes[10] is entry 640, run 0, level 7 in table zero.
      // Prefixes 0 to 7 may belong to longer codes, and find doesn't look them up here.
      for (uint32_t i = 0; i < 1024; ++i) t.coefficientLookup[k].shortCodes[i] = entry(t.coefficients[k][i << 6]);
      // Below 512 the top seven bits are zero, so the 16-bit index is used as it is. Table zero's
      // 12-bit code 0x1d fills 464 to 479.
      for (uint32_t i = 0; i < 512; ++i) t.coefficientLookup[k].longCodes[i] = entry(t.coefficients[k][i]);
    }
    for (int i = 0; i < 32; ++i) t.nonLinearScale[i] = kNonLinearScale[i];
    for (int i = 0; i < 64; ++i) {
      t.scan[0][i] = vorlan::bitstream::kMpeg2ZigZag[i];
      t.scan[1][i] = kAlternateScan[i];
    }
    return s;
  }();
  return *built;
}

}  // namespace

const Mpeg2Tables& mpeg2Tables() { return store().tables; }

}  // namespace xdcam_decoder
