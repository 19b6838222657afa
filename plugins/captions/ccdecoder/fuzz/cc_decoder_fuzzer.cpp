// Any caption packets through the decoder: each frame's bytes (a length
// byte, then the packet) follow a caption ANC header whose length byte is
// the fuzzer's too, so the CDP's counts, flags and sections may lie. Every
// channel and service has block and XML consumers; the stream ends at the
// end of the input.
#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "caption_packet_samples.h"
#include "cc_decoder.h"
#include "trv/property.h"
#include "trv/property_ids.h"

namespace {

struct Blocks final : TRVCCBlockConsumer {
  void onBlock(TRVCCBlock* block) override {
    for (int32_t r = 0; r <= block->getRowCount(); ++r) {
      const auto i = static_cast<uint32_t>(r);
      const int32_t n = block->getRowLength(i);
      const wchar_t* text = block->getRowText(i);
      const auto* colours = static_cast<const uint32_t*>(block->getRowAttributes3(i));
      for (int32_t c = 0; c < n; ++c) sum += static_cast<uint32_t>(text[c]) + colours[c];
    }
  }
  uint32_t sum = 0;
};

struct Texts final : TRVCCTextConsumer {
  void text(const wchar_t* text, int32_t) override { length += std::wcslen(text); }
  size_t length = 0;
};

void attach(TRVFilter* decoder, int32_t id, int32_t kind, int32_t index, void* object) {
  TRVProperty record = trv::makeProperty(id);
  record.write<int32_t>(4, kind);
  record.write<int32_t>(8, index);
  record.write<void*>(12, object);
  decoder->setProperty(&record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* decoder = new vorlan::ccdecoder::TRVCCDecoder();
  Blocks blocks;
  Texts texts;
  for (int32_t kind = 0; kind < 2; ++kind) {
    for (int32_t index = 0; index < (kind == 0 ? 4 : 8); ++index) {
      attach(decoder, kPropCaptionBlockConsumer, kind, index, &blocks);
      attach(decoder, kPropCaptionXmlConsumer, kind, index, &texts);
    }
  }
  TRVProperty xml = trv::makeProperty(kPropXdsXmlConsumer);
  xml.write<void*>(4, static_cast<TRVCCTextConsumer*>(&texts));
  decoder->setProperty(&xml);
  captiontest::forEachFuzzedFrame(data, size, 400, [&](TRVSample* sample) { decoder->process(sample); });
  decoder->endOfStream(1, 0);
  decoder->release();
  return 0;
}
