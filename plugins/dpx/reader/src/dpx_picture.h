#pragma once
// The picture of a DPX sequence as its first file describes it, and one
// file's picture placed into the rows of an engine buffer.
#include <cstdint>
#include <vector>

#include "vorlan/dpx/dpx_file.h"
#include "vorlan/dpx/dpx_header.h"
#include "vorlan/dpx/dpx_layout.h"

namespace vorlan::dpxreader {

struct SequencePicture {
  int32_t width = 0, height = 0;
  dpx::ReadLayout layout;  // the files' rows and the delivered format
};

// The picture a header describes; false when the engine has no layout for
// it, its file rows are longer than the engine's rows of that format, or it
// is too large to address.
bool describePicture(const dpx::Header& h, SequencePicture* picture);

enum class PictureRead { kOk, kUnlike, kShort };

// Reads an open file's picture into picture.height rows of `stride` bytes
// (rowBytes of the width and format) at `buffer`, the padding of each row
// zero; `rows` holds the file's rows when they need placing. kUnlike: the
// file's header describes another size or layout; kShort: the file holds
// fewer picture bytes than its rows (than its unpadded rows, where the
// layout has them), or a read failed.
PictureRead readPicture(dpx::DpxFile& file, const SequencePicture& picture, uint8_t* buffer, uint32_t stride,
                        std::vector<uint8_t>& rows);

}  // namespace vorlan::dpxreader
