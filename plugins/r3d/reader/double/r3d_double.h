#pragma once
// A scripted R3D layer for tests: one clip, a CPU decoder that finishes
// jobs on a thread of its own (at once, or when the test says, with the
// status the test gives), and a GPU stage that writes known pixels:
// pixel (r, c) of frame f is R = f, G = r, B = c. The GPU stage refuses a
// CPU decode made for another mode.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "r3d_layer.h"

namespace vorlan::r3ddouble {

struct Script {
  bool initialises = true;
  int32_t concurrency = 4;
  bool loads = true;
  int32_t width = 8, height = 4, frames = 20;
  int32_t rateNumerator = 24000, rateDenominator = 1001;
  std::string timecode = "01:00:00:00";
  int32_t devices = 1;
  bool finishAtOnce = true;        // else jobs wait for finish()
  std::set<uint32_t> failingFrames;  // CPU decodes that end with an error
  std::set<uint32_t> refusedFrames;  // submissions refused
  int32_t allocationsLeft = -1;     // device allocations that succeed; -1 without limit
  size_t cpuBytes = 64;             // the CPU stage's output size of a job, at least 8
};

struct Counters {
  std::vector<uint32_t> submitted;
  int32_t finished = 0, gpuDecodes = 0, allocations = 0, frees = 0;
  std::vector<uint32_t> gpuModes;
};

void reset(const Script& next = Script{});
Script& script();  // change under lock()
std::mutex& lock();
Counters counters();
// Jobs accepted and not finished, in submission order.
std::vector<uint32_t> waiting();
// Returns once at least count submissions were accepted.
void waitSubmitted(size_t count);
// Finishes the waiting job of frame on the decoder's thread and returns once its callback has run.
void finish(uint32_t frame);
const VorlanR3dApi* table();

}  // namespace vorlan::r3ddouble
