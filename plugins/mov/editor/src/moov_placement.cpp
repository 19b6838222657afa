/*
 * Lists the top-level boxes of a QuickTime file, plans which bytes a new movie box may take, and
 * writes the headers that keep the box chain whole afterwards. scanLayout gives the FileLayout
 * that Placement holds by reference, so the layout must outlive it. The calls have an order:
 * excludeMedia and reserveTrailingHeader shrink the free ranges before allocate hands any out, and
 * fixTrailingBox and writeFreeBoxes put the plan on disk once no allocation follows.
 */
#include "moov_placement.h"

#include <algorithm>

#include "box_view.h"

namespace vorlan::moveditor {

namespace {

bool readAt(trv::FileReader& file, uint64_t at, uint8_t* out, int32_t n) {
  // The count goes in as the bytes wanted and comes back as the bytes read, so a short read at the
  // end of the file is a failure.
  int32_t got = n;
  return file.seek(int64_t(at)) && file.read(out, &got) && got == n;
}

bool isFreeKind(uint32_t type) {
  return type == code("moov") || type == code("free") || type == code("skip") || type == code("wide");
}

}  // namespace

const TopBox* FileLayout::find(uint32_t type) const {
  for (const TopBox& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

std::optional<FileLayout> scanLayout(trv::FileReader& file) {
  FileLayout layout;
  layout.fileSize = uint64_t(file.size());
  uint64_t at = 0;
  // A tail of fewer than 8 bytes cannot hold a header; it ends the scan without an error and
  // belongs to no box.
  while (layout.fileSize - at >= 8) {
    uint8_t h[16];
    if (!readAt(file, at, h, 8)) return std::nullopt;
    TopBox b;
    b.offset = at;
    b.sizeField = be32(h);
    b.type = be32(h + 4);
    uint64_t header = 8;
    if (b.sizeField == 1) {
      if (layout.fileSize - at < 16 || !readAt(file, at + 8, h + 8, 8)) return std::nullopt;
      b.size = be64(h + 8);
      header = 16;
    } else if (b.sizeField == 0) {
      b.size = layout.fileSize - at;
    } else {
      b.size = b.sizeField;
    }
    // A 64-bit size of 0 would keep the scan in place for ever. Comparing with the bytes left, not
    // with offset + size, cannot overflow on a huge size.
    if (b.size < header || b.size > layout.fileSize - at) return std::nullopt;
    layout.boxes.push_back(b);
    at += b.size;
  }
  return layout;
}

Placement::Placement(const FileLayout& layout, uint64_t dataEnd) : layout_(layout) {
  FreeRange run;
  for (const TopBox& b : layout.boxes) {
    if (isFreeKind(b.type)) {
      // Neighbours merge into one run: a 'free' of 24 bytes at 100 and a moov of 500 at 124 give
      // offset 100, size 524, touched.
      if (run.size == 0) run.offset = b.offset;
      run.size += b.size;
      run.touched = run.touched || b.type == code("moov");
      continue;
    }
    end_ = b.end();
    if (run.size != 0) ranges_.push_back(run);
    run = {};
  }
  // Free space at the end of the file lies beyond the end and is reused or cut.
  end_ = std::max(end_, dataEnd);
}

bool Placement::excludeMedia(const std::vector<uint64_t>& chunkOffsets) {
  std::vector<FreeRange> kept;
  bool movieKept = true;
  for (const FreeRange& r : ranges_) {
    // Needs the offsets sorted ascending. For a range from 100 to 200, a first chunk at 150 drops
    // it and one at 200 keeps it.
    const auto first = std::lower_bound(chunkOffsets.begin(), chunkOffsets.end(), r.offset);
    if (first == chunkOffsets.end() || *first >= r.offset + r.size) kept.push_back(r);
    else if (r.touched) movieKept = false;
  }
  ranges_ = std::move(kept);
  // The old movie box at the end of the file lies in no range.
  for (const TopBox& b : layout_.boxes) {
    if (b.type != code("moov")) continue;
    const auto first = std::lower_bound(chunkOffsets.begin(), chunkOffsets.end(), b.offset);
    if (first != chunkOffsets.end() && *first < b.end()) movieKept = false;
  }
  return movieKept;
}

bool Placement::reserveTrailingHeader(trv::FileReader& file) {
  if (layout_.boxes.empty()) return true;
  const TopBox& last = layout_.boxes.back();
  if (last.sizeField != 0 || layout_.fileSize - last.offset <= 0xFFFFFFFFu) return true;
  uint8_t next[8];
  if (readAt(file, last.offset + 8, next, 8) && be32(next) == 8 && be32(next + 4) == code("wide")) return true;
  if (ranges_.empty()) return false;
  FreeRange& r = ranges_.back();
  // The longer header grows backwards, so its 8 bytes must lie directly before the box. A range of
  // 9 to 15 bytes would leave too little for a 'free' header.
  if (r.offset + r.size != last.offset || !(r.size == 8 || r.size >= 16)) return false;
  r.size -= 8;
  r.touched = true;
  if (r.size == 0) ranges_.pop_back();
  return true;
}

uint64_t Placement::allocate(uint64_t n) {
  if (n == 0) return end_;
  size_t best = ranges_.size();
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const FreeRange& r = ranges_[i];
    if (r.size < n) continue;
    const uint64_t left = r.size - n;
    // With n = 100, a range of 104 is passed over because 4 bytes cannot hold a box header, while
    // one of 108 is taken.
    if (left != 0 && left < 8) continue;
    if (best == ranges_.size() || left < ranges_[best].size - n) best = i;
  }
  if (best == ranges_.size()) {
    const uint64_t at = end_;
    end_ += n;
    return at;
  }
  const uint64_t at = ranges_[best].offset;
  ranges_[best].offset += n;
  ranges_[best].size -= n;
  ranges_[best].touched = true;
  if (ranges_[best].size == 0) ranges_.erase(ranges_.begin() + long(best));
  return at;
}

bool Placement::fixTrailingBox(trv::FileReader& file, JournaledFile& writer, uint64_t dataEnd) {
  if (layout_.boxes.empty()) return true;
  const TopBox& last = layout_.boxes.back();
  uint8_t bytes[16];
  if (last.sizeField == 1) {
    if (last.type != code("mdat") || last.end() >= dataEnd) return true;
    putBe64(bytes, dataEnd - last.offset);
    return writer.write(last.offset + 8, bytes, 8);
  }
  if (last.sizeField != 0) return true;
  const uint64_t d = layout_.fileSize - last.offset;
  if (d <= 0xFFFFFFFFu) {
    putBe32(bytes, uint32_t(d));
    return writer.write(last.offset, bytes, 4);
  }
  uint8_t next[8];
  const bool wide = readAt(file, last.offset + 8, next, 8) && be32(next) == 8 && be32(next + 4) == code("wide");
  putBe32(bytes, 1);
  putBe32(bytes + 4, last.type);
  // With a 'wide' the header grows over it and the size stays d; otherwise it starts 8 bytes
  // earlier, in the room set aside by reserveTrailingHeader, and the size is d + 8.
  putBe64(bytes + 8, wide ? d : d + 8);
  return writer.write(wide ? last.offset : last.offset - 8, bytes, 16);
}

bool Placement::writeFreeBoxes(JournaledFile& writer) const {
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  for (const FreeRange& r : ranges_) {
    if (!r.touched) continue;
    uint8_t h[16];
    uint32_t header = 8;
    if (r.size >= (uint64_t(1) << 32)) {
      putBe32(h, 1);
      putBe32(h + 4, code("free"));
      putBe64(h + 8, r.size);
      header = 16;
    } else {
      putBe32(h, uint32_t(r.size));
      putBe32(h + 4, code("free"));
    }
    if (!writer.write(r.offset, h, header)) return false;
    // The old contents are overwritten with zeros, at most 64 KiB at a time.
    for (uint64_t at = r.offset + header, left = r.size - header; left > 0;) {
      const size_t n = size_t(std::min<uint64_t>(left, zeros.size()));
      if (!writer.write(at, zeros.data(), n)) return false;
      at += n;
      left -= n;
    }
  }
  return true;
}

}  // namespace vorlan::moveditor
