// Partition packs and BER lengths from arbitrary bytes: every outcome is a
// parsed value or mxf::Error, never a read outside the input.
#include <cstddef>
#include <cstdint>

#include "vorlan/mxf/error.h"
#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/partition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::mxf;
  try {
    decodeBer(data, size);
  } catch (const Error&) {
  }
  if (size < 16) return 0;
  UL key = UL::fromBytes(data);
  // Most inputs should reach the pack fields, not stop at the key test.
  key = partitionPackKey(static_cast<PartitionKind>(2 + key[13] % 3), static_cast<PartitionStatus>(1 + key[14] % 4));
  try {
    parsePartitionPack(key, data + 16, size - 16);
  } catch (const Error&) {
  }
  return 0;
}
