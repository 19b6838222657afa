// Pictures our MOV reader hands out as byte ranges of their file, copied by
// the writer from file to file: the movie is byte for byte the one written
// from the pictures' bytes, FFmpeg reads it without a word and its packets
// are the source's; a picture a stage changed is written as changed (a
// large one from its own buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "movie_job.h"
#include "peer_checks.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/source_range.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/temp_dir.h"

namespace movwritertest {
namespace {

namespace fs = std::filesystem;

struct RangeCase {
  const char* name;
  vorlan::test::FixtureRecipe source;
  int32_t codec;
  int32_t quality;
  int frames;
  int changedFrame;  // a stage changes one byte of this picture (-1: none)
  int width = 320, height = 180;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

vorlan::test::FixtureRecipe h264Movie() {
  return {"range_h264.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "50", "-c:v", "libx264", "-pix_fmt",
           "yuv420p"}};
}

vorlan::test::FixtureRecipe proResMovie() {
  return {"range_prores.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-frames:v", "30", "-c:v", "prores_ks", "-profile:v",
           "3", "-pix_fmt", "yuv422p10le"}};
}

// Pictures large enough to be written from their own buffers once changed.
vorlan::test::FixtureRecipe proRes1080() {
  return {"range_prores_1080.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "6", "-c:v", "prores_ks", "-profile:v",
           "3", "-pix_fmt", "yuv422p10le"}};
}

const RangeCase kCases[] = {
    {"h264", h264Movie(), kCodecH264, 0, 50, -1},
    {"h264_changed", h264Movie(), kCodecH264, 0, 50, 7},
    {"prores", proResMovie(), kCodecProRes, 3, 30, -1},
    {"prores_changed", proResMovie(), kCodecProRes, 3, 30, 0},
    {"prores_1080_changed", proRes1080(), kCodecProRes, 3, 6, 2, 1920, 1080},
};

// The movie's bytes with the creation and modification times of its movie,
// track and media headers cleared (two movies written a second apart differ
// there only).
std::string movieBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const size_t moov = bytes.find("moov");
  if (moov < 4) return bytes;
  const size_t size = (uint32_t(uint8_t(bytes[moov - 4])) << 24) | (uint32_t(uint8_t(bytes[moov - 3])) << 16) |
                      (uint32_t(uint8_t(bytes[moov - 2])) << 8) | uint8_t(bytes[moov - 1]);
  const size_t end = std::min(bytes.size(), moov - 4 + size);
  for (const char* header : {"mvhd", "tkhd", "mdhd"}) {
    for (size_t at = bytes.find(header, moov); at != std::string::npos && at + 16 <= end; at = bytes.find(header, at + 4))
      std::fill(bytes.begin() + long(at + 8), bytes.begin() + long(at + 16), '\0');  // version 0 times
  }
  return bytes;
}

class SourceRanges : public ::testing::TestWithParam<RangeCase> {
 protected:
  // The movie written from the source's pictures, read as ranges or as bytes.
  void writeFrom(const fs::path& source, const fs::path& target, bool asRanges, int* rangesSeen) {
    const RangeCase& c = GetParam();
    TRVReader* reader = openWithOurReader(source);
    ASSERT_NE(reader, nullptr);
    MovieJob job;
    job.codec = c.codec;
    job.quality = c.quality;
    job.width = c.width;
    job.height = c.height;
    job.frameCount = c.frames;
    TRVProperty rate = trv::makeProperty(kPropBitRate);
    ASSERT_EQ(reader->getProperty(&rate), kStatusOk);
    job.bitRate = int32_t(rate.read<int64_t>(4));
    if (c.codec == kCodecH264) {
      TRVProperty config = trv::makeProperty(kPropCodecPrivateData);
      ASSERT_EQ(reader->getProperty(&config), kStatusOk);
      const uint32_t length = config.read<uint32_t>(4);
      job.privateData.assign(config.bytes + 8, config.bytes + 8 + length);
      job.bitRate /= 1000;  // the H.264 track takes kbit/s
    }
    job.sourceFrames = c.frames;
    job.videoSource = [&](int f) -> TRVDataSample* {
      TRVSample* sample = nullptr;
      const int32_t mask = kReadVideo | (asRanges ? trv::kReadVideoAsSourceRange : 0);
      if (reader->read(f, &sample, mask) != kStatusOk || sample == nullptr) return nullptr;
      TRVDataSample* video = sample->getVideo();
      video->addRef();
      sample->release();
      trv::SourceRange range;
      if (trv::sourceRangeOf(video, &range)) ++*rangesSeen;
      if (f == c.changedFrame) static_cast<uint8_t*>(video->getBuffer(0))[video->getSize(0) - 1] ^= 0x5A;
      return video;
    };
    const JobResult result = writeMovie(target, job);
    reader->release();
    EXPECT_EQ(result.firstFailure, kStatusOk) << result.failedFrame;
    EXPECT_EQ(result.endOfStream, kStatusOk);
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  }

  vorlan::test::TempDir dir_{"movwriter-ranges"};
};

TEST_P(SourceRanges, CopiedPicturesMakeTheSameMovieAsTheirBytes) {
  const RangeCase& c = GetParam();
  const fs::path source = vorlan::test::fixture(c.source);
  const fs::path copied = dir_ / "copied.mov", written = dir_ / "written.mov";
  int ranges = 0, none = 0;
  writeFrom(source, copied, true, &ranges);
  writeFrom(source, written, false, &none);
  EXPECT_EQ(ranges, c.frames);
  EXPECT_EQ(none, 0);
  const std::string a = movieBytes(copied), b = movieBytes(written);
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "the copied movie differs from the written one";
  if (c.changedFrame < 0) EXPECT_EQ(strictDecodeErrors(copied), "");
  std::vector<std::string> expected = copiedPacketHashes(source, "v:0");
  const std::vector<std::string> got = copiedPacketHashes(copied, "v:0");
  ASSERT_EQ(got.size(), expected.size());
  for (size_t f = 0; f < got.size(); ++f) {
    if (int(f) == c.changedFrame) EXPECT_NE(got[f], expected[f]) << "the changed picture went out unchanged";
    else EXPECT_EQ(got[f], expected[f]) << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceRanges, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace movwritertest
