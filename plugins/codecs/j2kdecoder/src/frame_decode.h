// One coded frame decoded by OpenJPEG into a new picture. It touches no
// filter: a decode worker runs it with a copy of the frame's settings, and
// what OpenJPEG and the decoder have to say is kept as lines for the
// chain's thread to log when the frame is passed on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <trv/sample.h>
#include <trv/status.h>

namespace trv::codecs {

struct FrameSettings {
  int32_t pixelFormat = 0;
  int32_t width = 0, height = 0, interlaced = 0;
  int32_t openJpegThreads = 1;  // OpenJPEG's own threads for this frame
  bool keepLog = false;         // whether log lines are wanted at all
};

struct LogLine {
  int32_t level;
  std::string text;
  const char* function;  // a literal
  int32_t line;
};

struct DecodedFrame {
  TRVStatus status = kStatusOk;
  TRVDataSample* picture = nullptr;  // owned; null unless the status is 0
  std::vector<LogLine> log;

  DecodedFrame() = default;
  DecodedFrame(const DecodedFrame&) = delete;
  DecodedFrame& operator=(const DecodedFrame&) = delete;
  ~DecodedFrame();
};

// The function name the decoder's own lines carry.
inline constexpr const char* kDecoderFunction = "TRVJ2KDecoder::process";

// Decodes video buffer 0 of the sample (which must be there) into
// result->picture, or gives result->status 6 (or the status of a failed
// allocation) with its lines.
void decodeFrame(const FrameSettings& settings, TRVSample* sample, DecodedFrame* result);

}  // namespace trv::codecs
