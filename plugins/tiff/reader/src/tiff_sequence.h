#pragma once
// The files of a TIFF sequence and the pictures the engine can hold.
#include "tiff_image.h"

namespace vorlan::tiffreader {

// Only names ending exactly in ".tif" belong to a sequence.
inline constexpr const wchar_t* kTiffExtension = L".tif";

// A picture whose format-5 rows fit the engine's 32-bit sample sizes.
bool fitsPicture(const TiffSize& size);

}  // namespace vorlan::tiffreader
