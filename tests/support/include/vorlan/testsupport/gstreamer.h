#pragma once
// GStreamer's demuxers as a second reader of the files we write, beside
// FFmpeg: what a demuxer gives of each track, for comparing with FFmpeg's
// stream copy of the same track.
#include <filesystem>
#include <string>
#include <vector>

namespace vorlan::test {

struct GstreamerDemux {
  // The bytes of every buffer the demuxer pushed on each pad asked for, in
  // the order of the pads asked for.
  std::vector<std::string> tracks;
  // The demuxer's and its parsers' errors and warnings, one a line without
  // times or addresses. Its warnings include the sets and boxes it has no
  // handler for, which a reader is free to skip.
  std::string errors, warnings;
  bool ran = false;
};

// Runs gst-launch-1.0: filesrc ! demuxer (mxfdemux or qtdemux), each pad named in pads (such as
// "track_2" for mxfdemux or "audio_0" for qtdemux) into a file of its own
// under scratch.
GstreamerDemux gstreamerDemux(const std::filesystem::path& file, const std::string& demuxer,
                              const std::vector<std::string>& pads, const std::filesystem::path& scratch);

}  // namespace vorlan::test
