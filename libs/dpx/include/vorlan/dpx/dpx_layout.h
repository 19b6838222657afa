#pragma once
// How the picture rows of a DPX file map to the engine's pixel formats, both
// ways. A file row is its element's values filled into 32-bit words (rows
// end on a word); an engine row is the layout of its TRVPixelFormat id.
#include <cstdint>

#include "trv/glue/rows.h"
#include "vorlan/dpx/dpx_header.h"

namespace vorlan::dpx {

// Reading: the engine format the file's pictures are delivered in, the
// bytes of one file row, and the row conversion (null: rows are copied).
struct ReadLayout {
  int32_t pixelFormat = -1;  // -1: the engine has no layout for the file
  uint32_t fileRow = 0;
  uint32_t pictureRow = 0;  // bytes of a delivered row before its padding
  trv::RowConversion convert = nullptr;
  trv::RowConversion restore = nullptr;  // a delivered row back into a file row
  // The bytes of a row of 16-bit values that ends where its values end
  // rather than on a word (ImageMagick's rows); 0 where that is fileRow.
  uint32_t unpaddedRow = 0;
  // Two files whose rows are read alike.
  friend bool operator==(const ReadLayout&, const ReadLayout&) = default;
};
ReadLayout readLayout(const Header& h, int32_t width);

// The bytes of each of `lines` rows of a file laid out as `layout` that
// holds `held` picture bytes from its image offset on: rows that end on a
// word, or, where the layout has them, rows that end where their values end.
// The header's file size tells them apart where it gives the size of one
// of the two; a file shorter than the rows its header gives it (one cut
// short) holds neither. 0 when the file holds too few bytes for its rows.
uint32_t heldRow(const Header& h, const ReadLayout& layout, uint32_t lines, uint64_t held);

// Writing: the element fields for an engine format, the bytes of one file
// row and the row conversion (null: rows are copied).
struct WriteLayout {
  bool supported = false;
  uint8_t descriptor = 0, bitSize = 0;
  uint16_t packing = 0;
  uint32_t referenceHigh = 0;
  uint32_t fileRow = 0;
  trv::RowConversion convert = nullptr;
  uint32_t pictureRow = 0;  // bytes of an engine row that one file row takes
};
WriteLayout writeLayout(int32_t pixelFormat, int32_t width);

}  // namespace vorlan::dpx
