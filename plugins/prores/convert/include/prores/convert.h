#pragma once
// Pixel-layout conversion of the ProRes codec: decoded planes into the
// caller's layout, and the caller's layout into the planes the encoder codes.
#include <prores/prores.h>

#include <cstdint>

// ---- decode side ------------------------------------------------------------
// Code precision of the planes a frame of `frameChroma` (2 or 3) must be
// decoded to for `layout`: 8 (2vuy), 10 (v210, w216) or 13 (v216 and the RGB
// layouts); 0 when the layout has no conversion.
int prDecodePlaneBits(uint32_t layout, int frameChroma);

// Whether `layout` carries alpha (ARGB32, BGRA, b64a, y416, r408, y408,
// v408, r4fl); the others are written without it.
bool prLayoutHasAlpha(uint32_t layout);

// Writes rows [firstRow, firstRow + rows) of `dst` from `planes` (decoded at
// prDecodePlaneBits precision, the frame's chroma). `matrix` is the colour
// matrix code (1 BT.709, 9 BT.2020, other BT.601). The caller has checked that
// dst holds planes.width pixels per row and the rows. A 16-bit alpha plane
// (plane[3]) goes into layouts with alpha; without one they are opaque.
void prWriteLayoutRows(const PrPlanarImage& planes, const PrImageBuffer& dst, int firstRow, int rows, int matrix);

// ---- encode side ------------------------------------------------------------
// Chroma format (2 or 3) a picture of `layout` is coded in under `profile`;
// 0 when the layout cannot be read.
int prEncodeChroma(uint32_t layout, uint32_t profile);

// Bytes a source row of `layout` must hold for `width` pixels; 0 unknown.
int64_t prSourceRowBytes(uint32_t layout, int32_t width);

// Reads rows [firstRow, firstRow + rows) of `src` into 12-bit `planes` of the
// coded chroma (prEncodeChroma); chroma of 4:2:2 coding is low-pass filtered
// and decimated as the readers require. A 16-bit alpha plane (plane[3]), when
// given, receives the alpha of a layout that has it.
void prReadLayoutRows(const PrImageBuffer& src, const PrPlanarImage& planes, int firstRow, int rows, int matrix);
