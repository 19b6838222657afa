#pragma once
// A "c608" caption track on the video frame line. Each sample holds boxes
// "cdat" (CEA-608 byte pairs of field 1) and "cdt2" (pairs of field 2), one
// pair per video frame from the frame the sample's time falls on, so one
// sample may cover many frames. Shared by the reader, which turns the track
// into four bytes per frame, and the insert writer, which puts new pairs in
// place of the old ones.
#include <cstdint>
#include <functional>

namespace vorlan::mp4 {

class MP4File;

// The pairs of one sample's bytes: pair(field, index, first byte, second
// byte) for every pair of its "cdat" (field 1) and "cdt2" (field 2) boxes,
// in box order; other boxes are stepped over. Pairs are taken only from the
// sample's own bytes: the walk ends with a box that runs past them.
template <class Pair>
void forEachC608Pair(const uint8_t* bytes, uint32_t size, Pair&& pair) {
  uint32_t p = 0;
  while (size - p > 8) {
    const uint32_t t = (uint32_t(bytes[p]) << 24) | (uint32_t(bytes[p + 1]) << 16) | (uint32_t(bytes[p + 2]) << 8) |
                       bytes[p + 3];
    const bool cdat = bytes[p + 4] == 'c' && bytes[p + 5] == 'd' && bytes[p + 6] == 'a' && bytes[p + 7] == 't';
    const bool cdt2 = bytes[p + 4] == 'c' && bytes[p + 5] == 'd' && bytes[p + 6] == 't' && bytes[p + 7] == '2';
    p += 8;
    if (t < 9 || t > 2147483655u) continue;
    const uint32_t pairs = (t - 8 + 1) / 2;
    const uint32_t available = (size - p) / 2;
    const uint32_t taken = pairs < available ? pairs : available;
    if (cdat || cdt2)
      for (uint32_t k = 0; k < taken; ++k) pair(cdat ? 1 : 2, k, bytes[p + 2 * k], bytes[p + 2 * k + 1]);
    if (taken < pairs) break;
    p += t - 8;
  }
}

// The samples of the track on the frame line, in order: visit(n, key,
// timeKey, bytes, size) for each sample n (1-based), bytes null when the
// sample's table entries place it outside the file. timeKey is the key of
// the movie frame the sample's time falls on: the sample's media time put on
// the movie's time line by the edit list (the first edit that shows media
// begins where the leading empty edits end, with its media time), mapped
// through both time scales to the nearest frame, the video frame being
// frameTicks units of a videoScale time scale. Movie frame f has key
// f + s + 1, s the 0-based index of the sample the edit list shows first
// (the key a track of one sample a frame gives it), so samples before the
// edit get keys before frame 0's. key is where its pairs begin: there, or right
// after the pairs of the samples before it when they still run there, as
// pairs are sent one a frame in order (no two samples' pairs ever meet on a
// frame). False, with nothing visited, when the frame duration or a time
// scale is unknown. Raises MP4Error when the track cannot be read.
using C608Visit = std::function<void(uint32_t n, int64_t key, int64_t timeKey, const uint8_t* bytes, uint32_t size)>;
bool walkC608Track(MP4File& file, uint32_t trackId, uint32_t frameTicks, uint32_t videoScale, const C608Visit& visit);

// The pairs a sample's "cdat" and "cdt2" boxes hold for consecutive frames:
// the longer of the two runs.
uint32_t c608PairRun(const uint8_t* bytes, uint32_t size);

}  // namespace vorlan::mp4
