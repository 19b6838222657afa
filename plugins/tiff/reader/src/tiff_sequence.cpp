/*
 * Checks a picture's size as 16-bit output rows, whatever the file's own sample depth.
 */
#include "tiff_sequence.h"

#include "trv/glue/sequence_reader.h"
#include "trv/pixel_format.h"

namespace vorlan::tiffreader {

bool fitsPicture(const TiffSize& size) { return trv::pictureFits(size.width, size.height, kPixelFormatRgb16); }

}  // namespace vorlan::tiffreader
