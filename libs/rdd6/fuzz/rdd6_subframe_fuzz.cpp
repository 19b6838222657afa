// The sub-frame parser, the fields read from what it keeps, the per-frame
// writes and the bytes written back, which must parse to the same frame.
#include <cstddef>
#include <cstdint>

#include "vorlan/rdd6/rdd6_frame.h"
#include "vorlan/rdd6/rdd6_sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorlan::rdd6;
  Frame frame;
  if (!parseFrame(frame, data, size, nullptr, 0, [](const std::string&) {})) return 0;
  descriptionCharacters(frame);
  std::vector<uint8_t> bytes;
  if (frame.first) frame.first->appendBytes(kFirstSubFrameSync, bytes);
  if (frame.second) frame.second->appendBytes(kSecondSubFrameSync, bytes);
  bytes.push_back(0x0A);
  bytes.push_back(0x0A);
  Frame again;
  if (!parseFrame(again, bytes.data(), bytes.size(), nullptr, 0, nullptr)) __builtin_trap();
  if (!(again.first == frame.first) || !(again.second == frame.second)) __builtin_trap();
  Sequence sequence(frame);
  for (int i = 0; i < 3; ++i) {
    sequence.update(frame);
    sequence.advance();
  }
  return 0;
}
