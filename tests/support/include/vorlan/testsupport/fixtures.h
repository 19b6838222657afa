#pragma once
// Media fixtures made by the ffmpeg CLI, once per distinct command line, into
// a cache folder under the build tree (VORLAN_FIXTURE_DIR). Tests running in
// parallel may ask for the same fixture: each is written under a temporary
// name and renamed into place.
#include <filesystem>
#include <string>
#include <vector>

namespace vorlan::test {

struct FixtureRecipe {
  std::string fileName;               // for example "prores_tc.mov"; the extension picks the muxer
  std::vector<std::string> ffmpegArgs;  // everything between "ffmpeg -y" and the output path
};

// Returns the cached file, making it first when needed. Throws with ffmpeg's
// stderr when ffmpeg fails.
std::filesystem::path fixture(const FixtureRecipe& recipe);

// A folder of generated files: the recipe's output is a pattern such as
// "frame_%05d.dpx"; returns the folder that holds the numbered files.
std::filesystem::path fixtureSequence(const FixtureRecipe& recipe);

// The cache folder.
std::filesystem::path fixtureDir();

// Runs ffprobe with the given arguments on a file and returns its stdout.
std::string ffprobe(const std::filesystem::path& file, const std::vector<std::string>& args);

namespace recipes {

// ProRes 422 HQ in MOV with a time-code track and 2 channels of 24-bit PCM.
FixtureRecipe proresMovWithTimecode(int frames = 5, const std::string& size = "320x180",
                                    const std::string& rate = "25", const std::string& timecode = "10:00:00:00");
// ProRes in MOV at 25 fps from 10:00:00:00 with one track of eight channels
// of 24-bit PCM, channel i (from 0) a sine of 300 + 100 i Hz.
FixtureRecipe proresMovEightTones(const std::string& seconds = "0.4");
// DNxHD 1080 in MXF OP1a, with PCM audio.
FixtureRecipe dnxhdMxf(int frames = 3);
// MPEG-2 (XDCAM HD 422 style) in MXF OP1a, with PCM audio.
FixtureRecipe mpeg2Mxf(int frames = 5);
// MXF OP-Atom, one video file.
FixtureRecipe dnxhdOpAtom(int frames = 3);
// PCM WAV.
FixtureRecipe wav(double seconds = 1.0, int channels = 2, const std::string& codec = "pcm_s24le",
                  int rate = 48000);
// FFmpeg's testsrc2 pattern at 25 frames a second, `frames` long, coded
// with `codecArgs`.
FixtureRecipe testPattern(const std::string& file, const std::string& size, int frames,
                          std::vector<std::string> codecArgs);
// Numbered image files ("dpx", "tiff", "png") in their own folder.
FixtureRecipe imageSequence(const std::string& ext, int frames = 3, const std::string& size = "320x180");

}  // namespace recipes
}  // namespace vorlan::test
