#pragma once
// Fixtures for the OP1a reader and what FFmpeg makes of them: packet
// positions and sizes, the pictures copied out and the sound decoded.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"

namespace vorlan::op1a::test {

struct Packet {
  int stream;
  uint64_t pos;
  uint64_t size;
};

// DNxHD 1080 (p25, or i25 top field first) with a time code and
// pcm_s24le tracks of the given channel counts.
vorlan::test::FixtureRecipe dnxhdWithTracks(const std::vector<int>& channels, bool interlaced = false, int frames = 4);
// 0.4 s at 29.97 frames per second, whose sound elements change size
// from frame to frame (1,601 or 1,602 samples): DNxHD with a constant-size
// index, or long-GOP MPEG-2 whose index puts the sound in a slice of its own.
vorlan::test::FixtureRecipe ntscWithTracks(bool longGop, const std::vector<int>& channels);
// XDCAM HD 422 long GOP (mpeg2video 4:2:2, -g 12 -bf 2), open or closed GOPs.
vorlan::test::FixtureRecipe xdcamLongGop(bool closedGop, int frames = 15);
// AVC-Intra 50 (1440 x 1080) or 100 (1920 x 1080), 1080i25, with two PCM channels.
vorlan::test::FixtureRecipe avcIntra(int avcClass, int frames = 4);
// D-10 (IMX) at 30, 40 or 50 Mb/s with 16-bit sound.
// channelCount: the number of channels the file declares (-d10_channelcount),
// 0 for the muxer's own choice; the source is stereo either way.
vorlan::test::FixtureRecipe d10(int megabits, int frames = 3, int channelCount = 0);

std::vector<Packet> ffprobePackets(const std::filesystem::path& file);
// The bytes ffmpeg writes for "-map <map> <codecArgs...> -f <format>".
std::string ffmpegOutput(const std::filesystem::path& file, const std::vector<std::string>& args);

}  // namespace vorlan::op1a::test
