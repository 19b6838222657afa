#pragma once
// OP-Atom clips for the tests: our writer's (through the rewrap tool of the
// runnable tree) and FFmpeg's "-f mxf_opatom" files, one per stream and
// sound channel, and what FFmpeg makes of their files.
#include <filesystem>
#include <string>
#include <vector>

namespace vorlan::opatom::test {

struct Clip {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> pictures, sounds;
  std::filesystem::path aaf;  // empty for FFmpeg's
  int frames = 0;
};

// The source movie: DNxHD 1080 with two channels of 24-bit sound and a
// time code of 10:00:00:00, 0.4 s at rate "25" or "30000/1001".
std::filesystem::path sourceMovie(const std::string& rate);
// Our writer's clip of the movie in folder (made by vorlan_rewrap).
Clip writerClip(const std::filesystem::path& folder, const std::string& rate = "25");
// Our writer's clip of any movie of pictures and two sound channels: by the
// rewrap tool, or by the transcoder with the tool options given.
Clip writerClipOf(const std::filesystem::path& movie, const std::filesystem::path& folder, int frames,
                  const std::vector<std::string>& transcode = {});
// FFmpeg's files of the movie: V01.mxf, A01.mxf, A02.mxf.
Clip ffmpegClip(const std::filesystem::path& folder, const std::string& rate = "25");

// The bytes ffmpeg writes for "-i file <args...> -".
std::string ffmpegOutput(const std::filesystem::path& file, const std::vector<std::string>& args);
// The md5 of every picture packet as "-map 0:v -c copy -f framemd5" lists them.
std::vector<std::string> packetMd5s(const std::filesystem::path& file);
std::string md5Of(const void* data, size_t size);

}  // namespace vorlan::opatom::test
