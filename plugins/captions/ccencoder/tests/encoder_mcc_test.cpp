// The encoder's frames written by the MCC writer: FFmpeg's demuxer gives
// back every triplet that left the encoder, and its cc_dec the CEA-608
// caption the frames carried.
#include <gtest/gtest.h>

#include <regex>

#include "caption_testing.h"
#include "decoder_testing.h"
#include "encoder_testing.h"
#include "trv/glue/captions.h"
#include "vorlan/testsupport/temp_dir.h"

namespace encodertest {
namespace {

namespace vt = vorlan::test;

// A packet as SMPTE 334-2 and CEA-708 lay it out at 29.97: its length,
// rate nibble and cc_data flag, 20 triplets, the footer's counter the
// header's, a zero sum; each DTVCC packet as long as its size code says,
// whole in its frame, its service blocks inside it.
void expectWellFormed(const Bytes& cdp) {
  ASSERT_GE(cdp.size(), 13u);
  EXPECT_EQ(cdp[0] << 8 | cdp[1], 0x9669);
  EXPECT_EQ(cdp[2], cdp.size());
  EXPECT_EQ(cdp[3], 0x4F);
  EXPECT_EQ(cdp[4] & 0x40, 0x40);
  ASSERT_EQ(cdp[7], 0x72);
  ASSERT_EQ(cdp[8], 0xE0 | 20);
  const size_t footer = 9 + 3 * 20;
  ASSERT_EQ(cdp.size(), footer + 4);
  EXPECT_EQ(cdp[footer], 0x74);
  EXPECT_EQ(cdp[footer + 1] << 8 | cdp[footer + 2], cdp[5] << 8 | cdp[6]);
  uint8_t sum = 0;
  for (uint8_t b : cdp) sum = static_cast<uint8_t>(sum + b);
  EXPECT_EQ(sum, 0);
  Bytes packet;
  int32_t announced = -1;
  const auto finish = [&] {
    if (announced < 0) return;
    EXPECT_EQ(static_cast<int32_t>(packet.size()), announced);
    for (size_t i = 0; i < packet.size() && packet[i] != 0;) {
      const uint8_t header = packet[i++];
      if (header >> 5 == 7) EXPECT_GE(packet[i++], 7);
      i += header & 0x1F;
      EXPECT_LE(i, packet.size());
    }
    announced = -1;
  };
  for (size_t at = 9; at < footer; at += 3) {
    const uint8_t marker = cdp[at];
    if (at < 15) continue;  // the two CEA-608 triplets
    if (marker == 0xFF) {
      finish();
      announced = trv::dtvccPacketDataSize(cdp[at + 1] & 0x3F);
      packet = {cdp[at + 2]};
    } else if (marker == 0xFE) {
      EXPECT_GE(announced, 0) << "data outside a packet";
      packet.insert(packet.end(), {cdp[at + 1], cdp[at + 2]});
    } else {
      EXPECT_EQ(marker, 0xFA);
      finish();
    }
  }
  finish();
}

TEST(CaptionEncoderMcc, FfmpegReadsOurTripletsAndTheSourceCaptions) {
  vt::TempDir dir("caption-encoder-mcc");
  constexpr int32_t kFrames = 150;
  TRVFilter* encoder = makeEncoder();
  TRVFilter* writer = captiontest::mccWriter(dir / "out.mcc");
  ASSERT_NE(writer, nullptr);
  auto* tap = new Tap(writer);
  encoder->append(tap);
  MediaInfo info(30000, 1001, kFrames);
  ASSERT_EQ(sendFileInfo(encoder, &info), kStatusOk);
  auto* one = new BlockSource({new TestBlock(0, 20, 60, {L"SERVICE ONE"}, 6, 2, 14)});
  auto* two = new BlockSource({new TestBlock(0, 40, 60, {L"SERVICE TWO", L"TWO ROWS"}, 0, 4, 1)});
  sendInput(encoder, 1, 1, one);
  sendInput(encoder, 1, 2, two);
  std::vector<uint16_t> field1 = decodertest::caption({0x1420, 0x1470}, "FROM THE SOURCE");
  const auto eoc = decodertest::caption({0x142F}), edm = decodertest::caption({0x142C});
  field1.insert(field1.end(), eoc.begin(), eoc.end());
  for (int32_t f = 0; f < kFrames; ++f) {
    uint16_t p = static_cast<size_t>(f) < field1.size() ? field1[f] : 0x8080;
    if (f >= 100 && static_cast<size_t>(f - 100) < edm.size()) p = edm[f - 100];
    TRVSample* sample = frameSample(f, 4, {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 0x80, 0x80});
    ASSERT_EQ(encoder->process(sample), kStatusOk) << f;
    sample->release();
  }
  ASSERT_EQ(encoder->endOfStream(1, 0), kStatusOk);
  Bytes ours;
  for (const Bytes& anc : tap->anc) {
    expectWellFormed(cdpOf(anc));
    for (const Bytes& t : tripletsOf(cdpOf(anc))) ours.insert(ours.end(), t.begin(), t.end());
  }
  encoder->release();
  tap->release();
  writer->release();
  for (BlockSource* s : {one, two}) s->release();

  const std::string data = captiontest::ffmpegOutput(dir / "out.mcc", {"-map", "0", "-c", "copy", "-f", "data", "-"});
  EXPECT_EQ(Bytes(data.begin(), data.end()), ours);
  const std::vector<captiontest::Cue> cues =
      captiontest::srtCues(captiontest::ffmpegOutput(dir / "out.mcc", {"-f", "srt", "-"}));
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(std::regex_replace(cues[0].text, std::regex("<[^>]*>|\\{[^}]*\\}"), ""), "FROM THE SOURCE");
}

}  // namespace
}  // namespace encodertest
