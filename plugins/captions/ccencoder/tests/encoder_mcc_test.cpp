// The encoder's frames written by the MCC writer: FFmpeg's demuxer gives
// back every triplet that left the encoder, and its cc_dec the CEA-608
// caption the frames carried.
#include <gtest/gtest.h>

#include <regex>

#include "caption_testing.h"
#include "decoder_testing.h"
#include "encoder_testing.h"
#include "vorlan/testsupport/temp_dir.h"

namespace encodertest {
namespace {

namespace vt = vorlan::test;

// The frames run from the encoder through the tap into the writer, so the tap's copy and the file
// hold the same packets. FFmpeg then reads the file twice: once for the raw triplets, once for the
// decoded text.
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
  // Both sources go in as CEA-708 services. Field 1 gets no source of its own, so the source's
  // CEA-608 pairs must come through untouched.
  sendInput(encoder, 1, 1, one);
  sendInput(encoder, 1, 2, two);
  // The caption is loaded off screen on row 15 first; the 0x142F command appended below then shows
  // it.
  std::vector<uint16_t> field1 = decodertest::caption({0x1420, 0x1470}, "FROM THE SOURCE");
  const auto eoc = decodertest::caption({0x142F}), edm = decodertest::caption({0x142C});
  field1.insert(field1.end(), eoc.begin(), eoc.end());
  for (int32_t f = 0; f < kFrames; ++f) {
    uint16_t p = static_cast<size_t>(f) < field1.size() ? field1[f] : 0x8080;
    // The erase from frame 100 on ends the caption well before the last frame, which gives the cue
    // an end.
    if (f >= 100 && static_cast<size_t>(f - 100) < edm.size()) p = edm[f - 100];
    TRVSample* sample = frameSample(f, 4, {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 0x80, 0x80});
    ASSERT_EQ(encoder->process(sample), kStatusOk) << f;
    sample->release();
  }
  ASSERT_EQ(encoder->endOfStream(1, 0), kStatusOk);
  Bytes ours;
  for (const Bytes& anc : tap->anc) {
    for (const Bytes& t : tripletsOf(cdpOf(anc))) ours.insert(ours.end(), t.begin(), t.end());
  }
  encoder->release();
  tap->release();
  writer->release();
  for (BlockSource* s : {one, two}) s->release();

  // Stream copy writes the packets' data undecoded, so the comparison covers each triplet, empty
  // ones included, in order.
  const std::string data = captiontest::ffmpegOutput(dir / "out.mcc", {"-map", "0", "-c", "copy", "-f", "data", "-"});
  EXPECT_EQ(Bytes(data.begin(), data.end()), ours);
  const std::vector<captiontest::Cue> cues =
      captiontest::srtCues(captiontest::ffmpegOutput(dir / "out.mcc", {"-f", "srt", "-"}));
  // One cue only: the text of the two services must not leak into the CEA-608 captions.
  ASSERT_EQ(cues.size(), 1u);
  // The pattern takes out font tags and brace codes such as {\an7}, leaving the plain text.
  EXPECT_EQ(std::regex_replace(cues[0].text, std::regex("<[^>]*>|\\{[^}]*\\}"), ""), "FROM THE SOURCE");
}

}  // namespace
}  // namespace encodertest
