// Samples whose data part holds one caption ANC packet, for the caption
// codecs' hostile tests and fuzzers: made from bytes as given, or frame by
// frame from a fuzzer's input (a length byte, then the packet's DC and
// bytes, so counts, flags and sections may lie).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "trv/glue/captions.h"
#include "trv/glue/sample.h"

namespace captiontest {

// A caption ANC header (line 9) whose DC says dc, then payload.
inline std::vector<uint8_t> captionAnc(uint8_t dc, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out = {trv::kAncDidCaptions, trv::kAncSdidCdp, 0, trv::kCaptionLine, dc};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A sample at frame whose data part is one buffer of these bytes; null
// when it cannot be made.
inline TRVSample* bufferSample(int32_t frame, const std::vector<uint8_t>& bytes) {
  const auto size = static_cast<uint32_t>(bytes.size());
  const uint32_t stride = 1;
  TRVDataSample* data = nullptr;
  if (trv::createDataSample(&data, nullptr, &size, &stride, 1, nullptr, nullptr) != kStatusOk) return nullptr;
  std::memcpy(data->getBuffer(0), bytes.data(), bytes.size());
  TRVSample* sample = nullptr;
  trv::createSample(&sample, nullptr, nullptr, data, nullptr, 0, 0, 1001, frame, frame);
  data->release();
  return sample;
}

// Hands each frame's sample of a fuzzer's input to take (at most frames).
template <typename Take>
void forEachFuzzedFrame(const uint8_t* data, size_t size, int32_t frames, Take take) {
  size_t at = 0;
  for (int32_t frame = 0; at < size && frame < frames; ++frame) {
    const size_t length = data[at++];
    const size_t taken = length < size - at ? length : size - at;
    const uint8_t dc = taken > 0 ? data[at] : 0;
    const size_t skip = taken > 0 ? 1 : 0;
    TRVSample* sample = bufferSample(frame, captionAnc(dc, std::vector<uint8_t>(data + at + skip, data + at + taken)));
    at += taken;
    if (sample == nullptr) break;
    take(sample);
    sample->release();
  }
}

}  // namespace captiontest
