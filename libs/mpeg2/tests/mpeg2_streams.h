#pragma once
// Test helpers: ffmpeg-made MPEG-2 elementary streams cut into coded frames,
// FFmpeg's own decode of them packed the way the decoder packs, and PSNR.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "stream_builder.h"
#include "vorlan/testsupport/fixtures.h"
#include "xdcam_decoder/xdcam_decoder.h"

namespace mpeg2test {

using Bytes = std::vector<uint8_t>;

struct StreamCase {
  std::string name;
  std::string size;      // WxH
  std::string source;    // lavfi source filter graph
  int frames;
  std::vector<std::string> encoderArgs;  // after "-c:v mpeg2video"
  std::string pixelFormat;               // yuv422p or yuv420p
};

// An elementary stream made by ffmpeg for the case (cached).
std::filesystem::path streamOf(const StreamCase& c);
Bytes readFile(const std::filesystem::path& path);
// Coded frames: each runs from the headers before a picture to the next.
std::vector<Bytes> splitFrames(const Bytes& stream);

// A picture as 2vuy rows, width x height, 2 x width bytes a row.
struct Packed {
  int32_t width = 0, height = 0;
  Bytes rows;
  bool packedWhileDecoding = false;  // by the slice workers (our decode)
};

// FFmpeg's decode of the stream, in display order, packed with the decoder's
// chroma row rule (4:2:0: by pairs for progressive pictures, by fields otherwise).
std::vector<Packed> ffmpegPictures(const std::filesystem::path& stream, const StreamCase& c, bool progressiveFrames);

// How a picture's slices are decoded.
enum class Slicing {
  kSerial,        // in stream order, without a slice callback
  kFourRanges,    // four fixed ranges, each on a thread of its own
  kSharedRanges,  // four shared ranges, each on a thread of its own
  kOneHelper,     // four shared ranges, of which only the first is run: it takes the others' slices
};

// A slice callback that runs the four shared ranges of the
// SharedSliceRanges `owner` one after another on the calling thread.
void sharedRangesInline(void* owner, xdcam_decoder::XDCAMDecoder* d);

// Our decode through mpeg2DecodeFrame (and the final flush), packed into
// one target buffer set with mpeg2SetOutputTarget.
std::vector<Packed> decodeAll(const std::vector<Bytes>& frames, Slicing slicing = Slicing::kSerial);

// A 32 x 48 4:2:2 stream of a flat I picture (two macroblocks a row) and a
// B picture of the intra slices given: the B picture decoded with the slice
// callback (serially when null), as 2vuy rows 64 bytes apart; empty when the
// decoder refuses a frame.
Bytes decodedBPicture(const std::vector<SlicePlan>& slices, xdcam_decoder::SliceCallback callback);

// Every plane of the 2vuy rows: Y, Cb, Cr.
struct PlanePsnr {
  double psnr[3];
};
PlanePsnr psnrOf(const Packed& a, const Packed& b);

}  // namespace mpeg2test
