// Reserve tables, the cached file writer and the movie's update cycle.
#include <gtest/gtest.h>

#include <filesystem>

#include "box_hex.h"
#include "vorlan/movbox/moov.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace vorlan::movbox;
using movboxtest::hex;

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(ReserveTable, FirstWriteHoldsTheWholeReserveAsZeros) {
  MemoryWriter writer;
  Stsc stsc(24);
  ASSERT_TRUE(stsc.write(writer));
  EXPECT_EQ(writer.bytes().size(), 16u + 32u);
  EXPECT_EQ(be32(writer.bytes(), 0), 48u);
  EXPECT_EQ(hex(writer.bytes(), 12), std::string(2 * 36, '0'));
}

TEST(ReserveTable, StscMergesRepeatsAndCoversTheRestWithFree) {
  MemoryWriter writer;
  Stsc stsc(36);
  ASSERT_TRUE(stsc.write(writer));
  for (uint32_t n : {32u, 32u, 32u}) stsc.addChunk(n);
  ASSERT_TRUE(stsc.rewrite(writer));
  EXPECT_EQ(be32(writer.bytes(), 0), 28u);
  EXPECT_EQ(be32(writer.bytes(), 12), 1u);
  EXPECT_EQ(hex(writer.bytes(), 16, 12), "000000010000002000000001");
  EXPECT_EQ(be32(writer.bytes(), 28), 36u + 8 - 12);
  EXPECT_EQ(hex(writer.bytes(), 32, 4), movboxtest::hexOf("free"));
  const auto before = writer.bytes();
  stsc.addChunk(32);
  ASSERT_TRUE(stsc.rewrite(writer));
  EXPECT_EQ(writer.bytes(), before);  // a repeat changes nothing
  stsc.addChunk(7);
  ASSERT_TRUE(stsc.rewrite(writer));
  EXPECT_EQ(be32(writer.bytes(), 12), 2u);
  EXPECT_EQ(hex(writer.bytes(), 28, 12), "000000050000000700000001");
  EXPECT_EQ(be32(writer.bytes(), 40), 36u + 8 - 24);
  // The table and its free box always fill the fixed part and the reserve.
  EXPECT_EQ(be32(writer.bytes(), 0) + be32(writer.bytes(), 40), 16u + 44u);
}

TEST(ReserveTable, AnEmptyPartialSyncTableEndsAfterItsCount) {
  for (const bool withEntry : {false, true}) {
    SCOPED_TRACE(withEntry);
    MemoryWriter writer;
    Stss stps(32, fourCC("stps"));
    ASSERT_TRUE(stps.write(writer));
    if (withEntry) stps.addSyncSamples({7});
    ASSERT_TRUE(stps.rewriteEvenWhenEmpty(writer));
    ASSERT_TRUE(stps.rewriteEvenWhenEmpty(writer));
    const uint32_t entries = withEntry ? 1 : 0;
    EXPECT_EQ(be32(writer.bytes(), 0), 16u + 4 * entries);
    EXPECT_EQ(be32(writer.bytes(), 12), entries);
    const size_t free = 16 + 4 * entries;
    EXPECT_EQ(be32(writer.bytes(), free), 40u - 4 * entries);
    EXPECT_EQ(hex(writer.bytes(), free + 4, 4), movboxtest::hexOf("free"));
    EXPECT_EQ(writer.bytes().size(), 16u + 40u);
  }
}

TEST(ReserveTable, AnEntryPastTheReserveIsNeverWritten) {
  MemoryWriter writer;
  writer.write("xxxx", 4);
  Stco co64(true, 2);
  ASSERT_TRUE(co64.write(writer));
  const uint32_t end = uint32_t(writer.bytes().size());
  writer.write("NEXT", 4);
  co64.addOffset(1);
  co64.addOffset(0x100000000ull);
  ASSERT_TRUE(co64.rewrite(writer));
  EXPECT_EQ(hex(writer.bytes(), 4 + 16, 16), "00000000000000010000000100000000");
  EXPECT_EQ(be32(writer.bytes(), 4 + 32), 8u);  // exactly full: a bare free header
  co64.addOffset(3);
  EXPECT_FALSE(co64.rewrite(writer));
  EXPECT_TRUE(co64.overflowed());
  EXPECT_EQ(hex(writer.bytes(), end, 4), movboxtest::hexOf("NEXT"));
  EXPECT_EQ(co64.entriesWritten(), 2u);
}

TEST(ReserveTable, StcoKeepsTheLow32Bits) {
  MemoryWriter writer;
  Stco stco(false, 4);
  ASSERT_TRUE(stco.write(writer));
  stco.addOffset(0x123456789ull);
  ASSERT_TRUE(stco.rewrite(writer));
  EXPECT_EQ(be32(writer.bytes(), 16), 0x23456789u);
  EXPECT_TRUE(stco.rewrite(writer));  // nothing pending: nothing written
}

TEST(ReserveTable, CttsWritesNegativeOffsetsAsTwosComplement) {
  MemoryWriter writer;
  Ctts ctts(24);
  ASSERT_TRUE(ctts.write(writer));
  ctts.addOffsets({2, -1});
  ASSERT_TRUE(ctts.rewrite(writer));
  EXPECT_EQ(hex(writer.bytes(), 16, 16), "0000000100000002" "00000001ffffffff");
}

TEST(CachedFileWriter, CachesHeadOfLargeWritesAndFollowsTheEndMark) {
  vorlan::test::TempDir dir;
  const auto path = (dir / "cache.bin").wstring();
  trv::FileWriter file;
  ASSERT_TRUE(file.open(path.c_str(), "wb+"));
  {
    CachedFileWriter writer(file);
    std::vector<uint8_t> data(100000, 7);
    ASSERT_TRUE(writer.write(data.data(), uint32_t(data.size())));
    EXPECT_EQ(writer.position(), 100000);
    EXPECT_EQ(std::filesystem::file_size(dir / "cache.bin"), 0u);  // 64 KiB still in the engine's buffer
    EXPECT_EQ(writer.end(), 100000);
    writer.setEnd(1000);
    EXPECT_EQ(writer.end(), 1000);
    ASSERT_TRUE(writer.write("ab", 2));
    EXPECT_EQ(writer.end(), 1002);
    writer.seek(10);
    ASSERT_TRUE(writer.write("Z", 1));
    EXPECT_EQ(writer.end(), 1002);
    ASSERT_TRUE(writer.seekToEnd());
    EXPECT_EQ(writer.position(), 1002);
  }
  ASSERT_TRUE(file.close());
  const std::string bytes = vorlan::test::readFile(dir / "cache.bin");
  ASSERT_EQ(bytes.size(), 100000u);
  EXPECT_EQ(bytes[10], 'Z');
  EXPECT_EQ(bytes.substr(1000, 2), "ab");
}

TEST(Mvhd, RewriteBoundsTheDurationByTheLimit) {
  for (const auto& [limit, expected] : {std::pair{0u, 300u}, std::pair{250u, 250u}}) {
    MemoryWriter writer;
    MoovInfo info{.timescale = 25, .frameDuration = 1, .durationLimit = limit};
    Mvhd mvhd(info);
    ASSERT_TRUE(mvhd.write(writer));
    ASSERT_EQ(writer.bytes().size(), 108u);
    ASSERT_TRUE(mvhd.rewrite(writer, 300, 77));
    EXPECT_EQ(be32(writer.bytes(), 16), 77u);
    EXPECT_EQ(be32(writer.bytes(), 24), expected);
    EXPECT_EQ(be32(writer.bytes(), 76), 0x40000000u);  // matrix[2][2]
  }
}

TEST(Mdat, FinishWritesA32Or64BitSize) {
  MemoryWriter writer;
  Mdat mdat(writer);
  ASSERT_TRUE(mdat.begin());
  std::vector<uint8_t> data(100, 1);
  ASSERT_TRUE(mdat.write(data.data(), 100));
  ASSERT_TRUE(mdat.finish());
  EXPECT_EQ(hex(writer.bytes(), 0, 16), "00000008" + movboxtest::hexOf("wide") + "0000006c" +
                                            movboxtest::hexOf("mdat"));
  writer.setEnd(8 + 5 * (int64_t(1) << 30));
  ASSERT_TRUE(mdat.finish());
  EXPECT_EQ(hex(writer.bytes(), 0, 16),
            "00000001" + movboxtest::hexOf("mdat") + hex({0, 0, 0, 1, 0x40, 0, 0, 8}));
}

// A track of 300 samples at 25 a second; 2vuy pictures are 4x2 (fixed
// 16-byte samples), PCM is stereo 16-bit at 48 kHz.
TrakInfo common(uint32_t format) {
  TrakInfo info;
  info.format = format;
  info.expectedSamples = 300;
  info.timescale = 25;
  info.sampleDuration = 1;
  if (format == fourCC("2vuy")) {
    info.width = 4;
    info.height = 2;
    info.sampleSize = 16;
  } else if (format == fourCC("lpcm")) {
    info.channelCount = 2;
    info.bitsPerSample = 16;
    info.sampleRate = 48000;
  }
  return info;
}

TEST(Moov, NumbersTracksAndFillsTheReferences) {
  MemoryWriter writer;
  Moov moov(writer, MoovInfo{.timescale = 25, .frameDuration = 1});
  TrakInfo video = common(fourCC("apch"));
  video.width = 64;
  video.height = 32;
  video.bitRate = 10000000;
  video.hasCaptions = 1;
  const TrakInfo pcm = common(fourCC("lpcm"));
  ASSERT_TRUE(moov.addTrack(video));
  EXPECT_FALSE(moov.addTrack(video));
  ASSERT_TRUE(moov.addTrack(pcm));
  ASSERT_TRUE(moov.addTrack(pcm));
  ASSERT_TRUE(moov.addTrack(common(fourCC("tmcd"))));
  ASSERT_TRUE(moov.addTrack(common(fourCC("c708"))));
  EXPECT_FALSE(moov.addTrack(common(fourCC("unkn"))));
  EXPECT_FALSE(moov.complete(0));
  ASSERT_TRUE(moov.begin(fourCC("qt  ")));
  const auto& b = writer.bytes();
  EXPECT_EQ(hex(b, 0, 8), "00000020" + movboxtest::hexOf("ftyp"));
  // mvhd's Next_track_ID, right before the first trak.
  EXPECT_EQ(be32(b, 32 + 8 + 104), 6u);
  const std::string all = hex(b);
  const auto tref = all.find(movboxtest::hexOf("tref"));
  ASSERT_NE(tref, std::string::npos);
  EXPECT_EQ(all.substr(tref, 56), movboxtest::hexOf("tref") + "0000000c" + movboxtest::hexOf("tmcd") + "00000004" +
                                      "0000000c" + movboxtest::hexOf("clcp") + "00000005");
  EXPECT_EQ(be32(b, 32), moov.getSize());
  EXPECT_EQ(hex(b, 32 + moov.getSize(), 16),
            "00000008" + movboxtest::hexOf("wide") + "00000000" + movboxtest::hexOf("mdat"));
}

TEST(Moov, UpdatesOnlyOnEvery128thFrame) {
  MemoryWriter writer;
  Moov moov(writer, MoovInfo{.timescale = 25, .frameDuration = 1});
  ASSERT_TRUE(moov.addTrack(common(fourCC("2vuy"))));
  ASSERT_TRUE(moov.begin(fourCC("qt  ")));
  std::vector<uint8_t> frame(16, 0x80);
  for (int i = 0; i < 127; ++i) ASSERT_TRUE(moov.writeVideo(frame.data(), 16, true, 0, 0));
  const auto before = std::vector<uint8_t>(writer.bytes().begin(), writer.bytes().begin() + 32 + moov.getSize());
  ASSERT_TRUE(moov.update(0, false));
  EXPECT_TRUE(std::equal(before.begin(), before.end(), writer.bytes().begin()));
  ASSERT_TRUE(moov.writeVideo(frame.data(), 16, true, 0, 0));
  ASSERT_TRUE(moov.update(0, false));
  EXPECT_EQ(be32(writer.bytes(), 32 + 8 + 24), 128u);  // mvhd duration
  EXPECT_FALSE(moov.writeVideo(frame.data(), 15, true, 0, 0));  // not the fixed size
}

// The movie header gives the longest track's duration: here the sound,
// which runs a frame past the last picture.
TEST(Moov, MovieDurationIsTheLongestTracks) {
  MemoryWriter writer;
  Moov moov(writer, MoovInfo{.timescale = 25, .frameDuration = 1});
  ASSERT_TRUE(moov.addTrack(common(fourCC("2vuy"))));
  ASSERT_TRUE(moov.addTrack(common(fourCC("lpcm"))));
  ASSERT_TRUE(moov.begin(fourCC("qt  ")));
  std::vector<uint8_t> frame(16, 0x80), sound(1920 * 4, 0);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(moov.writeVideo(frame.data(), 16, true, 0, 0));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(moov.writeAudio(sound.data(), uint32_t(sound.size()), 0));
  ASSERT_TRUE(moov.complete(0));
  EXPECT_EQ(be32(writer.bytes(), 32 + 8 + 24), 3u);  // mvhd duration
}

}  // namespace
