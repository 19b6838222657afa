#include "vorlan/mp4/c608_track.h"

#include <algorithm>
#include <vector>

#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mp4 {

uint32_t c608PairRun(const uint8_t* bytes, uint32_t size) {
  uint32_t run = 0;
  forEachC608Pair(bytes, size, [&](int, uint32_t k, uint8_t, uint8_t) { run = std::max(run, k + 1); });
  return run;
}

bool walkC608Track(MP4File& file, uint32_t trackId, uint32_t frameTicks, uint32_t videoScale, const C608Visit& visit) {
  MP4Track* track = file.GetTrack(trackId);
  const uint64_t captionScale = track->GetTimeScale();
  // Without a frame duration or time scales no sample can be placed on the frame line.
  if (frameTicks == 0 || videoScale == 0 || captionScale == 0) return false;
  uint64_t start = static_cast<uint32_t>(track->GetEditMediaStart());
  if (start == 4294967295u) {
    // An empty first edit: the captions begin where the second edit does (movie time).
    const uint64_t movieScale = file.GetTimeScale();
    const uint64_t editStart = static_cast<uint32_t>(track->GetEditStart(2));
    start = movieScale == 0 ? 0 : static_cast<uint64_t>(static_cast<unsigned __int128>(editStart) * captionScale / movieScale);
  }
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
  int64_t free = 0;  // the first key no earlier sample's pairs hold
  for (uint32_t n = 1; n <= count; ++n) {
    uint64_t time = 0, duration = 0;
    track->GetSampleTimes(n, &time, &duration);
    const unsigned __int128 t = static_cast<unsigned __int128>(start) + time;
    const int64_t timeKey = static_cast<int64_t>((t * videoScale * 2 + unit) / (unit * 2)) + 1;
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
