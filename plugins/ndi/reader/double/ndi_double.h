#pragma once
// A scripted NDI layer for tests: sources and URLs the finder sees, video
// frames with timestamps and text, and audio with time codes. One script
// per process; the table it gives is the layer's.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "ndi_layer.h"

namespace vorlan::ndidouble {

struct Video {
  int32_t width = 4, height = 2, stride = 8;
  int32_t rateNumerator = 30000, rateDenominator = 1001;
  int64_t timestamp = 0;
  std::string text;  // no metadata when empty
  bool data = true;
  uint8_t fill = 0x10;
};

struct Script {
  bool initialises = true;
  bool receivers = true;
  std::vector<std::pair<std::string, std::string>> sources;  // name, URL
  Video video;          // every capture gives this frame
  int32_t channels = 2;
  int64_t audioTimecode = 0;
  bool advanceAudioTimecode = true;  // each capture moves the time code on
  int32_t audioSampleOverride = -1;  // a lying sample count when >= 0
};

struct Calls {
  std::vector<std::string> findAddresses;  // extra addresses of each finder made
  int32_t findersMade = 0, findersDestroyed = 0;
  std::vector<int32_t> receiverColours;
  std::vector<std::string> connects;
  std::vector<int32_t> audioAsked;
  int32_t videoFreed = 0, audioFreed = 0, receiversDestroyed = 0;
};

Script& script();  // change under lock()
Calls calls();
std::mutex& lock();
void reset(const Script& next = Script{});
const VorlanNdiApi* table();

}  // namespace vorlan::ndidouble
