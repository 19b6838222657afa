// The XML reader; a document it takes is written and read back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vorlan/rdd6/rdd6_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::rdd6;
  Frame frame;
  if (!frameFromXml(std::string_view(reinterpret_cast<const char*>(data), size), frame, nullptr)) return 0;
  Frame again;
  if (!frameFromXml(frameToXml(frame), again, nullptr) || !(again == frame)) __builtin_trap();
  return 0;
}
