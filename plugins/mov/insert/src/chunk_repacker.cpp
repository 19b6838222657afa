#include "chunk_repacker.h"

#include <algorithm>

#include "vorlan/mp4/mp4_atom.h"

namespace vorlan::movinsert {

ChunkRepacker::ChunkRepacker(const vorlan::mp4::MP4Track& track, trv::FileReader& reader, trv::FileWriter& writer,
                             uint32_t first)
    : track_(track), reader_(reader), writer_(writer), next_(first), chunkFirst_(first) {}

bool ChunkRepacker::fail(const std::string& text) {
  error_ = text;
  held_.clear();
  return false;
}

bool ChunkRepacker::write(const uint8_t* bytes, uint32_t size) {
  if (next_ >= track_.GetNumberOfSamples())
    return fail("sample " + std::to_string(next_) + " lies past the track's " +
                std::to_string(track_.GetNumberOfSamples()) + " samples");
  const uint32_t chunk = track_.GetChunkIdOfSample(next_ + 1);
  if (chunk == 0) return fail("sample " + std::to_string(next_) + " has no chunk");
  if (chunk != chunk_ && !held_.empty() && !commit()) return false;
  if (held_.empty()) {
    chunk_ = chunk;
    chunkFirst_ = next_;
  }
  held_.emplace_back(bytes, bytes + size);
  ++next_;
  return true;
}

bool ChunkRepacker::finish() { return held_.empty() || commit(); }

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
  for (const auto& sample : held_) bytes.insert(bytes.end(), sample.begin(), sample.end());
  const size_t newBytes = bytes.size();
  // The old samples behind the new ones move up to follow them.
  uint64_t keptAt = offset;
  for (uint32_t i = chunkFirst_; i < firstKept && i < end; ++i) keptAt += track_.GetSampleSize(i + 1);
  const uint64_t keptBytes = offset + room - keptAt;
  if (newBytes + keptBytes > room)
    return fail("samples " + std::to_string(chunkFirst_) + " to " + std::to_string(firstKept - 1) + " (" +
                std::to_string(newBytes) + " bytes) do not fit their chunk of " + std::to_string(room) +
                " bytes with the " + std::to_string(keptBytes) + " bytes that follow them");
  const int64_t fileSize = reader_.size();
  if (fileSize < 0 || offset + room > uint64_t(fileSize)) return fail("the chunk lies past the end of the file");
  if (track_.HasFixedSampleSize())
    for (const auto& sample : held_)
      if (sample.size() != track_.GetSampleSize(chunkFirst_ + 1)) return fail("the track's samples all have one size");
  if (keptBytes != 0) {
    bytes.resize(newBytes + keptBytes);
    int32_t got = int32_t(keptBytes);
    if (!reader_.seek(int64_t(keptAt)) || !reader_.read(bytes.data() + newBytes, &got) || uint64_t(got) != keptBytes)
      return fail("failed to read the samples behind the new ones");
  }
  // The size table's entries of the new samples, checked before anything is written.
  const uint64_t stsz = track_.HasFixedSampleSize() ? 0 : track_.GetStszPosition();
  std::vector<uint8_t> table;
  if (stsz != 0) {
    vorlan::mp4::MP4Atom* box = track_.GetTrakAtom()->FindAtom("trak.mdia.minf.stbl.stsz");
    if (box == nullptr || stsz + 20 + 4 * (uint64_t(chunkFirst_) + held_.size()) > box->GetEnd())
      return fail("the size table holds fewer entries than the track has samples");
    for (const auto& sample : held_) {
      const uint32_t s = uint32_t(sample.size());
      table.insert(table.end(), {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
    }
  }
  if (!writer_.seek(int64_t(offset)) || !writer_.write(bytes.data(), uint32_t(bytes.size())))
    return fail("failed to write samples at offset " + std::to_string(offset));
  if (!table.empty() && (!writer_.seek(int64_t(stsz + 20 + 4 * uint64_t(chunkFirst_))) ||
                         !writer_.write(table.data(), uint32_t(table.size()))))
    return fail("failed to write the sample sizes");
  held_.clear();
  return true;
}

}  // namespace vorlan::movinsert
