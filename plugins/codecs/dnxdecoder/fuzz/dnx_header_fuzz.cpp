// The DNx decoder's reading of a first frame's header, fed anything: with no
// DNx library present the frame goes no further than the header probe.
#include <cstdint>
#include <cstring>

#include <trv/glue/sample.h>

#include "dnx_decoder.h"

namespace {

class Decoder final : public trv::dnx::DnxDecoderFilter {
 public:
  explicit Decoder(const trv::dnx::DNxLibrary& library) : DnxDecoderFilter(library) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const trv::dnx::DNxLibrary none("/nonexistent-folder/");
  if (size == 0 || size > (1u << 20)) return 0;
  const uint32_t sizes[1] = {uint32_t(size)}, strides[1] = {uint32_t(size)};
  TRVDataSample* frame = nullptr;
  trv::createDataSample(&frame, nullptr, sizes, strides, 1, nullptr, nullptr);
  std::memcpy(frame->getBuffer(0), data, size);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, frame, nullptr, nullptr, nullptr, 0, 0, 1, 0, 0);
  auto* decoder = new Decoder(none);
  decoder->process(sample);
  decoder->process(sample);
  decoder->release();
  sample->release();
  frame->release();
  return 0;
}
