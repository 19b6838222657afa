// The cube text format of 3D look-up tables, as the LUT filter reads it:
// lines before the size line are ignored; the size line is the first line
// longer than 10 bytes that contains "LUT_3D_SIZE" and must begin with it,
// followed by the size ("%i": decimal, octal with a leading 0, hexadecimal
// with 0x); then N^3 entries of three numbers, red fastest. Keyword,
// comment and empty lines among the entries are skipped; a number missing or
// unreadable in an entry is 0; entries missing at the end stay 0.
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
int32_t readCubeSize(const LineSource& next);

// Reads the N^3 entries after the size line into rgb (3 values an entry).
void readCubeEntries(const LineSource& next, int32_t size, std::vector<float>& rgb);

}  // namespace vorlan::filters
