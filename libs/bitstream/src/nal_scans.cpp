/*
 * Walks H.264 data from start code to start code and classifies units by the low five bits of the
 * byte behind the prefix. Both scans loop over a NalBitReader in a fixed order: search, test for
 * the end, read the code. avccToAnnexB works on raw bytes without the reader.
 */
#include "vorlan/bitstream/nal_scans.h"

#include <algorithm>

namespace vorlan::bitstream {
namespace {

constexpr uint32_t kNalTypeMask = 0x1F;
constexpr uint32_t kIdrSlice = 5;

void clearWindow(NalBitReader* r) {
  r->window = 0;
  r->bitCount = 0;
}

// Appends the parameter sets that start at `at`; the place after them.
uint32_t appendSets(const uint8_t* record, uint32_t length, uint32_t at, uint32_t count, std::vector<uint8_t>& out,
                    bool* cut) {
  for (uint32_t i = 0; i < count && at + 3 <= length; ++i) {
    const uint32_t size = (uint32_t(record[at]) << 8) | record[at + 1];
    if (at + 2 + size > length) {
      *cut = true;
      return length;
    }
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), record + at + 2, record + at + 2 + size);
    at += 2 + size;
  }
  return at;
}

}  // namespace

void nalReaderNextStartCode(NalBitReader* r) {
  const int32_t partial = r->bitCount % 8;
  r->window <<= partial;
  r->bitCount -= partial;
  nalBitReaderRefill(r);
  if (r->window >= 0x100 && r->window <= 0x1FF) return;
  // Steps back three bytes, since bytes already in the window may open a prefix that ends in
  // unread data.
  for (uint32_t i = r->position >= 3 ? r->position - 3 : 0; i + 2 < r->length; ++i) {
    if (r->data[i] == 0 && r->data[i + 1] == 0 && r->data[i + 2] == 1) {
      r->position = i;
      clearWindow(r);
      nalBitReaderRefill(r);
      return;
    }
  }
  r->position = r->length;
  clearWindow(r);
}

uint32_t nalReaderReadStartCode(NalBitReader* r) {
  const uint32_t window = r->window;
  clearWindow(r);
  nalBitReaderRefill(r);
  return window;
}

bool containsIdrSlice(const uint8_t* data, uint32_t length) {
  NalBitReader r;
  nalBitReaderInit(&r, data, length);
  while (!nalBitReaderAtEnd(&r)) {
    nalReaderNextStartCode(&r);
    if (nalBitReaderAtEnd(&r)) return false;
    if ((nalReaderReadStartCode(&r) & kNalTypeMask) == kIdrSlice) return true;
  }
  return false;
}

int32_t countSliceUnits(const uint8_t* data, uint32_t length) {
  NalBitReader r;
  nalBitReaderInit(&r, data, length);
  int32_t count = 0;
  while (!nalBitReaderAtEnd(&r)) {
    nalReaderNextStartCode(&r);
    if (nalBitReaderAtEnd(&r)) break;
    const uint32_t type = nalReaderReadStartCode(&r) & kNalTypeMask;
    // Types 2 to 4 are data partitions, so a partitioned slice counts once per partition.
    if (type >= 1 && type <= kIdrSlice) ++count;
  }
  return count;
}

bool avccToAnnexB(const uint8_t* record, uint32_t length, std::vector<uint8_t>& out) {
  if (record == nullptr || length < 1 || record[0] != 1) return false;
  const size_t before = out.size();
  bool cut = false;
  uint32_t at = 6;
  // Byte 5 holds the SPS count in its low five bits and the sets start at byte 6. One 25-byte set
  // ends at 6 + 2 + 25 = 33, where the PPS count byte sits.
  if (length > 5) at = appendSets(record, length, at, record[5] & 0x1F, out, &cut);
  if (!cut && at < length) appendSets(record, length, at + 1, record[at], out, &cut);
  // out may hold earlier data, hence the difference; four bytes would be a bare start code.
  return out.size() - before > 4;
}

}  // namespace vorlan::bitstream
