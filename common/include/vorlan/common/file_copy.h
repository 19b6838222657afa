#pragma once
// Bytes copied from one open file to another at given positions: inside the
// kernel where the file system allows (copy_file_range), else through a
// buffer. Neither descriptor's own position moves.
#include <cstdint>

namespace vorlan {

// Copies `length` bytes from `fromOffset` of descriptor `from` to `toOffset`
// of descriptor `to`; returns how many were copied (fewer only when a read or
// write failed or the source ended).
uint64_t copyFileRange(int from, int64_t fromOffset, int to, int64_t toOffset, uint64_t length);

}  // namespace vorlan
