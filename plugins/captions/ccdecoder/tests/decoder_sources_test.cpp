// The same captions from an SCC file through the SCC reader and from the
// "c608" MOV ffmpeg makes of that file through the MOV reader: the decoder
// gives the same blocks from both.
#include <gtest/gtest.h>

#include "caption_testing.h"
#include "decoder_testing.h"
#include "trv/property_ids.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace decodertest {
namespace {

namespace vt = vorlan::test;

// Pop-on twice (the second replacing the first), paint-on, roll-up 2, each
// ended by an erasure; a last erasure that ffmpeg's c608 muxing drops.
constexpr const char* kScc =
    "Scenarist_SCC V1.0\r\n\r\n"
    "00:00:00:00\t9420 9420 94d0 94d0 c845 4c4c cf80 9470 9470 57cf 52cc c480 942f 942f\r\n\r\n"
    "00:00:02:00\t9420 9420 9470 9470 4147 c1c9 ce80 942f 942f\r\n\r\n"
    "00:00:04:00\t942c 942c\r\n\r\n"
    "00:00:05:00\t9429 9429 9470 9470 d0c1 49ce d420 49d4\r\n\r\n"
    "00:00:07:00\t942c 942c\r\n\r\n"
    "00:00:08:00\t9425 9425 942d 942d 9470 9470 4c49 ce45 20cf ce45 942d 942d\r\n\r\n"
    "00:00:09:00\t4c49 ce45 2054 57cf 942d 942d\r\n\r\n"
    "00:00:10:00\t942c 942c\r\n\r\n"
    "00:00:11:00\t942c 942c\r\n";
constexpr int32_t kFrames = 12 * 30;

std::vector<SeenBlock> decoded(TRVReader* reader) {
  TRVFilter* decoder = makeDecoder();
  BlockRecorder cc1;
  attach(decoder, kPropCaptionBlockConsumer, 0, 0, &cc1);
  std::vector<TRVSample*> frames = captiontest::readFrames(reader, kFrames);
  for (TRVSample* s : frames) decoder->process(s);
  decoder->endOfStream(1, 0);
  decoder->release();
  captiontest::releaseAll(frames);
  return cc1.blocks;
}

TEST(CaptionDecoderSources, SccAndItsC608MovGiveTheSameBlocks) {
  vt::TempDir dir("caption-decoder-sources");
  const auto scc = vt::fixtureDir() / "ccdecoder_sources.scc";
  if (!std::filesystem::exists(scc)) {
    const auto partial = scc.string() + "." + std::to_string(::getpid());
    captiontest::writeText(partial, kScc);
    std::filesystem::rename(partial, scc);
  }
  const auto mov = vt::fixture({"ccdecoder_sources.mov",
                                {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001", "-i", scc.string(),
                                 "-map", "0:v", "-map", "1:s", "-frames:v", std::to_string(kFrames), "-c:v",
                                 "prores_ks", "-c:s", "copy"}});
  TRVReader* sccReader = captiontest::sccReader(scc);
  ASSERT_NE(sccReader, nullptr);
  // The movie's rate: an SCC's time codes alone do not tell it.
  ASSERT_EQ(captiontest::sendFrameRate(sccReader, 30000, 1001), kStatusOk);
  const std::vector<SeenBlock> fromScc = decoded(sccReader);
  sccReader->release();
  TRVReader* movReader = captiontest::movReader(mov);
  ASSERT_NE(movReader, nullptr);
  const std::vector<SeenBlock> fromMov = decoded(movReader);
  movReader->release();

  const std::vector<std::pair<int32_t, std::string>> expected = {
      {0, "HELLO\nWORLD"}, {0, "AGAIN"}, {1, "PAINT IT"}, {2, "LINE ONE"}, {2, "LINE TWO"}};
  ASSERT_EQ(fromScc.size(), expected.size());
  ASSERT_EQ(fromMov.size(), fromScc.size());
  for (size_t i = 0; i < fromScc.size(); ++i) {
    EXPECT_EQ(fromScc[i].style, expected[i].first) << i;
    EXPECT_EQ(fromScc[i].text(), expected[i].second) << i;
    EXPECT_EQ(fromMov[i].text(), fromScc[i].text()) << i;
    EXPECT_EQ(fromMov[i].style, fromScc[i].style) << i;
    EXPECT_EQ(fromMov[i].start, fromScc[i].start) << i;
    EXPECT_EQ(fromMov[i].duration, fromScc[i].duration) << i;
  }
}

}  // namespace
}  // namespace decodertest
