// Hostile bytes into the Avid header read (the data model with Avid's items,
// meta-dictionary and dictionary sets): an error or a header, never an
// overrun; a header that reads is written again.
#include <cstddef>
#include <cstdint>

#include "clip_metadata.h"
#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    vorlan::mxf::HeaderMetadata header(vorlan::opatom::avidModel());
    header.read(data, size);
    (void)header.serialize();
  } catch (const vorlan::mxf::Error&) {
  }
  return 0;
}
