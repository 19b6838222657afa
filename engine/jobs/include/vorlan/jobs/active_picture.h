#pragma once
// The active picture of decoded frames whose coded picture holds lines
// above the file's display window (the vertical blanking a D-10 stream
// codes: 608 coded lines for 576 shown).
#include <cstdint>

#include "trv/filter.h"

namespace vorlan::jobs {

// Whether pictures of this codec code lines above the display window.
bool codesLinesAboveDisplay(int32_t codec);

// A filter that keeps the bottom displayHeight lines of taller pictures and
// announces the display height downstream; pictures no taller pass as they
// are. 2 for a null out, 1 when memory runs out.
TRVStatus createActivePictureFilter(TRVFilter** out, int32_t displayHeight);

}  // namespace vorlan::jobs
