#pragma once
// FFmpeg's ProRes codecs as test and benchmark peers, and picture helpers.
#include <prores/prores.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace prores::test {

using Bytes = std::vector<uint8_t>;

// Planar picture of 16-bit samples (Y', Cb, Cr at `bits`, alpha 16-bit).
struct Planes {
  int width = 0, height = 0, chroma = 2, bits = 10;
  std::vector<uint16_t> y, cb, cr, a;
  Planes() = default;
  Planes(int w, int h, int chromaFormat, bool alpha, int bitDepth = 10);
  int chromaWidth() const { return chroma == 3 ? width : (width + 1) / 2; }
  PrPlanarImage view();
};

// Frames written back to back (each starts with its BE32 size).
std::vector<Bytes> splitFrames(const Bytes& data);
Bytes readBytes(const std::filesystem::path& file);

struct FfDecode {
  Planes planes;       // 10-bit; alpha as FFmpeg's 10-bit values
  std::string errors;  // FFmpeg messages at error level or worse
  int result = 0;      // 0, or the FFmpeg error code
};
// Decodes one frame with FFmpeg's prores decoder (error detection explode).
FfDecode ffmpegDecode(const Bytes& frame, int threads = 1);

struct FfEncoder;
// codec "prores_ks" or "prores_aw"; profile by FFmpeg's numbering.
FfEncoder* ffmpegEncoderOpen(const std::string& codec, int profile, int width, int height, int chroma, bool alpha,
                             int threads, int alphaBits = 16, bool interlacedTff = false, bool interlacedBff = false,
                             int bitsPerMb = 0);
Bytes ffmpegEncode(FfEncoder* encoder, const Planes& picture);
void ffmpegEncoderClose(FfEncoder* encoder);
// Encodes a batch (frame threading allowed) and returns every packet.
std::vector<Bytes> ffmpegEncodeBatch(const std::string& codec, int profile, const std::vector<Planes>& pictures,
                                     int threads, int bitsPerMb = 0);
Bytes ffmpegEncodeOnce(const std::string& codec, int profile, const Planes& picture, int alphaBits = 16);

// Writes frames into a QuickTime file (stream tag = profile code) with
// libavformat, for checks by the ffmpeg command line.
void writeMov(const std::filesystem::path& file, const std::vector<Bytes>& frames, int width, int height,
              uint32_t profile, bool interlaced);

// Per-plane PSNR over 10-bit codes (plane 0 Y', 1 Cb, 2 Cr); and the
// largest absolute difference.
double psnr(const Planes& a, const Planes& b, int plane);
int maxDifference(const Planes& a, const Planes& b, int plane);

// Content from the ffmpeg CLI (lavfi source, e.g. "testsrc2", "mandelbrot",
// "smptehdbars", "noise"), as 10-bit planes of the given chroma format.
Planes content(const std::string& source, int width, int height, int chroma, int frameIndex = 0);

// Our decode of a frame into 10-bit planes; returns prDecoderDecodePlanar's result.
int ourDecode(PrDecoderHandle* decoder, const Bytes& frame, Planes* out, int chroma, bool alpha);

}  // namespace prores::test
