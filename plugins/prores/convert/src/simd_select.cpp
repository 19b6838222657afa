/*
 * Looks up SSE4.1 support once per process, but asks the codec's switch again on each call.
 */
#include <prores/prores.h>

#include "simd_rows.h"

namespace prconv::simd {

bool enabled() {
  static const bool present = __builtin_cpu_supports("sse4.1");
  return present && prSimdEnabled();
}

}  // namespace prconv::simd
