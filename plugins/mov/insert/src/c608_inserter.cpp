#include "c608_inserter.h"

#include <algorithm>
#include <exception>
#include <map>

#include "media_data.h"
#include "trv/glue/captions.h"
#include "vorlan/mp4/c608_track.h"
#include "vorlan/mp4/mp4_atom.h"

namespace vorlan::movinsert {

namespace {

// A frame's four bytes as the reader hands them out: zero bytes read as 0x80.
uint32_t asRead(uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8)
    if (((v >> shift) & 0xFF) == 0) v |= 0x80u << shift;
  return v;
}

// Whether each field of a frame's four bytes holds a null pair or an
// erase of displayed memory (of either channel of its field).
bool erasesOnly(uint32_t v) {
  for (const uint32_t pair : {v >> 16, v & 0xFFFF}) {
    const uint32_t a = (pair >> 8) & 0x7F, b = pair & 0x7F;
    if (pair != 0x8080 && !(b == 0x2C && (a == 0x14 || a == 0x1C || a == 0x15 || a == 0x1D))) return false;
  }
  return true;
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
  out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

}  // namespace

void cdpCea608Pairs(const uint8_t* cdp, int32_t size, uint8_t pairs[4]) {
  std::fill(pairs, pairs + 4, uint8_t{0x80});
  int32_t at = 0, count = 0;
  if (cdp == nullptr || !trv::findCdpCcData(cdp, size, &at, &count)) return;
  bool taken[2] = {false, false};
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* triplet = cdp + at + trv::kCcTripletSize * i;
    const int32_t field = trv::ccType(triplet);
    if (trv::ccValid(triplet) == 0 || field > 1 || taken[field]) continue;
    taken[field] = true;
    pairs[2 * field] = triplet[1];
    pairs[2 * field + 1] = triplet[2];
  }
}

C608Inserter::C608Inserter(vorlan::mp4::MP4File& file, uint32_t captionTrackId, vorlan::mp4::MP4Track& video,
                           trv::FileReader& reader, uint32_t first, vorlan::JournaledFile& target)
    : file_(file),
      trackId_(captionTrackId),
      video_(video),
      reader_(reader),
      target_(target),
      first_(first) {}

bool C608Inserter::fail(const std::string& text) {
  error_ = text;
  return false;
}

void C608Inserter::add(const uint8_t pairs[4]) {
  frames_.push_back((uint32_t(pairs[0]) << 24) | (uint32_t(pairs[1]) << 16) | (uint32_t(pairs[2]) << 8) | pairs[3]);
}

bool C608Inserter::finish() {
  if (frames_.empty()) return true;
  vorlan::mp4::MP4Track* trackPointer = file_.GetTrack(trackId_);
  if (trackPointer == nullptr) return fail("the caption track is missing");
  vorlan::mp4::MP4Track& track = *trackPointer;
  if (track.HasFragments()) return fail("the caption track lies in movie fragments");
  uint64_t frameTicks = 0;
  video_.GetSampleTimes(1, nullptr, &frameTicks);
  // The samples as the reader places them: where their pairs begin, the
  // frame their time falls on, their bytes (none outside the file).
  struct Old {
    int64_t key = 0, timeKey = 0;
    bool readable = false;
    std::vector<uint8_t> bytes;
  };
  std::vector<Old> old(1);
  std::map<int64_t, uint32_t> sums;  // what the reader adds up per key
  const bool placed = vorlan::mp4::walkC608Track(
      file_, trackId_, uint32_t(frameTicks), video_.GetTimeScale(),
      [&](uint32_t, int64_t key, int64_t timeKey, const uint8_t* bytes, uint32_t size) {
        old.push_back({key, timeKey, bytes != nullptr, bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + size)
                                                                        : std::vector<uint8_t>()});
        if (bytes != nullptr)
          vorlan::mp4::forEachC608Pair(bytes, size, [&](int field, uint32_t k, uint32_t a, uint32_t b) {
            sums[key + k] += field == 1 ? (a << 24) + (b << 16) : (a << 8) + b;
          });
      });
  const uint32_t n = uint32_t(old.size() - 1);
  if (!placed || n == 0 || n > track.GetNumberOfSamples())
    return fail("the caption track's samples cannot be placed on the video frames");

  // The frame line as the reader keys it (1-based keys, shifted by the
  // first sample the edit list presents).
  const int64_t k0 = int64_t(first_) + int64_t(track.GetSampleIdFromEditTime(0, nullptr, nullptr));
  const int64_t k1 = k0 + int64_t(frames_.size());
  auto before = [&](int64_t k) {
    const auto it = sums.find(k);
    return asRead(it == sums.end() ? 0 : it->second);
  };
  auto wanted = [&](int64_t k) { return k >= k0 && k < k1 ? asRead(frames_[size_t(k - k0)]) : before(k); };
  // The sample whose frames hold key k: the last one starting at or before it.
  auto sampleOf = [&](int64_t k) {
    return uint32_t(std::upper_bound(old.begin() + 1, old.end(), k, [](int64_t v, const Old& o) { return v < o.key; }) -
                    old.begin()) - 1;
  };

  // Samples holding a frame that reads differently.
  std::vector<bool> affected(size_t(n) + 1, false);
  for (int64_t k = k0; k < k1; ++k) {
    if (wanted(k) == before(k)) continue;
    const uint32_t m = sampleOf(k);
    if (m == 0) {
      // Before the track's first sample nothing can be on screen, so an
      // erase there (the encoder starts every channel with one) changes
      // nothing; any other pair cannot be placed.
      if (erasesOnly(wanted(k))) continue;
      return fail("captions at frame " + std::to_string(k - k0 + first_) + " come before the caption track's first sample");
    }
    affected[m] = true;
  }

  // The last key anything reads at, which ends the last sample's frames.
  const int64_t lastKey = std::max(sums.empty() ? int64_t{0} : sums.rbegin()->first, k1 - 1);
  const bool fixed = track.HasFixedSampleSize();
  std::vector<std::vector<uint8_t>> rebuilt(size_t(n) + 1);
  for (uint32_t m = 1; m <= n; ++m) {
    if (!affected[m]) continue;
    // A sample is rebuilt in its place, which must lie in the file: a size
    // the table only claims would be filled up with null pairs first.
    if (!old[m].readable) return fail("caption sample " + std::to_string(m - 1) + " lies outside the file");
    const int64_t from = old[m].key;
    const int64_t end = m < n ? old[m + 1].key : std::max(lastKey + 1, from);
    // Only keys the old track or the insert give pairs can hold any.
    int64_t last1 = -1, last2 = -1;
    auto consider = [&](int64_t k) {
      const uint32_t v = wanted(k);
      if ((v >> 16) != 0x8080) last1 = std::max(last1, k - from);
      if ((v & 0xFFFF) != 0x8080) last2 = std::max(last2, k - from);
    };
    for (auto it = sums.lower_bound(from); it != sums.end() && it->first < end; ++it) consider(it->first);
    for (int64_t k = std::max(from, k0); k < std::min(end, k1); ++k) consider(k);
    // One pair at least (an empty run of frames gets one that adds nothing);
    // a next sample that waits for this one's pairs keeps waiting as long.
    int64_t pairs1 = std::max<int64_t>(last1 + 1, 1), pairs2 = last2 + 1;
    if (m < n && old[m + 1].key > old[m + 1].timeKey) pairs1 = std::max(pairs1, end - from);
    // A shorter sample keeps its old size where null pairs on its own
    // frames can fill it up (so the chunk's other samples stay where they
    // are); in a track whose samples all have one size it must.
    const int64_t size = track.GetSampleSize(m);
    const int64_t rest = size - (8 + 2 * pairs1 + (pairs2 > 0 ? 8 + 2 * pairs2 : 0));
    if (rest >= 0 && rest % 2 == 0 && (m == n || pairs1 + rest / 2 <= end - from))
      pairs1 += rest / 2;
    else if (fixed)
      return fail("caption sample " + std::to_string(m - 1) + " cannot be made " + std::to_string(size) +
                  " bytes long, the size of all the track's samples");
    if (8 + 2 * pairs1 > INT32_MAX / 2 || 8 + 2 * pairs2 > INT32_MAX / 2)
      return fail("caption sample " + std::to_string(m - 1) + " would be too large");
    std::vector<uint8_t>& out = rebuilt[m];
    auto box = [&](const char* type, int64_t count, int shift) {
      putBe32(out, uint32_t(8 + 2 * count));
      out.insert(out.end(), type, type + 4);
      for (int64_t k = 0; k < count; ++k) {
        const uint32_t v = wanted(from + k);
        out.push_back(uint8_t(v >> (shift + 8)));
        out.push_back(uint8_t(v >> shift));
      }
    };
    box("cdat", pairs1, 16);
    if (pairs2 > 0) box("cdt2", pairs2, 0);
  }

  // Chunk by chunk: from the first rebuilt sample on, the chunk's samples
  // follow each other again with their new sizes; nothing is written until
  // every chunk is known to fit.
  vorlan::mp4::MP4Atom* stsz = track.GetTrakAtom()->FindAtom("trak.mdia.minf.stbl.stsz");
  const int64_t fileSize = reader_.size();
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;
  for (uint32_t m = 1; m <= n;) {
    if (!affected[m]) {
      ++m;
      continue;
    }
    const uint32_t chunk = track.GetChunkIdOfSample(m);
    uint32_t size = 0, rest = 0;
    const uint64_t offset = track.GetSampleFileOffset(m, &size, &rest);
    if (chunk == 0 || offset == 0) return fail("caption sample " + std::to_string(m - 1) + " has no chunk");
    std::vector<uint8_t> bytes, sizes;
    uint64_t room = 0;
    const uint32_t start = m;
    for (; m <= n && track.GetChunkIdOfSample(m) == chunk; ++m) {
      room += track.GetSampleSize(m);
      if (!affected[m] && (!old[m].readable || old[m].bytes.size() != track.GetSampleSize(m)))
        return fail("caption sample " + std::to_string(m - 1) + " lies outside the file");
      const std::vector<uint8_t>& sample = affected[m] ? rebuilt[m] : old[m].bytes;
      bytes.insert(bytes.end(), sample.begin(), sample.end());
      putBe32(sizes, uint32_t(sample.size()));
    }
    if (bytes.size() > room)
      return fail("caption samples " + std::to_string(start - 1) + " to " + std::to_string(m - 2) + " (" +
                  std::to_string(bytes.size()) + " bytes) do not fit their chunk of " + std::to_string(room) + " bytes");
    if (fileSize < 0 || offset + room > uint64_t(fileSize)) return fail("a caption chunk lies past the end of the file");
    if (!insideMediaData(file_, offset, room)) return fail("a caption chunk lies outside the file's media data");
    writes.emplace_back(offset, std::move(bytes));
    if (!fixed) {
      const uint64_t at = stsz == nullptr ? 0 : stsz->GetStart() + 20 + 4 * uint64_t(start - 1);
      if (stsz == nullptr || at + sizes.size() > stsz->GetEnd())
        return fail("the size table holds fewer entries than the caption track has samples");
      writes.emplace_back(at, std::move(sizes));
    }
  }
  for (const auto& [at, bytes] : writes)
    if (!target_.write(at, bytes.data(), bytes.size()))
      return fail("failed to write caption samples at offset " + std::to_string(at) + ": " + target_.error());
  return true;
}

}  // namespace vorlan::movinsert
