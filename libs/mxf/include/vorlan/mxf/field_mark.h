#pragma once
// Above 30 frames per second the SMPTE 12M time code of a system item
// counts frame pairs; the second frame of each pair carries the field mark,
// bit 7 of the hours byte at rates of the 25 family and of the seconds byte
// at the others (as FFmpeg reads and writes it).
#include <cstdint>

namespace vorlan::mxf {

enum class FieldMark { kNone, kInHours, kInSeconds };

constexpr FieldMark fieldMarkOf(int32_t nominalRate) {
  if (nominalRate <= 30) return FieldMark::kNone;
  return nominalRate % 30 != 0 && nominalRate % 24 != 0 ? FieldMark::kInHours : FieldMark::kInSeconds;
}

}  // namespace vorlan::mxf
