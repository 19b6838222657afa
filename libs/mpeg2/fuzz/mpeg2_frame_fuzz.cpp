// Any coded frame after a small sequence header: mpeg2DecodeFrame serially
// or with four shared slice ranges (which pack into the output target as
// they decode), then the flush and the packing, within the decoder's buffers.
#include <memory>

#include "fuzz_stream.h"
#include "xdcam_decoder/xdcam_decoder.h"

namespace {

// The four shared ranges one after another: the first takes every slice.
void fourRanges(void* shared, xdcam_decoder::XDCAMDecoder* d) {
  auto* ranges = static_cast<xdcam_decoder::SharedSliceRanges*>(shared);
  xdcam_decoder::mpeg2ShareSlices(d, ranges, 4);
  for (int r = 0; r < 4; ++r) xdcam_decoder::mpeg2DecodeSharedRange(d, ranges, r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = mpeg2fuzz::fuzzFrame(data, size);
  auto d = std::make_unique<xdcam_decoder::XDCAMDecoder>();
  xdcam_decoder::SharedSliceRanges shared;
  xdcam_decoder::mpeg2SetSliceCallback(d.get(), &shared, (f.mode & 1) ? fourRanges : nullptr);
  if (!xdcam_decoder::mpeg2InitDecoder(d.get(), f.header.data(), uint32_t(f.header.size()))) return 0;
  const int32_t rowBytes = 2 * d->context.codedWidth;
  std::vector<uint8_t> picture(size_t(rowBytes) * size_t(d->verticalSize));
  // The ranges pack their rows into the picture as they decode.
  xdcam_decoder::mpeg2SetOutputTarget(d.get(), picture.data(), rowBytes);
  for (int pass = 0; pass < 3; ++pass) {
    if (xdcam_decoder::mpeg2DecodeFrame(d.get(), f.frame.data(), uint32_t(f.frame.size()), pass == 1) == 0)
      xdcam_decoder::mpeg2OutputUYVY(d.get(), picture.data(), rowBytes);
  }
  if (xdcam_decoder::mpeg2DecodeFrame(d.get(), nullptr, 0, false) == 0)
    xdcam_decoder::mpeg2OutputUYVY(d.get(), picture.data(), rowBytes);
  return 0;
}
