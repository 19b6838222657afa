// The order of the fields in a coded interlaced picture, as its own headers
// tell it: what a writer labels the pictures with when it copies or takes
// them coded, so that the label never contradicts the pictures.
#pragma once

#include <cstddef>
#include <cstdint>

class TRVDataSample;

namespace trv {

enum class FieldOrder { kUnknown = 0, kTopFirst = 1, kBottomFirst = 2 };

// The interlace code that picture geometries carry: 0 for progressive
// pictures, else a QuickTime field layout, 1 or 14 showing the top field
// first and 6 or 9 the bottom field; any other code counts as top first.
FieldOrder interlaceCodeOrder(int32_t interlaceCode);
// The interlace code of a source from its file info: the field dominance
// where it is a field layout, else 1 for interlaced pictures.
int32_t sourceInterlaceCode(int32_t interlaced, int32_t fieldDominance);

// ProRes: the interlace mode of the frame header. MPEG-2 (XDCAM, IMX): the
// first picture coding extension, before the first slice: a frame picture's
// top_field_first, or which field a field picture holds. DNxHD and DNxHR:
// the field bit of the first field's header. Unknown for other
// codecs, progressive pictures and headers that cannot be read.
FieldOrder codedFieldOrder(int32_t codec, const uint8_t* frame, size_t size);
// The same from the head of a picture sample, held or given as a range of
// its file.
FieldOrder codedFieldOrder(int32_t codec, TRVDataSample* picture);

}  // namespace trv
