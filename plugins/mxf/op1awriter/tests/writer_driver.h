#pragma once
// Drives the OP1a writer as a chain would: property records, then one
// sample per frame built from coded frames and interleaved PCM, then the
// end of the stream.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "trv/property.h"
#include "trv/sample.h"

class TRVFilter;

namespace vorlan::op1a::test {

struct CodedFrame {
  std::vector<uint8_t> bytes;
  std::optional<trv::CodedFrameInfo> info;
};

struct AudioDeclaration {
  int32_t channels = 2;
  int32_t bits = 24;
  int32_t wrapping = 0;
  std::vector<int32_t> labels;  // engine channel codes
  std::string language;
};

struct WriterJob {
  int32_t codec = 0, quality = 0, constantBitRate = 1;
  int32_t width = 1920, height = 1080, interlaced = 0, pixelFormat = 0;
  int32_t rateNumerator = 25, rateDenominator = 1;
  int32_t startTimecode = 0;
  int32_t writerKind = 2;
  int32_t frameCount = 0;
  std::vector<AudioDeclaration> audio;
  std::vector<CodedFrame> frames;
  size_t totalFrames = 0;  // more than frames.size(): the frames again, in turn
  std::vector<uint8_t> pcm;  // interleaved, all declarations
  std::vector<std::vector<uint8_t>> captions;  // one engine ANC packet list per frame
  std::vector<TRVProperty> extra;  // further records sent before the frames
  std::function<void(size_t)> afterFrame;  // called with each frame's number once it is processed
  int32_t endStatus = 0;  // the status the end of the stream brings (the run's before the writer)
  // When set, the frames' bytes are put in this file one after the other and
  // each picture comes as the range of its bytes there, its buffer holding
  // zero bytes of the same size: what the writer copies shows in the file.
  std::filesystem::path rangesFile;
  // The same for the sound: the PCM is put in this file and each frame's
  // sound comes as two pieces of it (its halves), its buffer of zero bytes.
  std::filesystem::path soundPiecesFile;
};

struct WriterResult {
  std::vector<uint32_t> processStatus;
  uint32_t endStatus = 0;
  double endSeconds = 0;  // the end of the stream: the file closed and in place
};

// The coded frames of a folder of per-frame files, in name order.
std::vector<CodedFrame> framesFromFolder(const std::filesystem::path& folder);
// Interleaved little-endian PCM: a distinct ramp per channel, never silent.
std::vector<uint8_t> testPcm(size_t samples, int32_t channels, int32_t bits);

WriterResult runWriter(const WriterJob& job, const std::filesystem::path& target);

}  // namespace vorlan::op1a::test

namespace vorlan::op1a::test {
// The per-frame record an MPEG-2 encoder attaches: picture kind and
// prediction from the picture header, MXF temporal and key-frame offsets
// from the temporal references of the coded order.
void describeMpeg2Frames(std::vector<CodedFrame>& frames);
}  // namespace vorlan::op1a::test
