// The boxes of a "moof" ("traf" with "tfhd", "tfdt" and "trun") read from
// one block of its bytes straight into compact records: no atoms or
// properties of its own. Every count comes from the file: a run's entries
// are taken only as far as its box holds them.
#include "moof_parser.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "fragments.h"
#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_reader.h"

namespace vorlan::mp4 {

MoofBytes::MoofBytes(MP4File& file, uint64_t end, std::vector<uint8_t>& scratch)
    : file_(&file), end_(end), scratch_(scratch) {}

// Begins with bytes the caller already holds, so a moof that lies wholly in them costs no read.
// They must outlive this object or its first fill.
MoofBytes::MoofBytes(CachedReaderBase& reader, uint64_t end, std::vector<uint8_t>& scratch, const uint8_t* held,
                     uint64_t heldStart, size_t heldLength)
    : reader_(&reader), end_(end), scratch_(scratch), bytes_(held), start_(heldStart), length_(heldLength) {}

// The pointer is good only until the next call, which may load another block over it. The range
// asked for must lie before end_, since fill cuts its block there.
const uint8_t* MoofBytes::at(uint64_t position, size_t count) {
  if (bytes_ == nullptr || position < start_ || position - start_ + count > length_) fill(position, count);
  return bytes_ + (position - start_);
}

void MoofBytes::fill(uint64_t position, size_t count) {
  // At least a block is loaded, so the small fields that follow are served without another read; a
  // larger count widens it, and end_ bounds it.
  length_ = static_cast<size_t>(std::min<uint64_t>(std::max(count, kBlock), end_ - position));
  start_ = position;
  bytes_ = nullptr;
  // Here only readAt is used: the path further down moves the reader's cursor, which parts walked
  // side by side would share.
  if (reader_ != nullptr) {
    scratch_.resize(length_);
    if (reader_->readAt(position, scratch_.data(), length_) < length_)
      throw MP4Error(0, "MP4ReadBytes", "not enough bytes, reached end-of-file");
    bytes_ = scratch_.data();
    return;
  }
  // Where the file's reader holds them (one read for the block and the
  // next box header), or copied.
  if (CachedReaderBase* reader = file_->GetReader(); reader != nullptr && reader->seek(position)) {
    // peek lowers held to what it can give. The extra bytes for the next header are only a wish:
    // the block is taken as soon as length_ bytes are there, otherwise it is copied below.
    int32_t held = static_cast<int32_t>(length_ + kNextHeader);
    const uint8_t* bytes = reader->peek(held);
    if (held >= 0 && static_cast<size_t>(held) >= length_) bytes_ = bytes;
  }
  if (bytes_ == nullptr) {
    scratch_.resize(length_);
    file_->SetPosition(position);
    file_->ReadBytes(scratch_.data(), length_);
    bytes_ = scratch_.data();
  }
}

namespace {

constexpr uint32_t kBaseDataOffset = 0x1, kDescriptionIndex = 0x2, kDefaultDuration = 0x8, kDefaultSize = 0x10,
                   kDefaultFlags = 0x20;
constexpr uint32_t kDataOffset = 0x1, kFirstSampleFlags = 0x4;

uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

// Holds references only, for the length of one ParseMoof call. start_ is stamped on each traf,
// which is how IndexFragments tells where the next moof begins.
class MoofParser {
 public:
  MoofParser(MoofBytes& bytes, FragmentRecords& records, const std::function<void(uint64_t)>& charge,
             uint64_t start)
      : bytes_(bytes), records_(records), charge_(charge), start_(start) {}

  // The boxes between from and to: calls each(type, payload start, end).
  template <typename Each>
  void forBoxes(uint64_t from, uint64_t to, Each each);
  void readTraf(uint64_t from, uint64_t to);
  void readRun(uint64_t from, uint64_t to);

 private:
  MoofBytes& bytes_;
  FragmentRecords& records_;
  const std::function<void(uint64_t)>& charge_;
  uint64_t start_;
};

// Serves both levels: the children of a moof and, called again from within each, those of a traf.
// Size 0 means up to the end of the parent, and fewer than 8 bytes left over are ignored.
template <typename Each>
void MoofParser::forBoxes(uint64_t from, uint64_t to, Each each) {
  uint64_t p = from;
  while (p < to && to - p >= 8) {
    const uint8_t* head = bytes_.at(p, 8);
    uint64_t size = be32(head);
    char type[4];
    // Copied out, because reading a 64-bit size or the box's contents may replace the block head
    // points into.
    std::memcpy(type, head + 4, 4);
    uint64_t header = 8;
    if (size == 1) {
      if (to - p < 16) return;
      size = be64(bytes_.at(p + 8, 8));
      header = 16;
    } else if (size == 0) {
      size = to - p;
    }
    if (size < header) return;  // a box that cannot be stepped over ends the list
    // A box that claims more than its parent is cut to it: at 180 in a parent ending at 200, size
    // 50 ends at 200. Comparing with what is left also keeps a huge 64-bit size from wrapping p +
    // size.
    const uint64_t end = size > to - p ? to : p + size;
    charge_(1);
    each(type, p + header, end);
    p = end;
  }
}

// Runs go straight into the shared list as they are met, so a traf needs only its first index and
// a count. The tfhd may come after them: whether there was one is settled at the end.
void MoofParser::readTraf(uint64_t from, uint64_t to) {
  std::vector<RunRecord>& runs = records_.runs;
  TrafRecord traf;
  traf.moofStart = start_;
  bool header = false;
  traf.firstRun = runs.size();
  forBoxes(from, to, [&](const char* type, uint64_t at, uint64_t end) {
    if (std::memcmp(type, "tfhd", 4) == 0 && !header && end - at >= 8) {
      header = true;
      const uint8_t* p = bytes_.at(at, 8);
      traf.flags = be32(p) & 0xFFFFFF;
      traf.trackId = be32(p + 4);
      // The length is summed before any optional field is read. With flags 0x9 it is 8 + 8 + 4 =
      // 20: the base offset lies at byte 8 and the duration at byte 16.
      uint64_t need = 8;
      for (const auto& [bit, length] : {std::pair{kBaseDataOffset, 8u}, std::pair{kDescriptionIndex, 4u},
                                        std::pair{kDefaultDuration, 4u}, std::pair{kDefaultSize, 4u},
                                        std::pair{kDefaultFlags, 4u}})
        if (traf.flags & bit) need += length;
      if (end - at < need) throw MP4Error(0, "MP4TfhdAtom::Read", "tfhd fields exceed its atom");
      p = bytes_.at(at, static_cast<size_t>(need)) + 8;
      if (traf.flags & kBaseDataOffset) traf.baseDataOffset = be64(p), p += 8;
      // The value is not kept, but its 4 bytes must be passed to reach the fields after it.
      if (traf.flags & kDescriptionIndex) p += 4;
      if (traf.flags & kDefaultDuration) traf.duration = be32(p), p += 4;
      if (traf.flags & kDefaultSize) traf.size = be32(p), p += 4;
      if (traf.flags & kDefaultFlags) traf.sampleFlags = be32(p);
    } else if (std::memcmp(type, "tfdt", 4) == 0 && end - at >= 8) {
      const uint8_t* p = bytes_.at(at, end - at >= 12 ? 12 : 8);
      const uint8_t version = p[0];
      // Version 1 has a 64-bit time and needs 12 bytes; in a shorter box the time stays as it was.
      // Other versions hold 32 bits.
      if (version == 1 && end - at >= 12) traf.decodeTime = be64(p + 4);
      else if (version != 1) traf.decodeTime = be32(p + 4);
    } else if (std::memcmp(type, "trun", 4) == 0) {
      readRun(at, end);
    }
  });
  // A "traf" without its header names no track: its runs add nothing.
  traf.runs = runs.size() - traf.firstRun;
  if (header) records_.trafs.push_back(traf);
  else runs.resize(traf.firstRun);
}

void MoofParser::readRun(uint64_t from, uint64_t to) {
  if (to - from < 8) throw MP4Error(0, "MP4TrunAtom::Read", "trun fields exceed its atom");
  RunRecord run;
  const uint8_t* head = bytes_.at(from, 8);
  const uint32_t versionAndFlags = be32(head);
  run.flags = versionAndFlags & 0xFFFFFF;
  run.signedOffsets = (versionAndFlags >> 24) != 0;
  run.count = be32(head + 4);
  uint64_t p = from + 8;
  // The optional fields in the order the box stores them; a null entry stands for one the flags
  // leave out, which takes no bytes.
  for (uint32_t* field : {run.flags & kDataOffset ? &run.dataOffset : nullptr,
                          run.flags & kFirstSampleFlags ? &run.firstFlags : nullptr}) {
    if (field == nullptr) continue;
    if (to - p < 4) throw MP4Error(0, "MP4TrunAtom::Read", "trun fields exceed its atom");
    *field = be32(bytes_.at(p, 4));
    p += 4;
  }
  const uint32_t perEntry = RunEntryWords(run.flags);
  std::vector<uint32_t>& words = records_.words;
  run.firstWord = words.size();
  if (perEntry != 0) {
    // Worked out in 64 bits, as a 32-bit product could wrap and pass. Flags 0x300 give 2 words an
    // entry, so 10 entries need 80 bytes. A run without entry fields skips this and keeps its
    // claimed count, which addRun limits later.
    if (uint64_t{run.count} * perEntry * 4 > to - p)
      throw MP4Error(0, "MP4TableProperty::Read", "samples count %u exceeds its atom", run.count);
    // Charged before the list grows, so a run over the budget throws before its memory is taken.
    charge_(uint64_t{run.count} * perEntry);
    const size_t n = size_t{run.count} * perEntry;
    words.resize(run.firstWord + n);
    // The entries a block at a time.
    for (size_t k = 0; k < n;) {
      // No more than a block's worth of words is asked for at once, so scratch need not grow to
      // the size of a long run.
      const size_t chunk = std::min(n - k, MoofBytes::kBlock / 4);
      const uint8_t* w = bytes_.at(p + k * 4, chunk * 4);
      for (size_t j = 0; j < chunk; ++j) words[run.firstWord + k + j] = be32(w + j * 4);
      k += chunk;
    }
  }
  records_.runs.push_back(run);
}

}  // namespace

// Adds one moof's records after those already there, or none: the list lengths are noted first,
// and any exception, the budget's included, cuts the lists back to them before it goes on to the
// caller. Boxes other than traf are charged and stepped over.
void ParseMoof(MoofBytes& bytes, FragmentRecords& records, const std::function<void(uint64_t)>& charge,
               uint64_t start, uint64_t from, uint64_t to) {
  const size_t trafs = records.trafs.size(), runs = records.runs.size(), words = records.words.size();
  MoofParser parser(bytes, records, charge, start);
  try {
    parser.forBoxes(from, to, [&](const char* type, uint64_t at, uint64_t end) {
      if (std::memcmp(type, "traf", 4) == 0) parser.readTraf(at, end);
    });
  } catch (...) {
    // A moof that cannot be read is not in the tree: none of its records stay.
    records.trafs.resize(trafs);
    records.runs.resize(runs);
    records.words.resize(words);
    throw;
  }
}

}  // namespace vorlan::mp4
