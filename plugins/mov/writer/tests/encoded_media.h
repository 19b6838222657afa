#pragma once
// Coded frames made by libavcodec in the test, PCM made up, and the digests
// that compare them with what FFmpeg reads back.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace movwritertest {

using Bytes = std::vector<uint8_t>;

struct Packet {
  Bytes data;
  bool key = true;
  int32_t pictureKind = 0;     // 2 I, 4 P, 5 B; 0 unknown
  int32_t temporalOffset = 0;  // display position minus decode position, frames
};

struct VideoSpec {
  std::string encoder;  // "prores_ks", "dnxhd", "mpeg2video", "libx264", "v210", "r210", "rawvideo"
  std::string pixelFormat;
  int width = 320;
  int height = 180;
  int rateNumerator = 25;
  int rateDenominator = 1;
  int frames = 5;
  bool interlaced = false;  // top field first
  int64_t bitRate = 0;
  int gop = 0;
  int maxBFrames = -1;
  std::map<std::string, std::string> options;
};

struct EncodedVideo {
  std::vector<Packet> packets;
  Bytes extradata;  // the encoder's global header (avcC for libx264)
};

VideoSpec videoSpec(const char* encoder, const char* pixelFormat, int width, int height, int frames,
                    std::map<std::string, std::string> options = {});

EncodedVideo encodeVideo(const VideoSpec& spec);
// H.264 as a QuickTime file carries it: NAL units with 4-byte lengths, and
// the parameter sets of the Annex B header as an avcC record.
void toLengthPrefixed(EncodedVideo& video);

// AAC access units of 1024 samples each from interleaved 16-bit PCM at 48 kHz.
struct EncodedAudio {
  std::vector<Bytes> units;
  Bytes esDescriptor;  // the 27-byte MPEG-4 ES descriptor the AAC encoder gives
};
EncodedAudio encodeAac(int channels, int samples, int bitRate);

// Interleaved little-endian PCM, different for every track and channel.
Bytes makePcm(int channels, int bytesPerSample, int frames, int seed);

std::string md5Hex(const uint8_t* data, size_t size);
inline std::string md5Hex(const Bytes& b) { return md5Hex(b.data(), b.size()); }

}  // namespace movwritertest
