#include "cube_file.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vorlan::filters {
namespace {

constexpr char kSizeKeyword[] = "LUT_3D_SIZE";

enum class LineKind { kEntry, kSkipped, kRefused };

// Reads up to count numbers from at; the count read.
int readNumbers(const char* at, double* values, int count) {
  int read = 0;
  for (; read < count; ++read) {
    char* end = nullptr;
    const double parsed = std::strtod(at, &end);
    if (end == at) break;
    values[read] = parsed;
    at = end;
  }
  return read;
}

// True when the numbers after the keyword at the start of line are exactly
// the expected ones.
bool keywordValuesAre(const std::string& line, size_t keywordLength, const double* expected, int count) {
  double values[3] = {};
  if (readNumbers(line.c_str() + keywordLength, values, count) != count) return false;
  for (int k = 0; k < count; ++k)
    if (values[k] != expected[k]) return false;
  return true;
}

// An entry line starts with a number (also "nan" or "inf", which are then
// refused as values); keywords start with a letter, comments with '#'.
// Keywords that give the table another meaning than one 3D table over
// 0..1 are refused; others are skipped.
LineKind kindOf(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return LineKind::kSkipped;
  const char c = line[first];
  if (c == '#' || c == '\r' || c == '\n') return LineKind::kSkipped;
  if (!std::isalpha(static_cast<unsigned char>(c))) return LineKind::kEntry;
  char* end = nullptr;
  std::strtod(line.c_str() + first, &end);
  if (end != line.c_str() + first && std::strchr(" \t\r\n", *end) != nullptr) return LineKind::kEntry;  // also at '\0'
  const size_t length = line.find_first_of(" \t\r\n", first) - first;
  const std::string keyword = line.substr(first, length);
  static constexpr double kZeros[3] = {0, 0, 0}, kOnes[3] = {1, 1, 1}, kUnit[2] = {0, 1};
  const size_t after = first + keyword.size();
  if (keyword == "LUT_1D_SIZE" || keyword == "LUT_1D_INPUT_RANGE") return LineKind::kRefused;
  if (keyword == "DOMAIN_MIN") return keywordValuesAre(line, after, kZeros, 3) ? LineKind::kSkipped : LineKind::kRefused;
  if (keyword == "DOMAIN_MAX") return keywordValuesAre(line, after, kOnes, 3) ? LineKind::kSkipped : LineKind::kRefused;
  if (keyword == "LUT_3D_INPUT_RANGE") {
    return keywordValuesAre(line, after, kUnit, 2) ? LineKind::kSkipped : LineKind::kRefused;
  }
  return LineKind::kSkipped;
}

}  // namespace

int32_t readCubeSize(const LineSource& next, bool* applies) {
  if (applies != nullptr) *applies = true;
  for (std::string line = next(); !line.empty(); line = next()) {
    if (line.size() <= 10 || line.find(kSizeKeyword) == std::string::npos) {
      if (applies != nullptr && kindOf(line) == LineKind::kRefused) *applies = false;
      continue;
    }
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

bool readCubeEntries(const LineSource& next, int32_t size, std::vector<float>& rgb) {
  const size_t entries = size_t(size) * size * size;
  rgb.assign(3 * entries, 0.0f);
  bool whole = true;
  size_t i = 0;
  for (std::string line = next(); !line.empty(); line = next()) {
    const LineKind kind = kindOf(line);
    if (kind == LineKind::kSkipped) continue;
    if (kind == LineKind::kRefused || i == entries) return false;  // the keyword, or more entries than N^3
    double v[3] = {0, 0, 0};
    if (readNumbers(line.c_str(), v, 3) != 3) whole = false;
    for (int k = 0; k < 3; ++k) {
      rgb[3 * i + k] = float(v[k]);
      if (!std::isfinite(rgb[3 * i + k])) whole = false;
    }
    ++i;
  }
  return whole && i == entries;
}

}  // namespace vorlan::filters
