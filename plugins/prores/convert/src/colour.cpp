/*
 * Derives the factors of both RGB conversion directions from two luma weights per matrix code;
 * green's weight is whatever is left to 1, so grey input has no chroma.
 */
#include "colour.h"

namespace prconv {

LumaWeights lumaWeights(int matrix) {
  if (matrix == 1) return {0.2126, 0.0722};
  if (matrix == 9) return {0.2627, 0.0593};
  return {0.299, 0.114};
}

DecodeCoefficients decodeCoefficients(int matrix, double m, double divisor) {
  const auto [kr, kb] = lumaWeights(matrix);
  const double kg = 1 - kr - kb;
  // Chroma spans 896 codes in 10-bit video range against luma's 876, so it has its own scale.
  const double c = m / (896 * divisor);
  return {float(m / (876 * divisor)), float(2 * (1 - kr) * c), float(-2 * kr * (1 - kr) / kg * c),
          float(-2 * kb * (1 - kb) / kg * c), float(2 * (1 - kb) * c)};
}

EncodeCoefficients encodeCoefficients(int matrix, double d, bool v216) {
  const auto [kr, kb] = lumaWeights(matrix);
  const double kg = 1 - kr - kb;
  // In the 12-bit form white, with all channels at d, sums to 219 * 16 = 3504.
  const double y = 219.0 * (v216 ? 256 : 16) / d;
  const double s = v216 ? 224.0 * 256 / (4 * d) : 224.0 * 16 / d;
  return {float(kr * y),
          float(kg * y),
          float(kb * y),
          float(-kr / (2 * (1 - kb)) * s),
          float(-kg / (2 * (1 - kb)) * s),
          float(s / 2),
          float(s / 2),
          float(-kg / (2 * (1 - kr)) * s),
          float(-kb / (2 * (1 - kr)) * s)};
}

}  // namespace prconv
