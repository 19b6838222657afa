// Feeds fuzz input as byte pairs of both fields through pair decoders
// whose processors are all attached.
#include <cstddef>
#include <cstdint>

#include "../tests/recording_processor.h"
#include "vorlan/captions/cea608_pair_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::captions;
  test::CallLog log;
  test::RecordingProcessor one("cc1", log), two("cc2", log);
  test::RecordingXds xds(log);
  cea608::CEA608PairDecoder decoder;
  decoder.setChannels(&one, &two);
  decoder.setXDSProcessor(&xds);
  for (size_t i = 0; i + 1 < size; i += 2) decoder.decode(data[i], data[i + 1]);
  return 0;
}
