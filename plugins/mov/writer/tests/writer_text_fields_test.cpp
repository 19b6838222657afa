// The tape name a job carries into the movie, as readers of QuickTime take
// it back.
#include <gtest/gtest.h>

#include "movie_job.h"
#include "peer_checks.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movwritertest {
namespace {

// Two small uncompressed frames and their time code.
MovieJob smallJob() {
  MovieJob job;
  job.codec = kCodecUncompressed;
  job.quality = 0;
  job.pixelFormat = 0;
  job.width = 64;
  job.height = 32;
  for (int f = 0; f < 2; ++f) {
    Packet p;
    p.data = makePcm(1, 1, 64 * 32 * 2, f);
    job.video.push_back(p);
  }
  return job;
}

// The reel name field keeps at most 31 bytes; a character the limit would
// split is left out whole.
struct ReelCase {
  const char* label;
  std::string tape;
  std::string reel;
};
void PrintTo(const ReelCase& c, std::ostream* os) { *os << c.label; }

class ReelName : public testing::TestWithParam<ReelCase> {};

TEST_P(ReelName, ReadsBackAsTheTapeNameCutAtACharacterBoundary) {
  const ReelCase& c = GetParam();
  MovieJob job = smallJob();
  job.tapeName = c.tape;
  vorlan::test::TempDir dir;
  const auto file = dir / "reel.mov";
  const JobResult r = writeMovie(file, job);
  ASSERT_EQ(r.firstFailure, kStatusOk);
  ASSERT_EQ(r.endOfStream, kStatusOk);
  const auto streams = probeStreams(file);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].at("codec_tag_string"), "tmcd");
  EXPECT_EQ(streams[1].at("tags.reel_name"), c.reel);
}

const std::string k28 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";  // 28 bytes

INSTANTIATE_TEST_SUITE_P(
    Texts, ReelName,
    testing::Values(ReelCase{"ascii_of_40", std::string(40, 'R'), std::string(31, 'R')},
                    ReelCase{"euro_ending_at_31", k28 + "\xE2\x82\xAC", k28 + "\xE2\x82\xAC"},
                    ReelCase{"euro_across_31", k28 + "0\xE2\x82\xAC", k28 + "0"},
                    ReelCase{"emoji_across_31", k28 + "\xF0\x9F\x8E\xAC" "B", k28},
                    ReelCase{"two_byte_across_31", k28 + "00\xC3\xA9", k28 + "00"}),
    [](const testing::TestParamInfo<ReelCase>& i) { return std::string(i.param.label); });

}  // namespace
}  // namespace movwritertest
