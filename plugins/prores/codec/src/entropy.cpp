/*
 * Turns the quantised blocks of one colour component into variable-length codes and back. The
 * encoder runs a single routine over either a bit writer or a bit counter, while the decoder reads
 * through a 64-bit cache. Both choose the codebook for the next value from the values just coded,
 * so the tables, the starting states and the order of updates have to stay the same on the two
 * sides. prCodeOf defines the codes, and the lookup tables are filled from it on first use. The
 * decoder reports no errors: at the end of the data or at a code it cannot accept it stops and
 * leaves the remaining coefficients as the caller set them.
 */
#include "entropy.h"

#include <array>
#include <cstring>

namespace prores {
namespace {

constexpr uint8_t kFirstDcBook = 0xB8;
constexpr uint8_t kDcBooks[4] = {0x04, 0x28, 0x4D, 0x70};
// The longest gap before a level in 32 blocks of 63 AC coefficients: 2016 - 1.
constexpr int kMaxRun = 2015;
constexpr int kMaxLevel = 16383;

// Chooses the book for the next run from the previous one. It is constant from 15 up, so the
// 16-entry tables serve longer runs with their last entry; levelBook is likewise constant from 9
// up.
constexpr uint8_t runBook(int run) {
  return run <= 1 ? 0x06 : run <= 3 ? 0x05 : run == 4 ? 0x04 : run <= 8 ? 0x29 : run <= 14 ? 0x28 : 0x4C;
}
constexpr uint8_t levelBook(int magnitude) {
  return magnitude == 0 ? 0x04 : magnitude == 1 ? 0x0A : magnitude == 2 ? 0x05 : magnitude == 3 ? 0x06
       : magnitude == 4 ? 0x04 : magnitude <= 8 ? 0x28 : 0x4C;
}

constexpr uint8_t kRunBooks[16] = {runBook(0), runBook(1), runBook(2),  runBook(3),  runBook(4),  runBook(5),
                                   runBook(6), runBook(7), runBook(8),  runBook(9),  runBook(10), runBook(11),
                                   runBook(12), runBook(13), runBook(14), runBook(15)};
constexpr uint8_t kLevelBooks[10] = {levelBook(0), levelBook(1), levelBook(2), levelBook(3), levelBook(4),
                                     levelBook(5), levelBook(6), levelBook(7), levelBook(8), levelBook(9)};


// Interleaves the signs so that small magnitudes get small codes: 0, -1, 1, -2 become 0, 1, 2, 3.
// unmapSigned is the inverse.
inline uint32_t mapSigned(int x) { return x >= 0 ? uint32_t(x) << 1 : (uint32_t(-x) << 1) - 1; }
inline int unmapSigned(uint32_t v) { return (v & 1) ? -int((v + 1) >> 1) : int(v >> 1); }

// Codes for values below 1024 of the ten codebooks, packed as
// (length << 11) | bits (codes of such values have at most 11 bits after
// their leading zeros).
constexpr uint8_t kBooks[10] = {0x04, 0x28, 0x4C, 0x70, 0xB8, 0x05, 0x29, 0x4D, 0x06, 0x0A};
// An unlisted book would silently get id 0, so a book added to runBook, levelBook or the DC books
// must also be added to kBooks.
constexpr int bookId(uint8_t book) {
  for (int i = 0; i < 10; ++i)
    if (kBooks[i] == book) return i;
  return 0;
}
struct CodeTables {
  uint16_t codes[10][1024];
  CodeTables() {
    for (int b = 0; b < 10; ++b)
      for (uint32_t v = 0; v < 1024; ++v) {
        const PrCode c = prCodeOf(v, kBooks[b]);
        // Five bits of length above eleven bits of code. In the book 0x04, value 1023 has the code
        // 1024 with length 21, which just fits the eleven bits.
        codes[b][v] = uint16_t((c.length << 11) | c.bits);
      }
  }
};
const CodeTables& codeTables() {
  // C++ runs this initialisation once even when several workers arrive together; afterwards the
  // tables are just read.
  static const CodeTables tables;
  return tables;
}

inline PrCode codeOf(uint32_t v, int id, const CodeTables& t) {
  if (v < 1024) {
    const uint16_t e = t.codes[id][v];
    return {uint32_t(e & 2047), e >> 11};
  }
  return prCodeOf(v, kBooks[id]);
}

// Histogram bucket of a level magnitude: how many of the thresholds
// 0, 1, 4, 13, 40, 121, 364, 1093 it exceeds.
inline int histogramBucket(int magnitude) {
  return magnitude <= 1 ? 1 : magnitude <= 4 ? 2 : magnitude <= 13 ? 3 : magnitude <= 40 ? 4
       : magnitude <= 121 ? 5 : magnitude <= 364 ? 6 : magnitude <= 1093 ? 7 : 8;
}

constexpr int kRunBookIds[16] = {bookId(runBook(0)),  bookId(runBook(1)),  bookId(runBook(2)),  bookId(runBook(3)),
                                 bookId(runBook(4)),  bookId(runBook(5)),  bookId(runBook(6)),  bookId(runBook(7)),
                                 bookId(runBook(8)),  bookId(runBook(9)),  bookId(runBook(10)), bookId(runBook(11)),
                                 bookId(runBook(12)), bookId(runBook(13)), bookId(runBook(14)), bookId(runBook(15))};
constexpr int kLevelBookIds[10] = {bookId(levelBook(0)), bookId(levelBook(1)), bookId(levelBook(2)), bookId(levelBook(3)),
                                   bookId(levelBook(4)), bookId(levelBook(5)), bookId(levelBook(6)), bookId(levelBook(7)),
                                   bookId(levelBook(8)), bookId(levelBook(9))};
constexpr int kDcBookIds[4] = {bookId(0x04), bookId(0x28), bookId(0x4D), bookId(0x70)};
constexpr int kFirstDcBookId = bookId(kFirstDcBook);

// The sink either writes or counts, and both take the same path, so a count always matches what a
// write would need. blockCount must be at least 1, because the first DC is read unconditionally.
// `scan` maps a coding position to a coefficient's place in its block.
template <class Sink>
size_t codeComponent(Sink& sink, const int16_t* blocks, int blockCount, const uint8_t* scan,
                     PrComponentStats* statsOut) {
  const CodeTables& t = codeTables();
  PrComponentStats stats;
  // DC
  int prevDc = blocks[0];
  PrCode c = codeOf(mapSigned(prevDc), kFirstDcBookId, t);
  sink.put(c.bits, c.length);
  uint64_t dcBits = uint64_t(c.length);
  if (prevDc != 0) ++stats.dcChanges;
  // Starting value for the book choice; prDecodeComponent begins with the same 3.
  int prevDiff = 3;
  for (int b = 1; b < blockCount; ++b) {
    const int dc = blocks[b * 64];
    const int d = dc - prevDc;
    // The sign is coded relative to the previous difference. For DCs 10, 7, 5 the differences are
    // -3 and -2; the second follows a negative one, so it goes out as +2.
    const int coded = prevDiff >= 0 ? d : -d;
    const int absPrev = prevDiff < 0 ? -prevDiff : prevDiff;
    c = codeOf(mapSigned(coded), kDcBookIds[absPrev > 3 ? 3 : absPrev], t);
    sink.put(c.bits, c.length);
    dcBits += uint64_t(c.length);
    if (d != 0) ++stats.dcChanges;
    prevDiff = d;
    prevDc = dc;
  }
  // AC, interleaved across the blocks in scan order: the levels are laid
  // out in that order first, so that runs of zeros are passed over eight at
  // a time.
  uint64_t acBits = 0, runBits = 0;
  int buckets[9] = {};
  // With previous at -1, a level in the very first position has run 0. The decoder starts from the
  // same run and magnitude.
  int prevRun = 4, prevMagnitude = 2, previous = -1;
  auto code = [&](int at, int level) {
    const int run = at - previous - 1;
    const int magnitude = level < 0 ? -level : level;
    const PrCode rc = codeOf(uint32_t(run), kRunBookIds[prevRun > 15 ? 15 : prevRun], t);
    // Zeros are never coded as levels, so magnitudes start at 1 and are sent less one. The sign
    // follows as a single bit.
    const PrCode lc = codeOf(uint32_t(magnitude - 1), kLevelBookIds[prevMagnitude > 9 ? 9 : prevMagnitude], t);
    const int levelLen = lc.length + 1;
    // Run and level go out as one code when they fit 32 bits together
    // (levels are limited to 16383, so a level code has at most 28 bits).
    if (rc.length + levelLen <= 32) {
      sink.put((rc.bits << levelLen) | (lc.bits << 1) | (level < 0 ? 1u : 0u), rc.length + levelLen);
    } else {
      sink.put(rc.bits, rc.length);
      sink.put((lc.bits << 1) | (level < 0 ? 1u : 0u), levelLen);
    }
    runBits += uint64_t(rc.length);
    acBits += uint64_t(rc.length + levelLen);
    ++buckets[histogramBucket(magnitude)];
    prevRun = run;
    prevMagnitude = magnitude;
    previous = at;
  };
  constexpr int kMaxBlocks = 32;
  if (blockCount <= kMaxBlocks) {
    alignas(16) int16_t levels[63 * kMaxBlocks + 8];
    const int count = 63 * blockCount;
    // One row per scan position with the blocks side by side: with 8 blocks, block 3 at scan
    // position 2 lands at (2 - 1) * 8 + 3 = 11.
    for (int pos = 1; pos < 64; ++pos) {
      const int16_t* column = blocks + scan[pos];
      int16_t* row = levels + (pos - 1) * blockCount;
      for (int b = 0; b < blockCount; ++b) row[b] = column[b * 64];
    }
    // The last group of eight may reach past the end: 4 blocks have 252 levels, and the group from
    // 248 runs to 255. The zeros keep the extra places from being coded.
    std::memset(levels + count, 0, 8 * sizeof(int16_t));
    for (int base = 0; base < count; base += 8) {
      uint64_t words[2];
      std::memcpy(words, levels + base, 16);
      if ((words[0] | words[1]) == 0) continue;
      for (int i = base; i < base + 8; ++i)
        if (levels[i] != 0) code(i, levels[i]);
    }
  } else {
    for (int pos = 1, at = 0; pos < 64; ++pos) {
      const int16_t* column = blocks + scan[pos];
      for (int b = 0; b < blockCount; ++b, ++at)
        if (column[b * 64] != 0) code(at, column[b * 64]);
    }
  }
  // Summing from the top turns buckets into counts above each threshold. Magnitudes 1, 5 and 50
  // fall in buckets 1, 3 and 5, giving 3, 2, 2, 1, 1 and then zeros.
  for (int k = 8, sum = 0; k >= 1; --k) {
    sum += buckets[k];
    stats.histogram[k - 1] = sum;
  }
  stats.dcBits = int(dcBits);
  // Includes the run codes, which runBits also counts on their own.
  stats.acBits = int(acBits);
  stats.runBits = int(runBits);
  if (statsOut) *statsOut = stats;
  return sink.close();
}

// Decodes one value under a codebook from the top of a 64-bit window;
// returns the code length, 0 when the code does not fit the window.
inline int decodeValue(uint64_t window, uint8_t book, uint32_t* value) {
  const int s = book & 3, g = (book >> 2) & 7, k = book >> 5;
  // The builtin is undefined for 0, hence the separate case.
  const int z = window ? __builtin_clzll(window) : 64;
  // More than s leading zeros mark the second form of prCodeOf, whose length follows from the
  // zeros alone. In book 0x28 the bits 0100 have one zero, so 3 bits follow, w is 4 and the value
  // is 4 - 4 + 2 = 2.
  if (z > s) {
    const int bits = z + g - s;
    const int length = z + bits;
    // A refill promises no more than 56 valid bits.
    if (length > 56) return 0;
    const uint64_t w = (window << z) >> (64 - bits);
    *value = uint32_t(w - (uint64_t(1) << g) + (uint64_t(s + 1) << k));
    return length;
  }
  const int length = z + 1 + k;
  *value = (uint32_t(z) << k) + (k ? uint32_t((window << (z + 1)) >> (64 - k)) : 0u);
  return length;
}

// Codes of at most 10 bits, looked up on the next 10 bits of the window:
// (length << 12) | value, 0 for longer codes.
struct DecodeTables {
  uint16_t entry[256][1024];
  DecodeTables() : entry{} {
    for (uint8_t book : {0x04, 0x28, 0x4C, 0x70, 0xB8, 0x05, 0x29, 0x4D, 0x06, 0x0A})
      for (uint32_t v = 0; v < 4096; ++v) {
        const PrCode c = prCodeOf(v, book);
        if (c.length > 10) continue;
        const uint32_t first = c.bits << (10 - c.length), count = 1u << (10 - c.length);
        // A short code is followed by bits of the next one, so each possible continuation gets the
        // same entry: a 4-bit code fills 64 places. Lengths are at least 1, so a filled entry is
        // never 0 and 0 can mean a miss.
        for (uint32_t i = 0; i < count; ++i) entry[book][first + i] = uint16_t((c.length << 12) | v);
      }
  }
};
const DecodeTables& decodeTables() {
  static const DecodeTables t;
  return t;
}

[[gnu::noinline, gnu::cold]] int decodeLong(uint64_t window, uint8_t book, uint32_t* value) {
  return decodeValue(window, book, value);
}

inline int decodeFast(const DecodeTables& t, uint64_t window, uint8_t book, uint32_t* value) {
  const uint16_t e = t.entry[book][window >> 54];
  if (__builtin_expect(e != 0, 1)) {
    *value = e & 4095;
    return e >> 12;
  }
  return decodeLong(window, book, value);
}

}  // namespace

// Splits the book byte into s (low two bits), g (next three) and k (top three). Values below (s +
// 1) << k get a unary quotient and k plain bits; larger ones get leading zeros and an offset
// number. Book 0x28 has s = 0, g = 2, k = 1: value 1 is 11 in two bits, and value 2 gives w = 4,
// sent as 0100.
PrCode prCodeOf(uint32_t v, uint8_t book) {
  const int s = book & 3, g = (book >> 2) & 7, k = book >> 5;
  const uint32_t riceLimit = uint32_t(s + 1) << k;
  if (v < riceLimit) {
    const int q = int(v >> k);
    return {(1u << k) | (v & ((1u << k) - 1)), q + 1 + k};
  }
  const uint32_t w = v - riceLimit + (1u << g);
  const int n = 31 - __builtin_clz(w);
  return {w, 2 * n - g + s + 2};  // leading zeros are implied by the length
}

size_t prEncodeComponent(uint8_t* out, size_t room, const int16_t* blocks, int blockCount, const uint8_t* scan,
                         PrComponentStats* stats) {
  PrBitWriter writer(out, room);
  return codeComponent(writer, blocks, blockCount, scan, stats);
}

// Yields the same statistics as prEncodeComponent without needing an output buffer.
size_t prCountComponent(const int16_t* blocks, int blockCount, const uint8_t* scan, PrComponentStats* stats) {
  PrBitCounter counter;
  return codeComponent(counter, blocks, blockCount, scan, stats);
}

namespace {

// MSB-first bit cache over a byte range, refilled to at least 56 valid
// bits; bytes past the end read as zero.
class CachedReader {
 public:
  CachedReader(const uint8_t* data, size_t length) : p_(data), end_(data + length) { refill(); }
  inline void refill() {
    // Eight bytes are loaded but only whole bytes that fit are counted. With 20 valid bits, p_
    // moves 5 bytes and 20 | 56 gives 60. The surplus bits already in the cache are loaded again
    // at the same place by the next refill, so the OR leaves them unchanged.
    if (end_ - p_ >= 8) {
      uint64_t v;
      std::memcpy(&v, p_, 8);
      cache_ |= __builtin_bswap64(v) >> count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      // Near the end an eight-byte load would read past the buffer, so bytes are taken singly and
      // replaced by zeros once they run out.
      while (count_ <= 56) {
        const uint64_t byte = p_ < end_ ? *p_++ : 0;
        cache_ |= byte << (56 - count_);
        count_ += 8;
      }
    }
  }
  inline uint64_t window() const { return cache_; }
  // The caller may consume no more than a refill provides, 56 bits, before refilling again.
  inline void consume(int n) {
    cache_ <<= n;
    count_ -= n;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t cache_ = 0;
  int count_ = 0;
};

}  // namespace

// Only nonzero AC levels are stored, so the caller must hand in cleared blocks. `kept` is the
// number of scan positions wanted, DC included.
void prDecodeComponent(const uint8_t* data, size_t length, int16_t* blocks, int log2BlockCount, int kept,
                       const uint8_t* scan) {
  CachedReader reader(data, length);
  const DecodeTables& tables = decodeTables();
  const int blockCount = 1 << log2BlockCount;
  uint64_t window = reader.window();
  // Thirty-two zero bits are taken as the end of the data, which is also what the reader supplies
  // past its last byte.
  if ((window >> 32) == 0) return;
  uint32_t v;
  int len = decodeValue(window, kFirstDcBook, &v);
  if (len == 0) return;
  reader.consume(len);
  int dc = unmapSigned(v);
  blocks[0] = int16_t(dc);
  int prevDiff = 3;
  for (int b = 1; b < blockCount; ++b) {
    reader.refill();
    window = reader.window();
    if ((window >> 32) == 0) return;
    const int absPrev = prevDiff < 0 ? -prevDiff : prevDiff;
    len = decodeFast(tables, window, kDcBooks[absPrev > 3 ? 3 : absPrev], &v);
    if (len == 0) return;
    reader.consume(len);
    int diff = unmapSigned(v);
    // Undoes the encoder's sign flip before the difference is added and remembered.
    if (prevDiff < 0) diff = -diff;
    dc = int16_t(dc + diff);
    blocks[b * 64] = int16_t(dc);
    prevDiff = diff;
  }
  const int limit = kept << log2BlockCount;
  const int blockMask = blockCount - 1;
  // m counts positions across the interleaved blocks and starts after the DCs. With 8 blocks, m =
  // 11 is block 11 & 7 = 3 at scan position 11 >> 3 = 1.
  int m = blockCount, prevRun = 4, prevMagnitude = 2;
  for (;;) {
    reader.refill();
    window = reader.window();
    if ((window >> 32) == 0) return;
    uint32_t run, levelMinus1;
    const int runLen = decodeFast(tables, window, kRunBooks[prevRun > 15 ? 15 : prevRun], &run);
    if (runLen == 0) return;
    uint64_t rest = window << runLen;
    // After a run code of up to 24 bits at least 32 of the 56 valid bits remain for the level;
    // longer runs are followed by a refill first.
    int levelLen = runLen <= 24 ? decodeFast(tables, rest, kLevelBooks[prevMagnitude > 9 ? 9 : prevMagnitude], &levelMinus1) : 0;
    if (runLen > 24 || levelLen == 0 || runLen + levelLen + 1 > 56) {
      // A long pair: read the level after a refill.
      reader.consume(runLen);
      reader.refill();
      rest = reader.window();
      if ((rest >> 32) == 0) return;
      levelLen = decodeFast(tables, rest, kLevelBooks[prevMagnitude > 9 ? 9 : prevMagnitude], &levelMinus1);
      if (levelLen == 0 || levelLen + 1 > 56) return;
      reader.consume(levelLen + 1);
    } else {
      if ((rest >> 32) == 0) return;
      reader.consume(runLen + levelLen + 1);
    }
    if (run > uint32_t(kMaxRun) || levelMinus1 + 1 > uint32_t(kMaxLevel)) return;
    const bool negative = (rest << levelLen) >> 63;
    m += int(run);
    // Positions only grow, so nothing wanted can follow the first level beyond `kept`.
    if (m >= limit) return;
    const int magnitude = int(levelMinus1) + 1;
    blocks[((m & blockMask) << 6) + scan[m >> log2BlockCount]] = int16_t(negative ? -magnitude : magnitude);
    ++m;
    prevRun = int(run);
    prevMagnitude = magnitude;
  }
}

}  // namespace prores
