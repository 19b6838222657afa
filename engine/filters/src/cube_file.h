// The cube text format of 3D look-up tables, as the LUT filter reads it:
// lines before the size line are ignored but for the keywords below; the
// size line is the first line longer than 10 bytes that contains
// "LUT_3D_SIZE" and must begin with it, followed by the size ("%i": decimal,
// octal with a leading 0, hexadecimal with 0x); then N^3 entries of three
// numbers, red fastest. Keyword, comment and empty lines among the entries
// are skipped.
//
// The filter applies one 3D table over the input domain 0..1. A file that
// means something else, or holds a damaged table, is refused rather than
// applied wrongly: a 1D table (LUT_1D_SIZE, LUT_1D_INPUT_RANGE), a
// DOMAIN_MIN other than 0 0 0, a DOMAIN_MAX other than 1 1 1 or a
// LUT_3D_INPUT_RANGE other than 0 1, before or after the size line; and a
// table that is not N^3 entries of three finite numbers each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlan::filters {

inline constexpr int32_t kCubeMinSize = 2;
inline constexpr int32_t kCubeMaxSize = 256;

// Gives the next line with its line end; empty at the end of the file.
using LineSource = std::function<std::string()>;

// The size of the size line, or 0 when the lines hold none or its size lies
// outside kCubeMinSize..kCubeMaxSize. Reads up to and including that line.
// applies, when given, is set false when a keyword line before it is one
// that is refused, and true otherwise.
int32_t readCubeSize(const LineSource& next, bool* applies = nullptr);

// Reads the N^3 entries after the size line into rgb (3 values an entry)
// and the rest of the file after them. False when the table is refused: an
// entry without three numbers, a number that is not finite as a float,
// fewer or more than N^3 entries, or a refused keyword line.
bool readCubeEntries(const LineSource& next, int32_t size, std::vector<float>& rgb);

}  // namespace vorlan::filters
