#pragma once
// The random index pack at the end of a file: the body SID and offset of
// every partition, then the pack's overall length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

class File;

// 06.0e.2b.34.02.05.01.01.0d.01.02.01.01.11.01.00
extern const UL kRipKey;

struct RipEntry {
  uint32_t bodySid = 0;
  uint64_t offset = 0;  // of the partition pack, counted after any run-in
  friend bool operator==(const RipEntry&, const RipEntry&) = default;
};

// The pack KLV (4-byte BER length).
std::vector<uint8_t> ripKlv(const std::vector<RipEntry>& entries);

// Reads the pack that ends the file. Raises mxf::Error when the file does
// not end with one or it is damaged.
std::vector<RipEntry> readRip(File& file);

}  // namespace vorlan::mxf
