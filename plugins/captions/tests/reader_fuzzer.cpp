// Outside bytes as a caption file: parsed, then read around its frames at
// every rate.
#include <cstddef>
#include <cstdint>
#include <string_view>

// READER_HEADER and READER_CLASS name the reader under test.
#include READER_HEADER
#include "trv/property_payloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* reader = new READER_CLASS();
  reader->openText(std::string_view(reinterpret_cast<const char*>(data), size));
  for (int32_t rate : {0, 24, 30, 60}) {
    TRVProperty record = trv::makeProperty(trv::prop::FrameRate{.numerator = rate, .denominator = 1});
    reader->setProperty(&record);
    for (int32_t f : {-1, 0, 1, 29, 30, 1000}) {
      TRVSample* s = nullptr;
      reader->read(f, &s, 4);
      if (s != nullptr) s->release();
    }
  }
  reader->release();
  return 0;
}
