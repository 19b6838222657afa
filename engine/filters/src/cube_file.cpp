#include "cube_file.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vorlan::filters {
namespace {

constexpr char kSizeKeyword[] = "LUT_3D_SIZE";

// An entry line starts with a number; keywords start with a letter,
// comments with '#'.
bool isEntryLine(const std::string& line) {
  for (char c : line) {
    if (c == ' ' || c == '\t') continue;
    return c != '#' && c != '\r' && c != '\n' && !std::isalpha(static_cast<unsigned char>(c));
  }
  return false;
}

}  // namespace

int32_t readCubeSize(const LineSource& next) {
  for (std::string line = next(); !line.empty(); line = next()) {
    if (line.size() <= 10 || line.find(kSizeKeyword) == std::string::npos) continue;
    if (line.compare(0, std::strlen(kSizeKeyword), kSizeKeyword) != 0) return 0;
    const char* digits = line.c_str() + std::strlen(kSizeKeyword);
    char* end = nullptr;
    errno = 0;
    const long size = std::strtol(digits, &end, 0);
    if (end == digits || errno != 0 || size < kCubeMinSize || size > kCubeMaxSize) return 0;
    return int32_t(size);
  }
  return 0;
}

void readCubeEntries(const LineSource& next, int32_t size, std::vector<float>& rgb) {
  const size_t entries = size_t(size) * size * size;
  rgb.assign(3 * entries, 0.0f);
  size_t i = 0;
  while (i < entries) {
    const std::string line = next();
    if (line.empty()) break;
    if (!isEntryLine(line)) continue;
    double v[3] = {0, 0, 0};
    const char* at = line.c_str();
    for (double& value : v) {
      char* end = nullptr;
      const double parsed = std::strtod(at, &end);
      if (end == at) break;
      value = parsed;
      at = end;
    }
    for (int k = 0; k < 3; ++k) rgb[3 * i + k] = float(v[k]);
    ++i;
  }
}

}  // namespace vorlan::filters
