#include "caption_608_reader.h"

#include <vector>

#include "movie_description.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_track.h"

namespace vorlan::mov {

MOV608CCReader::MOV608CCReader(mp4::MP4File& file, int32_t trackId, uint32_t frameTicks, uint32_t videoScale)
    : trackId_(static_cast<uint32_t>(trackId)) {
  mp4::MP4Track* track = file.GetTrack(trackId_);
  const uint64_t captionScale = track->GetTimeScale();
  // Without a frame duration or time scales no sample can be placed on the frame line.
  if (frameTicks == 0 || videoScale == 0 || captionScale == 0) return;
  // Caption time t lands on frame round(t x videoScale / (captionScale x frameTicks)).
  const unsigned __int128 unit = static_cast<unsigned __int128>(captionScale) * frameTicks;
  auto frameOf = [&](uint64_t t) {
    return static_cast<int64_t>((static_cast<unsigned __int128>(t) * videoScale * 2 + unit) / (unit * 2));
  };
  uint64_t start = static_cast<uint32_t>(track->GetEditMediaStart());
  if (start == 4294967295u) {
    // An empty first edit: the captions begin where the second edit does (movie time).
    const uint64_t movieScale = file.GetTimeScale();
    const uint64_t editStart = static_cast<uint32_t>(track->GetEditStart(2));
    start = movieScale == 0 ? 0 : static_cast<uint64_t>(static_cast<unsigned __int128>(editStart) * captionScale / movieScale);
  }
  std::vector<uint8_t> buffer(1048576, 0);
  const uint64_t fileSize = file.GetSize();
  const uint32_t count = static_cast<uint32_t>(file.GetTrackIntegerProperty(trackId_, "mdia.minf.stbl.stsz.sampleCount"));
  for (uint32_t n = 1; n <= count; ++n) {
    uint64_t time = 0, duration = 0;
    track->GetSampleTimes(n, &time, &duration);
    const int64_t base = frameOf(start + time) + 1;
    // A size from the table is only trusted as far as the file holds bytes.
    uint32_t wanted = 0, toEnd = 0;
    const uint64_t offset = track->GetSampleFileOffset(n, &wanted, &toEnd);
    if (offset == 0 || offset > fileSize || wanted > fileSize - offset) continue;
    if (wanted > buffer.size()) buffer.resize(wanted);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    file.ReadSample(trackId_, n, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr);
    uint32_t p = 0;
    while (size - p > 8) {
      const uint32_t t = (uint32_t(buffer[p]) << 24) | (uint32_t(buffer[p + 1]) << 16) |
                         (uint32_t(buffer[p + 2]) << 8) | buffer[p + 3];
      const uint32_t type = fourCCOf(reinterpret_cast<const char*>(&buffer[p + 4]));
      p += 8;
      if (t < 9 || t > 2147483655u) continue;
      // Pairs are taken only from the sample's own bytes; the walk of this
      // sample ends with a box that runs past them.
      const uint32_t pairs = (t - 8 + 1) / 2;
      const uint32_t available = (size - p) / 2;
      const uint32_t taken = pairs < available ? pairs : available;
      for (uint32_t k = 0; k < taken; ++k) {
        const uint32_t a = buffer[p + 2 * k], b = buffer[p + 2 * k + 1];
        const int32_t key = static_cast<int32_t>(base + k);
        if (type == fourCC("cdat")) frames_[key] += (a << 24) + (b << 16);
        else if (type == fourCC("cdt2")) frames_[key] += (a << 8) + b;
      }
      if (taken < pairs) break;
      p += t - 8;
    }
  }
}

void MOV608CCReader::read(int32_t frameKey, uint8_t out[4]) const {
  const auto it = frames_.find(frameKey);
  const uint32_t v = it == frames_.end() ? 0 : it->second;
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = static_cast<uint8_t>(v >> (24 - 8 * i));
    out[i] = b == 0 ? 0x80 : b;
  }
}

}  // namespace vorlan::mov
