#pragma once
// In-place rewrites of a region of an existing file (header metadata, an
// index segment): the new bytes are measured first and written only when
// they fit the region, which is then filled to its end with a fill item.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorlan/mxf/klv.h"
#include "vorlan/mxf/ul.h"

namespace vorlan::mxf {

class File;

// True when size bytes fit a region of regionSize bytes: exactly, or with
// room for a fill item behind them (its key and a length of at least
// fillLengthSize bytes: 17 bytes or more for 1, 20 or more for 4).
bool fitsRegion(uint64_t size, uint64_t regionSize, size_t fillLengthSize = 1);

// Writes bytes at start and fills up to end (the fill's length in at least
// fillLengthSize bytes). Raises mxf::Error, before any byte of the file
// changes, when they do not fit [start, end).
void rewriteRegion(File& file, uint64_t start, uint64_t end, const std::vector<uint8_t>& bytes,
                   const UL& fillKey = kFillKey, size_t fillLengthSize = 1);

}  // namespace vorlan::mxf
