/*
 * Hands out a track's pictures as samples, reading several at once when they are asked for in
 * order. A request is served from the front of the queue; if that is empty and the id follows the
 * last one, a run is planned, given buffers, read and trimmed to what arrived. The queue owns a
 * reference on each sample until it is handed over or cleared.
 */
#include "picture_read_ahead.h"

#include <vector>

#include "trv/glue/ref_counted.h"
#include "trv/glue/sample.h"

namespace vorlan::mov {

void PictureReadAhead::clear() {
  for (Entry& e : ahead_) trv::safeRelease(&e.data);
  ahead_.clear();
}

TRVDataSample* PictureReadAhead::take(MovieDescription& description, const VideoRecord& video, uint32_t id,
                                      Picture* picture) {
  const uint32_t last = last_;
  last_ = id;
  if (!ahead_.empty() && ahead_.front().picture.id != id) {
    // A picture shown again (a frame of a gap) leaves the run for the next.
    if (id == last) return nullptr;
    clear();
  }
  // While last is 0 no run starts: asking for 1, 2, 3 on a new object leaves 1 to the caller and
  // fills from 2.
  if (ahead_.empty() && (last == 0 || id != last + 1 || !fill(description, video, id))) return nullptr;
  Entry e = ahead_.front();
  ahead_.pop_front();
  *picture = e.picture;
  return e.data;
}

bool PictureReadAhead::plan(MovieDescription& description, int32_t trackId, uint32_t id, Picture* p) const {
  const int32_t size = description.sampleSize(trackId, id);
  if (size <= 0 || description.sampleSizeInFile(trackId, id) != size) return false;
  p->id = id;
  p->size = static_cast<uint32_t>(size);
  return description.samplePlace(trackId, id, &p->offset, &p->renderingOffset, &p->sync);
}

bool PictureReadAhead::fill(MovieDescription& description, const VideoRecord& video, uint32_t id) {
  std::vector<Picture> run;
  uint64_t end = 0;
  for (uint32_t k = id; run.size() < kRunPictures && k != 0; ++k) {
    Picture p;
    if (!plan(description, video.trackId, k, &p)) break;
    if (!run.empty()) {
      if (p.offset < end || p.offset - end > kMostBetween || p.offset + p.size - run.front().offset > kRunBytes) break;
    }
    end = p.offset + p.size;
    run.push_back(p);
  }
  if (run.size() < 2) return false;
  // Skipped bytes all land in this one scratch buffer, which the kMostBetween check above keeps
  // large enough; it is per thread, so concurrent fills do not share it.
  static thread_local uint8_t between[kMostBetween];
  std::vector<trv::FileReader::Part> parts;
  parts.reserve(run.size() * 2);
  std::deque<Entry> read;
  uint64_t at = run.front().offset;
  for (const Picture& p : run) {
    if (p.offset > at) parts.push_back({between, static_cast<uint32_t>(p.offset - at)});
    uint32_t stride = 1;
    if (video.isUncompressed && video.height > 0) stride = p.size / static_cast<uint32_t>(video.height);
    Entry e{p, nullptr};
    if (trv::createDataSample(&e.data, nullptr, &p.size, &stride, 1, nullptr, nullptr) != kStatusOk ||
        e.data == nullptr || e.data->getBuffer(0) == nullptr) {
      trv::safeRelease(&e.data);
      break;
    }
    parts.push_back({e.data->getBuffer(0), p.size});
    read.push_back(e);
    at = p.offset + p.size;
  }
  int64_t got = 0;
  description.readPartsAt(run.front().offset, parts.data(), static_cast<int32_t>(parts.size()), &got);
  // Only the pictures read whole are kept.
  const uint64_t through = run.front().offset + static_cast<uint64_t>(got);
  // With a run at 1000, two adjoining pictures of 500 bytes and got 700, through is 1700: the
  // second ends at 2000 and is released, the first stays.
  while (!read.empty() && read.back().picture.offset + read.back().picture.size > through) {
    trv::safeRelease(&read.back().data);
    read.pop_back();
  }
  // ahead_ is empty here, as take fills only then; overwriting entries would leak their
  // references.
  ahead_ = std::move(read);
  return !ahead_.empty();
}

}  // namespace vorlan::mov
