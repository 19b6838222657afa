/*
 * Builds index table segments in memory, writes them with indexTableSegmentValue, reads them back
 * with parseIndexTableSegment and compares the two. The refusal cases start from well-formed bytes
 * and damage single fields, finding them through the entriesOffset that a first parse reports.
 */
#include <gtest/gtest.h>

#include "vorlan/mxf/error.h"
#include "vorlan/mxf/index_table.h"

namespace vorlan::mxf {
namespace {

IndexTableSegment sampleSegment(uint8_t slices, uint8_t posTables, size_t entries) {
  IndexTableSegment seg;
  seg.instanceId[0] = 0x42;
  seg.editRate = {30000, 1001};
  seg.startPosition = 100;
  seg.duration = static_cast<int64_t>(entries);
  seg.indexSid = 2;
  seg.bodySid = 1;
  seg.sliceCount = slices;
  seg.posTableCount = posTables;
  seg.deltaEntries = {{0, 0, 0}, {-1, 1, 0}, {0, 1, 5000}};
  for (size_t i = 0; i < entries; ++i) {
    // The arrays are sized for the largest case here, two slices and one position table. A case
    // with more of either needs longer arrays.
    const uint32_t sliceOffsets[2] = {static_cast<uint32_t>(1000 + i), static_cast<uint32_t>(2000 + i)};
    const Rational pos[1] = {{static_cast<int32_t>(i), 3}};
    // For i = 0, i % 3 - 1 wraps because size_t is unsigned, and the cast to int8_t brings it back
    // to -1. Entry 13 gets 0, -1 and forward prediction; entries 0, 12 and 24 are the random
    // access ones.
    seg.addEntry({static_cast<int8_t>(i % 3 - 1), static_cast<int8_t>(-(int)(i % 12)),
                  static_cast<uint8_t>(i % 12 == 0 ? kIndexRandomAccess : kIndexForwardPrediction), 123456789ull * i},
                 sliceOffsets, pos);
  }
  return seg;
}

TEST(IndexTableSegment, RoundTripsDeltaEntriesIndexEntriesSlicesAndPosTables) {
  const struct {
    uint8_t slices, posTables;
    size_t entries;
  } cases[] = {{0, 0, 0}, {0, 0, 25}, {1, 0, 12}, {2, 1, 7}};
  for (const auto& c : cases) {
    const IndexTableSegment seg = sampleSegment(c.slices, c.posTables, c.entries);
    const std::vector<uint8_t> value = indexTableSegmentValue(seg);
    const IndexTableSegment back = parseIndexTableSegment(value.data(), value.size());
    EXPECT_EQ(back.instanceId, seg.instanceId);
    EXPECT_EQ(back.editRate, seg.editRate);
    EXPECT_EQ(back.startPosition, 100);
    EXPECT_EQ(back.duration, seg.duration);
    EXPECT_EQ(back.deltaEntries, seg.deltaEntries);
    EXPECT_EQ(back.entries, seg.entries);
    EXPECT_EQ(back.sliceOffsets, seg.sliceOffsets);
    EXPECT_EQ(back.posTable, seg.posTable);
    if (c.entries > 0) {
      // The captured entries offset points at the first entry's stream offset.
      EXPECT_EQ(back.entryLength, seg.indexEntrySize());
      uint64_t streamOffset = 0;
      // Skips the two one-byte offsets and the flags byte, then gathers the eight big-endian bytes
      // of the stream offset.
      for (int i = 0; i < 8; ++i) streamOffset = streamOffset << 8 | value[back.entriesOffset + 3 + i];
      EXPECT_EQ(streamOffset, seg.entries[0].streamOffset);
    }
  }
}

TEST(IndexTableSegment, ConstantSizeSegmentHasByteCountAndNoEntries) {
  IndexTableSegment seg;
  seg.editRate = {25, 1};
  seg.duration = 1000;
  seg.editUnitByteCount = 250000;
  const auto value = indexTableSegmentValue(seg);
  const auto back = parseIndexTableSegment(value.data(), value.size());
  EXPECT_EQ(back.editUnitByteCount, 250000u);
  EXPECT_TRUE(back.entries.empty());
}

TEST(IndexTableSegment, HostileCountsAndSizesAreRefused) {
  const auto good = indexTableSegmentValue(sampleSegment(1, 0, 4));
  // Find the entry array: its count follows the last tag header.
  const IndexTableSegment parsed = parseIndexTableSegment(good.data(), good.size());
  // Two 32-bit big-endian numbers stand before the first entry, the count and then the entry size.
  // Their low bytes are therefore at countAt + 3 and countAt + 7.
  const size_t countAt = parsed.entriesOffset - 8;
  auto entryCount = good;
  entryCount[countAt + 3] = 200;
  auto entrySize = good;
  entrySize[countAt + 7] = 11;  // entries without their slice offset
  auto truncated = good;
  truncated.resize(good.size() - 3);
  for (const auto* bytes : {&entryCount, &entrySize, &truncated})
    EXPECT_THROW(parseIndexTableSegment(bytes->data(), bytes->size()), Error);
  IndexTableSegment tooMany = sampleSegment(0, 0, 0);
  // An entry without slices or position tables takes 11 bytes, 1 + 1 + 1 + 8. One entry above the
  // limit must be refused when writing, not only when parsing.
  tooMany.entries.resize(maxEntriesPerSegment(11) + 1);
  EXPECT_THROW(indexTableSegmentValue(tooMany), Error);
}

}  // namespace
}  // namespace vorlan::mxf
