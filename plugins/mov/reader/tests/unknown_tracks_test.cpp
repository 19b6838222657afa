// Sound codings the reader does not deliver leave the rest of the movie
// readable; video of an unknown coding refuses the movie.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine.h"
#include "trv/glue/ref_counted.h"

namespace movtest {
namespace {

struct Case {
  std::string name;
  std::vector<std::string> video;
  std::string audio;
  std::string leftOut;  // the sample entry of the track left out, as ffprobe tags it
  std::string kept;     // the sample entry of the track delivered beside it, if any
};

std::string fourCCText(int32_t code) {
  const uint32_t c = static_cast<uint32_t>(code);
  return {char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
}

std::vector<Case> soundCases() {
  const std::vector<std::string> prores = {"-c:v", "prores_ks"};
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
  return {
      {"unk_ac3.mov", prores, "-c:a ac3", "ac-3"},       {"unk_alac.mov", prores, "-c:a alac", "alac"},
      {"unk_mp3.mov", prores, "-c:a mp3", ".mp3"},       {"unk_s32.mov", prores, "-c:a pcm_s32le", "in32"},
      {"unk_f32.mov", prores, "-c:a pcm_f32le", "fl32"}, {"unk_ac3.mp4", h264, "-c:a ac3", "ac-3"},
      {"unk_alac.mp4", h264, "-c:a alac", "alac"},       {"unk_mp3.mp4", h264, "-c:a mp3", "mp4a"},
      {"unk_opus.mp4", h264, "-c:a libopus", "Opus"},
      // A readable track beside an unknown one stays readable.
      {"unk_ac3_sowt.mov", prores, "-map 0:v -map 1:a -map 1:a -c:a:0 ac3 -c:a:1 pcm_s16le", "ac-3", "sowt"},
      // The sound is read all coded or all PCM, as its first track is: a
      // track of the other kind would be read as noise.
      {"mix_sowt_aac.mov", prores, "-map 0:v -map 1:a -map 1:a -c:a:0 pcm_s16le -c:a:1 aac", "mp4a", "sowt"},
      {"mix_aac_sowt.mov", prores, "-map 0:v -map 1:a -map 1:a -c:a:0 aac -c:a:1 pcm_s16le", "sowt", "mp4a"},
  };
}

// The movie ends by its length alone: a frame count would stop ffmpeg while
// an encoder with a delay (libx264) still holds the picture, before any sound
// packet is written, and the MP4 muxer then drops the empty sound track.
fx::FixtureRecipe byLength(fx::FixtureRecipe recipe) {
  auto& a = recipe.ffmpegArgs;
  const auto frames = std::find(a.begin(), a.end(), "-frames:v");
  if (frames != a.end()) a.erase(frames, frames + 2);
  return recipe;
}

TEST(MovReaderUnknownTracks, UnknownSoundIsLeftOutAndTheVideoReads) {
  for (const auto& c : soundCases()) {
    SCOPED_TRACE(c.name);
    const auto file = fx::fixture(byLength(movRecipe(c.name, "64x64", "25", 5, c.video, c.audio)));
    const auto sizes = packetSizes(file, "v:0");
    TRVFileInfo* info = fileInfo(file);
    TRVReader* reader = movtest::reader(file);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(info->getDuration(), static_cast<int32_t>(sizes.size()));
    // The track left out is listed after the delivered ones with its sample
    // entry, its stream and no channels, as ffprobe sees it.
    const bool withPcm = !c.kept.empty();
    const int32_t delivered = withPcm ? 1 : 0;
    ASSERT_EQ(info->getAudioTracks(), delivered + 1);
    EXPECT_EQ(info->getAudioChannels(), withPcm ? 1 : 0);
    EXPECT_EQ(fourCCText(info->getTrackCodec(delivered)), c.leftOut);
    EXPECT_EQ(info->getChannelsInTrack(delivered), 0);
    ASSERT_NE(info->getTrackName(delivered), nullptr);
    const auto streams = probeStreams(file);
    ASSERT_EQ(streams.size(), withPcm ? 3u : 2u);
    const auto leftOut = std::find_if(streams.begin() + 1, streams.end(),
                                      [&](const Stream& s) { return s["codec_tag_string"] == c.leftOut; });
    ASSERT_NE(leftOut, streams.end());
    const Stream& probed = *leftOut;
    EXPECT_EQ(probed["codec_tag_string"], c.leftOut);
    EXPECT_EQ(info->getStreamId(2, delivered), std::stoi(probed["id"], nullptr, 16));
    if (withPcm) {
      EXPECT_EQ(fourCCText(info->getTrackCodec(0)), c.kept);
    }
    for (int32_t f = 0; f < static_cast<int32_t>(sizes.size()); ++f) {
      TRVSample* sample = nullptr;
      ASSERT_EQ(reader->read(f, &sample, 3), kStatusOk) << f;
      ASSERT_NE(sample->getVideo(), nullptr);
      EXPECT_EQ(sample->getVideo()->getSize(0), sizes[f]) << f;
      trv::safeRelease(&sample);
    }
    trv::safeRelease(&reader);
    trv::safeRelease(&info);
  }
}

TEST(MovReaderUnknownTracks, UnknownVideoRefusesTheMovie) {
  for (const auto& [name, codec] : std::vector<std::pair<std::string, std::string>>{
           {"unk_mjpeg.mov", "mjpeg"}, {"unk_mpeg4.mp4", "mpeg4"}}) {
    SCOPED_TRACE(name);
    const auto file = fx::fixture(movRecipe(name, "64x64", "25", 3, {"-c:v", codec, "-pix_fmt", "yuvj420p"},
                                            "-c:a aac"));
    EXPECT_EQ(movtest::reader(file), nullptr);
    EXPECT_EQ(fileInfo(file), nullptr);
  }
}

}  // namespace
}  // namespace movtest
