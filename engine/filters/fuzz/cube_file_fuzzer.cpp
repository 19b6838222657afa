// Hostile cube files: the size line, the entries, the tables built from them
// for every transformed pixel format and their use on a small picture.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cube_file.h"
#include "lut_tables.h"

using vorlan::filters::LineSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t format = data[0] % 7;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  const LineSource lines = [&] {
    if (at >= text.size()) return std::string();
    const size_t end = text.find('\n', at);
    const size_t stop = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, std::min<size_t>(stop - at, 8095));
    at = stop;
    return line;
  };
  bool applies = true;
  const int32_t n = vorlan::filters::readCubeSize(lines, &applies);
  if (n == 0 || n > 17) return 0;  // larger tables only cost time here
  std::vector<float> rgb;
  // The filter builds no tables from a refused file; they are built here
  // all the same, as hostile values.
  vorlan::filters::readCubeEntries(lines, n, rgb);
  vorlan::filters::LutTables tables;
  if (!vorlan::filters::buildLutTables(format, n, rgb, tables)) return 0;
  const int32_t width = 7, height = 2;
  std::vector<uint8_t> in(64 * height), out(64 * height);
  for (size_t i = 0; i < in.size(); ++i) in[i] = data[i % size];
  vorlan::filters::applyLut(format, tables, in.data(), out.data(), 64, width, height);
  return 0;
}
