// What the FFmpeg decoder tests share: packets demuxed by libavformat, a
// capturing sink, samples built around a buffer, and FFmpeg's own pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <trv/filter.h>
#include <trv/glue/ref_counted.h>
#include <trv/property.h>
#include <trv/sample.h>

namespace trv::codecs::test {

using Bytes = std::vector<uint8_t>;

struct Demuxed {
  Bytes extradata;          // avcC or hvcC as the container holds it
  std::vector<Bytes> packets;  // in decode order
  std::vector<bool> keys;      // the container's key-frame flag of each packet
  int width = 0, height = 0, format = -1;  // FFmpeg's pixel format of the pictures
};
Demuxed demux(const std::filesystem::path& file);

// FFmpeg's decode of the file (the ffmpeg tool's pictures in the stream's
// own format) as 2vuy, through swscale's fast bilinear conversion called
// once per picture, or, for v210, packed by the ffmpeg tool's v210 encoder
// after its bilinear conversion to planar 4:2:2: one entry per picture, rows
// without padding. (The tool's own 2vuy conversion repeats a chroma row at
// some 16-row slice borders, so 2vuy is converted here.) With fieldsApart
// an interlaced 4:2:0 picture's two fields are converted each on its own,
// as their chroma lines belong to them.
std::vector<Bytes> ffmpegPictures(const std::filesystem::path& file, const Demuxed& stream, bool v210,
                                  bool fieldsApart = false);

// Whether a picture of stride-long rows holds the tight rows of reference.
bool sameRows(const Bytes& picture, int32_t stride, const Bytes& reference, size_t rowBytes);

// The last filter of a test chain: copies of what reaches it.
class Sink final : public RefCounted<TRVFilter> {
 public:
  struct Picture {
    Bytes bytes;  // empty for a sample without a picture
    int32_t stride, frameNumber;
  };
  std::vector<TRVProperty> properties;
  std::vector<Picture> pictures;
  int ends = 0;
  int32_t endStatus = 0;  // the status of the last end of stream
  TRVStatus answer = 0;  // what process answers: 12 for a filter that holds its samples

  const char* getName() override { return "sink"; }
  TRVStatus setProperty(TRVProperty* record) override;
  TRVStatus getProperty(TRVProperty*) override { return 8; }
  TRVStatus append(TRVFilter*) override { return 0; }
  TRVStatus process(TRVSample* sample) override;
  TRVStatus endOfStream(int32_t, int32_t status) override {
    ++ends;
    endStatus = status;
    return 0;
  }
  const TRVProperty* find(int32_t id) const;
};

// A sample whose video part holds the bytes; null bytes give a video part
// without buffers.
TRVSample* makeSample(const Bytes* bytes, int32_t type, int32_t frameNumber);

// The codec private data record.
TRVProperty privateDataRecord(const Bytes& bytes);

}  // namespace trv::codecs::test
