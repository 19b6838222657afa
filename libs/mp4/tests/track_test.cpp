// Track sample access: the edge cases of the tables, and every look-up of
// random tables against a walk of the tables from their start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>

#include <sys/resource.h>

#include "movie_builder.h"
#include "trv/glue/file_reader.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/mp4/cached_reader.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::mp4::test {
namespace {

// Checks what a track answers about its samples: offsets, sizes, times, sync flags, chunks and
// edits. Each test fills a TrackTables, has it turned into the bytes of a small movie, opens that
// and questions the track. The expected values are worked out by hand, taken from the same tables
// read into memory, or found by a plain walk of the tables from their start. The random tables
// come from fixed seeds, so a failure can be repeated. Movies put their media at offset 8, which
// is why so many tables name 8 as the first chunk offset.
std::string soundEntry(const std::string& type, uint16_t channels, uint16_t bits) {
  return box(type, zeros(6) + u16(1) + u16(0) + u16(0) + u32(0) + u16(channels) + u16(bits) + u16(0) + u16(0) +
                       u32(48000u << 16));
}

// The longer sound entry, with channels and bits as 32-bit fields and the bytes per frame spelled
// out: 3 channels of 24 bits give 3 * 24 / 8 = 9. The bits of one frame must make whole bytes, as
// the division drops the rest.
std::string lpcmEntry(uint32_t channels, uint32_t bits) {
  return box("lpcm", zeros(6) + u16(1) + u16(2) + u16(0) + u32(0) + u16(3) + u16(16) + u16(0xFFFE) + u16(0) +
                         u32(65536) + u32(72) + u64(0x40E7700000000000ull) + u32(channels) + u32(0x7F000000) +
                         u32(bits) + u32(12) + u32(channels * bits / 8) + u32(1));
}

// Opens a one-track movie and keeps it open: the track belongs to the file inside `opened`, so it
// must not be used after the Movie is gone. The constructor cannot stop a test with ASSERT, so a
// failed read is recorded and the test goes on; track stays null when no track was found, which
// callers can assert on.
struct Movie {
  Opened opened;
  MP4Track* track = nullptr;
  explicit Movie(const TrackTables& t, const std::string& media = "", bool tablesInFile = false)
      : opened(movie({trakBox(t)}, media), tablesInFile) {
    EXPECT_TRUE(opened.read()) << opened.error();
    if (opened.file().GetTrackCount()) track = opened.file().GetTrackAt(0);
  }
};

// Turns an MP4Error into "where: message", with a null part left empty, so that a test can compare
// both at once. Other exceptions pass through and fail the test.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const MP4Error& e) {
    return std::string(e.GetWhere() ? e.GetWhere() : "") + ": " + (e.GetMessage() ? e.GetMessage() : "");
  }
  return "no error";
}

TEST(TrackPcm, BytesPerFrameFollowTheEntry) {
  struct Case {
    std::string entry;
    uint32_t bytes;
  };
  for (const Case& c : {Case{soundEntry("sowt", 2, 16), 4}, Case{soundEntry("twos", 1, 16), 2},
                        Case{soundEntry("in24", 2, 24), 6}, Case{lpcmEntry(3, 24), 9}}) {
    TrackTables t;
    t.handler = "soun";
    t.sampleEntry = c.entry;
    // The size table claims 1 byte a sample, while a frame takes 2 to 9. The sizes and offsets
    // expected below therefore have to come from the sample entry.
    t.fixedSize = 1;
    t.sampleCount = 48000;
    t.stts = {{48000, 1}};
    t.stsc = {{1, 48000, 1}};
    t.chunks = {8};
    Movie m(t, std::string(48000 * c.bytes, 'a'));
    ASSERT_NE(m.track, nullptr);
    EXPECT_TRUE(m.track->IsPcm());
    EXPECT_EQ(m.track->GetBytesPerPcmFrame(), c.bytes);
    EXPECT_EQ(m.track->GetSampleSize(777), c.bytes);
    std::vector<uint8_t> buffer(1 << 20);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    // For PCM one read returns a run of frames starting at the given sample, not a single one.
    // From 47000 to the chunk's last frame, 48000, that is 1001 frames.
    m.track->ReadSample(1, buffer.data(), &size);
    EXPECT_EQ(size, 8192 * c.bytes);  // min(capacity, 8192 frames, the chunk)
    size = static_cast<uint32_t>(buffer.size());
    m.track->ReadSample(47000, buffer.data(), &size);
    EXPECT_EQ(size, 1001 * c.bytes);  // never past the chunk's end
    uint32_t z = 0, toEnd = 0;
    EXPECT_EQ(m.track->GetSampleFileOffset(2, &z, &toEnd), 8 + c.bytes);
  }
}

TEST(TrackSync, StssAndSdtp) {
  TrackTables t;
  t.stts = {{20, 100}};
  t.stsc = {{1, 20, 1}};
  t.sizes = std::vector<uint32_t>(20, 10);
  t.chunks = {8};
  t.stss = {1, 13};
  std::string sdtp(20, '\x10');
  sdtp[6] = '\x20';  // sample 7 depends on no other
  t.sdtp = sdtp;
  Movie m(t, zeros(200));
  // A sample counts as sync when either table says so: 1 and 13 come from stss, 7 from sdtp alone.
  for (uint32_t n = 1; n <= 20; ++n) EXPECT_EQ(m.track->IsSyncSample(n), n == 1 || n == 13 || n == 7) << n;
  EXPECT_EQ(m.track->GetSampleDependencyFlags(7), 0x20);
  EXPECT_TRUE(m.track->IsIndependentSample(7));
  EXPECT_NE(m.track->GetSdtpPosition(), 0u);
  // Time 500 falls in sample 6, and the search for the next sync sample goes by stss: it gives 13
  // and passes over 7, which just sdtp marks. From time 1500, in sample 16, no entry follows, and
  // the answer is 0.
  EXPECT_EQ(m.track->GetSampleIdFromTime(500, true), 13u);
  EXPECT_EQ(m.track->GetSampleIdFromTime(1500, true), 0u);

  // Without an stss box each sample is a sync sample, so this is not the same as an empty set of
  // them.
  t.stss.clear();
  t.sdtp.clear();
  Movie all(t, zeros(200));
  for (uint32_t n = 1; n <= 20; ++n) EXPECT_TRUE(all.track->IsSyncSample(n));
}

TEST(TrackTimes, CompositionOffsetsAndRuns) {
  TrackTables t;
  // Samples 1 and 2 last 100 ticks each and sample 3 lasts 50, so the track ends at 250 and a
  // look-up at 251 is out of range.
  t.stts = {{2, 100}, {1, 50}};
  t.ctts = {{2, 1001}, {1, 0}};
  t.sizes = {1, 2, 3};
  t.stsc = {{1, 3, 1}};
  t.chunks = {8};
  Movie m(t, zeros(6));
  EXPECT_EQ(m.track->GetSampleRenderingOffset(1), 1001u);
  EXPECT_EQ(m.track->GetSampleRenderingOffset(2), 1001u);
  EXPECT_EQ(m.track->GetSampleRenderingOffset(3), 0u);
  EXPECT_EQ(errorOf([&] { m.track->GetSampleCttsIndex(4); }), "MP4Track::GetSampleCttsIndex: sample id out of range");
  uint64_t start = 0, duration = 0;
  m.track->GetSampleTimes(3, &start, &duration);
  EXPECT_EQ(start, 200u);
  EXPECT_EQ(duration, 50u);
  EXPECT_EQ(errorOf([&] { m.track->GetSampleTimes(4, nullptr, nullptr); }),
            "MP4Track::GetSampleTimes: sample id out of range");
  EXPECT_EQ(m.track->GetSampleIdFromTime(200), 3u);  // the end of the first run is the second run's start
  EXPECT_EQ(errorOf([&] { m.track->GetSampleIdFromTime(251); }), "MP4Track::GetSampleIdFromTime: time out of range");
  // The null buffer and size do no harm here, as the id is refused first.
  EXPECT_EQ(errorOf([&] { m.track->ReadSample(0, nullptr, nullptr); }),
            "MP4Track::ReadSample: sample id can't be zero");
  uint32_t z = 0, toEnd = 0;
  EXPECT_EQ(m.track->GetSampleFileOffset(3, &z, &toEnd), 8u + 1 + 2);
  EXPECT_EQ(z, 3u);
}

TEST(TrackChunks, SixtyFourBitOffsetsAndChunkQueries) {
  TrackTables t;
  t.stts = {{5, 10}};
  t.sizes = {100, 200, 300, 400, 500};
  t.stsc = {{1, 2, 1}, {2, 3, 1}};
  // Both offsets need more than 32 bits. The movie has no media at all: these look-ups work from
  // the tables and never touch the bytes they point to.
  t.chunks = {(1ull << 33) + 8, (1ull << 34) + 16};
  t.co64 = true;
  Movie m(t, "");
  ASSERT_NE(m.track, nullptr);
  uint32_t z = 0, toEnd = 0;
  EXPECT_EQ(m.track->GetSampleFileOffset(2, &z, &toEnd), (1ull << 33) + 8 + 100);
  // Chunk 1 holds samples 1 and 2, chunk 2 holds 3 to 5. Sample 5 therefore starts after samples 3
  // and 4, 300 + 400 bytes into the second chunk.
  EXPECT_EQ(m.track->GetSampleFileOffset(5, &z, &toEnd), (1ull << 34) + 16 + 300 + 400);
  EXPECT_EQ(m.track->GetNumberOfChunks(), 2u);
  EXPECT_EQ(m.track->GetChunkOffset(2), (1ull << 34) + 16);
  EXPECT_EQ(m.track->GetSamplesPerChunk(2), 3u);
  EXPECT_EQ(m.track->GetChunkIdOfSample(4), 2u);
  // Rows of stsc are counted from 0, while samples and chunks are counted from 1.
  EXPECT_EQ(m.track->GetSampleStscIndex(3), 1u);
  EXPECT_FALSE(m.track->HasFixedSampleSize());
  // The time comes from the 1000 ticks that trakBox writes into mdhd, not from the 50 ticks in
  // stts: 1500 bytes in 1000 / 2500 s make 30000 bits a second.
  EXPECT_EQ(m.track->GetAvgBitrate(), static_cast<uint32_t>(std::ceil(1500 * 8.0 * 2500 / 1000)));
}

// A bit rate beyond 32 bits (sample sizes or a time scale that lie) is the
// largest the field holds, not whatever the conversion makes of it.
TEST(TrackChunks, ABitRateBeyondThirtyTwoBitsIsTheLargest) {
  TrackTables t;
  t.stts = {{2, 1}};
  // Nearly 8 GiB in 1000 ticks of a microsecond comes to about 6.9 * 10^13 bits a second, far
  // beyond 32 bits.
  t.sizes = {0xFFFFFFF0u, 0xFFFFFFF0u};
  t.stsc = {{1, 2, 1}};
  t.chunks = {8};
  t.timeScale = 1000000;
  Movie m(t, "");
  ASSERT_NE(m.track, nullptr);
  EXPECT_EQ(m.track->GetAvgBitrate(), UINT32_MAX);
}

// Tables left in the file (offsets, sizes, composition offsets) answer as
// the tables read into memory, and both as the walk of the tables, across
// the blocks they are read in, in any order and in order (chunks of a few
// samples and of hundreds), without moving the file's read position; once
// the file is gone a look-up it must read for fails instead of answering.
TEST(TrackChunks, TablesLeftInTheFileAnswerAsTheTable) {
  std::mt19937 random(11);
  const uint32_t chunks = 2500;  // more than two blocks of reads
  const struct {
    const char* name;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> stsc;
    bool co64;
  } layouts[] = {
      {"stco, few a chunk", {{1, 2, 1}, {5, 3, 1}, {chunks / 2, 1, 1}}, false},
      {"co64, few a chunk", {{1, 2, 1}, {5, 3, 1}, {chunks / 2, 1, 1}}, true},
      {"stco, hundreds a chunk", {{1, 1, 1}, {3, 700, 1}, {6, 33, 1}, {40, 64, 1}, {41, 2, 1}}, false},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    TrackTables t;
    t.stsc = layout.stsc;
    std::vector<uint32_t> chunkOfSample;  // 0-based, per sample
    for (size_t row = 0; row < t.stsc.size(); ++row) {
      // A row of stsc holds until the next row's first chunk, and the last one until the end of
      // the chunks. In the first layout, row 1 covers chunks 1 to 4 with 2 samples each, so row 2
      // begins at sample 9.
      const uint32_t last = row + 1 < t.stsc.size() ? std::get<0>(t.stsc[row + 1]) : chunks + 1;
      for (uint32_t c = std::get<0>(t.stsc[row]); c < last; ++c)
        chunkOfSample.insert(chunkOfSample.end(), std::get<1>(t.stsc[row]), c - 1);
    }
    const uint32_t samples = static_cast<uint32_t>(chunkOfSample.size());
    for (uint32_t n = 0; n < samples; ++n) t.sizes.push_back(1 + random() % 100);
    // Runs of times and of composition offsets (more than two blocks of
    // them), some of one sample.
    t.stts.clear();
    for (uint32_t left = samples; left > 0;) {
      // Runs of 1, 41 or 81 samples, cut short at the end so that the runs add up to exactly the
      // number of samples.
      const uint32_t run = std::min<uint32_t>(left, 1 + random() % 3 * 40);
      t.stts.emplace_back(run, 1 + random() % 4);
      left -= run;
    }
    for (uint32_t left = samples; left > 0;) {
      const uint32_t run = std::min<uint32_t>(left, 1 + random() % 2);
      t.ctts.emplace_back(run, random() % 9);
      left -= run;
    }
    uint64_t at = layout.co64 ? (1ull << 33) : 64;
    // Stores the position after the step, so offsets rise strictly. They may lie closer together
    // than the chunks are long, which does not matter because no sample is read.
    for (uint32_t c = 0; c < chunks; ++c) t.chunks.push_back(at += 1 + random() % 5000);
    t.co64 = layout.co64;
    vorlan::test::TempDir dir("mp4-stored");
    const auto path = dir / "tables.mov";
    vorlan::test::writeFile(path, movie({trakBox(t)}, ""));
    // The directory, reader, cache and file are declared in this order so that they go away in
    // reverse: the file first, then what it reads from, and the directory last.
    trv::FileReader reader;
    ASSERT_TRUE(reader.open(vorlan::fromUtf8(path.string()).c_str()));
    CachedReader cached(&reader);
    MP4File file;
    file.SetTablesStayInFile(true);
    file.Read(&cached);
    // The same tables read into memory, as the reference for the file whose tables stay on disk.
    Movie memory(t);
    ASSERT_EQ(file.GetTrackCount(), 1u);
    ASSERT_NE(memory.track, nullptr);
    MP4Track* stored = file.GetTrackAt(0);
    ASSERT_EQ(stored->GetNumberOfChunks(), chunks);
    ASSERT_EQ(stored->GetNumberOfSamples(), samples);
    // Worked out without either track: the first sample of a chunk starts at the chunk's offset,
    // each later one where the sample before it ends.
    std::vector<uint64_t> expectedOffsets(samples);
    for (uint32_t n = 0; n < samples; ++n)
      expectedOffsets[n] = n > 0 && chunkOfSample[n] == chunkOfSample[n - 1] ? expectedOffsets[n - 1] + t.sizes[n - 1]
                                                                          : t.chunks[chunkOfSample[n]];
    std::vector<uint32_t> order;
    for (uint32_t n = 1; n <= samples; ++n) order.push_back(n);
    std::shuffle(order.begin(), order.end(), random);
    for (uint32_t n = 1; n <= samples; ++n) order.push_back(n);  // then in order
    // A marker, checked again after the look-ups: they read tables from the file but must leave
    // its position alone.
    file.SetPosition(12);
    for (uint32_t id : order) {
      uint32_t size = 0, toEnd = 0, expectedSize = 0, expectedToEnd = 0;
      const uint64_t offset = stored->GetSampleFileOffset(id, &size, &toEnd);
      EXPECT_EQ(offset, expectedOffsets[id - 1]) << id;
      EXPECT_EQ(offset, memory.track->GetSampleFileOffset(id, &expectedSize, &expectedToEnd)) << id;
      EXPECT_EQ(size, expectedSize);
      EXPECT_EQ(toEnd, expectedToEnd);
      uint32_t sizeAgain = 0, toEndAgain = 0;  // asked again, as a reader does
      EXPECT_EQ(stored->GetSampleFileOffset(id, &sizeAgain, &toEndAgain), offset) << id;
      EXPECT_EQ(sizeAgain, size);
      EXPECT_EQ(toEndAgain, toEnd);
      EXPECT_EQ(stored->GetSampleRenderingOffset(id), memory.track->GetSampleRenderingOffset(id)) << id;
      uint64_t start = 0, duration = 0, expectedStart = 0, expectedDuration = 0;
      stored->GetSampleTimes(id, &start, &duration);
      memory.track->GetSampleTimes(id, &expectedStart, &expectedDuration);
      EXPECT_EQ(start, expectedStart) << id;
      EXPECT_EQ(duration, expectedDuration) << id;
    }
    EXPECT_EQ(stored->GetAvgBitrate(), memory.track->GetAvgBitrate());
    for (uint32_t c = 1; c <= chunks; ++c) EXPECT_EQ(stored->GetChunkOffset(c), t.chunks[c - 1]) << c;
    EXPECT_EQ(file.GetPosition(), 12u);
    EXPECT_THROW(stored->GetChunkOffset(chunks + 1), MP4Error);
    // The loop above ended at the last chunk, so the entries for chunk 1 have to be read again,
    // and now there is nothing to read from. The sample look-up reports this as offset 0, the
    // chunk look-up raises.
    cached.setFile(nullptr);
    uint32_t size = 0, toEnd = 0;
    EXPECT_EQ(stored->GetSampleFileOffset(1, &size, &toEnd), 0u);  // outside the block held
    EXPECT_THROW(stored->GetChunkOffset(1), MP4Error);
  }
}

TEST(TrackEdits, EmptyEditsAddNothingAndEndsAreOutOfRange) {
  TrackTables t;
  t.stts = {{100, 100}};
  t.sizes = std::vector<uint32_t>(100, 1);
  t.stsc = {{1, 100, 1}};
  t.chunks = {8};
  t.elst = {{1000, 0xFFFFFFFF, 1}, {3000, 2000, 1}};
  // A version-1 list marks its empty edit with a media time of -1 in 64
  // bits: the same empty edit.
  uint64_t start = 0, duration = 0;
  for (const bool elst64 : {false, true}) {
    SCOPED_TRACE(elst64 ? "version 1" : "version 0");
    t.elst64 = elst64;
    Movie m(t, zeros(100));
    // The empty edit takes no edit time here, so 500 counts from the start of the second edit:
    // 2000 + 500 = 2500, and at 100 ticks a sample that is sample 26.
    EXPECT_EQ(m.track->GetSampleIdFromEditTime(500, &start, &duration), 26u);  // media time 2500
    EXPECT_EQ(start, 500u);
    EXPECT_EQ(duration, 100u);
    // The media time of the empty edit comes back as stored, so the two versions give different
    // values for the same meaning.
    EXPECT_EQ(m.track->GetEditMediaStart(), elst64 ? UINT64_MAX : 0xFFFFFFFFu);
    // Here the empty edit does count: the second edit starts after its 1000 units. Edits are
    // numbered from 1; 0 stands for the whole list when asking for the total duration, and has no
    // start. Numbers that name no edit give UINT64_MAX.
    EXPECT_EQ(m.track->GetEditStart(2), 1000u);
    EXPECT_EQ(m.track->GetEditTotalDuration(0), 4000u);
    EXPECT_EQ(m.track->GetEditStart(0), UINT64_MAX);
    EXPECT_EQ(m.track->GetEditTotalDuration(3), UINT64_MAX);
  }
  t.elst64 = false;

  // This look-up takes the edit's duration in the same units as the time asked for, with no
  // conversion from the movie's time scale. The edit covers 0 to 79, so 80 is outside and sample 1
  // is cut from 100 to 80.
  t.elst = {{80, 0, 1}};
  Movie single(t, zeros(100));
  EXPECT_EQ(errorOf([&] { single.track->GetSampleIdFromEditTime(80, nullptr, nullptr); }),
            "MP4Track::GetSampleIdFromEditTime: time out of range");
  EXPECT_EQ(single.track->GetSampleIdFromEditTime(50, &start, &duration), 1u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(duration, 80u);  // clipped at the end of the edit
}

// The samples an edit list presents, delivered one after another from the
// first: edits that continue one another's media count together; an edit
// whose media does not follow on from the edit before it (a jump ahead or
// back) ends the samples, which would otherwise be delivered in place of
// the ones it shows. 25 samples a second; the movie counts 600 a second.
TEST(TrackEdits, PresentedSamplesFollowTheMediaOfTheEdits) {
  struct Case {
    const char* name;
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> elst;  // duration, media time, rate
    // The first sample is counted from 0 here, unlike the sample ids of the look-ups: media time
    // 2000 at 100 ticks a sample gives 20.
    uint32_t first, count;
  };
  // A duration of 240 at 600 a second is 0.4 s, which is 1000 ticks of the track's 2500 a second,
  // or 10 samples. An edit thus follows on from one at media time 0 when its own media time is
  // 1000. Empty edits between the two do not break the chain.
  const std::vector<Case> cases = {
      {"no edit list", {}, 0, 100},
      {"one edit of 10 frames", {{240, 0, 1}}, 0, 10},
      {"two edits that follow on", {{240, 0, 1}, {240, 1000, 1}}, 0, 20},
      {"an empty edit between edits that follow on", {{240, 0, 1}, {120, 0xFFFFFFFF, 1}, {240, 1000, 1}}, 0, 20},
      {"a jump ahead", {{240, 0, 1}, {240, 2000, 1}}, 0, 10},
      {"a jump back", {{240, 2000, 1}, {240, 0, 1}}, 20, 10},
      {"the first edit twice", {{240, 0, 1}, {240, 0, 1}}, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackTables t;
    t.stts = {{100, 100}};
    t.sizes = std::vector<uint32_t>(100, 1);
    t.stsc = {{1, 100, 1}};
    t.chunks = {8};
    t.elst = c.elst;
    Movie m(t, zeros(100));
    ASSERT_NE(m.track, nullptr);
    uint32_t first = 0, count = 0;
    ASSERT_TRUE(m.track->GetPresentedSamples(&first, &count));
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(count, c.count);
  }
}

// A table of one sample size claims as many samples as the file has bytes;
// an edit that shows a few of them leaves the rest outside it. Finding the
// presented samples keeps no list of those (8 million here).
TEST(TrackEdits, PresentedSamplesKeepNoListOfTheOthers) {
  constexpr uint32_t kSamples = 8u << 20;
  TrackTables t;
  t.fixedSize = 1;
  t.sampleCount = kSamples;
  t.stts = {{kSamples, 1}};
  t.stsc = {{1, kSamples, 1}};
  t.chunks = {8};
  t.elst = {{1, 0, 1}};  // 1/600 s: the first 4 samples of 2500 a second
  Movie m(t, zeros(kSamples));
  ASSERT_NE(m.track, nullptr);
  // ru_maxrss is the highest use so far and never falls, so the difference shows only growth
  // beyond the earlier peak. Linux gives it in KiB.
  auto peakKiB = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<int64_t>(usage.ru_maxrss);
  };
  const int64_t before = peakKiB();
  uint32_t first = 0, count = 0;
  ASSERT_TRUE(m.track->GetPresentedSamples(&first, &count));
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(count, 4u);
  // One 32-bit number for each of the 8388608 samples would take exactly 32 MiB, the limit here.
  EXPECT_LT(peakKiB() - before, 32 * 1024);
}

TEST(TrackFile, TrackIdsKeepTheirPlaces) {
  TrackTables video;
  video.sizes = {1};
  video.chunks = {8};
  TrackTables broken = video;
  broken.trackId = 3;
  TrackTables audio = video;
  audio.handler = "soun";
  audio.trackId = 4;
  std::string incomplete = trakBox(broken);
  // The new name has the same length, so the box sizes around it still hold and just the chunk
  // offsets go missing.
  incomplete.replace(incomplete.find("stco"), 4, "xxxx");  // no chunk offsets
  const std::string noTkhd = box("trak", box("mdia", ""));
  Opened opened(movie({trakBox(video), noTkhd, incomplete, trakBox(audio)}, "x"));
  ASSERT_TRUE(opened.read()) << opened.error();
  MP4File& f = opened.file();
  // The list of ids has one place for each trak box, with 0 for the one that has no tkhd, while
  // the track count covers just the two usable ones. That keeps positions in the list equal to
  // positions in the file: track 4 is at place 3, and its path uses trak[3].
  EXPECT_EQ(f.GetTrackIds().Size(), 4u);
  EXPECT_EQ(f.GetTrackIds()[1], 0u);
  EXPECT_EQ(f.GetTrackCount(), 2u);
  EXPECT_EQ(f.FindTrackAtomIndex(4), 3u);
  EXPECT_EQ(errorOf([&] { f.FindTrackIndex(3); }), "FindTrackIndex: Track id 3 doesn't exist");
  // Types may be given as a word or as the handler code: "audio" finds the track whose handler is
  // "soun". The index counts among tracks of that type, so 1 asks for a second audio track.
  EXPECT_EQ(f.FindTrackId(0, "audio"), 4u);
  EXPECT_EQ(f.GetNumberOfTracks("vide"), 1u);
  EXPECT_EQ(errorOf([&] { f.FindTrackId(1, "soun"); }), "FindTrackId: Track index doesn't exist - track 1 type soun");
  EXPECT_STREQ(f.GetTrackPath(4, "mdia"), "moov.trak[3].mdia");
  EXPECT_EQ(f.GetTimeScale(), 600u);
  EXPECT_STREQ(f.GetTrackSampleEntryType(4), "apcn");
}

// What the tables say, walked from their start as the look-ups are defined.
struct Walk {
  // Held by reference, so the tables must outlive the Walk and stay unchanged after the movie was
  // built from them.
  const TrackTables& t;
  bool times(uint32_t id, uint64_t* start) const {
    uint64_t first = 1, elapsed = 0;
    for (auto [c, d] : t.stts) {
      // Ids start at 1 and a run covers first to first + c - 1. Runs of no samples match nothing
      // and add nothing.
      if (id <= first + c - 1 && c > 0) {
        *start = elapsed + (id - first) * uint64_t{d};
        return true;
      }
      first += c;
      elapsed += static_cast<uint32_t>(c * d);
    }
    return false;
  }
  bool ctts(uint32_t id, uint32_t* offset) const {
    uint64_t first = 1;
    for (auto [c, o] : t.ctts) {
      if (id <= first + c - 1 && c > 0) return *offset = o, true;
      first += c;
    }
    return false;
  }
  bool sync(uint32_t id) const {
    if (t.stss.empty()) return true;
    for (uint32_t n : t.stss) {
      if (n == id) return true;
      // Stops at the first larger number, so the order of the entries matters: with {13, 1},
      // sample 1 is not a sync sample. The track has to give the same answer for a list out of
      // order.
      if (n > id) return false;
    }
    return false;
  }
  // Finds the first sample of each stsc row, picks the last row that starts at or before the id,
  // and divides by its samples per chunk. With rows {1, 2} and {2, 3} the first samples are 1 and
  // 3; sample 5 is then at place 2 of chunk 2, after the sizes of samples 3 and 4. The id must be
  // one of the table's samples, as nothing here checks it.
  uint64_t offset(uint32_t id) const {
    std::vector<uint32_t> firstSample;
    uint32_t s = 1;
    for (size_t i = 0; i < t.stsc.size(); ++i) {
      if (i) s += (std::get<0>(t.stsc[i]) - std::get<0>(t.stsc[i - 1])) * std::get<1>(t.stsc[i - 1]);
      firstSample.push_back(s);
    }
    size_t i = 0;
    while (i + 1 < firstSample.size() && firstSample[i + 1] <= id) ++i;
    const uint32_t chunk = std::get<0>(t.stsc[i]), per = std::get<1>(t.stsc[i]);
    const uint32_t place = (id - firstSample[i]) % per;
    uint64_t offset = t.chunks[chunk + (id - firstSample[i]) / per - 1];
    for (uint32_t n = id - place; n < id; ++n) offset += t.sizes[n - 1];
    return offset;
  }
};

TEST(TrackIndexes, AnswerLikeAWalkInAnyOrder) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    TrackTables t;
    t.stts.clear();
    uint32_t samples = 0;
    while (samples < 600) {
      const uint32_t c = random() % 7;  // runs of 0 samples included
      // Durations are at least 1, so no two samples share a start time and a start can be turned
      // back into its sample id further down.
      t.stts.push_back({c, 1 + random() % 5});
      samples += c;
    }
    for (uint32_t left = samples; left > 0;) {
      // Runs may be empty here too, and the total comes to exactly the number of samples, so ids
      // past the end have no composition offset.
      const uint32_t c = std::min<uint32_t>(left, random() % 4);
      t.ctts.push_back({c, static_cast<uint32_t>(random() % 3000)});
      left -= c;
    }
    for (uint32_t n = 1; n <= samples; ++n) {
      t.sizes.push_back(1 + random() % 50);
      if (random() % 9 == 0) t.stss.push_back(n);
    }
    if (round % 2) std::swap(t.stss.front(), t.stss.back());  // out of order: answered like the walk
    t.stsc.clear();
    uint32_t chunk = 1, covered = 0;
    while (covered < samples) {
      const uint32_t per = 1 + random() % 6, chunks = 1 + random() % 4;
      t.stsc.push_back({chunk, per, 1});
      chunk += chunks;
      // The last row may cover more samples than exist, so its final chunk need not be full.
      covered += per * chunks;
    }
    // Leaves 64 offsets more than the rows use. Chunks are 1000 apart and hold at most 6 samples
    // of 50 bytes, so they do not overlap.
    for (uint32_t c = 1; c < chunk + 64; ++c) t.chunks.push_back(1000u * c);
    // Tables stay in the file in two of every four rounds. Together with the swap in odd rounds
    // and the shuffle in every third, the 20 rounds meet each combination.
    Movie m(t, "", round % 4 < 2);
    ASSERT_NE(m.track, nullptr);
    const Walk walk{t};
    std::vector<uint32_t> order;
    // Three ids past the last sample check that the track and the walk agree on where the times
    // end.
    for (uint32_t n = 1; n <= samples + 3; ++n) order.push_back(n);
    if (round % 3 == 0) std::shuffle(order.begin(), order.end(), random);
    for (uint32_t id : order) {
      uint64_t expected = 0, start = 0;
      const bool inRange = walk.times(id, &expected);
      EXPECT_EQ(errorOf([&] { m.track->GetSampleTimes(id, &start, nullptr); }) == "no error", inRange) << id;
      if (inRange) {
        EXPECT_EQ(start, expected) << id;
      }
      uint32_t offset = 0;
      if (walk.ctts(id, &offset)) {
        EXPECT_EQ(m.track->GetSampleRenderingOffset(id), offset) << id;
      }
      // Past the last sample the walk itself would index beyond its tables, so offsets and sync
      // flags are compared just for real samples.
      if (id <= samples) {
        EXPECT_EQ(m.track->IsSyncSample(id), walk.sync(id)) << id;
        uint32_t z = 0, toEnd = 0;
        EXPECT_EQ(m.track->GetSampleFileOffset(id, &z, &toEnd), walk.offset(id)) << id;
        if (inRange) {
          EXPECT_EQ(m.track->GetSampleIdFromTime(expected), id - 0u) << id;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorlan::mp4::test

