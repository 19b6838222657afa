// Any coded frame after a small sequence header through the intra variant:
// mpeg2DecodeIntraFrame and the field packing, within the decoder's buffers.
#include <memory>

#include "fuzz_stream.h"
#include "xdcam_decoder/xdcam_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = mpeg2fuzz::fuzzFrame(data, size);
  auto d = std::make_unique<xdcam_decoder::XDCAMDecoder>();
  if (!xdcam_decoder::mpeg2OpenIntraDecoder(d.get(), f.frame.data(), uint32_t(f.frame.size()))) return 0;
  const int32_t rowBytes = 2 * d->context.codedWidth;
  std::vector<uint8_t> picture(size_t(rowBytes) * size_t(d->verticalSize));
  for (int pass = 0; pass < 2; ++pass) {
    if (xdcam_decoder::mpeg2DecodeIntraFrame(d.get(), f.frame.data(), uint32_t(f.frame.size())) == 0)
      xdcam_decoder::mpeg2OutputFieldsUYVY(d.get(), picture.data(), d->verticalSize - (f.mode & 16), rowBytes,
                                           (f.mode & 1) != 0);
  }
  return 0;
}
