// Feeds fuzz input as field-2 pairs through the pair decoder into the XDS
// parser, the V-chip decoder and the XML generator.
#include <cstddef>
#include <cstdint>

#include "vorlan/captions/cea608_pair_decoder.h"
#include "vorlan/captions/xds_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::captions::cea608;
  CEA608PairDecoder decoder;
  XDSParser parser;
  VChipDecoder vchip;
  VChipXMLGenerator xml;
  decoder.setXDSProcessor(&parser);
  parser.addConsumer(&vchip);
  vchip.addConsumer(&xml);
  for (size_t i = 0; i + 1 < size; i += 2) {
    parser.startFrame(static_cast<uint32_t>(i / 2));
    decoder.decode(data[i], data[i + 1]);
    (void)parser.lastDataOffset();
    parser.endOfFrame();
  }
  return 0;
}
