#include "vorlan/movbox/tables.h"

#include <algorithm>

namespace vorlan::movbox {

ReserveTable::ReserveTable(uint32_t type, uint32_t fixedPart, uint32_t entrySize, uint64_t reserve, bool hasCount)
    : PositionedAtom(type),
      fixedPart_(fixedPart),
      entrySize_(entrySize),
      reserve_(uint32_t(std::min<uint64_t>(reserve + 8, 0x7FFFFFF0u))),
      hasCount_(hasCount) {
  addVersionFlags(0, 0);
}


bool ReserveTable::write(Writer& writer) {
  // The box is written with its reserve as zero bytes; the size field
  // counts both, so a reader that walks the moov steps over the reserve.
  start_ = writer.position();
  bool ok = writeBE(writer, fixedPart_ + reserve_, 4);
  for (const auto& property : properties()) ok = property->write(writer) && ok;
  static const uint8_t zeros[4096] = {};
  for (uint32_t left = reserve_; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, sizeof(zeros));
    ok = writer.write(zeros, n) && ok;
    left -= n;
  }
  return ok;
}

void ReserveTable::appendEntry(uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) pending_.push_back(uint8_t(value >> (8 * (bytes - 1 - i))));
}

bool ReserveTable::writePending(Writer& writer, uint32_t entries) {
  const uint32_t room = capacity() - written_;
  bool ok = true;
  if (entries > room) {
    overflowed_ = true;
    ok = false;
    entries = room;
  }
  const uint32_t used = (written_ + entries) * entrySize_;
  // Size and count first, then the new entries with the free box right
  // behind them: one seek fewer than patching the header last.
  ok = writeBEAt(writer, start_, fixedPart_ + used, 4) && ok;
  if (hasCount_) ok = writeBEAt(writer, start_ + fixedPart_ - 4, written_ + entries, 4) && ok;
  if (entries > 0) {
    writer.seek(start_ + fixedPart_ + int64_t(written_) * entrySize_);
    ok = writer.write(pending_.data(), entries * entrySize_) && ok;
  }
  written_ += entries;
  laidOut_ = true;
  pending_.clear();
  writer.seek(start_ + fixedPart_ + used);
  Free free(reserve_ - used);
  return free.write(writer) && ok;
}

bool ReserveTable::rewrite(Writer& writer) {
  if (pending_.empty()) return !overflowed_;
  return writePending(writer, uint32_t(pending_.size() / entrySize_));
}

bool ReserveTable::rewriteEvenWhenEmpty(Writer& writer) {
  if (pending_.empty() && !laidOut_) return writePending(writer, 0);
  return rewrite(writer);
}

Stsc::Stsc(uint32_t reserve) : ReserveTable(fourCC("stsc"), 16, 12, reserve, true) {
  add(Kind::U32, 0, "Number_of_entries");
}

bool Stsc::rewrite(Writer& writer) {
  uint32_t entries = 0;
  for (const uint32_t count : chunks_) {
    if (count != lastCount_) {
      appendEntry(chunkCounter_ + 1, 4);
      appendEntry(count, 4);
      appendEntry(1, 4);
      lastCount_ = count;
      ++entries;
    }
    ++chunkCounter_;
  }
  chunks_.clear();
  if (entries == 0) return !overflowed_;
  return writePending(writer, entries);
}

Stsz::Stsz(uint32_t reserve) : ReserveTable(fourCC("stsz"), 20, 4, reserve, true) {
  add(Kind::U32, 0, "Sample_size");
  add(Kind::U32, 0, "Number_of_entries");
}

void Stsz::addSizes(const std::vector<uint32_t>& sizes) {
  for (const uint32_t size : sizes) appendEntry(size, 4);
}

Stco::Stco(bool wide, uint32_t entries)
    : ReserveTable(wide ? fourCC("co64") : fourCC("stco"), 16, wide ? 8 : 4, uint64_t(entries) * (wide ? 8 : 4), true) {
  add(Kind::U32, 0, "Number_of_entries");
}

Stss::Stss(uint32_t reserve, uint32_t type) : ReserveTable(type, 16, 4, reserve, true) {
  add(Kind::U32, 0, "Number_of_entries");
}

void Stss::addSyncSamples(const std::vector<uint32_t>& numbers) {
  for (const uint32_t number : numbers) appendEntry(number, 4);
}

Ctts::Ctts(uint32_t reserve) : ReserveTable(fourCC("ctts"), 16, 8, reserve, true) {
  add(Kind::U32, 0, "Entry_Count");
}

void Ctts::addOffsets(const std::vector<int32_t>& offsets) {
  for (const int32_t offset : offsets) {
    appendEntry(1, 4);
    appendEntry(uint32_t(offset), 4);
  }
}

Sdtp::Sdtp(uint32_t reserve) : ReserveTable(fourCC("sdtp"), 12, 1, reserve, false) {}

void Sdtp::addFlags(const std::vector<uint8_t>& flags) { pending_.insert(pending_.end(), flags.begin(), flags.end()); }

Stts::Stts(uint32_t sampleDuration) : PositionedAtom(fourCC("stts")) {
  addVersionFlags(0, 0);
  add(Kind::U32, 1, "Number_of_entries");
  add(Kind::U32, 0, "Sample_count");
  add(Kind::U32, sampleDuration, "Sample_duration");
}

FixedSizeStsz::FixedSizeStsz(uint32_t sampleSize) : PositionedAtom(fourCC("stsz")), sampleSize_(sampleSize) {
  addVersionFlags(0, 0);
  add(Kind::U32, sampleSize, "Sample_size");
  add(Kind::U32, 0, "Number_of_entries");
}

Cslg::Cslg() : PositionedAtom(fourCC("cslg")) {
  addVersionFlags(0, 0);
  for (const char* name : {"Composition_offset", "minOffset", "maxOffset", "Reserved", "Duration"}) {
    add(Kind::U32, 0, name);
  }
}

bool Cslg::update(Writer& writer, int32_t least, int32_t greatest, uint32_t end) {
  writer.seek(start_ + 12);
  bool ok = writeBE(writer, least < 0 ? uint32_t(-int64_t(least)) : 0, 4);
  ok = writeBE(writer, uint32_t(least), 4) && ok;
  ok = writeBE(writer, uint32_t(greatest), 4) && ok;
  ok = writeBE(writer, 0, 4) && ok;
  return writeBE(writer, end, 4) && ok;
}

}  // namespace vorlan::movbox
