// Any bytes as the first file of a DPX sequence: its header described as
// the file info and the reader describe it, its picture read into a buffer
// of the exact size and turned back into file rows as the insert writer
// does; then the same bytes as later frames, under the other byte order and
// cut short.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dpx_picture.h"
#include "trv/glue/rows.h"
#include "trv/pixel_format.h"
#include "vorlan/dpx/dpx_file.h"
#include "vorlan/dpx/dpx_header.h"

namespace {

namespace dpx = vorlan::dpx;
using vorlan::dpxreader::SequencePicture;

// Small pictures only, so each input reads in milliseconds.
constexpr int64_t kMaxFuzzPixels = 1 << 16;

const std::string& scratchPath() {
  static const std::string path = "/tmp/dpx_reader_fuzzer_" + std::to_string(getpid()) + ".dpx";
  return path;
}

bool writeScratch(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(scratchPath().c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

// One frame's file read into the sequence's picture.
void readFrame(const uint8_t* data, size_t size, const SequencePicture& picture, std::vector<uint8_t>& buffer,
               uint32_t stride, std::vector<uint8_t>& rows) {
  if (!writeScratch(data, size)) return;
  const std::wstring path(scratchPath().begin(), scratchPath().end());
  dpx::DpxFile file;
  if (file.open(path.c_str())) vorlan::dpxreader::readPicture(file, picture, buffer.data(), stride, rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!writeScratch(data, size)) return 0;
  const std::wstring path(scratchPath().begin(), scratchPath().end());
  dpx::DpxFile first;
  if (!first.open(path.c_str())) return 0;
  const dpx::Header& h = first.header();
  // What the file info takes from the first file.
  volatile int64_t sink = dpx::dpxTimecodeFrames(h, dpx::dpxFrameRate(h).roundedRate) + dpx::dpxDropFrame(h) +
                          dpx::dpxPictureSize(h).interlaced;
  (void)sink;
  SequencePicture picture;
  if (!vorlan::dpxreader::describePicture(h, &picture) ||
      int64_t{picture.width} * picture.height > kMaxFuzzPixels) {
    return 0;
  }
  const dpx::ReadLayout& layout = picture.layout;
  const auto height = static_cast<size_t>(picture.height);
  const auto stride = static_cast<uint32_t>(trv::rowBytes(picture.width, layout.pixelFormat));
  std::vector<uint8_t> buffer(stride * height);
  std::vector<uint8_t> rows;
  vorlan::dpxreader::readPicture(first, picture, buffer.data(), stride, rows);
  first.close();
  if (layout.restore != nullptr) {
    std::vector<uint8_t> back(layout.fileRow * height);
    trv::convertRows(buffer.data(), stride, back.data(), layout.fileRow, layout.fileRow, height, picture.width,
                     layout.restore);
  }
  std::vector<uint8_t> other(data, data + size);
  std::memcpy(other.data(), dpx::isBigEndian(h) ? "XPDS" : "SDPX", 4);
  readFrame(other.data(), other.size(), picture, buffer, stride, rows);
  // The frame cut short: half its picture bytes, or half the file when it is
  // shorter than a whole header (a small picture after a short header).
  const size_t cut = size > dpx::kHeaderBytes ? dpx::kHeaderBytes + (size - dpx::kHeaderBytes) / 2 : size / 2;
  readFrame(data, cut, picture, buffer, stride, rows);
  return 0;
}
