#pragma once
// The files of a TIFF sequence and the pictures the engine can hold.
#include <string>
#include <vector>

#include "tiff_image.h"

namespace vorlan::tiffreader {

// The folder's ".tif" files in frame order; none for a folder that cannot
// be listed.
std::vector<std::wstring> listTiffSequence(const wchar_t* folder);

// A picture whose format-5 rows fit the engine's 32-bit sample sizes.
bool fitsPicture(const TiffSize& size);

}  // namespace vorlan::tiffreader
