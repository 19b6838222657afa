// Hostile coded frames and aspect ratios for the IMX editor: the first eight
// bytes are the ratio, the rest the frame. The edit stays inside the frame
// and changes at most the one aspect nibble.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imx_editor.h"
#include "trv/glue/sample.h"
#include "trv/property.h"
#include "trv/property_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t ratio[2];
  std::memcpy(ratio, data, 8);
  const std::vector<uint8_t> frame(data + 8, data + size);

  TRVFilter* editor = new vorlan::adaptors::TRVIMXEditor();
  TRVProperty record = trv::makeProperty(kPropAspectRatio);
  record.write(4, ratio[0]);
  record.write(8, ratio[1]);
  const bool accepted = editor->setProperty(&record) == kStatusOk;

  TRVDataSample* video = nullptr;
  const uint32_t bytes = static_cast<uint32_t>(frame.size()), stride = bytes;
  trv::createDataSample(&video, nullptr, &bytes, &stride, 1, nullptr, nullptr);
  if (bytes != 0) std::memcpy(video->getBuffer(0), frame.data(), bytes);
  TRVSample* sample = nullptr;
  trv::createSample(&sample, video, nullptr, nullptr, nullptr, 0, 0, 1, 0, 0);
  editor->process(sample);

  const auto* out = static_cast<const uint8_t*>(video->getBuffer(0));
  size_t differing = 0;
  for (size_t i = 0; i < bytes; ++i)
    if (out[i] != frame[i]) {
      if ((out[i] & 0x0F) != (frame[i] & 0x0F)) std::abort();
      ++differing;
    }
  if (differing > 1 || (!accepted && differing != 0)) std::abort();
  sample->release();
  video->release();
  editor->release();
  return 0;
}
