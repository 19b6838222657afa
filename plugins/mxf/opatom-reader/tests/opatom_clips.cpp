/*
 * Makes OP-Atom clips by running outside programs, and digests what ffmpeg finds in a file. A
 * generated source movie goes either through the project's rewrap tool or transcoder or through
 * ffmpeg's own muxer, and a Clip then names the files by the naming each route uses. The functions
 * that make clips throw when a program fails, so a test does not go on with half a clip.
 */
#include "opatom_clips.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <sstream>
#include <stdexcept>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"

namespace vorlan::opatom::test {
namespace fs = std::filesystem;

// Any rate other than "25" gets the file name, bit rate and drop-frame time code of 29.97. The
// 0.45 s of sound are 21600 samples, enough for the pictures at both rates.
fs::path sourceMovie(const std::string& rate) {
  // Two channels of different tones; the sound runs a little longer than
  // the pictures, as at 29.97 the twelfth frame's sound ends at sample 19219.
  return vorlan::test::fixture(
      {rate == "25" ? "opatom_src_25.mov" : "opatom_src_2997.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:duration=0.4:rate=" + rate, "-f", "lavfi", "-i",
        "aevalsrc=0.3*sin(997*2*PI*t)|0.2*sin(1499*2*PI*t):s=48000:d=0.45", "-c:v", "dnxhd", "-b:v",
        rate == "25" ? "120M" : "145M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le",
        "-timecode", rate == "25" ? "10:00:00:00" : "10:00:00;00"}});
}

// An empty transcode list picks the rewrap tool, any option the transcoder. frames is only copied
// into the result, and the sound paths assume two channels, so the caller must know both about the
// movie.
Clip writerClipOf(const fs::path& source, const fs::path& folder, int frames, const std::vector<std::string>& transcode) {
  // Creates folder as well, being its parent; the tool runs in folder with this as its home.
  fs::create_directories(folder / "home");
  std::vector<std::string> args{"--source=" + source.string(), "--targetDirectory=" + folder.string(),
                                "--filenamePattern=[filename]_rw", "--root=" + source.parent_path().string()};
  if (transcode.empty()) {
    args.insert(args.end(), {"-cbr=0", "--dstWrapper=opAtom MXF"});
  } else {
    args.insert(args.end(), {"--wrapper=opAtom MXF", "--tapeName=Reel 4"});
    args.insert(args.end(), transcode.begin(), transcode.end());
  }
  const auto r = vorlan::test::runProgram(
      vorlan::test::distDir() / "plugins" / (transcode.empty() ? "vorlan_rewrap" : "vorlan_transcoder"), args,
      {.home = folder / "home", .workingDir = folder});
  if (r.code != 0) throw std::runtime_error("the OP-Atom clip was not made: " + r.err);
  // Has to follow the filenamePattern given above: opatom_src_25.mov becomes opatom_src_25_rw, and
  // its picture file opatom_src_25_rw_V01.mxf.
  const std::string base = source.stem().string() + "_rw";
  Clip clip;
  // The rewrap tool puts the clip in a folder of its own name.
  clip.folder = transcode.empty() ? folder / base : folder;
  clip.pictures = {clip.folder / (base + "_V01.mxf")};
  clip.sounds = {clip.folder / (base + "_A01.mxf"), clip.folder / (base + "_A02.mxf")};
  clip.aaf = clip.folder / (base + ".aaf");
  clip.frames = frames;
  return clip;
}

Clip writerClip(const fs::path& folder, const std::string& rate) {
  // 0.4 s are 10 frames at 25 and, rounded up from 11.99, 12 at 30000/1001.
  return writerClipOf(sourceMovie(rate), folder, rate == "25" ? 10 : 12);
}

Clip ffmpegClip(const fs::path& folder, const std::string& rate) {
  const fs::path source = sourceMovie(rate);
  fs::create_directories(folder);
  Clip clip;
  clip.folder = folder;
  clip.pictures = {folder / "V01.mxf"};
  clip.sounds = {folder / "A01.mxf", folder / "A02.mxf"};
  clip.frames = rate == "25" ? 10 : 12;
  // Used for the sound files only; it reads the source movie, which the picture run below does
  // not.
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all{"-v", "error", "-y", "-i", source.string()};
    all.insert(all.end(), args.begin(), args.end());
    const auto r = vorlan::test::runProgram("/usr/bin/ffmpeg", all);
    if (r.code != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  };
  // The pictures coded straight from the test source (a stream copy out of
  // the movie keeps its 1/12800 time base, which the muxer refuses).
  const auto r = vorlan::test::runProgram(
      "/usr/bin/ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:duration=0.4:rate=" + rate,
                          "-c:v", "dnxhd", "-b:v", rate == "25" ? "120M" : "145M", "-pix_fmt", "yuv422p", "-f",
                          "mxf_opatom", clip.pictures[0].string()});
  if (r.code != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  // Each pass picks one channel as mono for a file of its own. The edit rate is passed on because
  // a sound stream has no picture rate from which the muxer could take it.
  for (int c = 0; c < 2; ++c)
    run({"-map", "0:a", "-af", "pan=mono|c0=c" + std::to_string(c), "-c:a", "pcm_s24le", "-mxf_audio_edit_rate", rate,
         "-f", "mxf_opatom", clip.sounds[static_cast<size_t>(c)].string()});
  return clip;
}

// The closing "-" sends the result to standard output, so args must name the format with -f, there
// being no file name to tell it. The exit code is not looked at: a failed run shows as short or
// empty output.
std::string ffmpegOutput(const fs::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-v", "error", "-i", file.string()};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back("-");
  return vorlan::test::runProgram("/usr/bin/ffmpeg", all).out;
}

// Copying the stream makes these hashes of the coded packets as stored, not of decoded pictures.
std::vector<std::string> packetMd5s(const fs::path& file) {
  std::istringstream in(ffmpegOutput(file, {"-map", "0:v", "-c", "copy", "-f", "framemd5"}));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The sixth field; side data (such as MPEG-2 CPB properties) may follow.
    std::istringstream fields(line);
    std::string field;
    // The body is empty on purpose: each getline overwrites field, so after six rounds it holds
    // the hash, with the space that follows the comma still in front.
    for (int i = 0; i < 6 && std::getline(fields, field, ','); ++i) {
    }
    out.push_back(field.substr(field.find_first_not_of(' ')));
  }
  return out;
}

// Gives lower-case hex, the form framemd5 prints, so the result compares directly with packetMd5s.
// The size must fit in an unsigned int.
std::string md5Of(const void* data, size_t size) {
  Poco::MD5Engine md5;
  md5.update(data, static_cast<unsigned>(size));
  return Poco::DigestEngine::digestToHex(md5.digest());
}

}  // namespace vorlan::opatom::test
