#include "vorlan/mp4/c608_track.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "vorlan/mp4/mp4_error.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

uint32_t c608PairRun(const uint8_t* bytes, uint32_t size) {
  uint32_t run = 0;
  forEachC608Pair(bytes, size, [&](int, uint32_t k, uint8_t, uint8_t) { run = std::max(run, k + 1); });
  return run;
}

namespace {

// The 0-based index of the sample the edit list shows first: a reader of
// one sample a frame keys movie frame f as f + this + 1. A first edit of
// duration 0 (a fragmented movie's) runs to the end of the media.
int64_t firstShownSample(const MP4Track& track) {
  try {
    return static_cast<int64_t>(track.GetSampleIdFromEditTime(0, nullptr, nullptr)) - 1;
  } catch (const MP4Error&) {
    const uint64_t media = track.GetEditMediaStart();
    if (media == 4294967295u || media == UINT64_MAX || track.GetEditTotalDuration(1) != 0) return 0;
    try {
      return static_cast<int64_t>(track.GetSampleIdFromTime(media, false)) - 1;
    } catch (const MP4Error&) {
      return 0;
    }
  }
}

// a / b rounded down, b > 0.
__int128 floorDivide(__int128 a, __int128 b) { return a / b - (a % b != 0 && a < 0 ? 1 : 0); }

}  // namespace

bool walkC608Track(MP4File& file, uint32_t trackId, uint32_t frameTicks, uint32_t videoScale, const C608Visit& visit) {
  MP4Track* track = file.GetTrack(trackId);
  const uint64_t captionScale = track->GetTimeScale();
  // Without a frame duration or time scales no sample can be placed on the frame line.
  if (frameTicks == 0 || videoScale == 0 || captionScale == 0) return false;
  // Media time m is shown at movie time lead + m - shown: the first edit
  // that shows media starts where the leading empty edits end, with its
  // media time.
  const uint64_t movieScale = file.GetTimeScale();
  const uint64_t leadMovie = std::min<uint64_t>(track->GetLeadingEmptyDuration(), UINT32_MAX);
  const __int128 lead =
      movieScale == 0 ? 0 : static_cast<__int128>(static_cast<unsigned __int128>(leadMovie) * captionScale / movieScale);
  const __int128 shown = static_cast<__int128>(track->GetFirstShownMediaTime());
  const int64_t keyBase = firstShownSample(*track) + 1;
  // Caption time t lands on frame round(t x videoScale / (captionScale x frameTicks)).
  const unsigned __int128 unit = static_cast<unsigned __int128>(captionScale) * frameTicks;
  const uint64_t fileSize = file.GetSize();
  const uint32_t count = static_cast<uint32_t>(file.GetTrackIntegerProperty(trackId, "mdia.minf.stbl.stsz.sampleCount"));
  // Tables of one size, one time run and one chunk claim any count in a few
  // bytes; a caption sample holds at least its atom header, so a count the
  // file cannot hold marks the track as damaged rather than being walked.
  const uint64_t fixedSize = file.GetTrackIntegerProperty(trackId, "mdia.minf.stbl.stsz.sampleSize");
  if (count > fileSize / std::max<uint64_t>(fixedSize, 8)) return false;
  std::vector<uint8_t> buffer(1048576, 0);
  int64_t free = INT64_MIN;  // the first key no earlier sample's pairs hold
  for (uint32_t n = 1; n <= count; ++n) {
    uint64_t time = 0, duration = 0;
    track->GetSampleTimes(n, &time, &duration);
    const __int128 t = lead + static_cast<__int128>(time) - shown;
    const int64_t timeKey =
        static_cast<int64_t>(floorDivide(t * videoScale * 2 + static_cast<__int128>(unit), static_cast<__int128>(unit) * 2)) +
        keyBase;
    const int64_t key = std::max(timeKey, free);
    // A size from the table is only trusted as far as the file holds bytes.
    uint32_t wanted = 0, toEnd = 0;
    const uint64_t offset = track->GetSampleFileOffset(n, &wanted, &toEnd);
    if (offset == 0 || offset > fileSize || wanted > fileSize - offset) {
      visit(n, key, timeKey, nullptr, 0);
      continue;
    }
    if (wanted > buffer.size()) buffer.resize(wanted);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    file.ReadSample(trackId, n, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr);
    visit(n, key, timeKey, buffer.data(), size);
    free = std::max(free, key + static_cast<int64_t>(c608PairRun(buffer.data(), size)));
  }
  return true;
}

}  // namespace vorlan::mp4
