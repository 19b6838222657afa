// Movie fragments: samples of "moof" boxes appended to their tracks, with
// "trex" and "tfhd" defaults, and runs that claim more than their box or the
// file holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include "movie_builder.h"

namespace vorlan::mp4::test {
namespace {

// A video track with no samples of its own, then one moof whose trun gives
// the samples, then their media.
struct Fragmented {
  Opened opened;
  MP4Track* track = nullptr;
  Fragmented(const TrackRun& run, const std::string& media, const std::string& mvex = mvexBox({1}))
      : opened(build(run, media, mvex)) {
    // A run the tree cannot take whole raises after the tracks are built.
    if (!opened.read()) {
      EXPECT_EQ(opened.error(), "samples count 4294967280 exceeds its atom");
    }
    if (opened.file().GetTrackCount()) track = opened.file().GetTrackAt(0);
  }
  static std::string build(const TrackRun& run, const std::string& media, const std::string& mvex) {
    TrackTables t;
    t.stts.clear();
    t.stsc.clear();
    return fragmentedMovie({trakBox(t)}, mvex, moofBox(1, {run}) + box("mdat", media));
  }
};

// The data offset of a trun that follows the moof's header boxes: moof
// header 8, mfhd 16, traf header 8, tfhd 16 + fields, tfdt 20, trun header 16
// + offset 4 + entries, mdat header 8.
uint32_t dataOffset(const TrackRun& run, uint32_t entryBytes) {
  return 8 + 16 + 8 + 16 + static_cast<uint32_t>(run.tfhdFields.size()) + 20 + 16 + 4 +
         static_cast<uint32_t>(run.trunFields.size()) + 8 + 0 * entryBytes;
}

TEST(Fragments, SamplesFromTrunWithDefaultsAndOffsets) {
  TrackRun run;
  run.trunFlags = 0x1 | 0x200 | 0x400 | 0x800;  // sizes, flags, composition offsets; durations from trex
  run.sampleCount = 3;
  for (auto [size, flags, cto] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
           {4, 0x02000000, 2}, {2, 0x01010000, 0}, {3, 0x01010000, 1}})
    run.trunFields += u32(size) + u32(flags) + u32(cto);
  run.trunFields = u32(dataOffset(run, 12)) + run.trunFields;
  Fragmented f(run, "AAAABBCCC", mvexBox({1}, 10));
  ASSERT_NE(f.track, nullptr);
  EXPECT_EQ(f.track->GetNumberOfSamples(), 3u);
  EXPECT_EQ(f.track->GetDuration(), 30u);
  uint8_t bytes[8] = {};
  uint32_t size = sizeof bytes;
  f.track->ReadSample(3, bytes, &size);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), "CCC");
  EXPECT_TRUE(f.track->IsSyncSample(1));
  EXPECT_FALSE(f.track->IsSyncSample(2));
  EXPECT_EQ(f.track->GetSampleCompositionOffset(1), 2);
  EXPECT_EQ(f.track->GetSampleCompositionOffset(3), 1);
  uint64_t start = 0, duration = 0;
  f.track->GetSampleTimes(3, &start, &duration);
  EXPECT_EQ(start, 20u);
  EXPECT_EQ(duration, 10u);
}

// Two fragments of one sample each (durations 10 from trex); the second's
// "tfdt" says when it begins.
TEST(Fragments, DecodeTimesFollowTfdtAcrossAGap) {
  for (const auto& [decodeTime, secondStart] : std::vector<std::pair<uint64_t, uint64_t>>{{35, 35}, {10, 10}, {4, 10}}) {
    SCOPED_TRACE(decodeTime);
    std::string rest;
    for (const auto& [sequence, time, media] : {std::tuple{1u, uint64_t{0}, std::string("AA")},
                                                std::tuple{2u, decodeTime, std::string("BBB")}}) {
      TrackRun run;
      run.decodeTime = time;
      run.sampleCount = 1;
      run.trunFlags = 0x1 | 0x100 | 0x200;  // data offset, durations and sizes
      run.trunFields = u32(10) + u32(static_cast<uint32_t>(media.size()));
      run.trunFields = u32(dataOffset(run, 8)) + run.trunFields;
      rest += moofBox(sequence, {run}) + box("mdat", media);
    }
    TrackTables t;
    t.stts.clear();
    t.stsc.clear();
    Opened opened(fragmentedMovie({trakBox(t)}, mvexBox({1}, 10), rest));
    ASSERT_TRUE(opened.read()) << opened.error();
    MP4Track* track = opened.file().GetTrackAt(0);
    ASSERT_EQ(track->GetNumberOfSamples(), 2u);
    uint64_t start = 0, duration = 0;
    track->GetSampleTimes(2, &start, &duration);
    EXPECT_EQ(start, secondStart);
    EXPECT_EQ(duration, 10u);
    EXPECT_EQ(track->GetDuration(), secondStart + 10);
    uint8_t bytes[8] = {};
    uint32_t size = sizeof bytes;
    track->ReadSample(2, bytes, &size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), "BBB");
  }
}

// PCM (2 channels of 16 bits, one tick a frame) in two fragments: "AA" for
// 2 frames, then a "tfdt" 3 frames later "B" for 1 frame lasting 3. Both gaps
// read as silent frames, so every frame keeps its time.
TEST(Fragments, GapsBetweenPcmFramesAreSilence) {
  std::string rest;
  for (const auto& [sequence, time, media, duration] : {std::tuple{1u, uint64_t{0}, std::string(8, 'A'), 2u},
                                                        std::tuple{2u, uint64_t{5}, std::string(4, 'B'), 3u}}) {
    TrackRun run;
    run.decodeTime = time;
    run.sampleCount = 1;
    run.trunFlags = 0x1 | 0x100 | 0x200;
    run.trunFields = u32(duration) + u32(static_cast<uint32_t>(media.size()));
    run.trunFields = u32(dataOffset(run, 8)) + run.trunFields;
    rest += moofBox(sequence, {run}) + box("mdat", media);
  }
  TrackTables t;
  t.handler = "soun";
  t.sampleEntry = box("sowt", zeros(6) + u16(1) + u16(0) + u16(0) + u32(0) + u16(2) + u16(16) + u16(0) + u16(0) +
                                  u32(48000u << 16));
  t.stts.clear();
  t.stsc.clear();
  Opened opened(fragmentedMovie({trakBox(t)}, mvexBox({1}), rest));
  ASSERT_TRUE(opened.read()) << opened.error();
  MP4Track* track = opened.file().GetTrackAt(0);
  ASSERT_TRUE(track->IsPcm());
  ASSERT_EQ(track->GetNumberOfSamples(), 8u);
  std::string all;
  for (uint32_t n = 1; n <= 8;) {
    char bytes[64] = {};
    uint32_t size = sizeof bytes;
    track->ReadSample(n, reinterpret_cast<uint8_t*>(bytes), &size);
    ASSERT_GT(size, 0u);
    all.append(bytes, size);
    n += size / 4;
  }
  EXPECT_EQ(all, std::string(8, 'A') + std::string(12, '\0') + std::string(4, 'B') + std::string(8, '\0'));
}

TEST(Fragments, LyingRunsStayWithinTheBoxAndTheFile) {
  struct Case {
    const char* name;
    uint32_t trunFlags, count;
    std::string tfhdFields;
    uint32_t tfhdFlags;
    uint32_t expectSamples;
    bool lastReads;
  };
  const std::vector<Case> cases = {
      // Two entries in the box, a count of nearly 2^32: the tree refuses the
      // fragment, which adds nothing.
      {"count past the box", 0x301, 0xFFFFFFF0u, "", 0x20000, 0, false},
      {"two entries", 0x301, 2, "", 0x20000, 2, true},
      // Default sizes of 0xFFFFFFF0 bytes: no run of them fits the file.
      {"default size past the file", 0x1, 0xFFFFFFF0u, u32(0xFFFFFFF0u), 0x20010, 0, false},
      // One entry whose size runs past the file: listed, unreadable.
      {"size past the file", 0x301, 1, "", 0x20000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackRun run;
    run.trunFlags = c.trunFlags;
    run.sampleCount = c.count;
    run.tfhdFlags = c.tfhdFlags;
    run.tfhdFields = c.tfhdFields;
    if (c.trunFlags & 0x200) {
      const uint32_t size = c.count == 1 ? 0x7FFFFFF0u : 2;
      for (uint32_t k = 0; k < std::min<uint32_t>(c.count, 2); ++k) run.trunFields += u32(1) + u32(size);
    }
    run.trunFields = u32(dataOffset(run, 8)) + run.trunFields;
    Fragmented f(run, "AABB");
    ASSERT_NE(f.track, nullptr);
    EXPECT_EQ(f.track->GetNumberOfSamples(), c.expectSamples);
    if (c.expectSamples == 0) continue;
    std::vector<uint8_t> buffer(16);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    bool read = true;
    try {
      f.track->ReadSample(c.expectSamples, buffer.data(), &size);
    } catch (const MP4Error&) {
      read = false;
    }
    EXPECT_EQ(read, c.lastReads);
  }
}

// Runs of default-sized samples take no room in their moof: fragments that
// each claim every byte after them list no more samples than the file
// holds bytes, however many of them there are.
TEST(Fragments, DefaultSizedRunsTogetherStayWithinTheFile) {
  for (uint32_t fragments : {1u, 16u}) {
    SCOPED_TRACE(fragments);
    TrackTables t;
    t.stts.clear();
    t.stsc.clear();
    std::string rest;
    for (uint32_t k = 0; k < fragments; ++k) {
      TrackRun run;
      run.trunFlags = 0x1;  // a data offset (0: the moof's start), every field from trex
      run.sampleCount = 0xFFFFFFFFu;
      run.trunFields = u32(0);
      rest += moofBox(k + 1, {run});
    }
    const std::string bytes =
        fragmentedMovie({trakBox(t)}, mvexBox({1}, 1, 1), rest + box("mdat", std::string(4096, 'x')));
    Opened opened(bytes);
    ASSERT_TRUE(opened.read()) << opened.error();
    const uint32_t samples = opened.file().GetTrackAt(0)->GetNumberOfSamples();
    EXPECT_GT(samples, 4096u);
    EXPECT_LE(samples, bytes.size());
  }
}

// A track whose "stsz" declares nearly 2^32 samples of one size, then a
// fragment of two: the track's own samples are no more than the file has
// bytes for, and the fragment's follow them.
TEST(Fragments, DeclaredOwnSamplesOfOneSizeStayWithinTheFile) {
  struct Case {
    const char* name;
    uint32_t fixedSize;
    std::vector<std::pair<uint32_t, uint32_t>> stts;
  };
  const std::vector<Case> cases = {
      {"samples larger than the file, no times", 0xFFFFFFFFu, {}},
      {"one-byte samples, all timed", 1, {{0xFFFFFFFFu, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackTables t;
    t.fixedSize = c.fixedSize;
    t.sampleCount = 0xFFFFFFFFu;
    t.stts = c.stts;
    t.stsc = {{1, 0xFFFFFFFFu, 1}};
    t.chunks = {0};
    TrackRun run;
    run.sampleCount = 2;
    run.trunFields = u32(1) + u32(2) + u32(1) + u32(2);
    run.trunFields = u32(dataOffset(run, 8)) + run.trunFields;
    const std::string bytes = fragmentedMovie({trakBox(t)}, mvexBox({1}), moofBox(1, {run}) + box("mdat", "AABB"));
    Opened opened(bytes);
    ASSERT_TRUE(opened.read()) << opened.error();
    MP4Track* track = opened.file().GetTrackAt(0);
    const uint32_t samples = track->GetNumberOfSamples();
    ASSERT_GE(samples, 2u);
    EXPECT_LE(samples, bytes.size() / c.fixedSize + 2);
    uint8_t read[4] = {};
    uint32_t size = sizeof read;
    track->ReadSample(samples, read, &size);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(read), size), "BB");
  }
}

// Tracks that each claim the file's bytes (samples of one size they do not
// have, or one id shared by many tracks that each take the fragment's
// samples) list together no more samples than the file has bytes.
TEST(Fragments, TracksTogetherStayWithinTheFile) {
  constexpr uint32_t kTracks = 8;
  for (bool sharedId : {false, true}) {
    SCOPED_TRACE(sharedId ? "one id shared, default-sized run" : "own samples of one byte each");
    std::vector<std::string> traks;
    std::vector<TrackRun> runs;
    for (uint32_t k = 1; k <= kTracks; ++k) {
      TrackTables t;
      t.trackId = sharedId ? 1 : k;
      if (sharedId) {
        t.stts.clear();
        t.stsc.clear();
      } else {
        t.fixedSize = 1;
        t.sampleCount = 0xFFFFFFFFu;
        t.stts = {{0xFFFFFFFFu, 1}};
        t.stsc = {{1, 0xFFFFFFFFu, 1}};
        t.chunks = {0};
      }
      traks.push_back(trakBox(t));
      if (sharedId && k > 1) continue;
      TrackRun run;
      run.trackId = k;
      if (sharedId) {
        run.trunFlags = 0x1;
        run.sampleCount = 0xFFFFFFFFu;
        run.trunFields = u32(0);
      } else {
        run.sampleCount = 2;
        run.trunFields = u32(0) + u32(1) + u32(2) + u32(1) + u32(2);
      }
      runs.push_back(run);
    }
    std::vector<uint32_t> ids;
    for (uint32_t k = 1; k <= (sharedId ? 1 : kTracks); ++k) ids.push_back(k);
    const std::string bytes =
        fragmentedMovie(traks, mvexBox(ids, 1, 1), moofBox(1, runs) + box("mdat", std::string(4096, 'x')));
    Opened opened(bytes);
    ASSERT_TRUE(opened.read()) << opened.error();
    ASSERT_EQ(opened.file().GetTrackCount(), kTracks);
    uint64_t total = 0;  // of the samples listed (a track left as it is only declares its own)
    for (uint32_t t = 0; t < kTracks; ++t)
      if (MP4Track* track = opened.file().GetTrackAt(t); track->HasFragments()) total += track->GetNumberOfSamples();
    EXPECT_GE(opened.file().GetTrackAt(0)->GetNumberOfSamples(), 2u);
    EXPECT_LE(total, bytes.size());
  }
}

// Samples that have no entry of their own (a run of default-sized samples,
// or a track's own samples of one size that fragments follow) take no room
// in the file's boxes: one-byte samples over a mebibyte of media raise the
// budget error rather than listing a sample for every byte. PCM frames of
// one size are a run of frames and read whole.
TEST(Fragments, SamplesWithoutEntriesCountAgainstTheBudget) {
  constexpr uint32_t kMedia = 1 << 20;
  const std::string pcmEntry = box("sowt", zeros(6) + u16(1) + u16(0) + u16(0) + u32(0) + u16(2) + u16(16) + u16(0) +
                                               u16(0) + u32(48000u << 16));
  struct Case {
    const char* name;
    bool pcm, ownSamples;
    const char* error;
    uint32_t expectSamples;
  };
  const std::vector<Case> cases = {
      {"default-sized run", false, false, "too many atoms, descriptors or entries for the file size", 0},
      {"own samples of one size", false, true, "too many atoms, descriptors or entries for the file size", 0},
      {"PCM frames of one size", true, false, nullptr, kMedia / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackTables t;
    t.stts.clear();
    t.stsc.clear();
    if (c.pcm) {
      t.handler = "soun";
      t.sampleEntry = pcmEntry;
    }
    TrackRun run;
    if (c.ownSamples) {
      t.fixedSize = 1;
      t.sampleCount = 0xFFFFFFFFu;
      t.stts = {{0xFFFFFFFFu, 1}};
      t.stsc = {{1, 0xFFFFFFFFu, 1}};
      t.chunks = {0};
      run.sampleCount = 1;
      run.trunFields = u32(1) + u32(1);
    } else {
      run.trunFlags = 0x1;  // a data offset, every other field from trex
      run.sampleCount = 0xFFFFFFFFu;
    }
    run.trunFields = u32(dataOffset(run, 8)) + run.trunFields;
    const std::string bytes = fragmentedMovie({trakBox(t)}, mvexBox({1}, 1, c.pcm ? 4 : 1),
                                              moofBox(1, {run}) + box("mdat", std::string(kMedia, 'x')));
    Opened opened(bytes);
    EXPECT_EQ(opened.read(), c.error == nullptr);
    EXPECT_EQ(opened.error(), c.error ? c.error : "");
    MP4Track* track = opened.file().GetTrackAt(0);
    EXPECT_EQ(track->HasFragments(), c.error == nullptr);
    if (c.error) continue;
    EXPECT_EQ(track->GetNumberOfSamples(), c.expectSamples);
    EXPECT_EQ(track->GetDuration(), c.expectSamples);
    // A read takes the frames that follow in the run, not one frame alone.
    std::vector<uint8_t> read(kMedia);
    uint32_t size = kMedia;
    track->ReadSample(1, read.data(), &size);
    EXPECT_GT(size, 4u);
    EXPECT_EQ(std::count(read.begin(), read.begin() + size, 'x'), size);
  }
}

// A long run of fragments named by an "mfra" is read in parts side by side
// (no moof atoms in the tree then); whatever the index or the fragments
// hold, the tracks come out as the walk of the boxes one by one makes them.
TEST(Fragments, RunsReadInPartsMatchTheWalkOneByOne) {
  constexpr uint32_t kFragments = 64;
  struct Case {
    const char* name;
    uint64_t indexShift;  // added to every offset the index names
    uint32_t lyingFragment;  // a run that claims more entries than its box (kFragments: none)
    std::string between;     // a box after fragment kFragments / 3
    uint32_t expectSamples;
    bool inParts;
  };
  const std::vector<Case> cases = {
      {"honest index", 0, kFragments, "", kFragments, true},
      {"a free box between fragments", 0, kFragments, box("free", "xy"), kFragments, true},
      {"an unknown box between fragments", 0, kFragments, box("sidx", zeros(12)), kFragments, false},
      {"index names the middle of boxes", 3, kFragments, "", kFragments, false},
      {"index names places past the file", uint64_t{1} << 40, kFragments, "", kFragments, false},
      {"a lying run", 0, kFragments / 2, "", kFragments / 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackTables t;
    t.stts.clear();
    t.stsc.clear();
    const std::string head = fragmentedMovie({trakBox(t)}, mvexBox({1}, 10), "");
    std::string rest;
    std::vector<uint64_t> listed;  // every other fragment: the others are found by the walk
    for (uint32_t k = 0; k < kFragments; ++k) {
      if (k == kFragments / 3) rest += c.between;
      TrackRun run;
      run.decodeTime = 10 * k;
      run.sampleCount = k == c.lyingFragment ? 0xFFFFFFF0u : 1;
      run.trunFields = u32(10) + u32(4);
      run.trunFields = u32(dataOffset(run, 8)) + run.trunFields;
      if (k % 2 == 0) listed.push_back(head.size() + rest.size() + c.indexShift);
      rest += moofBox(k + 1, {run}) + box("mdat", u32(k));
    }
    const std::string bytes = head + rest + mfraBox(1, listed);
    const std::string oneByOne = samplesRead(bytes, true);
    EXPECT_EQ(samplesRead(bytes, false), oneByOne);
    EXPECT_NE(oneByOne.find("track 1: " + std::to_string(c.expectSamples) + "\n"), std::string::npos) << oneByOne;
    Opened opened(bytes);
    opened.file().SetFragmentsPerPart(1);
    opened.read();
    uint32_t moofAtoms = 0;
    for (uint32_t i = 0; i < opened.root().GetNumberOfChildAtoms(); ++i)
      moofAtoms += std::string(opened.root().GetChildAtom(i)->GetType()) == "moof";
    EXPECT_EQ(moofAtoms == 0, c.inParts && std::thread::hardware_concurrency() > 1) << moofAtoms;
  }
}

}  // namespace
}  // namespace vorlan::mp4::test
