/*
 * Replaces consecutive samples of a track in place, one chunk at a time. Each incoming sample is
 * queued while it belongs to the chunk in progress; the first sample of another chunk, or the
 * closing finish(), makes commit() lay out the queued chunk, check it, and write its data and then
 * its table entries through the journal. Indexes kept here are 0-based while the track's sample
 * ids are 1-based, hence the + 1 in the track calls. The caller must end with finish(), since the
 * last chunk is still only in memory until then.
 */
#include "chunk_repacker.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "media_data.h"
#include "vorlan/mp4/mp4_atom.h"

namespace vorlan::movinsert {

ChunkRepacker::ChunkRepacker(const vorlan::mp4::MP4Track& track, trv::FileReader& reader, uint32_t first,
                             vorlan::JournaledFile& target)
    : track_(track),
      reader_(reader),
      target_(target),
      first_(first),
      next_(first),
      chunkFirst_(first) {}

// Samples still queued mean that finish() never ran to its end. Both a successful commit() and
// fail() empty the queue, so neither leads to a second undo here.
ChunkRepacker::~ChunkRepacker() {
  if (!held_.empty()) undo();
}

// The message is stored before undo(), which may append to it. Without pictures, chunks already
// written stay as they are, and putting them back is left to the owner of the journal.
bool ChunkRepacker::fail(const std::string& text) {
  error_ = text;
  held_.clear();
  if (pictures_) undo();
  return false;
}

// Setting failed_ makes writePicture() refuse every later picture, so nothing is written on top of
// the restored bytes.
void ChunkRepacker::undo() {
  if (!pictures_) return;
  failed_ = true;
  held_.clear();
  // The journal tries every range: one that cannot be written back (often
  // the very place whose write failed, past a size limit, which still
  // holds its old bytes) does not keep the ones before it from going back.
  if (!target_.restore()) error_ += "; the bytes before the insert could not all be put back";
}

bool ChunkRepacker::put(uint64_t offset, const uint8_t* bytes, uint32_t size) {
  return target_.write(offset, bytes, size);
}

bool ChunkRepacker::write(const uint8_t* bytes, uint32_t size) {
  return add({std::vector<uint8_t>(bytes, bytes + size), 0, 0});
}

bool ChunkRepacker::writePicture(const uint8_t* bytes, uint32_t size, int32_t compositionOffset, uint8_t dependency) {
  pictures_ = true;
  if (failed_) return fail(error_.empty() ? "an earlier picture failed" : error_);
  // Taken once, at the first picture: if the old sample's offset is 2002 and the new one's is 0,
  // the anchor is 2002, and a later picture with 3003 is stored as 5005. The bound keeps the
  // lookup inside the track; add() then refuses such a picture.
  if (next_ == first_ && next_ < track_.GetNumberOfSamples())
    anchor_ = track_.GetSampleCompositionOffset(first_ + 1) - int64_t(compositionOffset);
  const int64_t offset = int64_t(compositionOffset) + anchor_;
  if (offset < INT32_MIN || offset > INT32_MAX) return fail("a composition offset out of range");
  return add({std::vector<uint8_t>(bytes, bytes + size), int32_t(offset), dependency});
}

bool ChunkRepacker::add(Sample sample) {
  if (next_ >= track_.GetNumberOfSamples())
    return fail("sample " + std::to_string(next_) + " lies past the track's " +
                std::to_string(track_.GetNumberOfSamples()) + " samples");
  const uint32_t chunk = track_.GetChunkIdOfSample(next_ + 1);
  if (chunk == 0) return fail("sample " + std::to_string(next_) + " has no chunk");
  // The queue must be written before it takes a sample of another chunk, because commit() treats
  // everything held as one contiguous run starting at chunkFirst_.
  if (chunk != chunk_ && !held_.empty() && !commit()) return false;
  if (held_.empty()) {
    chunk_ = chunk;
    chunkFirst_ = next_;
  }
  held_.push_back(std::move(sample));
  ++next_;
  return true;
}

namespace {

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

}  // namespace

// Only plans the writes, so that a table that cannot take its entries is found out while the chunk
// is still untouched.
bool ChunkRepacker::tableWrites(std::vector<std::pair<uint64_t, std::vector<uint8_t>>>* writes) {
  auto box = [&](const char* path) { return track_.GetTrakAtom()->FindAtom(path); };
  const uint64_t n = held_.size();
  if (!track_.HasFixedSampleSize()) {
    // The entries start 20 bytes into the box, 4 bytes each: with chunkFirst_ 10 and three samples
    // held, they fill bytes 60 to 71 of the box.
    vorlan::mp4::MP4Atom* stsz = box("trak.mdia.minf.stbl.stsz");
    if (stsz == nullptr || stsz->GetStart() + 20 + 4 * (uint64_t(chunkFirst_) + n) > stsz->GetEnd())
      return fail("the size table holds fewer entries than the track has samples");
    std::vector<uint8_t> entries;
    for (const Sample& sample : held_) putBe32(entries, uint32_t(sample.bytes.size()));
    writes->emplace_back(stsz->GetStart() + 20 + 4 * uint64_t(chunkFirst_), std::move(entries));
  }
  // Plain samples carry only zeros for offset and dependency, which must not reach the tables.
  if (!pictures_) return true;
  // A replaced picture's composition offset that differs from the old one
  // needs an entry of its own (a run of one sample) in the table; equal
  // ones (the same order of pictures) stay as they are.
  if (vorlan::mp4::MP4Atom* ctts = box("trak.mdia.minf.stbl.ctts")) {
    const uint32_t count = track_.GetNumberOfSamples();
    for (uint64_t k = 0; k < n; ++k) {
      const uint32_t id = chunkFirst_ + uint32_t(k) + 1;
      if (track_.GetSampleCompositionOffset(id) == held_[k].compositionOffset) continue;
      uint32_t first = 0;
      uint32_t entry = 0;
      bool own = false;
      try {
        entry = track_.GetSampleCttsIndex(id, &first);
        // The entry is the sample's own when its run starts at this sample and the next sample
        // already belongs to the following entry. A failed lookup counts as shared, so the change
        // is refused.
        own = first == id && (id == count || track_.GetSampleCttsIndex(id + 1) == entry + 1);
      } catch (const std::exception&) {
        own = false;
      }
      const uint64_t at = ctts->GetStart() + 16 + 8 * uint64_t(entry);
      if (!own || at + 8 > ctts->GetEnd())
        return fail("the composition offset of sample " + std::to_string(id - 1) +
                    " changes, and its table entry is shared with other samples");
      std::vector<uint8_t> entryBytes;
      putBe32(entryBytes, 1);
      putBe32(entryBytes, uint32_t(held_[k].compositionOffset));
      writes->emplace_back(at, std::move(entryBytes));
    }
  }
  if (const uint64_t sdtp = track_.GetSdtpPosition()) {
    vorlan::mp4::MP4Atom* table = box("trak.mdia.minf.stbl.sdtp");
    if (table == nullptr || sdtp + 12 + uint64_t(chunkFirst_) + n > table->GetEnd())
      return fail("the dependency table holds fewer entries than the track has samples");
    std::vector<uint8_t> entries;
    for (const Sample& sample : held_) entries.push_back(sample.dependency);
    writes->emplace_back(sdtp + 12 + uint64_t(chunkFirst_), std::move(entries));
  }
  return true;
}

bool ChunkRepacker::finish() { return held_.empty() || commit(); }

// For a chunk of four 100-byte samples whose first two become 90 and 80 bytes, room is 400, keptAt
// is offset + 200 and 370 bytes are written; the last 30 keep their old content.
bool ChunkRepacker::commit() {
  const uint32_t count = track_.GetNumberOfSamples();
  uint32_t size = 0, rest = 0;
  const uint64_t offset = track_.GetSampleFileOffset(chunkFirst_ + 1, &size, &rest);
  if (offset == 0) return fail("no offset for sample " + std::to_string(chunkFirst_));
  // The chunk's old bytes from the first replaced sample on: its room.
  uint64_t room = 0;
  uint32_t end = chunkFirst_;
  for (; end < count && track_.GetChunkIdOfSample(end + 1) == chunk_; ++end) room += track_.GetSampleSize(end + 1);
  const uint32_t firstKept = chunkFirst_ + uint32_t(held_.size());
  std::vector<uint8_t> bytes;
  for (const auto& sample : held_) bytes.insert(bytes.end(), sample.bytes.begin(), sample.bytes.end());
  const size_t newBytes = bytes.size();
  // The old samples behind the new ones move up to follow them.
  uint64_t keptAt = offset;
  // Kept samples are located by the old sizes, as they still lie where the old layout put them.
  for (uint32_t i = chunkFirst_; i < firstKept && i < end; ++i) keptAt += track_.GetSampleSize(i + 1);
  const uint64_t keptBytes = offset + room - keptAt;
  if (newBytes + keptBytes > room)
    return fail("samples " + std::to_string(chunkFirst_) + " to " + std::to_string(firstKept - 1) + " (" +
                std::to_string(newBytes) + " bytes) do not fit their chunk of " + std::to_string(room) +
                " bytes with the " + std::to_string(keptBytes) + " bytes that follow them");
  const int64_t fileSize = reader_.size();
  if (fileSize < 0 || offset + room > uint64_t(fileSize)) return fail("the chunk lies past the end of the file");
  if (!insideMediaData(track_.GetTrakAtom(), offset, room)) return fail("the chunk lies outside the file's media data");
  // Such a track has no size entry per sample to update, so each new sample must match the common
  // size exactly.
  if (track_.HasFixedSampleSize())
    for (const auto& sample : held_)
      if (sample.bytes.size() != track_.GetSampleSize(chunkFirst_ + 1))
        return fail("the track's samples all have one size");
  // Read before the write below, which can overlap the place these samples are read from.
  if (keptBytes != 0) {
    bytes.resize(newBytes + keptBytes);
    int32_t got = int32_t(keptBytes);
    if (!reader_.seek(int64_t(keptAt)) || !reader_.read(bytes.data() + newBytes, &got) || uint64_t(got) != keptBytes)
      return fail("failed to read the samples behind the new ones");
  }
  // The table entries of the new samples, checked before anything is written.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;
  if (!tableWrites(&writes)) return false;
  if (!put(offset, bytes.data(), uint32_t(bytes.size())))
    return fail("failed to write samples at offset " + std::to_string(offset));
  for (const auto& [at, entries] : writes)
    if (!put(at, entries.data(), uint32_t(entries.size()))) return fail("failed to write the sample tables");
  // An empty queue tells add() to start a new chunk and the destructor that nothing is pending.
  held_.clear();
  return true;
}

}  // namespace vorlan::movinsert
