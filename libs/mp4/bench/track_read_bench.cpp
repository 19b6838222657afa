// Reading every sample of a track costs the same per sample for a
// one-minute and a one-hour movie: the sample tables of 25p long-GOP video
// (one composition offset per sample, a sync sample every 12, chunks of 1
// and 2 samples) are synthesised in memory, opened and read through.
#include <chrono>
#include "vorlan/testsupport/bench_figure.h"
#include <cstdio>
#include <string>

#include "../tests/movie_builder.h"

namespace {

using namespace vorlan::mp4;
using namespace vorlan::mp4::test;

constexpr uint32_t kSampleBytes = 16;

std::string Movie(uint32_t frames) {
  TrackTables t;
  t.stts = {{frames, 512}};
  t.timeScale = 12800;
  t.stsc.clear();
  t.sizes.assign(frames, kSampleBytes);
  uint32_t chunk = 1;
  uint64_t offset = 8;
  for (uint32_t n = 0; n < frames; ++chunk) {
    const uint32_t per = std::min<uint32_t>(frames - n, chunk % 2 ? 1 : 2);
    t.stsc.push_back({chunk, per, 1});
    t.chunks.push_back(offset);
    offset += uint64_t{per} * kSampleBytes;
    n += per;
  }
  for (uint32_t n = 1; n <= frames; ++n) {
    t.ctts.push_back({1, (n % 3) * 512u});
    if (n % 12 == 1) t.stss.push_back(n);
  }
  t.elst = {{frames * 512u, 1024, 1}};
  return movie({trakBox(t)}, std::string(size_t{frames} * kSampleBytes, '\x42'));
}

// Nanoseconds per sample to read all samples with their times, offsets and sync flags.
double CostPerSample(const std::string& bytes, int rounds) {
  MemoryReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP4File file;
  file.Read(&reader);
  MP4Track* track = file.GetTrackAt(0);
  const uint32_t samples = track->GetNumberOfSamples();
  uint8_t buffer[kSampleBytes];
  uint64_t check = 0;
  // The first look-up builds the track's indexes, once per opened file.
  uint32_t firstSize = 0, toEnd = 0;
  check += track->GetSampleFileOffset(1, &firstSize, &toEnd);
  const auto begin = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (uint32_t n = 1; n <= samples; ++n) {
      uint32_t size = sizeof buffer;
      uint64_t start = 0, duration = 0, offset = 0;
      bool sync = false;
      track->ReadSample(n, buffer, &size, &start, &duration, &offset, &sync);
      check += start + offset + sync + size;
      check += track->GetSampleIdFromEditTime(start >= 1024 ? start - 1024 : 0, nullptr, nullptr);
    }
  }
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
  if (check == 0) std::puts("");
  return ns / (double(samples) * rounds);
}

}  // namespace

// Milliseconds to read the tree and build the indexes of a movie.
double OpenMilliseconds(const std::string& bytes) {
  const auto begin = std::chrono::steady_clock::now();
  MemoryReader reader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  MP4File file;
  file.Read(&reader);
  uint32_t size = 0, toEnd = 0;
  file.GetTrackAt(0)->GetSampleFileOffset(1, &size, &toEnd);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

int main() {
  const uint32_t minute = 25 * 60, hour = 25 * 3600;
  const std::string shortMovie = Movie(minute);
  const std::string longMovie = Movie(hour);
  CostPerSample(shortMovie, 2);  // warm up
  const double perShort = CostPerSample(shortMovie, 60);
  const double perLong = CostPerSample(longMovie, 1);
  std::printf("mp4 track reading, per sample: 1 minute (%u samples) %.1f ns, 1 hour (%u samples) %.1f ns\n", minute,
              perShort, hour, perLong);
  std::printf("mp4 track reading, 1 hour / 1 minute cost per sample: %.2f (1.0 is linear in the length)\n",
              perLong / perShort);
  vorlan::test::printFigure("mp4 sample cost, 1 h against 1 min of tables", perLong, perShort, "ns", "the same reader at 1 min",
                            perLong / perShort, "<= 1.1");
  std::printf("mp4 open with its tables: 1 minute %.2f ms, 1 hour %.2f ms\n", OpenMilliseconds(shortMovie),
              OpenMilliseconds(longMovie));
  return 0;
}
