// Pictures (and one track's PCM) our MOV reader hands out as byte ranges of
// their file, copied by the writer from file to file: the movie is byte for
// byte the one written from their bytes, FFmpeg reads it without a word and
// its packets and sound are the source's; a picture or a frame's sound a
// stage changed is written as changed (a large picture from its own buffer).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "movie_job.h"
#include "peer_checks.h"
#include "trv/glue/ref_counted.h"
#include "trv/glue/source_range.h"
#include "trv/property_payloads.h"
#include "vorlan/testsupport/data_sample_double.h"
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
  bool sound = false;  // the source's 24-bit stereo PCM, read as ranges too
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

// FFmpeg's PCM chunks (2,048 samples) against 1,920 a frame: most frames'
// sound lies in two chunks, with a picture between them.
vorlan::test::FixtureRecipe proResWithSound() {
  return {"range_prores_pcm.mov",
          {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=1000:sample_rate=48000", "-t", "1.2", "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt",
           "yuv422p10le", "-c:a", "pcm_s24le", "-ac", "2"}};
}

const RangeCase kCases[] = {
    {"h264", h264Movie(), kCodecH264, 0, 50, -1},
    {"h264_changed", h264Movie(), kCodecH264, 0, 50, 7},
    {"prores", proResMovie(), kCodecProRes, 3, 30, -1},
    {"prores_changed", proResMovie(), kCodecProRes, 3, 30, 0},
    {"prores_1080_changed", proRes1080(), kCodecProRes, 3, 6, 2, 1920, 1080},
    {"prores_sound", proResWithSound(), kCodecProRes, 3, 30, -1, 320, 180, true},
    {"prores_sound_changed", proResWithSound(), kCodecProRes, 3, 30, 4, 320, 180, true},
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

// The picture (mask with kReadVideo) or the sound of frame f as our reader
// hands it out, with a reference of the caller's; null when there is none.
TRVDataSample* readPart(TRVReader* reader, int f, int32_t mask) {
  TRVSample* sample = nullptr;
  if (reader->read(f, &sample, mask) != kStatusOk || sample == nullptr) return nullptr;
  TRVDataSample* part = (mask & kReadVideo) != 0 ? sample->getVideo() : sample->getAudio();
  if (part != nullptr) part->addRef();
  sample->release();
  return part;
}

class SourceRanges : public ::testing::TestWithParam<RangeCase> {
 protected:
  // The movie written from the source's pictures, read as ranges or as bytes.
  // soundRangesSeen: frames whose sound came as ranges; soundRangesKept:
  // those whose sound still answers its ranges once written (the writer
  // copied them without reading them).
  void writeFrom(const fs::path& source, const fs::path& target, bool asRanges, int* rangesSeen,
                 int* soundRangesSeen = nullptr, int* soundRangesKept = nullptr) {
    std::vector<TRVDataSample*> sounds;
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
      TRVDataSample* video = readPart(reader, f, kReadVideo | (asRanges ? trv::kReadVideoAsSourceRange : 0));
      if (video == nullptr) return nullptr;
      trv::SourceRange range;
      if (trv::sourceRangeOf(video, &range)) ++*rangesSeen;
      if (f == c.changedFrame) static_cast<uint8_t*>(video->getBuffer(0))[video->getSize(0) - 1] ^= 0x5A;
      return video;
    };
    if (c.sound) {
      job.pcm.push_back(PcmTrack{});  // 24-bit stereo: the layout only
      job.audioSource = [&](int f) -> TRVDataSample* {
        TRVDataSample* audio = readPart(reader, f, kReadAudio | (asRanges ? trv::kReadAudioAsSourceRange : 0));
        if (audio == nullptr) return nullptr;
        trv::SourceRange file;
        std::vector<trv::SourcePiece> pieces;
        if (soundRangesSeen != nullptr && trv::sourcePiecesOf(audio, &file, &pieces)) ++*soundRangesSeen;
        // A stage that changes a frame's sound takes its bytes.
        if (f == c.changedFrame) static_cast<uint8_t*>(audio->getBuffer(0))[2] ^= 0x40;
        audio->addRef();
        sounds.push_back(audio);
        return audio;
      };
    }
    const JobResult result = writeMovie(target, job);
    for (TRVDataSample* sound : sounds) {
      trv::SourceRange file;
      std::vector<trv::SourcePiece> pieces;
      if (soundRangesKept != nullptr && trv::sourcePiecesOf(sound, &file, &pieces)) ++*soundRangesKept;
      sound->release();
    }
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
  int ranges = 0, none = 0, soundRanges = 0, noSound = 0, soundKept = 0;
  writeFrom(source, copied, true, &ranges, &soundRanges, &soundKept);
  writeFrom(source, written, false, &none, &noSound);
  EXPECT_EQ(ranges, c.frames);
  EXPECT_EQ(none, 0);
  // Once a stage has read a frame's sound, the reader reads the sound of
  // the frames after it itself.
  const int soundAsRanges = !c.sound ? 0 : c.changedFrame < 0 ? c.frames : c.changedFrame + 1;
  EXPECT_EQ(soundRanges, soundAsRanges);
  EXPECT_EQ(soundKept, c.sound && c.changedFrame >= 0 ? soundAsRanges - 1 : soundAsRanges);
  EXPECT_EQ(noSound, 0);
  const std::string a = movieBytes(copied), b = movieBytes(written);
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "the copied movie differs from the written one";
  if (c.changedFrame < 0) {
    EXPECT_EQ(strictDecodeErrors(copied), "");
  }
  std::vector<std::string> expected = copiedPacketHashes(source, "v:0");
  const std::vector<std::string> got = copiedPacketHashes(copied, "v:0");
  ASSERT_EQ(got.size(), expected.size());
  for (size_t f = 0; f < got.size(); ++f) {
    if (int(f) == c.changedFrame) {
      EXPECT_NE(got[f], expected[f]) << "the changed picture went out unchanged";
    } else {
      EXPECT_EQ(got[f], expected[f]) << f;
    }
  }
  // The sound is the source's, but for a frame a stage changed.
  if (c.sound) {
    const std::string ours = decodedAudio(copied, "a:0", "s24le"), theirs = decodedAudio(source, "a:0", "s24le");
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_EQ(ours == theirs, c.changedFrame < 0) << "the sound differs from the source's, or a change was lost";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SourceRanges, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace movwritertest

namespace movwritertest {
namespace {

TEST(SoundOfAFrame, ThatCannotBeReadFailsTheWriteInsteadOfGoingMissing) {
  vorlan::test::TempDir dir{"movwriter-unreadable"};
  const fs::path source = vorlan::test::fixture(proResWithSound());
  TRVReader* reader = openWithOurReader(source);
  ASSERT_NE(reader, nullptr);
  MovieJob job;
  job.frameCount = 10;
  job.sourceFrames = 10;
  TRVProperty rate = trv::makeProperty(kPropBitRate);
  ASSERT_EQ(reader->getProperty(&rate), kStatusOk);
  job.bitRate = int32_t(rate.read<int64_t>(4));
  job.videoSource = [&](int f) { return readPart(reader, f, kReadVideo); };
  job.pcm.push_back(PcmTrack{});
  job.audioSource = [&](int f) -> TRVDataSample* {
    // Sound whose bytes could not be had (a source that failed to read).
    if (f == 6) return new vorlan::test::DataSampleDouble(1920 * 6, 6, false);
    return readPart(reader, f, kReadAudio);
  };
  const JobResult result = writeMovie(dir / "out.mov", job);
  reader->release();
  EXPECT_NE(result.firstFailure, kStatusOk);
  EXPECT_EQ(result.failedFrame, 6);
}

}  // namespace
}  // namespace movwritertest
