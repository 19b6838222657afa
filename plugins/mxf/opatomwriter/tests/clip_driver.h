#pragma once
// Drives the OP-Atom writer as a chain does: property records, one sample
// per frame (a coded picture and interleaved PCM), the end of the stream.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "trv/filter.h"
#include "writer_driver.h"

namespace vorlan::opatom::test {

using op1a::test::CodedFrame;

struct ClipJob {
  int32_t codec = 2, quality = 107, pixelFormat = 0;
  int32_t width = 1920, height = 1080, interlaced = 0;
  int32_t rateNumerator = 25, rateDenominator = 1;
  int32_t startTimecode = 0, dropFrame = 0;
  std::string tapeName;
  std::vector<int32_t> audioRecords;  // channels per property 13 record
  int32_t bits = 24;
  bool codedAudio = false;  // the property 13 records announce coded sound (AAC)
  std::vector<CodedFrame> frames;
  size_t totalFrames = 0;  // more than frames.size(): the frames again, in turn
  std::vector<uint8_t> pcm;  // interleaved, every channel
  int32_t endStatus = 0;  // the status the end of the stream brings (the run's before the writer)
  bool endOfStream = true;  // false: the writer is released without the end of the stream
};

struct ClipResult {
  std::vector<uint32_t> processStatus;
  uint32_t endStatus = 0;
};

int32_t totalChannels(const ClipJob& job);
// With writer given, drives that writer (one reference is taken over).
// afterFirst runs once the first sample is processed.
ClipResult runClip(const ClipJob& job, const std::filesystem::path& folder, TRVFilter* writer = nullptr,
                   const std::function<void(TRVFilter&)>& afterFirst = {});

}  // namespace vorlan::opatom::test
