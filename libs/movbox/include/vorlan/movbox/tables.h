#pragma once
// Sample tables. Growing tables are written with a zero-filled reserve,
// collect new entries in memory and, on a rewrite, write only the entries
// added since the last one, their size and count, and a free box over the
// rest of the reserve. An entry that would pass the reserve is never
// written: the rewrite reports false and the table remembers the overflow.
#include <cstdint>
#include <vector>

#include "vorlan/movbox/boxes.h"

namespace vorlan::movbox {

class ReserveTable : public PositionedAtom {
 public:
  // fixedPart counts the box header and its fields; reserve is the room the
  // track asks for (the class adds the free box header's 8 bytes).
  ReserveTable(uint32_t type, uint32_t fixedPart, uint32_t entrySize, uint64_t reserve, bool hasCount);
  uint32_t getSize() const override { return fixedPart_ + reserve_; }
  bool write(Writer& writer) override;
  virtual bool rewrite(Writer& writer);
  // As rewrite, but a table that has never had an entry still gets its
  // size, its count of 0 and the free box behind it, instead of keeping its
  // whole reserve inside itself.
  bool rewriteEvenWhenEmpty(Writer& writer);

  uint32_t entriesWritten() const { return written_; }
  uint32_t capacity() const { return uint32_t((reserve_ - 8) / entrySize_); }
  bool overflowed() const { return overflowed_; }

 protected:
  void appendEntry(uint64_t value, uint32_t bytes);
  // Writes the pending entries that fit, the size, the count and the free box.
  bool writePending(Writer& writer, uint32_t entries);

  uint32_t fixedPart_;
  uint32_t entrySize_;
  uint32_t reserve_;
  uint32_t written_ = 0;
  bool hasCount_;
  bool overflowed_ = false;
  bool laidOut_ = false;  // size, count and free box written at least once
  std::vector<uint8_t> pending_;  // big-endian entries
};

class Stsc final : public ReserveTable {
 public:
  explicit Stsc(uint32_t reserve);
  void addChunk(uint32_t samples) { chunks_.push_back(samples); }
  bool rewrite(Writer& writer) override;

 private:
  std::vector<uint32_t> chunks_;
  uint32_t lastCount_ = 0;
  uint32_t chunkCounter_ = 0;
};

class Stsz final : public ReserveTable {
 public:
  explicit Stsz(uint32_t reserve);
  void addSizes(const std::vector<uint32_t>& sizes);
};

class Stco final : public ReserveTable {
 public:
  // wide: "co64" with 64-bit offsets, else "stco" with their low 32 bits.
  Stco(bool wide, uint32_t entries);
  void addOffset(uint64_t offset) { appendEntry(offset, entrySize_); }
};

class Stss final : public ReserveTable {
 public:
  // type: "stss", or "stps" for the partial sync samples of QuickTime.
  explicit Stss(uint32_t reserve, uint32_t type = fourCC("stss"));
  void addSyncSamples(const std::vector<uint32_t>& numbers);
};

class Ctts final : public ReserveTable {
 public:
  explicit Ctts(uint32_t reserve);
  void addOffsets(const std::vector<int32_t>& offsets);
};

class Sdtp final : public ReserveTable {
 public:
  explicit Sdtp(uint32_t reserve);
  void addFlags(const std::vector<uint8_t>& flags);
};

class Stts final : public PositionedAtom {
 public:
  explicit Stts(uint32_t sampleDuration);
  bool setSampleCount(Writer& writer, uint32_t count) { return writeBEAt(writer, start_ + 16, count, 4); }
};

class FixedSizeStsz final : public PositionedAtom {
 public:
  explicit FixedSizeStsz(uint32_t sampleSize);
  void addSamples(uint32_t n) { count_ += n; }
  void setSampleCount(uint32_t n) { count_ = n; }
  uint32_t sampleSize() const { return sampleSize_; }
  bool rewrite(Writer& writer) { return writeBEAt(writer, start_ + 16, count_, 4); }

 private:
  uint32_t sampleSize_;
  uint32_t count_ = 0;
};

class Cslg final : public PositionedAtom {
 public:
  Cslg();
  bool update(Writer& writer, int32_t least, int32_t greatest, uint32_t end);
};

}  // namespace vorlan::movbox
