/*
 * Gathers samples into a pending chunk and writes it to the media data in one go. takeIntoBuffer
 * either copies a sample's bytes or notes the source that will supply them; flushChunk aligns the
 * position, writes the chunk, enters its samples into the tables the track has, and resets the
 * pending state. Samples written on their own bypass the buffer through addSingleSampleChunk.
 */
#include "chunked_trak.h"

#include <algorithm>
#include <cstring>

namespace vorlan::movbox {

bool ChunkedTrak::writeZeros(Mdat& mdat, uint64_t count) {
  static const std::vector<uint8_t> zeros(1 << 20, 0);
  bool ok = true;
  while (count > 0) {
    const uint32_t n = uint32_t(std::min<uint64_t>(count, zeros.size()));
    ok = mdat.write(zeros.data(), n) && ok;
    count -= n;
  }
  return ok;
}

bool ChunkedTrak::alignTo(Mdat& mdat, uint32_t alignment, int64_t* offset) {
  int64_t position = mdat.position();
  // The outer remainder turns a full alignment into 0 when the position already fits. At position
  // 1000 with alignment 512 the gap is 512 - 488 = 24, and the offset becomes 1024.
  const int64_t gap = alignment > 1 ? (alignment - position % alignment) % alignment : 0;
  *offset = position + gap;
  return gap == 0 || writeZeros(mdat, uint64_t(gap));
}

bool ChunkedTrak::flushChunk(Mdat& mdat, uint32_t alignment, uint32_t fill) {
  int64_t offset = 0;
  bool ok = alignTo(mdat, alignment, &offset);
  ok = writeChunkBytes(mdat) && ok;
  if (fill > 0) ok = writeZeros(mdat, fill) && ok;
  if (tables_.stsc) tables_.stsc->addChunk(pendingSamples_);
  if (tables_.stsz) tables_.stsz->addSizes(pendingSizes_);
  if (tables_.fixedStsz) tables_.fixedStsz->addSamples(pendingSamples_);
  // This is the offset after alignment, where the chunk's first byte went. Unlike the other tables
  // here, stco is not optional.
  tables_.stco->addOffset(uint64_t(offset));
  if (tables_.stss) tables_.stss->addSyncSamples(pendingSync_);
  if (tables_.stps) tables_.stps->addSyncSamples(pendingPartialSync_);
  if (tables_.ctts) tables_.ctts->addOffsets(pendingOffsets_);
  if (tables_.sdtp) tables_.sdtp->addFlags(pendingFlags_);
  for (const int32_t o : pendingOffsets_) {
    minOffset_ = std::min(minOffset_, o);
    maxOffset_ = std::max(maxOffset_, o);
  }
  samplesFlushed_ += pendingSamples_;
  pendingSizes_.clear();
  pendingSync_.clear();
  pendingPartialSync_.clear();
  pendingOffsets_.clear();
  pendingFlags_.clear();
  pendingBytes_ = 0;
  pendingSamples_ = 0;
  return ok;
}

bool ChunkedTrak::writeChunkBytes(Mdat& mdat) {
  bool ok = true;
  uint32_t at = 0;
  for (size_t i = 0; i < pendingRuns_.size();) {
    const RunPart& part = pendingRuns_[i];
    if (part.at > at) ok = mdat.write(chunk_.data() + at, part.at - at) && ok;
    uint64_t length = part.length;
    size_t j = i + 1;
    for (; j < pendingRuns_.size(); ++j) {
      const RunPart& next = pendingRuns_[j];
      // Merges a run only if it follows on both in the chunk and in the same file: 100 bytes from
      // offset 5000 and then 50 from 5100 become one copy of 150. A negative descriptor means
      // bytes in memory, which are never merged.
      if (part.run.descriptor < 0 || next.at != part.at + length || next.run.descriptor != part.run.descriptor ||
          next.run.offset != part.run.offset + length)
        break;
      length += next.length;
    }
    ok = mdat.copyFrom(part.run, length) && ok;
    at = part.at + uint32_t(length);
    i = j;
  }
  if (pendingBytes_ > at) ok = mdat.write(chunk_.data() + at, pendingBytes_ - at) && ok;
  pendingRuns_.clear();
  return ok;
}

bool ChunkedTrak::writeSampleBytes(Mdat& mdat, const void* data, uint32_t size) {
  return source_ != nullptr ? mdat.copyFrom(*source_, size) : mdat.write(data, size);
}

void ChunkedTrak::addSingleSampleChunk(uint64_t offset, uint32_t size) {
  tables_.stsc->addChunk(1);
  if (tables_.stsz) tables_.stsz->addSizes({size});
  if (tables_.fixedStsz) tables_.fixedStsz->addSamples(1);
  tables_.stco->addOffset(offset);
  ++samplesFlushed_;
}

void ChunkedTrak::takeIntoBuffer(const void* data, uint32_t size) {
  // Room is made even for a sample from a source, because positions in the chunk count its bytes
  // too. The doubled size leaves space for another sample as large.
  if (chunk_.size() < size_t(pendingBytes_) + size) chunk_.resize(size_t(pendingBytes_) + 2 * size_t(size));
  if (size > 0 && source_ != nullptr) pendingRuns_.push_back({pendingBytes_, size, *source_});
  else if (size > 0) std::memcpy(chunk_.data() + pendingBytes_, data, size);
  pendingBytes_ += size;
  ++pendingSamples_;
}

}  // namespace vorlan::movbox
