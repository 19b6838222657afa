// The legacy frame reader's descriptor table, AES3 conversion and system
// item parsing, on descriptors and values made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "mxf_internal.h"
#include "vorlan/mxf/data_model.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::op1a::legacy {
namespace {

using mxf::ul;

UL container(uint8_t vv, uint8_t b13, uint8_t b14, uint8_t b15) {
  return ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, vv, 0x0d, 0x01, 0x03, 0x01, 0x02, b13, b14, b15});
}

struct Descriptor {
  mxf::DataModel model;
  mxf::HeaderMetadata header{model};
  mxf::MetadataSet& set;
  explicit Descriptor(const char* kind) : set(header.create(kind)) {
    set.setRational("SampleRate", {25, 1});
    if (set.isA("PictureDescriptor")) set.setRational("ImageAspectRatio", {16, 9});
  }
};

TEST(LegacyDescriptors, FixedAndReadGeometry) {
  {
    Descriptor d("CDCIDescriptor");
    d.set.setUL("ContainerFormat", container(0x01, 0x01, 0x02, 0x01));  // D-10 525
    MXFTrack t;
    EssenceTrack e;
    ASSERT_EQ(process_cdci_descriptor(d.set, &t, &e), 1);
    EXPECT_EQ(t.video.frameWidth, 720u);
    EXPECT_EQ(t.video.frameHeight, 512u);
    EXPECT_EQ(t.video.displayWidth, 720u);
    EXPECT_EQ(t.video.displayHeight, 486u);
    EXPECT_EQ(t.video.displayYOffset, 26);
    EXPECT_EQ(t.video.aspectRatio, (Rational{16, 9}));
  }
  // Uncompressed 1920 x 1080: 8-bit 4:2:2, 10-bit 4:2:2 interleaved, and a
  // 10-bit width that is no multiple of 6.
  const UL tenBit = ul({0x06, 0x0e, 0x2b, 0x34, 0x04, 0x01, 0x01, 0x0a, 0x04, 0x01, 0x02, 0x01, 0x01, 0x02, 0x02, 0x01});
  const struct {
    uint32_t width, depth;
    bool coding;
    int result;
    int64_t frameSize;
  } cases[] = {{1920, 8, false, 1, 2 * 1920 * 1080}, {1920, 10, true, 1, 1920 / 6 * 1080 * 16}, {1918, 10, true, 0, 0},
               {1920, 10, false, 0, 0}};
  for (const auto& c : cases) {
    Descriptor d("CDCIDescriptor");
    d.set.setUL("ContainerFormat", container(0x01, 0x05, 0x01, 0x02));
    if (c.coding) d.set.setUL("PictureCompression", tenBit);
    d.set.setUInt("StoredWidth", c.width);
    d.set.setUInt("StoredHeight", 1080);
    d.set.setUInt("FrameLayout", 0);
    d.set.setUInt("ComponentDepth", c.depth);
    d.set.setUInt("HorizontalSubsampling", 2);
    d.set.setUInt("VerticalSubsampling", 1);
    MXFTrack t;
    EssenceTrack e;
    EXPECT_EQ(process_cdci_descriptor(d.set, &t, &e), c.result) << c.width << " " << c.depth;
    if (c.result) {
      EXPECT_EQ(e.frameSize, c.frameSize);
    }
  }
  // MPEG-2 elementary stream, separate fields: the display height doubles.
  {
    Descriptor d("MPEGVideoDescriptor");
    d.set.setUL("ContainerFormat", container(0x02, 0x04, 0x60, 0x01));
    d.set.setUInt("StoredWidth", 1920);
    d.set.setUInt("StoredHeight", 544);
    d.set.setUInt("DisplayHeight", 540);
    d.set.setUInt("FrameLayout", 1);
    d.set.setUInt("ComponentDepth", 8);
    d.set.setUInt("HorizontalSubsampling", 2);
    d.set.setUInt("VerticalSubsampling", 1);
    MXFTrack t;
    EssenceTrack e;
    ASSERT_EQ(process_cdci_descriptor(d.set, &t, &e), 1);
    EXPECT_EQ(t.video.displayHeight, 1080u);
  }
  // A container the table does not know.
  {
    Descriptor d("CDCIDescriptor");
    d.set.setUL("ContainerFormat", container(0x01, 0x7e, 0x01, 0x01));
    MXFTrack t;
    EssenceTrack e;
    EXPECT_EQ(process_cdci_descriptor(d.set, &t, &e), 0);
  }
}

TEST(LegacyDescriptors, SoundFrameSizes) {
  Descriptor d("WAVEPCMDescriptor");
  d.set.setRational("SampleRate", {2997, 100});
  d.set.setRational("AudioSampleRate", {48000, 1});
  d.set.setUInt("ChannelCount", 2);
  d.set.setUInt("QuantizationBits", 16);
  d.set.setUInt("BlockAlign", 4);
  MXFTrack t;
  EssenceTrack e;
  e.frameRate = {30000, 1001};
  ASSERT_EQ(process_wav_descriptor(d.set, &t, &e), 1);
  EXPECT_EQ(e.frameSize, 6406);
  EXPECT_EQ(e.sampleRate, (Rational{30000, 1001}));
  EXPECT_EQ(t.audio.blockAlign, 4);
  EssenceTrack generic;
  ASSERT_EQ(process_sound_descriptor(d.set, &t, &generic), 1);
  EXPECT_EQ(generic.frameSize, -1);
  EXPECT_EQ(t.audio.blockAlign, 4);
  d.set.setUInt("QuantizationBits", 0);
  EXPECT_EQ(process_sound_descriptor(d.set, &t, &generic), 0);
}

// The WAVE frame size from rates and a block align the file gives: any
// values give a byte count or an unknown (variable) size, never a wrapped one.
TEST(LegacyDescriptors, WaveFrameSizeOfAnyRates) {
  const struct {
    Rational sampling, frame;
    uint32_t blockAlign;
    int64_t frameSize;
  } cases[] = {{{48000, 1}, {30000, 1001}, 4, 6406},
               {{48000, 1}, {25, 1}, 6, 11520},
               {{2147483647, 1}, {1, 1}, 65535, int64_t{2147483647} * 65535},
               {{2147483647, 1}, {1, 2147483647}, 65535, -1},
               {{-48000, 1}, {25, 1}, 4, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sampling.numerator) + " at " + std::to_string(c.frame.numerator) + "/" +
                 std::to_string(c.frame.denominator));
    Descriptor d("WAVEPCMDescriptor");
    d.set.setRational("AudioSampleRate", c.sampling);
    d.set.setUInt("ChannelCount", 2);
    d.set.setUInt("QuantizationBits", 24);
    d.set.setUInt("BlockAlign", c.blockAlign);
    MXFTrack t;
    EssenceTrack e;
    e.frameRate = c.frame;
    ASSERT_EQ(process_wav_descriptor(d.set, &t, &e), 1);
    EXPECT_EQ(e.frameSize, c.frameSize);
  }
}

std::vector<uint8_t> aes3(uint8_t flags, uint32_t samples) {
  std::vector<uint8_t> e(4 + size_t{samples} * 32);
  e[1] = static_cast<uint8_t>(samples);
  e[2] = static_cast<uint8_t>(samples >> 8);
  e[3] = flags;
  for (uint32_t s = 0; s < samples; ++s)
    for (uint32_t c = 0; c < 8; ++c) {
      const uint32_t word = ((s * 8 + c) * 0x1357 & 0xFFFFFF) << 4;
      for (int b = 0; b < 4; ++b) e[4 + s * 32 + c * 4 + b] = static_cast<uint8_t>(word >> (8 * b));
    }
  return e;
}

TEST(LegacyAes3, ConvertsValidChannelsInPlace) {
  auto e = aes3(0x0f, 1920);
  uint64_t size = 0;
  ASSERT_EQ(convert_aes_to_pcm(4, 24, e.data(), e.size(), &size), 1);
  EXPECT_EQ(size, 1920u * 4 * 3);
  const uint32_t sample = (1 * 8 + 2) * 0x1357 & 0xFFFFFF;  // sample 1, channel 2
  const size_t at = (1 * 4 + 2) * 3;
  EXPECT_EQ(e[at] | (e[at + 1] << 8) | (e[at + 2] << 16), static_cast<int>(sample));

  auto sixteen = aes3(0x03, 4);
  ASSERT_EQ(convert_aes_to_pcm(2, 16, sixteen.data(), sixteen.size(), &size), 1);
  EXPECT_EQ(size, 4u * 2 * 2);
  const uint32_t upper = ((0 * 8 + 1) * 0x1357 & 0xFFFFFF) >> 8;
  EXPECT_EQ(sixteen[2] | (sixteen[3] << 8), static_cast<int>(upper));

  auto fewer = aes3(0x03, 4);
  EXPECT_EQ(convert_aes_to_pcm(4, 24, fewer.data(), fewer.size(), &size), 0);
  auto wrongCount = aes3(0x03, 4);
  wrongCount[1] = 200;
  EXPECT_EQ(convert_aes_to_pcm(2, 24, wrongCount.data(), wrongCount.size(), &size), 0);
  auto wide = aes3(0x03, 4);
  EXPECT_EQ(convert_aes_to_pcm(2, 32, wide.data(), wide.size(), &size), 0);
  uint8_t tiny[3] = {};
  EXPECT_EQ(convert_aes_to_pcm(1, 16, tiny, sizeof tiny, &size), 0);
}

// An element flagging more channels valid than its track has gives the
// track's channels, the first valid ones; a width of no whole bytes fails
// rather than being read on as samples of another width.
TEST(LegacyAes3, ConvertsOnlyTheTracksChannels) {
  const struct {
    uint8_t flags;
    uint32_t channels;
    uint32_t first[2];  // the sub-frames of the first two channels
  } cases[] = {{0xff, 2, {0, 1}}, {0xff, 4, {0, 1}}, {0x3c, 3, {2, 3}}, {0x0f, 1, {0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    auto e = aes3(c.flags, 4);
    uint64_t size = 0;
    ASSERT_EQ(convert_aes_to_pcm(c.channels, 24, e.data(), e.size(), &size), 1);
    EXPECT_EQ(size, 4u * c.channels * 3);
    // Sample 3's first channel, and its second where the track has one.
    for (uint32_t k = 0; k < std::min<uint32_t>(c.channels, 2); ++k) {
      const size_t at = (3 * c.channels + k) * 3;
      EXPECT_EQ(e[at] | (e[at + 1] << 8) | (e[at + 2] << 16), static_cast<int>((3 * 8 + c.first[k]) * 0x1357 & 0xFFFFFF));
    }
  }
  auto twenty = aes3(0x03, 4);
  uint64_t size = 0;
  EXPECT_EQ(convert_aes_to_pcm(2, 20, twenty.data(), twenty.size(), &size), 0);
}

// System item values are read from a file positioned at them.
struct SystemItem {
  vorlan::test::TempDir dir;
  MXFReader reader;
  int extract(const UL& key, const std::vector<uint8_t>& value, int64_t position) {
    const auto path = dir / "item.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(value.data()),
                                                static_cast<std::streamsize>(value.size()));
    reader.mxfFile = std::make_unique<mxf::File>(path);
    return extract_system_item_info(&reader, &key, value.size(), position);
  }
};

const UL kGcSystem = ul({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x14, 0x02, 0x01, 0x00});
const UL kSdtiPack = ul({0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0d, 0x01, 0x03, 0x01, 0x04, 0x01, 0x01, 0x00});

TEST(LegacySystemItems, TimecodesAndChecksums) {
  SystemItem item;
  // Tag 0x0102: two 8-byte 12M timecodes (10:11:12:13 and 01:02:03:04, the
  // second drop frame); tag 0xffff: one checksum.
  const std::vector<uint8_t> value = {0x01, 0x02, 0x00, 0x18, 0, 0, 0, 2, 0, 0, 0, 8,
                                      0x13, 0x12, 0x11, 0x10, 0, 0, 0, 0, 0x44, 0x03, 0x02, 0x01, 0, 0, 0, 0,
                                      0xff, 0xff, 0x00, 0x0c, 0, 0, 0, 1, 0, 0, 0, 4, 0xde, 0xad, 0xbe, 0xef};
  ASSERT_EQ(item.extract(kGcSystem, value, 7), 1);
  ASSERT_EQ(item.reader.sourceTimecodeIndexes.size(), 2u);
  const TimecodeIndex& first = item.reader.sourceTimecodeIndexes[0];
  EXPECT_EQ(first.type, SYSTEM_ITEM_TC_ARRAY_TIMECODE);
  EXPECT_EQ(first.position, 7);
  EXPECT_EQ(first.timecode.hour, 10);
  EXPECT_EQ(first.timecode.min, 11);
  EXPECT_EQ(first.timecode.sec, 12);
  EXPECT_EQ(first.timecode.frame, 13);
  EXPECT_EQ(item.reader.sourceTimecodeIndexes[1].timecode.isDropFrame, 1);
  EXPECT_EQ(item.reader.sourceTimecodeIndexes[1].timecode.frame, 4);
  EXPECT_EQ(item.reader.archiveCRC32, (std::vector<uint32_t>{0xdeadbeef}));

  // Four-byte timecode items, and counts past the value, fail.
  SystemItem four;
  EXPECT_EQ(four.extract(kGcSystem, {0x01, 0x02, 0x00, 0x0c, 0, 0, 0, 1, 0, 0, 0, 4, 1, 2, 3, 4}, 0), 0);
  SystemItem past;
  EXPECT_EQ(past.extract(kGcSystem, {0x01, 0x02, 0x00, 0x10, 0, 0, 0, 9, 0, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8}, 0), 0);
  SystemItem longItem;
  EXPECT_EQ(longItem.extract(kGcSystem, {0x01, 0x05, 0x40, 0x00, 1, 2, 3}, 0), 0);
}

TEST(LegacySystemItems, SdtiPacksOf57BytesOnly) {
  std::vector<uint8_t> pack(57);
  pack[0] = 0x30;
  pack[23] = 0x81;
  pack[24] = 0x05;  // creation 00:00:00:05
  pack[40] = 0x81;
  pack[41] = 0x06;  // user 00:00:00:06
  SystemItem full;
  ASSERT_EQ(full.extract(kSdtiPack, pack, 3), 1);
  ASSERT_EQ(full.reader.sourceTimecodeIndexes.size(), 2u);
  EXPECT_EQ(full.reader.sourceTimecodeIndexes[0].type, SYSTEM_ITEM_SDTI_CREATION_TIMECODE);
  EXPECT_EQ(full.reader.sourceTimecodeIndexes[0].timecode.frame, 5);
  EXPECT_EQ(full.reader.sourceTimecodeIndexes[1].type, SYSTEM_ITEM_SDTI_USER_TIMECODE);
  EXPECT_EQ(full.reader.sourceTimecodeIndexes[1].timecode.frame, 6);
  // Seen again at a later frame: the same index, updated.
  EXPECT_EQ(add_system_item_timecode(&full.reader, SYSTEM_ITEM_SDTI_CREATION_TIMECODE, 0, 4, MXFTimecode{0, 0, 0, 0, 7}), 1);
  EXPECT_EQ(full.reader.sourceTimecodeIndexes.size(), 2u);
  EXPECT_EQ(full.reader.sourceTimecodeIndexes[0].position, 4);
  EXPECT_EQ(full.reader.sourceTimecodeIndexes[0].timecode.frame, 7);

  SystemItem short56;
  pack.resize(56);
  ASSERT_EQ(short56.extract(kSdtiPack, pack, 3), 1);
  EXPECT_TRUE(short56.reader.sourceTimecodeIndexes.empty());
}

}  // namespace
}  // namespace vorlan::op1a::legacy
