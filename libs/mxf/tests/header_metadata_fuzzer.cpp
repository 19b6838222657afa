// Header metadata and index segments from arbitrary bytes: every outcome is
// a model or mxf::Error, never a read outside the input; what is read writes
// back and reads again.
#include <cstddef>
#include <cstdint>

#include "vorlan/mxf/error.h"
#include "vorlan/mxf/header_metadata.h"
#include "vorlan/mxf/index_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::mxf;
  static const DataModel model;
  try {
    HeaderMetadata header(model);
    header.read(data, size);
    if (MetadataSet* preface = header.preface()) header.walk(*preface, [](MetadataSet&) {});
    const auto bytes = header.serialize();
    HeaderMetadata again(model);
    again.read(bytes.data(), bytes.size());
  } catch (const Error&) {
  }
  try {
    const IndexTableSegment seg = parseIndexTableSegment(data, size);
    const auto bytes = indexTableSegmentValue(seg);
    parseIndexTableSegment(bytes.data(), bytes.size());
  } catch (const Error&) {
  }
  return 0;
}
