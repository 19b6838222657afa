// The writer's tables and byte conversions against the values they must give.
#include <gtest/gtest.h>

#include "content_packages.h"
#include "labels.h"
#include "records.h"
#include "sound_tracks.h"
#include "track_format.h"
#include "trv/identifiers.h"

namespace vorlan::op1a {
namespace {

using mxf::ul;

// Each row gives the codec, quality, height, pixel format, rate numerator and denominator, and
// then the format number that must come back; -1 means no format. Rows that differ in one input
// show which inputs count: DNxHD 121 at 1080 lines gives 32 with pixel format 3 but -1 with pixel
// format 2.
TEST(TrackFormat, SelectionTableCases) {
  const struct {
    int32_t codec, quality, height, pixelFormat, num, den, format;
  } cases[] = {
      {kCodecProRes, 3, 2160, 2, 30000, 1001, 104},
      {kCodecXdcam, 503, 540, 0, 25, 1, 6},
      {kCodecXdcam, 503, 1080, 0, 25, 1, 7},
      {kCodecXdcam, 500, 720, 0, 50, 1, 3},
      // Long-GOP MPEG-2 of other sizes (SD, small pictures) has no format:
      // the 720-line one would describe a picture the file does not hold.
      {kCodecXdcam, 500, 288, 0, 25, 1, -1},
      {kCodecXdcam, 502, 243, 0, 30000, 1001, -1},
      {kCodecXdcam, 500, 64, 0, 25, 1, -1},
      {kCodecDnxhd, 111, 540, 0, 30000, 1001, 35},
      {kCodecDnxhd, 111, 1080, 0, 25, 1, -1},
      {kCodecDnxhd, 121, 1080, 3, 24, 1, 32},
      {kCodecDnxhd, 121, 1080, 2, 24, 1, -1},
      {kCodecJpeg2000, 700, 1080, 2, 25, 1, 98},
      {kCodecJpeg2000, 701, 720, 0, 25, 1, 81},
      {kCodecJpeg2000, 701, 2160, 0, 25, 1, -1},
      {kCodecImx, 802, 304, 0, 25, 1, 15},
      {kCodecImx, 802, 256, 0, 30000, 1001, 16},
      {kCodecImx, 802, 540, 0, 25, 1, -1},  // HD pictures have no D-10 format
      {kCodecDnxhd, 124, 720, 0, 0, 1, 32},
      {kCodecAvcIntra, 400, 544, 0, 25, 1, 20},
      {kCodecH264, 0, 1080, 0, 25, 1, -1},
  };
  // The text names codec, quality and height only, so the two DNxHD 121/1080 rows print alike;
  // their expected values tell them apart.
  for (const auto& c : cases)
    EXPECT_EQ(selectTrackFormat(c.codec, c.quality, c.height, c.pixelFormat, c.num, c.den), c.format)
        << c.codec << "/" << c.quality << "/" << c.height;
}

// The labels come from the register tables; these are the values they give.
TEST(Labels, ColourAndChannelCodesGiveTheirLabels) {
  EXPECT_EQ(colourPrimariesUL(4), ul({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x06, 0x04, 0x01, 0x01, 0x01, 0x03, 0x03, 0, 0}));
  EXPECT_EQ(colourPrimariesUL(6), ul({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D, 0x04, 0x01, 0x01, 0x01, 0x03, 0x08, 0, 0}));
  EXPECT_EQ(transferCharacteristicUL(3), ul({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x01, 0x02, 0, 0}));
  // Codes 19 and 10 share one label, and the next check pins its bytes, so both codes are covered.
  EXPECT_EQ(transferCharacteristicUL(19), transferCharacteristicUL(10));
  EXPECT_EQ(transferCharacteristicUL(10), ul({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0E, 0x04, 0x01, 0x01, 0x01, 0x01, 0x09, 0, 0}));
  EXPECT_EQ(codingEquationsUL(3), ul({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x02, 0x02, 0, 0}));
  EXPECT_EQ(codingEquationsUL(10), codingEquationsUL(7));
  // Codes without a label must give an all-zero one. Adding 20 tries the primaries with 20, 21, 35
  // and 38 while the transfer codes are 0, 1, 15 and 18.
  for (int32_t unlisted : {0, 1, 15, 18})
    EXPECT_TRUE(isZero(transferCharacteristicUL(unlisted)) && isZero(colourPrimariesUL(unlisted + 20)));
  // The three channel labels agree in their first eleven bytes and differ from the twelfth on;
  // code 38 needs the thirteenth byte too.
  EXPECT_EQ(channelLabelUL(7), ul({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D, 0x03, 0x02, 0x01, 0x0B, 0, 0, 0, 0}));
  EXPECT_EQ(channelLabelUL(10), ul({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D, 0x03, 0x02, 0x01, 0x07, 0, 0, 0, 0}));
  EXPECT_EQ(channelLabelUL(38), ul({0x06, 0x0E, 0x2B, 0x34, 0x04, 0x01, 0x01, 0x0D, 0x03, 0x02, 0x01, 0x20, 0x03, 0, 0, 0}));
  EXPECT_TRUE(isZero(channelLabelUL(0)));
}

// Without drop-frame the count is seconds times rate: 9:59:30 is 35 970 s x 25 = 899 250. With it,
// numbers are skipped each minute except every tenth: 0:01:00:02 at 30 is 1802 - 2 = 1800, and ten
// minutes at 60 are 36 000 - 9 x 4 = 35 964.
TEST(Records, TimecodeToFramesWithAndWithoutDropFrame) {
  const struct {
    StartTimeRecord t;
    int32_t num, den, frames;
  } cases[] = {
      {{0, 0, 0, 9, 59, 30, 0, 0}, 25, 1, 899250},
      {{0, 0, 0, 10, 0, 0, 0, 0}, 25, 1, 900000},
      {{0, 0, 0, 0, 1, 0, 2, 1}, 30000, 1001, 1800},
      {{0, 0, 0, 0, 10, 0, 0, 1}, 60000, 1001, 35964},
  };
  for (const auto& c : cases) EXPECT_EQ(timecodeToFrames(c.t, c.num, c.den), c.frames);
  EXPECT_EQ(productText(), "fennotools 1.801");
}

// At 48 kHz a 30000/1001 frame lasts 1601.6 samples, so whole counts must alternate and add up
// exactly over five frames: 8008 there, and 4004 at 60000/1001.
TEST(ContentPackages, AudioCadencesByEditRate) {
  EXPECT_EQ(samplesPerFrameCadence({25, 1}), std::vector<int32_t>{1920});
  EXPECT_EQ(samplesPerFrameCadence({30000, 1001}), (std::vector<int32_t>{1602, 1601, 1602, 1601, 1602}));
  EXPECT_EQ(samplesPerFrameCadence({60000, 1001}), (std::vector<int32_t>{801, 800, 802, 800, 801}));
  // A position already on the grid stays where it is; 300 leaves a gap of 212 bytes, enough for a
  // fill item, and so goes to the next grid line.
  EXPECT_EQ(kagAligned(512, 512), 512u);
  EXPECT_EQ(kagAligned(500, 512), 1024u);  // a 12-byte gap cannot hold a fill item
  EXPECT_EQ(kagAligned(300, 512), 512u);
}

// Bytes 41 to 44 hold frames, seconds, minutes and hours as BCD. Above 30 frames a second the
// frame number is halved and an odd one sets a flag bit: frame 49 at 50 gives 0x24 with 0x80 in
// the hours byte, while frame 3 at 60000/1001 gives 0x01 with 0x80 added to the seconds, 0x85.
TEST(ContentPackages, SystemItemRateAndTimecodeBytes) {
  const struct {
    mxf::Rational rate;
    int32_t h, m, s, f;
    uint8_t rateByte, b41, b42, b43, b44;
  } cases[] = {
      {{25, 1}, 1, 2, 3, 24, 0x04, 0x24, 0x03, 0x02, 0x01},
      {{30000, 1001}, 0, 0, 0, 0, 0x07, 0x00, 0x00, 0x00, 0x00},
      {{50, 1}, 0, 0, 0, 49, 0x0A, 0x24, 0x00, 0x00, 0x80},
      {{60000, 1001}, 0, 0, 5, 3, 0x0D, 0x01, 0x85, 0x00, 0x00},
  };
  for (const auto& c : cases) {
    ContentPackageWriter w(512, true);
    w.declareWhole(1, mxf::UL{});
    // The template is built first and the time code then written into it, so the bytes checked
    // below are the result of both calls.
    w.buildSystemItemTemplate(mxf::UL{}, c.rate);
    w.setSystemItemTimecode(c.h, c.m, c.s, c.f, false);
    const auto& t = w.systemItemTemplate();
    EXPECT_EQ(t[0], 0x58);
    EXPECT_EQ(t[1], c.rateByte);
    EXPECT_EQ(t[40], 0x81);
    EXPECT_EQ((std::vector<uint8_t>{t[41], t[42], t[43], t[44]}), (std::vector<uint8_t>{c.b41, c.b42, c.b43, c.b44}));
  }
}

// Each sample takes eight sub-frames of four bytes whatever the channel count, after a four-byte
// header: 4 + 1920 x 8 x 4 = 61 444. The header holds the sample count, low byte first, and a bit
// for each channel in use, 0x0F for four.
TEST(SoundElements, Aes3ElementOfFourChannels) {
  std::vector<uint8_t> pcm(1920 * 4 * 3);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7 + 1);
  const auto e = packAES3Element(pcm.data(), 4, 1920, 24);
  ASSERT_EQ(e.size(), 61444u);
  EXPECT_EQ(e[1], 1920 & 0xff);
  EXPECT_EQ(e[2], 1920 >> 8);
  EXPECT_EQ(e[3], 0x0F);
  EXPECT_EQ(e[4] & 0x0F, 0x08);  // channel 0, block start
  EXPECT_EQ(e[4 + 4] & 0x0F, 0x01);
  // The unused channels 4 to 7 still carry their number, with no sample bits in that byte.
  for (int ch = 4; ch < 8; ++ch) EXPECT_EQ(e[4 + 4 * ch], ch);
  // The 24-bit sample, shifted up by four bits into the sub-frame.
  const uint32_t v = pcm[3] | pcm[4] << 8 | pcm[5] << 16;
  // This is channel 1 of the first sample. Its low four bits are the channel number and the sample
  // sits above them; equality also proves that the top four bits are zero.
  const uint32_t word = e[8] | e[9] << 8 | e[10] << 16 | uint32_t{e[11]} << 24;
  EXPECT_EQ(word, 1u + 16u * v);
  EXPECT_TRUE(packAES3Element(pcm.data(), 0, 1920, 24).empty());
}

// A packet is DID, SDID, a two-byte line number, a count and that many data bytes. The element has
// a two-byte packet count, then 14 header bytes and the padded payload: 2 + 14 + (3 + 9) = 28,
// which puts the DID at byte 16.
TEST(CaptionElements, AncPacketsBecomeA436Element) {
  const std::vector<uint8_t> packet = {0x61, 0x02, 0x00, 0x09, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto e = ancElementFromPackets(packet.data(), packet.size());
  ASSERT_EQ(e.size(), 28u);
  EXPECT_EQ((std::vector<uint8_t>(e.begin(), e.begin() + 8)), (std::vector<uint8_t>{0, 1, 0, 9, 2, 4, 0, 12}));
  EXPECT_EQ(e[16], 0x61);
  EXPECT_EQ(e[18], 9);
  std::vector<uint8_t> high = packet;
  high[2] = 0x02;
  high[3] = 0x3B;  // line 571
  EXPECT_EQ(ancElementFromPackets(high.data(), high.size())[4], 3);
  EXPECT_EQ(ancElementFromPackets(nullptr, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
  // A packet whose count runs past the input is not taken.
  std::vector<uint8_t> cut(packet.begin(), packet.end() - 3);
  // The cut leaves six data bytes where the count says nine.
  EXPECT_EQ(ancElementFromPackets(cut.data(), cut.size()), (std::vector<uint8_t>{0, 0, 0, 0}));
  // The element counts its packets in 16 bits: a list of more holds the
  // first 65 535, and its count says so (never a count that wrapped).
  for (const size_t packets : {size_t{65535}, size_t{65536}, size_t{70000}}) {
    std::vector<uint8_t> many;
    for (size_t i = 0; i < packets; ++i) many.insert(many.end(), {0x61, 0x01, 0x00, 0x09, 0});
    const auto m = ancElementFromPackets(many.data(), many.size());
    // Stops the test before the two count bytes are read from an element too short to hold them.
    ASSERT_GE(m.size(), 2u) << packets;
    // A wrapped count would read 0 for 65 536 packets and 4464 for 70 000.
    EXPECT_EQ(m[0] << 8 | m[1], 65535) << packets;
    EXPECT_EQ(m.size(), 2u + 65535u * 18u) << packets;  // 14 header bytes and DID, SDID, count padded to 4
  }
}

// Order counts as well as content: 1, 3, 2, 5, 6, 4 is a known layout, but the same six codes in
// rising order are not.
TEST(ChannelLabels, SoundFieldGroupsOnlyForTheirExactLayouts) {
  auto labels = [](std::initializer_list<int32_t> codes) {
    std::vector<mxf::UL> out;
    for (int32_t c : codes) out.push_back(channelLabelUL(c));
    return out;
  };
  mxf::UL group;
  EXPECT_TRUE(soundFieldGroupFor(labels({1, 2}), group));
  EXPECT_TRUE(soundFieldGroupFor(labels({1, 3, 2, 5, 6, 4}), group));
  EXPECT_FALSE(soundFieldGroupFor(labels({1, 2, 3, 4, 5, 6}), group));
  EXPECT_TRUE(soundFieldGroupFor(labels({3}), group));
  EXPECT_FALSE(soundFieldGroupFor(labels({1}), group));
  EXPECT_FALSE(soundFieldGroupFor(labels({38, 39}), group));
}

}  // namespace
}  // namespace vorlan::op1a
