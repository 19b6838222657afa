// Processor queries and the process-wide SIMD switch.
#include <prores/prores.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<bool> gSimdEnabled{true};
}

int prCpuCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  if (n <= 0) return 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int bits = CPU_COUNT(&set);
    if (bits > 0 && bits < n) n = bits;
  }
  return int(n);
}

// The AVX bit alone is not enough: the operating system must save the
// upper register halves too, which __builtin_cpu_supports checks.
bool prHasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}

bool prHasSse2() { return true; }  // every x86-64 processor

void prSetSimdEnabled(bool enabled) { gSimdEnabled.store(enabled, std::memory_order_relaxed); }

bool prSimdEnabled() { return gSimdEnabled.load(std::memory_order_relaxed); }
