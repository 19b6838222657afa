#pragma once
// The test process's own peak resident size, and starting that peak again,
// for checks that a step takes no more memory than it should.
#include <fstream>
#include <sstream>
#include <string>

namespace vorlan::test {

// Writing 5 to clear_refs sets the peak (VmHWM) to what is resident now.
inline void resetResidentPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// VmHWM of /proc/self/status in KiB; -1 when it cannot be read.
inline long residentPeakKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// How far the peak resident size rose (KiB) while work ran, from what was
// resident when it started; -1 when the peak cannot be read. The kernel
// counts each thread's pages in batches, so two readings of an unchanged
// peak may differ by some hundred KiB either way: a peak that fell is 0.
template <typename Work>
long residentPeakGrowthKib(Work&& work) {
  resetResidentPeak();
  const long before = residentPeakKib();
  if (before <= 0) return -1;
  work();
  const long after = residentPeakKib();
  if (after <= 0) return -1;
  return after > before ? after - before : 0;
}

}  // namespace vorlan::test
